// Timelines and their branches. A branch forks from an event of another
// timeline; every timeline takes its colour once, from its first sort order.

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Takes its columns in the order query_all_timelines selects them, so a change to either needs the
// other. Braced initialisers run left to right, so with two bad columns finish() reports the
// leftmost. Only column 3 may be NULL: a timeline that was not branched has no fork event.
Result<Timeline> map_timeline(const store::Row& row) {
    detail::RowReader r(row);
    Timeline t{r.text(0), r.text(1), r.int32(2), r.optional_text(3), r.text(4)};
    return r.finish(std::move(t));
}

// Inserts a timeline at the next sort order with its palette colour. The caller
// holds the write scope, so two adds cannot take the same number.
Result<Timeline> insert_timeline(Connection& conn, const std::string& name,
                                 const std::optional<std::string>& branch_from_event_id) {
    Timeline t;
    t.id = new_uuid();
    t.name = name;
    t.branch_from_event_id = branch_from_event_id;
    // An empty table yields -1, so the first timeline gets 0. MAX is used because deletes leave
    // gaps: with orders 0, 2 and 3 the next is 4, where a row count would give 3 again.
    auto last = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(sort_order), -1) FROM timelines");
    if (!last) return fail(last.error());
    t.sort_order = static_cast<int>(*last + 1);
    // The palette has six entries and repeats after them: order 5 takes "#fb923c", order 6 wraps
    // to "#60a5fa" and order 7 takes "#f472b6".
    t.color = std::string(TIMELINE_PALETTE[static_cast<std::size_t>(t.sort_order) % TIMELINE_PALETTE.size()]);
    auto inserted = conn.execute(
        "INSERT INTO timelines (id, name, sort_order, branch_from_event_id, extra) "
        "VALUES (?1, ?2, ?3, ?4, json_object('color', ?5))",
        t.id, name, t.sort_order, branch_from_event_id, t.color);
    if (!inserted) return fail(inserted.error());
    return t;
}

}  // namespace

Result<std::vector<Timeline>> query_all_timelines(Connection& conn) {
    // A row with a NULL extra, or with no color key in it, still needs text in column 4, because
    // map_timeline reads it with text(). The fallback equals the first palette entry.
    return conn.query_all(
        "SELECT id, name, sort_order, branch_from_event_id, COALESCE(json_extract(extra, '$.color'), '#60a5fa') "
        "FROM timelines ORDER BY sort_order",
        map_timeline);
}

namespace detail {
namespace {

Result<Timeline> add_timeline(Connection& conn, const std::string& name) {
    // The scope has to open before insert_timeline reads the highest sort order. Each early return
    // below destroys it uncommitted, which undoes the insert.
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    auto t = insert_timeline(conn, name, std::nullopt);
    if (!t) return fail(t.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());
    return t;
}

// The branch row and its first event land together or not at all.
Result<Timeline> create_branch(Connection& conn, const std::string& from_event_id, const std::string& name) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    auto t = insert_timeline(conn, name, from_event_id);
    if (!t) return fail(t.error());
    // Needs the id of the row just inserted, so it follows insert_timeline. The event is not part
    // of the result: a caller that wants it has to query the events again.
    if (auto first = append_event(conn, t->id, "New Event"); !first) return fail(first.error());
    if (auto committed = scope->commit(); !committed) return fail(committed.error());
    return t;
}

// Counting and deleting under one write lock, so two deletes cannot remove the
// last two timelines between them.
Result<void> delete_timeline(Connection& conn, const std::string& id) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return fail(scope.error());
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM timelines");
    if (!count) return fail(count.error());
    // Checked before the id is looked at, so with a single timeline even an unknown id gets this
    // error. With two or more, an unknown id deletes no row and the call still succeeds.
    if (*count < 2) return fail(AppError::invalid("Cannot delete the last timeline"));
    auto deleted = conn.execute("DELETE FROM timelines WHERE id = ?1", id);
    if (!deleted) return fail(deleted.error());
    return scope->commit();
}

// One statement per id; a failure part-way keeps the updates before it.
Result<void> reorder_timelines(Connection& conn, const std::vector<std::string>& ids) {
    // The place in the list becomes the sort order: {c, a, b} stores c = 0, a = 1, b = 2. A
    // timeline left out of the list keeps its old number, which may equal one given here, and an
    // id that matches no row is passed over.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto updated =
            conn.execute("UPDATE timelines SET sort_order = ?2 WHERE id = ?1", ids[i], static_cast<std::int64_t>(i));
        if (!updated) return fail(updated.error());
    }
    return {};
}

}  // namespace

// The names after each handler stand in the same order as its parameters after the context. Most
// of these are plain strings, so swapping two would still compile; change both lists together.
void register_timeline_commands(CommandTable& table) {
    table.sync(
        "add_timeline",
        [](const CommandContext&, std::string project_id, std::string name) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(add_timeline(c, name)); });
        },
        "projectId", "name");
    table.sync(
        "update_timeline",
        [](const CommandContext&, std::string project_id, std::string id, std::string name) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // A single statement is atomic by itself, so no WriteScope is opened here. An id
                // that matches no row is not an SQL error, so the command does not report it as
                // one.
                return answer(discard(c.execute(
                    "UPDATE timelines SET name = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                    id, name)));
            });
        },
        "projectId", "id", "name");
    table.sync(
        "delete_timeline",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(delete_timeline(c, id)); });
        },
        "projectId", "id");
    table.sync(
        "reorder_timelines",
        [](const CommandContext&, std::string project_id, std::vector<std::string> ids) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(reorder_timelines(c, ids)); });
        },
        "projectId", "timelineIds");
    table.sync(
        "create_branch",
        [](const CommandContext&, std::string project_id, std::string from_event_id, std::string name) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(create_branch(c, from_event_id, name)); });
        },
        "projectId", "fromEventId", "name");
    table.sync(
        "get_timeline_data",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_timeline_data(c)); });
        },
        "projectId");
}

}  // namespace detail

// All three lists are read before any is moved into data, so a failed query returns its error and
// never a half-filled result. The timelines come in sort order; the events and links keep the
// order of their own queries.
Result<TimelineData> query_timeline_data(Connection& conn) {
    TimelineData data;
    auto timelines = query_all_timelines(conn);
    if (!timelines) return fail(timelines.error());
    auto events = query_all_events(conn);
    if (!events) return fail(events.error());
    auto links = query_all_event_links(conn);
    if (!links) return fail(links.error());
    data.timelines = std::move(*timelines);
    data.events = std::move(*events);
    data.event_links = std::move(*links);
    return data;
}

}  // namespace tolvan::world
