// Scene rows: append, insert, duplicate, update, status, staleness, soft
// deletion, reorder and move, with their commands.

#include <fmt/format.h>

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/with_db.hpp"
#include "util/uuid.hpp"

namespace tolvan::manuscript {

using store::Row;

namespace detail {

// The path is built from the scene id alone, so scene "abc" gets "manuscripts/abc.md", and moving
// or reordering the scene leaves its path as it is.
std::string manuscript_path_for(std::string_view scene_id) { return fmt::format("manuscripts/{}.md", scene_id); }

// Builds the in-memory counterpart of a freshly inserted row. Just the four values written by the
// insert are set; the other fields keep the defaults of Scene, so those have to agree with the
// table's column defaults for the returned scene to match the stored one.
Scene new_scene(std::string id, std::string_view chapter_id, int sort_order, std::string manuscript_path) {
    Scene s;
    s.id = std::move(id);
    s.chapter_id = std::string(chapter_id);
    s.sort_order = sort_order;
    s.manuscript_path = std::move(manuscript_path);
    return s;
}

}  // namespace detail

namespace {

// Reads the single number of the COUNT and MAX queries below, which give one row even when no
// scene matches.
auto int_column = [](const Row& row) { return row.required_int32(0); };

// MAX over no rows is NULL, which COALESCE turns into -1, so the first scene of an empty chapter
// gets 0, while live scenes at 0, 1 and 4 give 5. Soft-deleted scenes are ignored, so the number
// of a deleted last scene is handed out again.
Result<int> next_live_scene_order(Connection& conn, std::string_view chapter_id) {
    auto max =
        conn.query_one("SELECT COALESCE(MAX(sort_order), -1) FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL",
                       int_column, chapter_id);
    if (!max) return fail(max.error());
    return *max + 1;
}

// The id is made here because the path has to be derived from it before the insert. The scene is
// returned from the values just written, without reading the row back. The order is stored as
// given: making room for it is the caller's job.
Result<Scene> insert_scene(Connection& conn, std::string_view chapter_id, int sort_order) {
    std::string id = new_uuid();
    std::string path = detail::manuscript_path_for(id);
    auto inserted =
        conn.execute("INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, ?3, ?4)", id,
                     chapter_id, sort_order, path);
    if (!inserted) return fail(inserted.error());
    return detail::new_scene(std::move(id), chapter_id, sort_order, std::move(path));
}

}  // namespace

// Opens a gap at position by moving each sibling at or after it up by one: with orders 0, 1, 2 and
// position 1 the result is 0, 2, 3, and 1 is free for the caller to fill. Soft-deleted rows move
// too, since the updates do not filter on deleted_at. A parent given for books, or left out for
// chapters or scenes, is refused before any SQL runs, so a shift cannot spill over into other
// books or chapters.
Result<void> shift_sort_orders(Connection& conn, SiblingTable table, std::optional<std::string_view> parent,
                               int position) {
    // Table and column come from this fixed set only; values are bound.
    Result<int> shifted = 0;
    switch (table) {
        case SiblingTable::books:
            if (parent) return fail(AppError::invalid("Books have no parent to shift within"));
            shifted = conn.execute("UPDATE books SET sort_order = sort_order + 1 WHERE sort_order >= ?1", position);
            break;
        case SiblingTable::chapters:
            if (!parent) return fail(AppError::invalid("Chapters are shifted within their book"));
            shifted =
                conn.execute("UPDATE chapters SET sort_order = sort_order + 1 WHERE book_id = ?1 AND sort_order >= ?2",
                             *parent, position);
            break;
        case SiblingTable::scenes:
            if (!parent) return fail(AppError::invalid("Scenes are shifted within their chapter"));
            shifted =
                conn.execute("UPDATE scenes SET sort_order = sort_order + 1 WHERE chapter_id = ?1 AND sort_order >= ?2",
                             *parent, position);
            break;
    }
    if (!shifted) return fail(shifted.error());
    return {};
}

// The highest order is read and used inside one atomically call, which keeps the lookup together
// with the insert that depends on it.
Result<Scene> append_scene_row(Connection& conn, std::string_view chapter_id) {
    return detail::atomically(conn, [&]() -> Result<Scene> {
        auto order = next_live_scene_order(conn, chapter_id);
        if (!order) return fail(order.error());
        return insert_scene(conn, chapter_id, *order);
    });
}

// The shift has to come before the insert, or the new row would be pushed up along with its
// siblings. Both run as one unit so that a failed insert does not leave a gap behind. The position
// is not clamped: in a chapter with orders 0 to 2, position 10 shifts nothing and is stored as 10,
// which still sorts last.
Result<Scene> insert_scene_row_at(Connection& conn, std::string_view chapter_id, int position) {
    return detail::atomically(conn, [&]() -> Result<Scene> {
        if (auto shifted = shift_sort_orders(conn, SiblingTable::scenes, chapter_id, position); !shifted) {
            return fail(shifted.error());
        }
        return insert_scene(conn, chapter_id, position);
    });
}

// Marks the row as deleted instead of removing it; the live counts and order lookups here then
// pass over it. A chapter keeps at least one live scene: a count of 1 is refused, a count of 2
// goes through. The remaining orders are not closed up, so deleting the middle one of 0, 1, 2
// leaves 0 and 2, and the next append gets 3.
Result<void> soft_delete_scene_row(Connection& conn, std::string_view scene_id, std::string_view chapter_id) {
    auto live = conn.query_one("SELECT COUNT(*) FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL", int_column,
                               chapter_id);
    if (!live) return fail(live.error());
    if (*live < 2) return fail(AppError::invalid("Cannot delete the last scene in a chapter"));
    auto done =
        conn.execute("UPDATE scenes SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", scene_id);
    if (!done) return fail(done.error());
    return {};
}

// Runs its checks before the first write, so a refused move changes nothing. Example: A, B, C
// stand at 0, 1, 2 and B moves to position 1 of another chapter. The scenes there at 1 and above
// go up by one, B takes 1, and A and C are renumbered 0 and 1. A target equal to the current
// chapter succeeds without using the position.
Result<void> move_scene_row(Connection& conn, std::string_view scene_id, std::string_view target_chapter_id,
                            int position) {
    auto source = conn.query_one(
        "SELECT chapter_id FROM scenes WHERE id = ?1", [](const Row& row) { return row.required_text(0); }, scene_id);
    if (!source) return fail(source.error());
    // Both chapters are looked up through the same helper, so the comparison is between like
    // values; a mismatch blocks the move in either direction.
    if (detail::chapter_type_or_regular(conn, *source) != detail::chapter_type_or_regular(conn, target_chapter_id)) {
        return fail(AppError::invalid("Cannot move scenes between front matter and regular chapters"));
    }
    auto live =
        conn.query_one("SELECT COUNT(*) FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL", int_column, *source);
    if (!live) return fail(live.error());
    // Also within its own chapter: the only scene of a chapter has nowhere to go.
    if (*live < 2) return fail(AppError::invalid("Cannot move the last scene out of a chapter"));
    if (*source == target_chapter_id) return {};  // a move within one chapter is a reorder

    return detail::atomically(conn, [&]() -> Result<void> {
        // Room is made in the target chapter first; once the scene had arrived there, this shift
        // would move it as well.
        if (auto shifted = shift_sort_orders(conn, SiblingTable::scenes, target_chapter_id, position); !shifted) {
            return fail(shifted.error());
        }
        auto moved = conn.execute("UPDATE scenes SET chapter_id = ?2, sort_order = ?3 WHERE id = ?1", scene_id,
                                  target_chapter_id, position);
        if (!moved) return fail(moved.error());
        // Queried after the update, so the moved scene is no longer in the list and the source
        // chapter is numbered from 0 without a gap. The reorder below enters atomically again from
        // inside this call, so atomically has to allow nesting.
        auto remaining = conn.query_all(
            "SELECT id FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL ORDER BY sort_order",
            [](const Row& row) { return row.required_text(0); }, *source);
        if (!remaining) return fail(remaining.error());
        return reorder_scene_rows(conn, *remaining);
    });
}

// Each id gets its index in the list as its order, so {"c", "a", "b"} gives c 0, a 1 and b 2.
// Callers should pass all live scenes of one chapter: a scene left out keeps its old number and
// may then tie with a listed one. An id listed twice ends with its later index. An empty list
// succeeds without touching the database.
Result<void> reorder_scene_rows(Connection& conn, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    return detail::atomically(conn, [&]() -> Result<void> {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto done = conn.execute("UPDATE scenes SET sort_order = ?2 WHERE id = ?1", ids[i], i);
            if (!done) return fail(done.error());
        }
        return {};
    });
}

