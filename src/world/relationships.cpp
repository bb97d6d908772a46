// Relationships between two characters: a type from a fixed set, a label and a
// direction flag, mirrored from the relationship's first phase.

#include <fmt/format.h>

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// The column order is fixed by map_relationship, which reads by index. The left joins keep a
// relationship even when one of its characters is missing; that side's name is then NULL.
#define RELATIONSHIP_SELECT                                                                               \
    "SELECT r.id, r.character_a_id, r.character_b_id, a.name, b.name, r.type, r.label, r.bidirectional, " \
    "r.event_id FROM relationships r LEFT JOIN characters a ON a.id = r.character_a_id "                  \
    "LEFT JOIN characters b ON b.id = r.character_b_id "

// The indexes follow RELATIONSHIP_SELECT: 3 and 4 are the joined names and may be NULL, 7 is the
// direction flag and 8 the optional event id.
Result<Relationship> map_relationship(const store::Row& row) {
    detail::RowReader r(row);
    Relationship rel{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.optional_text(4),
                     r.text(5), r.text(6), r.flag(7), r.optional_text(8)};
    return r.finish(std::move(rel));
}

std::optional<std::string> character_name(Connection& conn, const std::string& id) {
    auto name = conn.query_one(
        "SELECT name FROM characters WHERE id = ?1", [](const store::Row& row) { return row.required_text(0); }, id);
    if (!name) return std::nullopt;
    return *name;
}

}  // namespace

// SQLite sorts NULL before any text, so relationships whose first character is missing lead the
// list.
Result<std::vector<Relationship>> query_all_relationships(Connection& conn) {
    return conn.query_all(RELATIONSHIP_SELECT "ORDER BY a.name, b.name", map_relationship);
}

// The character may stand on either side, and ?1 is bound once for both tests. Rows keep their
// stored sides, so the given character can come back as a or as b.
Result<std::vector<Relationship>> query_relationships_for_character(Connection& conn, const std::string& character_id) {
    return conn.query_all(RELATIONSHIP_SELECT
                          "WHERE r.character_a_id = ?1 OR r.character_b_id = ?1 "
                          "ORDER BY a.name, b.name",
                          map_relationship, character_id);
}

Result<Relationship> insert_relationship(Connection& conn, const std::string& character_a_id,
                                         const std::string& character_b_id, const std::string& type,
                                         const std::string& label, std::optional<bool> bidirectional) {
    // The check and the inserts hold the write lock together, so a concurrent
    // writer cannot add the same pair in between.
    auto scope = detail::WriteScope::begin(conn);
    if (!scope) return fail(scope.error());

    // The pair is tested in both orders but only for the same type: with a relationship from X to
    // Y in place, the same type from Y to X is refused, while another type between them is
    // accepted.
    auto existing = conn.query_optional(
        "SELECT id FROM relationships WHERE type = ?3 AND ((character_a_id = ?1 AND character_b_id = ?2) OR "
        "(character_a_id = ?2 AND character_b_id = ?1)) LIMIT 1",
        [](const store::Row& row) { return row.text(0); }, character_a_id, character_b_id, type);
    if (!existing) return fail(existing.error());
    // This returns before anything has been written, and the message carries the id of the
    // relationship found.
    if (*existing) {
        return fail(AppError::invalid(
            fmt::format("A {} relationship already exists between these characters (id: {})", type, **existing)));
    }

    Relationship rel;
    rel.id = new_uuid();
    rel.character_a_id = character_a_id;
    rel.character_b_id = character_b_id;
    rel.type = type;
    rel.label = label;
    // An absent flag counts as bidirectional. The type is not consulted here, unlike in
    // sync_relationship_from_first_phase, which derives the flag from it.
    rel.bidirectional = bidirectional.value_or(true);
    auto inserted = conn.execute(
        "INSERT INTO relationships (id, character_a_id, character_b_id, type, label, bidirectional) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        rel.id, character_a_id, character_b_id, type, label, rel.bidirectional);
    if (!inserted) return fail(inserted.error());
    // Each new relationship starts with one phase of the same type and label and without events.
    // Its order 0 makes it the first phase, and append_relationship_phase gives the next one 1.
    // Sharing the scope with the insert above, it is committed together with the relationship.
    auto phase = conn.execute(
        "INSERT INTO relationship_phases (id, relationship_id, type, label, sort_order) VALUES (?1, ?2, ?3, ?4, 0)",
        new_uuid(), rel.id, type, label);
    if (!phase) return fail(phase.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());

    // The names are read once the relationship is stored, so a failed lookup leaves a name empty
    // and does not turn the finished insert into an error.
    rel.character_a_name = character_name(conn, character_a_id);
    rel.character_b_name = character_name(conn, character_b_id);
    return rel;
}

// Writes only the relationship row and leaves its phases alone, so the next phase write that syncs
// puts the first phase's type and label back over these. An absent flag is stored as true; it does
// not mean keeping the old one.
Result<void> update_relationship_row(Connection& conn, const std::string& id, const std::string& type,
                                     const std::string& label, std::optional<bool> bidirectional) {
    return detail::discard(
        conn.execute("UPDATE relationships SET type = ?2, label = ?3, bidirectional = ?4, "
                     "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                     id, type, label, bidirectional.value_or(true)));
}

// The number of rows removed is not checked here, so an id without a relationship is no error of
// its own.
Result<void> delete_relationship_row(Connection& conn, const std::string& id) {
    return detail::discard(conn.execute("DELETE FROM relationships WHERE id = ?1", id));
}

namespace detail {

void register_relationship_commands(CommandTable& table) {
    table.sync(
        "get_all_relationships",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_all_relationships(c)); });
        },
        "projectId");
    table.sync(
        "get_relationships_for_character",
        [](const CommandContext&, std::string project_id, std::string character_id) -> Result<json> {
            return with_db(project_id,
                           [&](Connection& c) { return answer(query_relationships_for_character(c, character_id)); });
        },
        "projectId", "characterId");
    // Both character ids are plain strings, so swapping their names or parameters would still
    // compile and would silently reverse the relationship.
    table.sync(
        "add_relationship",
        [](const CommandContext&, std::string project_id, std::string a, std::string b, std::string type,
           std::string label, std::optional<bool> bidirectional) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(insert_relationship(c, a, b, type, label, bidirectional));
            });
        },
        "projectId", "characterAId", "characterBId", "relType", "label", "bidirectional");
    table.sync(
        "update_relationship",
        [](const CommandContext&, std::string project_id, std::string id, std::string type, std::string label,
           std::optional<bool> bidirectional) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(update_relationship_row(c, id, type, label, bidirectional));
            });
        },
        "projectId", "id", "relType", "label", "bidirectional");
    table.sync(
        "swap_relationship_direction",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // SQL evaluates both right-hand sides on the old row, so the swap needs no
                // temporary: a = 1, b = 2 becomes a = 2, b = 1. Type, label and flag stay as they
                // are, and phases hold no character ids, so no sync is needed.
                return answer(discard(c.execute(
                    "UPDATE relationships SET character_a_id = character_b_id, character_b_id = character_a_id, "
                    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                    id)));
            });
        },
        "projectId", "id");
    table.sync(
        "delete_relationship",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(delete_relationship_row(c, id)); });
        },
        "projectId", "id");
}

}  // namespace detail
}  // namespace tolvan::world
