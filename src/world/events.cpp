// The events of a timeline, in sort order.

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Reads and changes the events of timelines, whose place in a timeline is the integer sort_order.
// Reads share one column list and one row mapper, while both ways of adding an event build the
// record with new_event and store it with insert_event_row. Changes that take several dependent
// statements run in a WriteScope and count only once commit succeeds; reordering is the exception
// and updates row by row. The commands at the end open the project's database and pass their
// arguments to these functions.
#define EVENT_COLUMNS "id, timeline_id, name, description, sort_order, is_shared, event_date"

Result<TimelineEvent> map_event(const store::Row& row) {
    detail::RowReader r(row);
    // The indexes follow EVENT_COLUMNS, and the braces fill TimelineEvent by position, so a new
    // column has to be added in the same place in both. Only event_date, at index 6, is read as
    // optional.
    TimelineEvent e{r.text(0), r.text(1), r.text(2), r.text(3), r.int32(4), r.flag(5), r.optional_text(6)};
    return r.finish(std::move(e));
}

TimelineEvent new_event(const std::string& timeline_id, const std::string& name, int sort_order) {
    // The empty description, the false shared flag and the missing date are not written by
    // insert_event_row. They should agree with the table's defaults, or the answer to an insert
    // would differ from a later read.
    return TimelineEvent{new_uuid(), timeline_id, name, "", sort_order, false, std::nullopt};
}

Result<void> insert_event_row(Connection& conn, const TimelineEvent& e) {
    // Only four columns are named; the others take whatever default the table gives them.
    return detail::discard(
        conn.execute("INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, ?3, ?4)", e.id,
                     e.timeline_id, e.name, e.sort_order));
}

}  // namespace

Result<std::vector<TimelineEvent>> query_all_events(Connection& conn) {
    // Sorting by timeline first keeps the events of one timeline together, each group in its own
    // order.
    return conn.query_all("SELECT " EVENT_COLUMNS " FROM events ORDER BY timeline_id, sort_order", map_event);
}

Result<std::optional<TimelineEvent>> find_event_by_name(Connection& conn, const std::string& name) {
    // The search spans all timelines. NOCASE folds only ASCII letters, so "Duel" finds "duel" but
    // "É" does not match "é". With several matches no order is set, so callers can't rely on which
    // one they get.
    return conn.query_optional("SELECT " EVENT_COLUMNS " FROM events WHERE name = ?1 COLLATE NOCASE LIMIT 1", map_event,
                               name);
}

Result<TimelineEvent> append_event(Connection& conn, const std::string& timeline_id, const std::string& name) {
    // The scope ties the read of the highest number to the insert that depends on it.
    auto scope = detail::WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    // An empty timeline yields -1 and its first event gets 0. With 0, 1 and 4 in use the new event
    // gets 5, because the highest number counts and not how many events there are.
    auto last = conn.query_value<std::int64_t>(
        "SELECT COALESCE(MAX(sort_order), -1) FROM events WHERE timeline_id = ?1", timeline_id);
    if (!last) return fail(last.error());
    auto e = new_event(timeline_id, name, static_cast<int>(*last + 1));
    if (auto inserted = insert_event_row(conn, e); !inserted) return fail(inserted.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());
    return e;
}

Result<TimelineEvent> insert_event_at_position(Connection& conn, const std::string& timeline_id,
                                               const std::string& name, int position) {
    // The shift and the insert land together: a refused insert undoes the shift.
    auto scope = detail::WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    // Room is made before the insert: with events at 0, 1 and 2 and position 1, the last two move
    // to 2 and 3 and the new one takes 1. A position beyond the end moves nothing and is stored as
    // given, so position 10 after those three leaves a gap.
    auto shifted =
        conn.execute("UPDATE events SET sort_order = sort_order + 1 WHERE timeline_id = ?1 AND sort_order >= ?2",
                     timeline_id, position);
    if (!shifted) return fail(shifted.error());
    auto e = new_event(timeline_id, name, position);
    if (auto inserted = insert_event_row(conn, e); !inserted) return fail(inserted.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());
    return e;
}

