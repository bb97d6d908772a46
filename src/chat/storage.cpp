// Conversations and their messages in the project database.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <concepts>

#include "chat/chat_internal.hpp"
#include "shell/command_table.hpp"
#include "store/database.hpp"
#include "store/record_rows.hpp"
#include "util/uuid.hpp"

namespace tolvan::chat {

using store::map_row;
using store::Row;

// One field list per record: the column order of every read (store::map_row
// finds it by the record's namespace) and the key order of its JSON. The
// messages' own list is beside their rows in the store.
template <class R, class Visit>
requires std::same_as<std::remove_const_t<R>, ChatGroup>
void visit_fields(R& r, Visit&& visit) {
    // This order must match kGroupColumns column by column, because rows are read by position. A
    // new field needs its column added at the same place there, and its key then also shows up in
    // the JSON.
    visit("id", r.id);
    visit("name", r.name);
    visit("category", r.category);
    visit("system_prompt", r.system_prompt);
    visit("created_at", r.created_at);
    visit("updated_at", r.updated_at);
}

// The constraint strips const, so one overload serves both a mutable record being filled from a
// row and a const one being written as JSON. The parameter lists of the overloads are alike; only
// the constraint tells them apart.
template <class R, class Visit>
requires std::same_as<std::remove_const_t<R>, MessageFeedback>
void visit_fields(R& r, Visit&& visit) {
    // A query whose rows go to map_feedback_row must select these twelve columns in this order.
    visit("id", r.id);
    visit("message_id", r.message_id);
    visit("rating", r.rating);
    visit("category", r.category);
    visit("route_type", r.route_type);
    visit("model", r.model);
    visit("provider", r.provider);
    visit("tools_used", r.tools_used);
    visit("had_selections", r.had_selections);
    visit("had_mentions", r.had_mentions);
    visit("sent", r.sent);
    visit("created_at", r.created_at);
}

namespace {

// The unqualified visit_fields call is resolved when the template is instantiated, through the
// record's own namespace. That is how a message record reaches its list in the store while groups
// and feedback use the ones above.
template <class R>
json record_json(const R& r) {
    json out = json::object();
    visit_fields(r, [&](const char* key, const auto& field) {
        using F = std::decay_t<decltype(field)>;
        // An empty optional string or integer keeps its key and gets null, so the set of keys is
        // the same for every record of a type. The branch must be if constexpr, since *field would
        // not compile for a plain string or number.
        if constexpr (std::is_same_v<F, std::optional<std::string>> || std::is_same_v<F, std::optional<std::int64_t>>) {
            out[key] = field ? json(*field) : json(nullptr);
        } else {
            out[key] = field;
        }
    });
    return out;
}

// The trailing space matters: callers append "FROM ..." directly.
constexpr const char* kGroupColumns = "SELECT id, name, category, system_prompt, created_at, updated_at ";

// Whatever kind came in, the result is an Invalid error. database_text first drops the frame, so
// an Invalid error reading "Database error: locked" becomes "Failed to list chat groups: locked"
// rather than carrying two prefixes.
AppError prefixed(std::string_view prefix, const AppError& error) {
    return AppError::invalid(fmt::format("{}: {}", prefix, database_text(error)));
}

// Each command holds its connection in a local, so it is released on every return path. A failure
// to open is passed on as it is, without the command's own prefix.
Result<Connection> open(const std::string& project_id) { return store::open_project_db_by_id(project_id); }

// ---- commands ----

Result<json> list_chat_groups(const CommandContext&, const std::string& project_id) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // Newest change first: renaming a conversation or cutting it back sets updated_at and so moves
    // it to the top of this list.
    auto groups =
        conn->query_all(std::string(kGroupColumns) + "FROM chat_groups ORDER BY updated_at DESC", map_row<ChatGroup>);
    if (!groups) return fail(prefixed("Failed to list chat groups", groups.error()));
    json out = json::array();
    for (const auto& g : *groups) out.push_back(to_json(g));
    return out;
}

Result<json> create_chat_group(const CommandContext&, const std::string& project_id, const std::string& name,
                               const std::string& category) {
    static constexpr std::array<std::string_view, 6> kCategories = {"chapter",   "scene",      "event",
                                                                    "backstory", "brainstorm", "research"};
    // Checked before the database is opened, so a bad category touches nothing. The match is
    // exact: "scene" passes, "Scene" is refused with the list of valid names.
    if (std::ranges::find(kCategories, category) == kCategories.end()) {
        return fail(
            AppError::invalid(fmt::format("Unknown category '{}'; one of {}", category, fmt::join(kCategories, ", "))));
    }
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    const auto id = new_uuid();
    if (auto done =
            conn->execute("INSERT INTO chat_groups (id, name, category) VALUES (?1, ?2, ?3)", id, name, category);
        !done) {
        return fail(prefixed("Failed to create chat group", done.error()));
    }
    // The insert gives only three of the six columns. Reading the row back fetches what the table
    // filled in for the others, such as the timestamps.
    auto group = conn->query_one(std::string(kGroupColumns) + "FROM chat_groups WHERE id = ?1", map_row<ChatGroup>, id);
    if (!group) return fail(prefixed("Failed to create chat group", group.error()));
    return to_json(*group);
}

Result<json> update_chat_group(const CommandContext&, const std::string& project_id, const std::string& id,
                               const std::string& name) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // strftime yields fixed-width UTC text with milliseconds, so values in this form sort as text
    // in time order, which the listing relies on. Arguments bind by number: ?1 is the id although
    // ?2 appears first in the statement.
    if (auto done = conn->execute(
            "UPDATE chat_groups SET name = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", id,
            name);
        !done) {
        return fail(prefixed("Failed to update chat group", done.error()));
    }
    return json(nullptr);
}

