// What an entity knows, or how it has changed, at one event of a timeline.

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Stores what is written about an entity at a given event and reads it back by entity, by timeline
// or as a whole. The reads share this SELECT head, which uses the aliases e and t without defining
// them, so each query must append joins that supply both. The kind of join decides whether entries
// without a matching event are kept. Inserting is a write followed by a lookup of the event and
// timeline names for the answer.
#define KNOWLEDGE_SELECT                                                                             \
    "SELECT k.id, k.entity_type, k.entity_id, k.event_id, e.name, e.timeline_id, t.name, k.content " \
    "FROM knowledge_entries k "

Result<KnowledgeEntry> map_knowledge_entry_row(const store::Row& row) {
    detail::RowReader r(row);
    // Indexes 4 to 6 come from the joined tables and are optional, because a LEFT JOIN gives NULL
    // there when no event or timeline matches. The other five belong to the entry itself.
    KnowledgeEntry k{r.text(0),          r.text(1),          r.text(2),          r.text(3),
                     r.optional_text(4), r.optional_text(5), r.optional_text(6), r.text(7)};
    return r.finish(std::move(k));
}

}  // namespace

Result<KnowledgeEntry> insert_knowledge_entry(Connection& conn, const std::string& entity_type,
                                              const std::string& entity_id, const std::string& event_id,
                                              const std::string& content) {
    // The three empty braces are the event name, timeline id and timeline name, which stay unset
    // until the lookup below succeeds.
    KnowledgeEntry k{new_uuid(), entity_type, entity_id, event_id, {}, {}, {}, content};
    auto done = conn.execute(
        "INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) VALUES (?1, ?2, ?3, ?4, ?5)",
        k.id, entity_type, entity_id, event_id, content);
    if (!done) return fail(done.error());
    // The names are a courtesy of the answer: a failed lookup leaves them null.
    struct Names {
        std::string event_name, timeline_id, timeline_name;
    };
    // Runs after the entry is stored, so its outcome can't undo the insert or turn the answer into
    // an error.
    auto names = conn.query_one(
        "SELECT e.name, e.timeline_id, t.name FROM events e LEFT JOIN timelines t ON t.id = e.timeline_id "
        "WHERE e.id = ?1",
        [](const store::Row& row) -> Result<Names> {
            detail::RowReader r(row);
            Names n{r.text(0), r.text(1), r.text(2)};
            return r.finish(std::move(n));
        },
        event_id);
    // The three fields are filled together or not at all, so a caller never sees an event name
    // without its timeline id.
    if (names) {
        k.event_name = names->event_name;
        k.timeline_id = names->timeline_id;
        k.timeline_name = names->timeline_name;
    }
    return k;
}

Result<std::vector<KnowledgeEntry>> query_knowledge_for_entity(Connection& conn, const std::string& entity_type,
                                                               const std::string& entity_id) {
    // LEFT JOIN keeps entries whose event or timeline is not found. These get 999 in place of the
    // missing order: with timelines at 0 and 1, such an entry comes after both. This holds as long
    // as real sort_order values stay below 999.
    return conn.query_all(KNOWLEDGE_SELECT
                          "LEFT JOIN events e ON e.id = k.event_id LEFT JOIN timelines t ON t.id = e.timeline_id "
                          "WHERE k.entity_type = ?1 AND k.entity_id = ?2 "
                          "ORDER BY COALESCE(t.sort_order, 999), COALESCE(e.sort_order, 999)",
                          map_knowledge_entry_row, entity_type, entity_id);
}

Result<std::vector<KnowledgeEntry>> query_all_knowledge(Connection& conn) {
    // Entries of one entity come out next to each other, in timeline and then event order. The
    // rowid at the end settles ties, so several entries at the same event come back in the same
    // order each time.
    return conn.query_all(KNOWLEDGE_SELECT
                          "LEFT JOIN events e ON e.id = k.event_id LEFT JOIN timelines t ON t.id = e.timeline_id "
                          "ORDER BY k.entity_type, k.entity_id, COALESCE(t.sort_order, 999), "
                          "COALESCE(e.sort_order, 999), k.rowid",
                          map_knowledge_entry_row);
}

Result<std::vector<KnowledgeEntry>> query_knowledge_for_timeline(Connection& conn, const std::string& timeline_id) {
    // Inner joins are enough here, since the filter on e.timeline_id would drop entries without an
    // event anyway. Events without any entry do not appear in the result.
    return conn.query_all(KNOWLEDGE_SELECT
                          "JOIN events e ON e.id = k.event_id JOIN timelines t ON t.id = e.timeline_id "
                          "WHERE e.timeline_id = ?1 ORDER BY e.sort_order",
                          map_knowledge_entry_row, timeline_id);
}

namespace detail {

void register_knowledge_commands(CommandTable& table) {
    table.sync(
        "get_knowledge_for_entity",
        [](const CommandContext&, std::string project_id, std::string entity_type,
           std::string entity_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(query_knowledge_for_entity(c, entity_type, entity_id));
            });
        },
        "projectId", "entityType", "entityId");
    table.sync(
        "add_knowledge_entry",
        [](const CommandContext&, std::string project_id, std::string entity_type, std::string entity_id,
           std::string event_id, std::string content) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // The answer is the full entry with its new id, which the caller needs for a later
                // update or delete.
                return answer(insert_knowledge_entry(c, entity_type, entity_id, event_id, content));
            });
        },
        "projectId", "entityType", "entityId", "eventId", "content");
    table.sync(
        "update_knowledge_entry",
        [](const CommandContext&, std::string project_id, std::string id, std::string content) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // Only the text changes; an entry's entity and event are set when it is added, and
                // no command here moves it to another event.
                return answer(discard(c.execute(
                    "UPDATE knowledge_entries SET content = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                    "WHERE id = ?1",
                    id, content)));
            });
        },
        "projectId", "id", "content");
    table.sync(
        "delete_knowledge_entry",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(discard(c.execute("DELETE FROM knowledge_entries WHERE id = ?1", id)));
            });
        },
        "projectId", "id");
    table.sync(
        "get_knowledge_for_timeline",
        [](const CommandContext&, std::string project_id, std::string timeline_id) -> Result<json> {
            return with_db(project_id,
                           [&](Connection& c) { return answer(query_knowledge_for_timeline(c, timeline_id)); });
        },
        "projectId", "timelineId");
}

}  // namespace detail
}  // namespace tolvan::world
