// The chat's commands in the table: storage, the turn and its cancel,
// feedback and reports.

#include <algorithm>

#include "chat/chat_internal.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"

namespace tolvan::args {

// One history item: {role, content} in any order (other keys ignored), or
// the pair [role, content].
template <>
struct Reader<engine::MessageInput> {
    static std::expected<engine::MessageInput, std::string> read(const json& value) {
        if (value.is_array()) {
            if (value.size() != 2) {
                return std::unexpected(
                    fmt::format("invalid length {}, expected struct MessageInput with 2 elements", value.size()));
            }
            auto role = read_value<std::string>(value[0]);
            if (!role) return std::unexpected(role.error());
            auto content = read_value<std::string>(value[1]);
            if (!content) return std::unexpected(content.error());
            return engine::MessageInput{std::move(*role), std::move(*content)};
        }
        if (!value.is_object()) return mismatch(value, "struct MessageInput");
        engine::MessageInput input;
        for (const auto& [key, target] :
             {std::pair<const char*, std::string*>{"role", &input.role}, {"content", &input.content}}) {
            auto it = value.find(key);
            if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
            auto text = read_value<std::string>(*it);
            if (!text) return std::unexpected(text.error());
            *target = std::move(*text);
        }
        return input;
    }
};

}  // namespace tolvan::args

namespace tolvan::chat {

namespace {

Result<json> chat_send_message(const CommandContext& ctx, const std::string& project_id, const std::string& group_id,
                               const std::string& message, const std::vector<engine::MessageInput>& history,
                               const std::optional<std::string>& book_id, const std::optional<std::string>& scene_id,
                               const std::optional<std::vector<std::string>>& mentions,
                               const std::optional<std::string>& active_page, const Channel& on_event) {
    TurnArguments args{project_id, group_id, message, history, book_id, scene_id, mentions, active_page};
    // A message counts as delivered while the window that asked is open.
    EventSink sink = [&ctx, &on_event](const json& m) {
        const auto labels = ctx.bus().labels();
        if (std::ranges::find(labels, ctx.window) == labels.end()) return false;
        on_event.send_message(m);
        return true;
    };
    TurnOptions options;
    // The turn holds its task thread until it ends; its readers and ticker
    // run on the other pool, so turns filling the task pool never keep their
    // own streams from being read.
    options.executor = ctx.runtime().blocking_pool().get_executor();
    auto done = run_chat_turn(args, ctx.state<ChatGenerationState>(), sink, options);
    if (!done) return fail(done.error());
    return json(nullptr);
}

Result<json> chat_cancel_generation(const CommandContext& ctx) {
    ctx.state<ChatGenerationState>().cancel();
    return json(nullptr);
}

}  // namespace

void register_turn_commands(CommandTable& table) {
    table.async("chat_send_message", chat_send_message, "projectId", "groupId", "message", "history", "bookId",
                "sceneId", "mentions", "activePage", "onEvent");
    table.async("chat_cancel_generation", chat_cancel_generation);
}

void register_commands(CommandTable& table) {
    register_storage_commands(table);
    register_turn_commands(table);
    register_feedback_commands(table);
}

void register_states(ManagedStates& states) { states.manage(std::make_shared<ChatGenerationState>()); }

}  // namespace tolvan::chat
