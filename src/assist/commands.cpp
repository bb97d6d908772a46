#include "assist/assist_internal.hpp"

namespace tolvan::assist {

AppError settings_error(const AppError& error) {
    return AppError::invalid(fmt::format("Settings error: {}", error.display()));
}

void register_commands(CommandTable& table) {
    table.sync("list_project_memories", list_project_memories, "projectId");
    table.sync("add_project_memory", add_project_memory, "projectId", "category", "content", "sourceGroupId");
    table.sync("update_project_memory", update_project_memory, "projectId", "id", "category", "content");
    table.sync("delete_project_memory", delete_project_memory, "projectId", "id");
    table.async("generate_memory_from_chat", generate_memory_from_chat, "projectId", "groupId");
    table.async("generate_ai_summary", generate_ai_summary, "projectId", "targetType", "targetId");
    table.async("brainstorm_send_message", brainstorm_send_message, "messages", "extractedData", "onEvent");
    table.async("brainstorm_cancel", brainstorm_cancel);
}

void register_states(ManagedStates& states) { states.manage(std::make_shared<BrainstormGenerationState>()); }

}  // namespace tolvan::assist
