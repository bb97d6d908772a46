#pragma once
// What the command registration needs of the feature files.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "assist/assist.hpp"
#include "providers/request_model.hpp"
#include "settings/settings.hpp"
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

// The longest an AI summary or a memory digest waits for the model's whole
// answer: a book's synopsis from a local model on a slow machine takes minutes.
inline constexpr std::chrono::minutes kAnswerLimit{5};

struct AnswerTerms {
    std::string_view failure;    // "AI summary generation failed", say
    std::string_view cancelled;  // the failure of a cancelled request
    std::function<bool()> stop;  // the writer's cancel
    std::chrono::milliseconds limit = kAnswerLimit;
};

// The model's answer to one request, or "{failure}: {why}"; a model silent
// past the limit says so in plain words.
Result<std::string> ask_for_answer(const settings::Settings& settings, providers::ChatRequest request,
                                   const AnswerTerms& terms);

Result<json> cancel_ai_summary(const CommandContext& ctx, const std::string& project_id);
Result<json> cancel_memory_generation(const CommandContext& ctx, const std::string& project_id);

// "Settings error: {}" around the loader's failure, as every AI command says it.
AppError settings_error(const AppError& error);

}  // namespace tolvan::assist
