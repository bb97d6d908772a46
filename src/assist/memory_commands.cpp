#include <numeric>

#include "assist/assist_internal.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "shell/run_cancels.hpp"
#include "store/chat_messages.hpp"
#include "store/database.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::assist {

namespace {

constexpr std::string_view kDistillPrompt =
    "You are distilling a conversation between an author and their writing assistant into structured project "
    "memory.\n\nRead the ENTIRE conversation carefully, from first message to last. Extract ONLY what was actually "
    "decided, defined, or rejected. Do not invent or infer beyond what was discussed.\n\nIMPORTANT: Make sure you "
    "cover the full conversation \u2014 including the final messages. Key decisions often come late in a "
    "discussion.\n\nUse this structure (omit any section that has no entries):\n\n## Decisions\n- Bullet points of "
    "things that were settled or agreed upon\n\n## Definitions\n- Key terms or concepts that were clarified or "
    "defined\n\n## Rejected Ideas\n- Ideas that were explicitly considered and dismissed, with brief reason\n\n## "
    "Open Questions\n- Unresolved threads worth revisiting\n\n## Session Notes\n- Any other important context (e.g. "
    "the author's stated intent, structural choices, plot details, character arcs)\n\nBe thorough and factual. Use "
    "the author's language where possible. Do not editorialize.";

std::string database_text(const AppError& error) {
    constexpr std::string_view prefix = "Database error: ";
    std::string_view text = error.text();
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return std::string(text);
}

}  // namespace

Result<json> list_project_memories(const CommandContext&, const std::string& project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto memories = query_project_memories(*conn);
    if (!memories) return fail(memories.error());
    json out = json::array();
    for (const auto& m : *memories) out.push_back(m);
    return out;
}

Result<json> add_project_memory(const CommandContext&, const std::string& project_id, const std::string& category,
                                const std::string& content, const std::optional<std::string>& source_group_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto stored = insert_project_memory(*conn, new_uuid(), category, content, source_group_id);
    if (!stored) return fail(stored.error());
    return json(*stored);
}

Result<json> update_project_memory(const CommandContext&, const std::string& project_id, const std::string& id,
                                   const std::string& category, const std::string& content) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    if (auto done = update_project_memory_row(*conn, id, category, content); !done) return fail(done.error());
    return json(nullptr);
}

Result<json> delete_project_memory(const CommandContext&, const std::string& project_id, const std::string& id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    if (auto done = delete_project_memory_row(*conn, id); !done) return fail(done.error());
    return json(nullptr);
}

Result<json> generate_memory_from_chat(const CommandContext& ctx, const std::string& project_id,
                                       const std::string& group_id) {
    const auto run = ctx.state<RunCancels>().start(RunKind::MemoryDigest, project_id);
    auto settings = settings::load_settings();
    if (!settings) return fail(settings_error(settings.error()));
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto messages = store::query_chat_messages(*conn, group_id);
    if (!messages) {
        return fail(AppError::invalid(fmt::format("Failed to load messages: {}", database_text(messages.error()))));
    }
    std::string conversation;
    for (const auto& m : *messages) {
        if (m.role != "user" && m.role != "assistant") continue;
        if (!conversation.empty()) conversation += "\n\n";
        conversation += fmt::format("{}: {}", m.role == "user" ? "Author" : "Assistant", m.content);
    }

    providers::ChatRequest request;
    request.messages = {providers::new_chat_message(providers::ChatRole::System, kDistillPrompt),
                        providers::new_chat_message(providers::ChatRole::User,
                                                    fmt::format("CONVERSATION TO DISTIL:\n{}", conversation))};
    request.model = settings->summarise_model;
    request.keep_alive = "0";
    request.max_tokens = 2048;
    request.num_ctx = 8192;
    request.temperature = 0.1F;
    request.think = false;
    auto answer =
        ask_for_answer(*settings, std::move(request), {"Memory generation failed", memory_cancelled_text, run.stop()});
    if (!answer) return fail(answer.error());
    return json(std::string(trim(*answer)));
}

Result<json> cancel_memory_generation(const CommandContext& ctx, const std::string& project_id) {
    ctx.state<RunCancels>().cancel(RunKind::MemoryDigest, project_id);
    return json(nullptr);
}

}  // namespace tolvan::assist
