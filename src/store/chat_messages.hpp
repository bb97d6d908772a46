#pragma once
// The stored messages of a conversation and its pinned facts, read and
// written on a connection the caller opened. The chat's commands and turn
// and the context engine's summariser share these rows.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "store/sqlite.hpp"

namespace tolvan::store {

// Fields in declaration order: the order of its columns and of its JSON.
struct ChatMessageRecord {
    std::string id, group_id, role, content;
    std::optional<std::int64_t> token_count;
    std::string created_at;
};

template <class R, class Visit>
requires std::same_as<std::remove_const_t<R>, ChatMessageRecord>
void visit_fields(R& r, Visit&& visit) {
    visit("id", r.id);
    visit("group_id", r.group_id);
    visit("role", r.role);
    visit("content", r.content);
    visit("token_count", r.token_count);
    visit("created_at", r.created_at);
}

// Inserts the message, touches its group and reads the row back.
Result<ChatMessageRecord> insert_chat_message(Connection& conn, const std::string& id, const std::string& group_id,
                                              const std::string& role, const std::string& content,
                                              std::optional<std::int64_t> token_count);
// The group's messages, oldest first.
Result<std::vector<ChatMessageRecord>> query_chat_messages(Connection& conn, const std::string& group_id);
// The group's name; none when the database could not be opened, the group is
// missing or the read fails. Takes the opening's result and drops it.
std::optional<std::string> get_chat_group_name(Result<Connection> opened, const std::string& group_id);
// Keeps the newest 10 pinned facts of the group; answers how many went.
Result<int> prune_pinned_context(Connection& conn, const std::string& group_id);

}  // namespace tolvan::store