Result<void> update_event_row(Connection& conn, const std::string& id, const std::string& name,
                              const std::string& description, const std::optional<std::string>& event_date) {
    // Name, description and date are all overwritten, so a caller changing one must send the
    // current values of the others. The event's timeline and sort_order stay as they are. The time
    // is written in UTC with milliseconds.
    return detail::discard(
        conn.execute("UPDATE events SET name = ?2, description = ?3, event_date = ?4, "
                     "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                     id, name, description, event_date));
}

namespace detail {
namespace {

// Deleting the last event of a branch removes the branch too; all of it lands
// together.
Result<void> delete_event(Connection& conn, const std::string& id) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    // The timeline has to be read before the DELETE, since afterwards no row is left to tell which
    // one the event belonged to. If this lookup fails, nothing is deleted.
    auto timeline_id = conn.query_one(
        "SELECT timeline_id FROM events WHERE id = ?1", [](const store::Row& row) { return row.required_text(0); }, id);
    if (!timeline_id) return fail(timeline_id.error());
    auto deleted = conn.execute("DELETE FROM events WHERE id = ?1", id);
    if (!deleted) return fail(deleted.error());
    // Counted after the delete, so 0 means that the event just removed was the last one.
    auto remaining = query_count_by_text(conn, "SELECT COUNT(*) FROM events WHERE timeline_id = ?1", *timeline_id);
    if (!remaining) return fail(remaining.error());
    if (*remaining == 0) {
        // A timeline counts as a branch when its branch_from_event_id is set. Any other timeline
        // stays in place when it runs empty and can take new events.
        auto is_branch = query_flag_by_text(
            conn, "SELECT branch_from_event_id IS NOT NULL FROM timelines WHERE id = ?1", *timeline_id);
        if (!is_branch) return fail(is_branch.error());
        if (*is_branch) {
            auto removed = conn.execute("DELETE FROM timelines WHERE id = ?1", *timeline_id);
            if (!removed) return fail(removed.error());
        }
    }
    // All earlier returns leave without a commit, so a failed removal of the timeline also brings
    // the event back.
    return scope->commit();
}

// One statement per id; a failure part-way keeps the updates before it.
Result<void> reorder_events(Connection& conn, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The row is found by id alone and numbered by its index in the list, so the ids should
        // all come from one timeline: "x", "y" become 0 and 1. Events not listed keep their old
        // numbers and may then share one with a listed event.
        auto updated =
            conn.execute("UPDATE events SET sort_order = ?2 WHERE id = ?1", ids[i], static_cast<std::int64_t>(i));
        if (!updated) return fail(updated.error());
    }
    return {};
}

}  // namespace

void register_event_commands(CommandTable& table) {
    table.sync(
        "add_event",
        [](const CommandContext&, std::string project_id, std::string timeline_id, std::string name) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(append_event(c, timeline_id, name)); });
        },
        "projectId", "timelineId", "name");
    table.sync(
        "insert_event_at",
        [](const CommandContext&, std::string project_id, std::string timeline_id, std::string name,
           std::int32_t position) -> Result<json> {
            // The position goes through unchanged; it is a sort_order value and not a count of the
            // events before it, which matters once deletions have left gaps.
            return with_db(project_id, [&](Connection& c) {
                return answer(insert_event_at_position(c, timeline_id, name, position));
            });
        },
        "projectId", "timelineId", "name", "position");
    table.sync(
        "update_event",
        [](const CommandContext&, std::string project_id, std::string id, std::string name, std::string description,
           std::optional<std::string> event_date) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(update_event_row(c, id, name, description, event_date));
            });
        },
        "projectId", "id", "name", "description", "eventDate");
    table.sync(
        "delete_event",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            // The answer does not say whether a branch timeline went with the event, so a caller
            // that shows timelines has to read them again.
            return with_db(project_id, [&](Connection& c) { return answer(delete_event(c, id)); });
        },
        "projectId", "id");
    table.sync(
        "reorder_events",
        [](const CommandContext&, std::string project_id, std::vector<std::string> ids) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(reorder_events(c, ids)); });
        },
        "projectId", "eventIds");
}

}  // namespace detail
}  // namespace tolvan::world