Result<void> update_scene_status_row(Connection& conn, std::string_view id, std::string_view status) {
    auto done = conn.execute(
        "UPDATE scenes SET status = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", id, status);
    if (!done) return fail(done.error());
    return {};
}

Result<void> set_synopsis_stale_row(Connection& conn, std::string_view id, bool stale) {
    auto done = conn.execute(
        "UPDATE scenes SET synopsis_stale = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", id,
        stale ? 1 : 0);
    if (!done) return fail(done.error());
    return {};
}

// Overwrites the whole set of planning columns, so a caller that wants to change one field must
// pass the current values of the rest. A non-empty synopsis also clears the stale flag, while an
// empty one leaves the flag as it was. The numbered parameters follow the argument order, with ?2
// bound once and used both for the column and in the CASE.
Result<void> update_scene_row(Connection& conn, std::string_view id, const ScenePlanning& f) {
    auto done = conn.execute(
        "UPDATE scenes SET synopsis = ?2, outline_notes = ?3, pov_character_id = ?4, location_id = ?5, "
        "event_id = ?6, event_position = ?7, scene_type = ?8, character_ids = ?9, item_ids = ?10, tags = ?11, "
        "synopsis_stale = CASE WHEN ?2 != '' THEN 0 ELSE synopsis_stale END, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
        id, f.synopsis, f.outline_notes, f.pov_character_id, f.location_id, f.event_id, f.event_position, f.scene_type,
        f.character_ids, f.item_ids, f.tags);
    if (!done) return fail(done.error());
    return {};
}

