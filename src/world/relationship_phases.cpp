// The phases of a relationship over the story. The relationship row mirrors the
// phase with the lowest sort order after every phase write.

#include <unordered_map>

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// A macro, so that each query can join its WHERE clause to this text as adjacent string literals.
// The column order is a contract with map_phase, which reads by index. The left joins keep a phase
// whose event id is NULL or matches no event; its event name is then NULL.
#define PHASE_SELECT                                                                                      \
    "SELECT p.id, p.relationship_id, p.type, p.label, p.start_event_id, p.end_event_id, s.name, e.name, " \
    "p.sort_order FROM relationship_phases p LEFT JOIN events s ON s.id = p.start_event_id "              \
    "LEFT JOIN events e ON e.id = p.end_event_id "

// The indexes follow PHASE_SELECT: 4 and 5 are the event ids, 6 and 7 the names from the two
// joins, and 8 the sort order. A column added to the middle of the select shifts all those after
// it.
Result<RelationshipPhase> map_phase(const store::Row& row) {
    detail::RowReader r(row);
    RelationshipPhase p{r.text(0),          r.text(1),          r.text(2),          r.text(3), r.optional_text(4),
                        r.optional_text(5), r.optional_text(6), r.optional_text(7), r.int32(8)};
    return r.finish(std::move(p));
}

// A failed lookup gives no name instead of an error. append_relationship_phase calls this after
// its commit, when the phase is already stored and a missing name should not make the call look
// failed.
std::optional<std::string> event_name(Connection& conn, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    auto name = conn.query_one(
        "SELECT name FROM events WHERE id = ?1", [](const store::Row& row) { return row.required_text(0); }, *id);
    if (!name) return std::nullopt;
    return *name;
}

// The relationship of a phase; none when the phase does not exist.
Result<std::optional<std::string>> relationship_of_phase(Connection& conn, const std::string& phase_id) {
    // The outer Result tells of a database error and the inner optional of a missing phase, so
    // callers test both before they use the id.
    return conn.query_optional(
        "SELECT relationship_id FROM relationship_phases WHERE id = ?1",
        [](const store::Row& row) { return row.required_text(0); }, phase_id);
}

}  // namespace

Result<std::vector<RelationshipPhase>> query_phases_for_relationship(Connection& conn,
                                                                     const std::string& relationship_id) {
    return conn.query_all(PHASE_SELECT "WHERE p.relationship_id = ?1 ORDER BY p.sort_order", map_phase,
                          relationship_id);
}

// Every phase reads its events' names from one pass over the events instead
// of two index searches per phase, which cost three times the phases' own
// rows on a large story; both reads see one snapshot.
Result<std::vector<RelationshipPhase>> query_all_relationship_phases(Connection& conn) {
    // The savepoint has to open before the events are read and stay open until the phases are read
    // too. Otherwise a phase could name an event added in between and come back without its name.
    auto snapshot = conn.savepoint("all_relationship_phases");
    if (!snapshot) return fail(snapshot.error());

    // A name that cannot be read fails only the phases that name its event.
    std::unordered_map<std::string, Result<std::string>> names;
    {
        // The surrounding block ends the statement's life before the phases are queried and the
        // savepoint is released.
        auto stmt = conn.prepare_cached("SELECT id, name FROM events");
        if (!stmt) return fail(stmt.error());
        // A step has three outcomes: an error, false when the rows are used up, and true with a
        // row to read.
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            const auto row = stmt->row();
            // A NULL key (which a text key allows) matches nothing, as in a join.
            if (row.is_null(0)) continue;
            // The Result is stored unopened, so an event with an unreadable name does no harm as
            // long as no phase refers to it.
            names.emplace(row.text(0), row.required_text(1));
        }
    }
    // Gives what the left joins of PHASE_SELECT would: no id, or an id without an event, yields no
    // name. Only an event that exists but has an unreadable name yields an error.
    auto name_of = [&](const std::optional<std::string>& id) -> Result<std::optional<std::string>> {
        if (!id) return std::nullopt;
        auto found = names.find(*id);
        if (found == names.end()) return std::nullopt;
        if (!found->second) return fail(found->second.error());
        return *found->second;
    };

    // The names are not selected here, so sort_order is column 6 and not 8 as in map_phase, and
    // both names start empty until the loop below fills them. The ordering keeps the phases of one
    // relationship together, each group in story order.
    auto phases = conn.query_all(
        "SELECT id, relationship_id, type, label, start_event_id, end_event_id, sort_order "
        "FROM relationship_phases ORDER BY relationship_id, sort_order",
        [](const store::Row& row) -> Result<RelationshipPhase> {
            detail::RowReader r(row);
            RelationshipPhase p{r.text(0),          r.text(1),    r.text(2),    r.text(3), r.optional_text(4),
                                r.optional_text(5), std::nullopt, std::nullopt, r.int32(6)};
            return r.finish(std::move(p));
        });
    if (!phases) return fail(phases.error());
    // The first phase that refers to an unreadable name ends the whole call with that error; no
    // partial list is returned.
    for (auto& phase : *phases) {
        auto start = name_of(phase.start_event_id);
        if (!start) return fail(start.error());
        auto end = name_of(phase.end_event_id);
        if (!end) return fail(end.error());
        phase.start_event_name = std::move(*start);
        phase.end_event_name = std::move(*end);
    }
    if (auto released = snapshot->release(); !released) return fail(released.error());
    return phases;
}

