/*
 * Runs the SQL for chat messages, group names and pinned context on a connection that is already
 * open. No transaction is begun here, so the two writes of an insert are atomic only inside one
 * the caller holds. Errors travel back in the Result, except in the name lookup, which turns them
 * into an empty optional.
 */
#include "store/chat_messages.hpp"

#include "store/record_rows.hpp"

namespace tolvan::store {

namespace {
// Same order as the fields of ChatMessageRecord; the trailing space lets a FROM clause follow
// directly.
constexpr const char* kMessageColumns = "SELECT id, group_id, role, content, token_count, created_at ";
}  // namespace

Result<ChatMessageRecord> insert_chat_message(Connection& conn, const std::string& id, const std::string& group_id,
                                              const std::string& role, const std::string& content,
                                              std::optional<std::int64_t> token_count) {
    if (auto done = conn.execute(
            "INSERT INTO chat_messages (id, group_id, role, content, token_count) VALUES (?1, ?2, ?3, ?4, ?5)", id,
            group_id, role, content, token_count);
        !done) {
        return fail(done.error());
    }
    if (auto done = conn.execute(
            "UPDATE chat_groups SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", group_id);
        !done) {
        return fail(done.error());
    }
    // The INSERT gives no created_at, so the stored row is read to learn it.
    return conn.query_one(std::string(kMessageColumns) + "FROM chat_messages WHERE id = ?1", map_row<ChatMessageRecord>,
                          id);
}

Result<std::vector<ChatMessageRecord>> query_chat_messages(Connection& conn, const std::string& group_id) {
    return conn.query_all(
        std::string(kMessageColumns) + "FROM chat_messages WHERE group_id = ?1 ORDER BY created_at ASC",
        map_row<ChatMessageRecord>, group_id);
}

std::optional<std::string> get_chat_group_name(Result<Connection> opened, const std::string& group_id) {
    if (!opened) return std::nullopt;
    auto name = opened->query_optional(
        "SELECT name FROM chat_groups WHERE id = ?1", [](const Row& r) { return r.text(0); }, group_id);
    // The outer test catches a failed query, the inner one a group with no row.
    if (!name || !*name) return std::nullopt;
    return std::move(**name);
}

Result<int> prune_pinned_context(Connection& conn, const std::string& group_id) {
    constexpr int kKeep = 10;
    // With 13 rows the limit is 3 and the oldest three go; with 7, MAX turns -3 into 0. SQLite
    // reads a negative LIMIT as unlimited, which would delete them all.
    return conn.execute(
        "DELETE FROM chat_pinned_context WHERE id IN (SELECT id FROM chat_pinned_context WHERE group_id = ?1 "
        "ORDER BY created_at ASC LIMIT MAX(0, (SELECT COUNT(*) FROM chat_pinned_context WHERE group_id = ?1) - ?2))",
        group_id, kKeep);
}

}  // namespace tolvan::store