// ---- commands ----

namespace {

using Opt = std::optional<std::string>;

// The chapter check comes first so that a refusal leaves neither a row nor a file. The file step
// needs the path that the insert produced.
Result<json> add_scene(const CommandContext&, std::string project_id, std::string chapter_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_chapter_editable(c, chapter_id); !ok) return fail(ok.error());
        auto scene = append_scene_row(c, chapter_id);
        if (!scene) return fail(scene.error());
        ensure_manuscript_file(project_id, scene->manuscript_path);
        return json(*scene);
    });
}

Result<json> insert_scene_at(const CommandContext&, std::string project_id, std::string chapter_id, int position) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_chapter_editable(c, chapter_id); !ok) return fail(ok.error());
        auto scene = insert_scene_row_at(c, chapter_id, position);
        if (!scene) return fail(scene.error());
        ensure_manuscript_file(project_id, scene->manuscript_path);
        return json(*scene);
    });
}

// Places a new scene directly after the source: a source at order 2 gives the new one 3, and a
// scene that stood at 3 goes to 4. Just the chapter and the order are read from the source row;
// the new scene has its own id and manuscript path.
Result<json> duplicate_scene(const CommandContext&, std::string project_id, std::string source_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_scene_editable(c, source_id); !ok) return fail(ok.error());
        struct Place {
            std::string chapter_id;
            int sort_order;
        };
        auto source = c.query_one(
            "SELECT chapter_id, sort_order FROM scenes WHERE id = ?1",
            [](const Row& row) -> Result<Place> {
                auto chapter = row.required_text(0);
                if (!chapter) return fail(chapter.error());
                auto order = row.required_int32(1);
                if (!order) return fail(order.error());
                return Place{std::move(*chapter), *order};
            },
            source_id);
        if (!source) return fail(source.error());
        auto scene = insert_scene_row_at(c, source->chapter_id, source->sort_order + 1);
        if (!scene) return fail(scene.error());
        ensure_manuscript_file(project_id, scene->manuscript_path);
        return json(*scene);
    });
}