// Copies type and label from the phase with the lowest sort order onto the relationship row.
// Callers run it after their own change to the phases, since it reads them as they stand. Append,
// update and delete call it inside their write scope, so the phase and its mirror are committed
// together.
Result<void> sync_relationship_from_first_phase(Connection& conn, const std::string& relationship_id) {
    struct First {
        std::string type, label;
    };
    auto first = conn.query_one(
        "SELECT type, label FROM relationship_phases WHERE relationship_id = ?1 ORDER BY sort_order LIMIT 1",
        [](const store::Row& row) -> Result<First> {
            detail::RowReader r(row);
            First f{r.text(0), r.text(1)};
            return r.finish(std::move(f));
        },
        relationship_id);
    // No phase, or an unreadable one: the relationship keeps what it has.
    if (!first) return {};
    // A phase stores no direction, so the flag is derived from its type: a type in the directed
    // list gives false, any other gives true. This replaces whatever flag the relationship had
    // before.
    return detail::discard(
        conn.execute("UPDATE relationships SET type = ?2, label = ?3, bidirectional = ?4, "
                     "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                     relationship_id, first->type, first->label, !is_directed_relationship_type(first->type)));
}

// Adds the phase behind the existing ones and returns it built from the arguments and the new id,
// without reading the row back.
Result<RelationshipPhase> append_relationship_phase(Connection& conn, const std::string& relationship_id,
                                                    const std::string& type, const std::string& label,
                                                    const std::optional<std::string>& start_event_id,
                                                    const std::optional<std::string>& end_event_id) {
    // The scope opens before the highest sort order is read, so a concurrent writer cannot take
    // the same number before the insert.
    auto scope = detail::WriteScope::begin(conn);
    if (!scope) return fail(scope.error());

    RelationshipPhase phase;
    phase.id = new_uuid();
    phase.relationship_id = relationship_id;
    phase.type = type;
    phase.label = label;
    phase.start_event_id = start_event_id;
    phase.end_event_id = end_event_id;
    // With no phases yet, COALESCE gives -1 and the new phase gets 0; with orders 0, 1 and 4 it
    // gets 5. Gaps left by deleted phases are not filled.
    auto last = conn.query_value<std::int64_t>(
        "SELECT COALESCE(MAX(sort_order), -1) FROM relationship_phases WHERE relationship_id = ?1", relationship_id);
    phase.sort_order = static_cast<int>((last ? *last : -1) + 1);

    auto inserted = conn.execute(
        "INSERT INTO relationship_phases (id, relationship_id, type, label, start_event_id, end_event_id, sort_order) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        phase.id, relationship_id, type, label, start_event_id, end_event_id, phase.sort_order);
    if (!inserted) return fail(inserted.error());
    // The new phase has the highest order, so its type and label reach the relationship only when
    // it is the sole phase. Otherwise the values of the existing first phase are written again.
    if (auto synced = sync_relationship_from_first_phase(conn, relationship_id); !synced) return fail(synced.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());

    phase.start_event_name = event_name(conn, start_event_id);
    phase.end_event_name = event_name(conn, end_event_id);
    return phase;
}

namespace detail {
namespace {

// Overwrites type, label and both event ids with what is passed, so a caller must send back the
// event ids it wants to keep. The sort order stays as it is.
Result<void> update_phase(Connection& conn, const std::string& id, const std::string& type, const std::string& label,
                          const std::optional<std::string>& start_event_id,
                          const std::optional<std::string>& end_event_id) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    auto updated = conn.execute(
        "UPDATE relationship_phases SET type = ?2, label = ?3, start_event_id = ?4, end_event_id = ?5, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
        id, type, label, start_event_id, end_event_id);
    if (!updated) return fail(updated.error());
    // The relationship is looked up because the caller passes only the phase id. An id that
    // matches no phase changes nothing, skips the sync and still succeeds.
    auto relationship = relationship_of_phase(conn, id);
    if (!relationship) return fail(relationship.error());
    if (*relationship) {
        if (auto synced = sync_relationship_from_first_phase(conn, **relationship); !synced) {
            return fail(synced.error());
        }
    }
    return scope->commit();
}

Result<void> delete_phase(Connection& conn, const std::string& id) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    // This lookup must come before the delete, since afterwards no row is left to tell which
    // relationship the phase belonged to.
    auto relationship = relationship_of_phase(conn, id);
    if (!relationship) return fail(relationship.error());
    auto deleted = conn.execute("DELETE FROM relationship_phases WHERE id = ?1", id);
    if (!deleted) return fail(deleted.error());
    // If the first phase was deleted, the next one now supplies the relationship's type and label.
    // If it was the last one, the sync finds none and the relationship keeps its values.
    if (*relationship) {
        if (auto synced = sync_relationship_from_first_phase(conn, **relationship); !synced) {
            return fail(synced.error());
        }
    }
    return scope->commit();
}

// One update per id, each kept as it lands: a failure part-way leaves the ids
// before it renumbered.
Result<void> reorder_phases(Connection& conn, const std::vector<std::string>& ids) {
    // Without this return, ids.front() below would be called on an empty vector, which is
    // undefined.
    if (ids.empty()) return {};
    // The position in the list becomes the sort order: the ids c, a, b get 0, 1 and 2. A phase
    // left out of the list keeps its old number.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto updated = conn.execute(
            "UPDATE relationship_phases SET sort_order = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE id = ?1",
            ids[i], static_cast<std::int64_t>(i));
        if (!updated) return fail(updated.error());
    }
    // The first id stands for the whole list, so the ids are expected to belong to one
    // relationship. One sync after the loop is enough, because only the final order decides which
    // phase comes first.
    auto relationship = relationship_of_phase(conn, ids.front());
    if (!relationship) return fail(relationship.error());
    if (!*relationship) return {};
    return sync_relationship_from_first_phase(conn, **relationship);
}

}  // namespace

