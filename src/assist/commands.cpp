#include <fmt/format.h>

#include "assist/assist_internal.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"

namespace tolvan::assist {

// ---- one whole answer of the summarise model ----
// As the AI summary and the memory digest ask for it: the writer's cancel
// ends the wait at once, and a model that has not answered within the stated
// limit is given up in plain words.

namespace {

// A limit the whole exchange met (not the connection's own, which keeps the
// provider's words).
bool timed_out(const providers::ProviderError& error) {
    return error.kind() == providers::ProviderError::Kind::Http && error.text().starts_with("operation timed out") &&
           error.text().find("Connection timed out") == std::string::npos;
}

std::string spoken(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    if (count % 60'000 == 0) return fmt::format("{} minute{}", count / 60'000, count == 60'000 ? "" : "s");
    if (count % 1'000 == 0) return fmt::format("{} second{}", count / 1'000, count == 1'000 ? "" : "s");
    return fmt::format("{} ms", count);
}

}  // namespace

Result<std::string> ask_for_answer(const settings::Settings& settings, providers::ChatRequest request,
                                   const AnswerTerms& terms) {
    auto config = providers::ProviderConfig::standard();
    config.timeouts.ollama_chat_request = terms.limit;
    config.timeouts.openai_total = terms.limit;
    config.timeouts.anthropic_total = terms.limit;
    config.timeouts.subscription_total = terms.limit;
    const auto provider = chat_provider_from_settings(settings, config);
    auto answer = providers::send_chat_request(provider, std::move(request), terms.stop);
    if (terms.stop && terms.stop()) return fail(AppError::invalid(std::string(terms.cancelled)));
    if (!answer) {
        const std::string why = timed_out(answer.error())
                                    ? fmt::format("the model did not answer within {}.", spoken(terms.limit))
                                    : answer.error().display();
        return fail(AppError::invalid(fmt::format("{}: {}", terms.failure, why)));
    }
    return std::move(answer->content);
}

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
    table.sync("cancel_memory_generation", cancel_memory_generation, "projectId");
    table.sync("cancel_ai_summary", cancel_ai_summary, "projectId");
    table.async("brainstorm_send_message", brainstorm_send_message, "messages", "extractedData", "onEvent");
    table.async("brainstorm_cancel", brainstorm_cancel);
}

void register_states(ManagedStates& states) { states.manage(std::make_shared<BrainstormGenerationState>()); }

}  // namespace tolvan::assist
