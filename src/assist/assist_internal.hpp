#pragma once
// What the command registration needs of the feature files.

#include <optional>
#include <string>

#include "assist/assist.hpp"
#include "shell/command_table.hpp"

namespace tolvan::assist {

Result<json> list_project_memories(const CommandContext&, const std::string& project_id);
Result<json> add_project_memory(const CommandContext&, const std::string& project_id, const std::string& category,
                                const std::string& content, const std::optional<std::string>& source_group_id);
Result<json> update_project_memory(const CommandContext&, const std::string& project_id, const std::string& id,
                                   const std::string& category, const std::string& content);
Result<json> delete_project_memory(const CommandContext&, const std::string& project_id, const std::string& id);
Result<json> generate_memory_from_chat(const CommandContext&, const std::string& project_id,
                                       const std::string& group_id);

Result<json> generate_ai_summary(const CommandContext&, const std::string& project_id, const std::string& target_type,
                                 const std::string& target_id);

struct BrainstormMessageInput {
    std::string role;
    std::string content;
};
void from_json(const json& j, BrainstormMessageInput& message);

Result<json> brainstorm_send_message(const CommandContext& ctx, const std::vector<BrainstormMessageInput>& messages,
                                     const json& extracted_data, const Channel& on_event);
Result<json> brainstorm_cancel(const CommandContext& ctx);

// "Settings error: {}" around the loader's failure, as every AI command says it.
AppError settings_error(const AppError& error);

}  // namespace tolvan::assist