Result<json> update_scene(const CommandContext&, std::string project_id, std::string id, std::string synopsis,
                          std::string outline_notes, Opt pov_character_id, Opt location_id, Opt event_id,
                          std::string event_position, std::string scene_type, std::string character_ids,
                          std::string item_ids, std::string tags) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_scene_editable(c, id); !ok) return fail(ok.error());
        // Filled by position, so the order here must match the members of ScenePlanning. Several
        // neighbours share a type, and swapping two of them would still compile.
        ScenePlanning fields{std::move(synopsis),    std::move(outline_notes), std::move(pov_character_id),
                             std::move(location_id), std::move(event_id),      std::move(event_position),
                             std::move(scene_type),  std::move(character_ids), std::move(item_ids),
                             std::move(tags)};
        return store::answer(update_scene_row(c, id, fields));
    });
}

Result<json> update_scene_status(const CommandContext&, std::string project_id, std::string id, std::string status) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_scene_editable(c, id); !ok) return fail(ok.error());
        // Status and stale flag are written as one unit, so a failure of the second write does not
        // leave the scene "clean" with its synopsis still marked stale.
        auto done = detail::atomically(c, [&]() -> Result<void> {
            if (auto stored = update_scene_status_row(c, id, status); !stored) return stored;
            // Marking a scene reviewed also accepts its synopsis.
            if (status == "clean") return set_synopsis_stale_row(c, id, false);
            return {};
        });
        if (!done) return fail(done.error());
        return nullptr;
    });
}

Result<json> set_synopsis_stale(const CommandContext&, std::string project_id, std::string id, bool stale) {
    return store::with_db(
        project_id, [&](Connection& c) -> Result<json> { return store::answer(set_synopsis_stale_row(c, id, stale)); });
}

// The paths are collected first, and the files are removed after the row has been marked. When the
// soft delete is refused, as for the last live scene of a chapter, the function returns before any
// file is touched.
Result<json> delete_scene(const CommandContext&, std::string project_id, std::string id, std::string chapter_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_chapter_editable(c, chapter_id); !ok) return fail(ok.error());
        auto paths =
            detail::collect_paths(c, "SELECT manuscript_path FROM scenes WHERE id = ?1 AND manuscript_path != ''", id);
        if (!paths) return fail(paths.error());
        if (auto done = soft_delete_scene_row(c, id, chapter_id); !done) return fail(done.error());
        auto dir = project_dir(project_id);
        if (!dir) return fail(dir.error());
        delete_manuscript_files(*dir, *paths);
        return nullptr;
    });
}

Result<json> reorder_scenes(const CommandContext&, std::string project_id, std::vector<std::string> scene_ids) {
    return store::with_db(
        project_id, [&](Connection& c) -> Result<json> { return store::answer(reorder_scene_rows(c, scene_ids)); });
}

Result<json> move_scene(const CommandContext&, std::string project_id, std::string scene_id,
                        std::string target_chapter_id, int position) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_scene_editable(c, scene_id); !ok) return fail(ok.error());
        return store::answer(move_scene_row(c, scene_id, target_chapter_id, position));
    });
}

}  // namespace

// The names after each handler are the argument keys, listed in the order of the handler's
// parameters after the context. Adding or moving a parameter means changing both places together.
void detail::register_scene_commands(CommandTable& table) {
    table.sync("add_scene", add_scene, "projectId", "chapterId");
    table.sync("insert_scene_at", insert_scene_at, "projectId", "chapterId", "position");
    table.sync("duplicate_scene", duplicate_scene, "projectId", "sourceId");
    table.sync("update_scene", update_scene, "projectId", "id", "synopsis", "outlineNotes", "povCharacterId",
               "locationId", "eventId", "eventPosition", "sceneType", "characterIds", "itemIds", "tags");
    table.sync("update_scene_status", update_scene_status, "projectId", "id", "status");
    table.sync("set_synopsis_stale", set_synopsis_stale, "projectId", "id", "stale");
    table.sync("delete_scene", delete_scene, "projectId", "id", "chapterId");
    table.sync("reorder_scenes", reorder_scenes, "projectId", "sceneIds");
    table.sync("move_scene", move_scene, "projectId", "sceneId", "targetChapterId", "position");
}

}  // namespace tolvan::manuscript