Result<json> delete_chat_group(const CommandContext&, const std::string& project_id, const std::string& id) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // SQLite treats a DELETE that matches no row as a success, so an unknown id is not told apart
    // from a deleted one.
    if (auto done = conn->execute("DELETE FROM chat_groups WHERE id = ?1", id); !done) {
        return fail(prefixed("Failed to delete chat group", done.error()));
    }
    return json(nullptr);
}

Result<json> get_chat_messages(const CommandContext&, const std::string& project_id, const std::string& group_id) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // The messages go out in the order query_chat_messages returns them; nothing is sorted here.
    auto messages = query_chat_messages(*conn, group_id);
    if (!messages) return fail(prefixed("Failed to get chat messages", messages.error()));
    json out = json::array();
    for (const auto& m : *messages) out.push_back(to_json(m));
    return out;
}

Result<json> add_chat_message(const CommandContext&, const std::string& project_id, const std::string& group_id,
                              const std::string& role, const std::string& content,
                              const std::optional<std::int64_t>& token_count) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // The id is made here, but the reply is built from the record the insert returns, so the panel
    // sees the stored values. end_turn stores the assistant's answers through the same function.
    auto stored = insert_chat_message(*conn, new_uuid(), group_id, role, content, token_count);
    if (!stored) return fail(prefixed("Failed to add chat message", stored.error()));
    return to_json(*stored);
}

Result<json> update_chat_message_content(const CommandContext&, const std::string& project_id,
                                         const std::string& message_id, const std::string& content) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // The statement leaves the conversation's updated_at alone, so editing a message does not by
    // itself reorder the list of conversations.
    if (auto done = conn->execute("UPDATE chat_messages SET content = ?2 WHERE id = ?1", message_id, content); !done) {
        return fail(prefixed("Failed to update message", done.error()));
    }
    return json(nullptr);
}

