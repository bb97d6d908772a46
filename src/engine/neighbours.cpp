/*
 * Lists a chat group's messages oldest first, trims its pinned rows to the ten newest, and looks
 * up its name.
 */
#include "engine/neighbours_internal.hpp"
#include "engine/text_internal.hpp"

namespace tolvan::engine {

using store::Row;

Result<std::vector<ChatMessageRecord>> query_chat_messages(Connection& conn, const std::string& group_id) {
    return conn.query_all(
        "SELECT id, group_id, role, content, token_count, created_at FROM chat_messages WHERE group_id = ?1 "
        "ORDER BY created_at ASC",
        [](const Row& r) {
            return ChatMessageRecord{r.text(0), r.text(1), r.text(2), r.text(3), r.optional_int64(4), r.text(5)};
        },
        group_id);
}

Result<int> prune_pinned_context(Connection& conn, const std::string& group_id) {
    // The subtraction gives the number of oldest rows to delete: 13 rows lose 3. With 7 rows MAX
    // turns -3 into 0, which matters because SQLite reads a negative LIMIT as no limit and would
    // delete them all.
    return conn.execute(
        "DELETE FROM chat_pinned_context WHERE id IN (SELECT id FROM chat_pinned_context WHERE group_id = ?1 "
        "ORDER BY created_at ASC LIMIT MAX(0, (SELECT COUNT(*) FROM chat_pinned_context WHERE group_id = ?1) - 10))",
        group_id);
}

std::optional<std::string> get_chat_group_name(Connection* conn, const std::string& group_id) {
    if (!conn) return std::nullopt;
    auto name = conn->query_optional(
        "SELECT name FROM chat_groups WHERE id = ?1", [](const Row& r) { return r.optional_text(0); }, group_id);
    // The three tests cover a failed query, no such group, and a NULL name, in that order.
    if (!name || !*name || !**name) return std::nullopt;
    return ***name;
}

}  // namespace tolvan::engine
