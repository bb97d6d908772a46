// Links between events that show one moment on two timelines, and the entities
// pinned to a timeline's knowledge matrix in their order.

#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {

// Stores pairs of linked events and the order in which entities are pinned to a timeline, and puts
// both behind commands. Each command opens the project's database through with_db, runs one helper
// on the connection and turns its Result into JSON with answer. Linking and unlinking both bring
// the two ids into one order first, so the caller may name them either way round. Pinned entities
// are numbered by sort_order within one timeline and entity type; adding takes the next number and
// reordering rewrites the numbers from a list.
Result<std::vector<EventLink>> query_all_event_links(Connection& conn) {
    return conn.query_all("SELECT event_id_a, event_id_b FROM event_links",
                          [](const store::Row& row) -> Result<EventLink> {
                              detail::RowReader r(row);
                              EventLink l{r.text(0), r.text(1)};
                              return r.finish(std::move(l));
                          });
}

namespace detail {
namespace {

// One pair of events has one row: the smaller id (byte order) first.
EventLink ordered_pair(const std::string& a, const std::string& b) {
    // Linking "b" to "a" gives the pair ("a", "b"), the same as linking "a" to "b". Rows written
    // with another order would not be found by unlink_events, which rebuilds the pair here too.
    return a <= b ? EventLink{a, b} : EventLink{b, a};
}

Result<EventLink> link_events(Connection& conn, const std::string& a, const std::string& b) {
    auto link = ordered_pair(a, b);
    // OR IGNORE makes a repeated link harmless where the table refuses the duplicate: no second
    // row is stored, and the call still succeeds.
    auto inserted = conn.execute("INSERT OR IGNORE INTO event_links (event_id_a, event_id_b) VALUES (?1, ?2)",
                                 link.event_id_a, link.event_id_b);
    if (!inserted) return fail(inserted.error());
    // The answer carries the ids in stored order, which may be the reverse of the order the caller
    // gave.
    return link;
}

Result<void> unlink_events(Connection& conn, const std::string& a, const std::string& b) {
    auto link = ordered_pair(a, b);
    // The pair is matched exactly as link_events writes it, so one DELETE covers both ways of
    // naming the link. In SQLite a DELETE that matches no row is not an error.
    return discard(conn.execute("DELETE FROM event_links WHERE event_id_a = ?1 AND event_id_b = ?2", link.event_id_a,
                                link.event_id_b));
}

Result<std::vector<TimelineEntity>> timeline_entities(Connection& conn, const std::string& timeline_id,
                                                      const std::string& entity_type) {
    // The column order must match the indexes read in the lambda, with sort_order as the integer
    // at index 3.
    return conn.query_all(
        "SELECT timeline_id, entity_type, entity_id, sort_order FROM timeline_entity_order "
        "WHERE timeline_id = ?1 AND entity_type = ?2 ORDER BY sort_order",
        [](const store::Row& row) -> Result<TimelineEntity> {
            RowReader r(row);
            TimelineEntity t{r.text(0), r.text(1), r.text(2), r.int32(3)};
            return r.finish(std::move(t));
        },
        timeline_id, entity_type);
}

Result<TimelineEntity> add_timeline_entity(Connection& conn, const std::string& timeline_id,
                                           const std::string& entity_type, const std::string& entity_id) {
    // Reading the highest number and inserting the next one share a write scope, so the number is
    // still the next one when the row goes in. A return before commit leaves nothing stored.
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    // COALESCE turns the NULL that MAX gives for an empty list into -1, so the first entity gets
    // 0. With 0, 1 and 2 taken, the next gets 3; a gap left by a removal is not filled.
    auto last = query_int_by_two_texts(
        conn,
        "SELECT COALESCE(MAX(sort_order), -1) FROM timeline_entity_order WHERE timeline_id = ?1 AND entity_type = ?2",
        timeline_id, entity_type);
    if (!last) return fail(last.error());
    TimelineEntity entity{timeline_id, entity_type, entity_id, *last + 1};
    // OR IGNORE also skips a kind outside the check's four values, as the
    // caller's edge expects: nothing stored, the record still answered.
    auto inserted = conn.execute(
        "INSERT OR IGNORE INTO timeline_entity_order (timeline_id, entity_type, entity_id, sort_order) "
        "VALUES (?1, ?2, ?3, ?4)",
        timeline_id, entity_type, entity_id, entity.sort_order);
    if (!inserted) return fail(inserted.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());
    return entity;
}

// One statement per id; a failure part-way keeps the updates before it.
Result<void> reorder_timeline_entities(Connection& conn, const std::string& timeline_id, const std::string& entity_type,
                                       const std::vector<std::string>& ids) {
    // The index in ids becomes the new sort_order: for "c", "a", "b" the rows get 0, 1 and 2.
    // Entities left out of the list keep their old numbers, so a caller should send the whole list
    // for this timeline and type. An empty list runs no statement and succeeds.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto updated = conn.execute(
            "UPDATE timeline_entity_order SET sort_order = ?4 WHERE timeline_id = ?1 AND entity_type = ?2 AND "
            "entity_id = ?3",
            timeline_id, entity_type, ids[i], static_cast<std::int64_t>(i));
        if (!updated) return fail(updated.error());
    }
    return {};
}

}  // namespace

void register_event_link_commands(CommandTable& table) {
    // The names after each lambda follow the order of its parameters behind the context, so a
    // parameter added or moved must be matched there.
    table.sync(
        "link_events",
        [](const CommandContext&, std::string project_id, std::string a, std::string b) -> Result<json> {
            // The inner lambda captures the arguments by reference, so it has to run before
            // with_db returns.
            return with_db(project_id, [&](Connection& c) { return answer(link_events(c, a, b)); });
        },
        "projectId", "eventIdA", "eventIdB");
    table.sync(
        "unlink_events",
        [](const CommandContext&, std::string project_id, std::string a, std::string b) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(unlink_events(c, a, b)); });
        },
        "projectId", "eventIdA", "eventIdB");
    table.sync(
        "get_timeline_entities",
        [](const CommandContext&, std::string project_id, std::string timeline_id,
           std::string entity_type) -> Result<json> {
            return with_db(project_id,
                           [&](Connection& c) { return answer(timeline_entities(c, timeline_id, entity_type)); });
        },
        "projectId", "timelineId", "entityType");
    table.sync(
        "add_timeline_entity",
        [](const CommandContext&, std::string project_id, std::string timeline_id, std::string entity_type,
           std::string entity_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(add_timeline_entity(c, timeline_id, entity_type, entity_id));
            });
        },
        "projectId", "timelineId", "entityType", "entityId");
    table.sync(
        "remove_timeline_entity",
        [](const CommandContext&, std::string project_id, std::string timeline_id, std::string entity_type,
           std::string entity_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // Removal closes no gap: after 1 is removed from 0, 1, 2 the rest stay 0 and 2,
                // which still sort correctly.
                return answer(discard(c.execute(
                    "DELETE FROM timeline_entity_order WHERE timeline_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
                    timeline_id, entity_type, entity_id)));
            });
        },
        "projectId", "timelineId", "entityType", "entityId");
    table.sync(
        "reorder_timeline_entities",
        [](const CommandContext&, std::string project_id, std::string timeline_id, std::string entity_type,
           std::vector<std::string> ids) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(reorder_timeline_entities(c, timeline_id, entity_type, ids));
            });
        },
        "projectId", "timelineId", "entityType", "entityIds");
}

}  // namespace detail
}  // namespace tolvan::world