// Cuts a conversation back to before one of its messages. The message is
// looked up within the given conversation only, so an id from another
// conversation can never decide what this one loses.
Result<json> delete_messages_from(const CommandContext&, const std::string& project_id, const std::string& group_id,
                                  const std::string& from_message_id) {
    auto conn = open(project_id);
    if (!conn) return fail(conn.error());
    // Read before the delete, because the row holding this timestamp is among those removed.
    auto created = conn->query_value<std::string>(
        "SELECT created_at FROM chat_messages WHERE id = ?1 AND group_id = ?2", from_message_id, group_id);
    if (!created) return fail(prefixed("Failed to delete messages", created.error()));
    // The comparison includes the chosen message itself and any other in the conversation with the
    // same timestamp. With messages at times 1, 2 and 3, cutting from the one at 2 leaves only the
    // one at 1.
    if (auto done =
            conn->execute("DELETE FROM chat_messages WHERE group_id = ?1 AND created_at >= ?2", group_id, *created);
        !done) {
        return fail(prefixed("Failed to delete messages", done.error()));
    }
    if (auto done = conn->execute(
            "UPDATE chat_groups SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", group_id);
        !done) {
        return fail(prefixed("Failed to delete messages", done.error()));
    }
    return json(nullptr);
}

}  // namespace

// These plain overloads give other files access to record_json, which is local to this one.
json to_json(const ChatGroup& group) { return record_json(group); }
json to_json(const ChatMessageRecord& message) { return record_json(message); }
json to_json(const MessageFeedback& feedback) { return record_json(feedback); }

// Field lists for feedback are visible only here, so queries made elsewhere can use this function
// as their row mapper.
Result<MessageFeedback> map_feedback_row(const Row& row) { return map_row<MessageFeedback>(row); }

// Strips the frame only from an Invalid error and only at the very start; other kinds and other
// texts come back unchanged.
std::string database_text(const AppError& error) {
    constexpr std::string_view frame = "Database error: ";
    std::string_view text = error.text();
    if (error.kind() == ErrorKind::Invalid && text.starts_with(frame)) text.remove_prefix(frame.size());
    return std::string(text);
}

// Every turn gets a new flag instead of a reset old one, so a cancel raised for an earlier turn
// cannot stop this one. The state and the turn share ownership: the turn can go on polling its
// copy after clear() has dropped the state's.
std::shared_ptr<CancelFlag> ChatGenerationState::arm() {
    auto flag = std::make_shared<CancelFlag>();
    std::lock_guard lock(mutex_);
    flag_ = flag;
    return flag;
}

// Without an armed flag this does nothing, and the request is not remembered for the next turn.
void ChatGenerationState::cancel() {
    std::lock_guard lock(mutex_);
    if (flag_) flag_->raise();
}

void ChatGenerationState::clear() {
    std::lock_guard lock(mutex_);
    flag_.reset();
}

// Stays true after cancel(), which raises the flag but keeps it; clear() is what makes it false.
bool ChatGenerationState::holds_flag() const {
    std::lock_guard lock(mutex_);
    return flag_ != nullptr;
}

// The names follow the order of each function's parameters after the context. Many of those are
// strings, so two names swapped here would still compile and pass the values crosswise.
void register_storage_commands(CommandTable& table) {
    table.sync("list_chat_groups", list_chat_groups, "projectId");
    table.sync("create_chat_group", create_chat_group, "projectId", "name", "category");
    table.sync("update_chat_group", update_chat_group, "projectId", "id", "name");
    table.sync("delete_chat_group", delete_chat_group, "projectId", "id");
    table.sync("get_chat_messages", get_chat_messages, "projectId", "groupId");
    table.sync("add_chat_message", add_chat_message, "projectId", "groupId", "role", "content", "tokenCount");
    table.sync("update_chat_message_content", update_chat_message_content, "projectId", "messageId", "content");
    table.sync("delete_messages_from", delete_messages_from, "projectId", "groupId", "fromMessageId");
}

}  // namespace tolvan::chat