// The names at the end of each registration pair by position with the lambda's parameters after
// the context. Callers send `relType` for type and `phaseIds` for ids.
void register_phase_commands(CommandTable& table) {
    table.sync(
        "get_relationship_phases",
        [](const CommandContext&, std::string project_id, std::string relationship_id) -> Result<json> {
            return with_db(project_id,
                           [&](Connection& c) { return answer(query_phases_for_relationship(c, relationship_id)); });
        },
        "projectId", "relationshipId");
    table.sync(
        "get_all_relationship_phases",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_all_relationship_phases(c)); });
        },
        "projectId");
    table.sync(
        "add_relationship_phase",
        [](const CommandContext&, std::string project_id, std::string relationship_id, std::string type,
           std::string label, std::optional<std::string> start_event_id,
           std::optional<std::string> end_event_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(append_relationship_phase(c, relationship_id, type, label, start_event_id, end_event_id));
            });
        },
        "projectId", "relationshipId", "relType", "label", "startEventId", "endEventId");
    table.sync(
        "update_relationship_phase",
        [](const CommandContext&, std::string project_id, std::string id, std::string type, std::string label,
           std::optional<std::string> start_event_id, std::optional<std::string> end_event_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(update_phase(c, id, type, label, start_event_id, end_event_id));
            });
        },
        "projectId", "id", "relType", "label", "startEventId", "endEventId");
    table.sync(
        "delete_relationship_phase",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(delete_phase(c, id)); });
        },
        "projectId", "id");
    table.sync(
        "reorder_relationship_phases",
        [](const CommandContext&, std::string project_id, std::vector<std::string> ids) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(reorder_phases(c, ids)); });
        },
        "projectId", "phaseIds");
}

}  // namespace detail
}  // namespace tolvan::world
