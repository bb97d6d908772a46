// Bringing scene rows back in line with the files in manuscripts/: a live scene
// whose file is gone is soft-deleted, a soft-deleted scene whose file is back
// is restored, and a file that belongs to no scene becomes a new scene.

#include <unordered_set>

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/with_db.hpp"
#include "util/log.hpp"

namespace tolvan::manuscript {
namespace fs = std::filesystem;
using store::Row;

namespace {

// What a run needs to know of a scene. A row is matched to its file by comparing id with the
// file's stem.
struct SceneFileRow {
    std::string id;
    std::string chapter_id;
    std::string manuscript_path;
    bool deleted = false;
};

// Missing and Unreadable are kept apart because the two runs differ: reconcile_scenes_on_open
// stops on both, while reconcile_scenes takes Missing as an empty folder and stops only on
// Unreadable.
enum class Listing { Missing, Unreadable, Listed };

// The stems of the entries named "<stem>.md" (lower-case extension).
Listing list_stems(const fs::path& folder, std::unordered_set<std::string>& stems) {
    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) return Listing::Missing;
    fs::directory_iterator it(folder, ec);
    if (ec) return Listing::Unreadable;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Listing::Unreadable;
        const std::string name = it->path().filename().string();
        if (name.size() >= 3 && name.ends_with(".md")) stems.insert(name.substr(0, name.size() - 3));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
    // finished and only ec shows the difference. Without this check, files not yet reached would
    // count as gone and their scenes would be soft-deleted.
    if (ec) return Listing::Unreadable;
    return Listing::Listed;
}

// Reads soft-deleted rows as well, and all chapters: a run needs the deleted ones to restore them,
// and every id to tell whether a file already belongs to a scene.
Result<std::vector<SceneFileRow>> read_scene_rows(Connection& conn) {
    return conn.query_all(
        "SELECT id, chapter_id, manuscript_path, (deleted_at IS NOT NULL) FROM scenes",
        [](const Row& row) -> Result<SceneFileRow> {
            auto id = row.required_text(0);
            if (!id) return fail(id.error());
            auto chapter = row.required_text(1);
            if (!chapter) return fail(chapter.error());
            auto path = row.required_text(2);
            if (!path) return fail(path.error());
            return SceneFileRow{std::move(*id), std::move(*chapter), std::move(*path), row.boolean(3)};
        });
}

// The scene returns to the chapter and sort_order it had before.
Result<void> restore_scene_row(Connection& conn, const std::string& id) {
    auto done = conn.execute("UPDATE scenes SET deleted_at = NULL, synopsis_stale = 1 WHERE id = ?1", id);
    if (!done) return fail(done.error());
    return {};
}

// The deleted_at condition keeps the first deletion time if the row is already soft-deleted.
Result<void> soft_delete_missing_scene(Connection& conn, const std::string& id) {
    auto done = conn.execute(
        "UPDATE scenes SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1 AND deleted_at IS NULL",
        id);
    if (!done) return fail(done.error());
    return {};
}

// The sort_order after the last live scene of the chapter.
Result<std::int32_t> next_sort_order(Connection& conn, const std::string& chapter_id) {
    // MAX over no rows is NULL, which becomes -1, so an empty chapter starts at 0. Gaps are not
    // filled: live scenes at 0, 1 and 4 give 5.
    auto max = conn.query_one(
        "SELECT COALESCE(MAX(sort_order), -1) FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL",
        [](const Row& row) { return row.required_int32(0); }, chapter_id);
    if (!max) return fail(max.error());
    return *max + 1;
}

// A new live scene at `sort_order`, which the caller then counts on.
Result<Scene> insert_recovered_scene_row(Connection& conn, const std::string& id, const std::string& chapter_id,
                                         std::string manuscript_path, std::int32_t& sort_order) {
    auto inserted = conn.execute(
        "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path, synopsis_stale) VALUES (?1, ?2, ?3, ?4, 1)",
        id, chapter_id, sort_order, manuscript_path);
    if (!inserted) return fail(inserted.error());
    // The counter moves on only after a successful insert. Starting at 5, two stored scenes get 5
    // and 6 and leave 7 for the next; a failed insert leaves its number free.
    Scene scene = detail::new_scene(id, chapter_id, sort_order++, std::move(manuscript_path));
    scene.synopsis_stale = true;
    return scene;
}

// The regular chapter with the lowest sort_order in the project; empty for none.
std::string orphan_target(Connection& conn) {
    // A failed query answers the same empty string as a project without such a chapter, and both
    // runs then leave orphan files alone.
    auto id = conn.query_one("SELECT id FROM chapters WHERE chapter_type != 'front_matter' ORDER BY sort_order LIMIT 1",
                             [](const Row& row) { return row.required_text(0); });
    return id ? *id : std::string();
}

}  // namespace

// The best-effort run: it returns nothing, logs failed statements and carries on where it can. A
// missing folder ends it before any row is touched, so opening a project whose manuscripts/ is
// absent does not soft-delete its scenes.
void reconcile_scenes_on_open(Connection& conn, const fs::path& working_dir) {
    auto log = logging::get("app_lib::commands");
    std::unordered_set<std::string> stems;
    // A run never judges scenes without a complete listing.
    if (list_stems(working_dir / "manuscripts", stems) != Listing::Listed) return;
    auto rows = read_scene_rows(conn);
    if (!rows) {
        log->warn("reconcile_scenes_on_open: failed to read scenes: {}", rows.error().display());
        return;
    }
    // One transaction for speed; a failed row is logged and the run goes on.
    auto transaction = conn.savepoint("reconcile");
    // Holds the ids of deleted rows too, so a file whose scene was just restored, or failed to be,
    // is not inserted again as a new scene.
    std::unordered_set<std::string> known;
    for (const auto& row : *rows) {
        known.insert(row.id);
        const bool has_file = stems.contains(row.id);
        if (has_file && row.deleted) {
            if (auto done = restore_scene_row(conn, row.id); !done) {
                log->warn("reconcile_scenes_on_open: failed to restore {}: {}", row.id, done.error().display());
            }
        } else if (!has_file && !row.deleted) {
            if (auto done = soft_delete_missing_scene(conn, row.id); !done) {
                log->warn("reconcile_scenes_on_open: failed to soft-delete {}: {}", row.id, done.error().display());
            }
        }
    }
    const std::string target = orphan_target(conn);
    // Looked up at the first orphan file, so a run without orphans skips the query. By then the
    // restores are done, and restored scenes count towards the highest number.
    std::optional<std::int32_t> sort_order;
    if (!target.empty()) {
        for (const auto& stem : stems) {
            if (known.contains(stem)) continue;
            if (!sort_order) {
                auto next = next_sort_order(conn, target);
                if (!next) {
                    log->warn("reconcile_scenes_on_open: failed to recover {}: {}", stem, next.error().display());
                    break;
                }
                sort_order = *next;
            }
            if (auto made =
                    insert_recovered_scene_row(conn, stem, target, detail::manuscript_path_for(stem), *sort_order);
                !made) {
                log->warn("reconcile_scenes_on_open: failed to recover {}: {}", stem, made.error().display());
            }
        }
    }
    // If the savepoint could not be opened, the statements ran without it and there is nothing to
    // release. Otherwise the release is what keeps the changes, since a savepoint that goes out of
    // scope unreleased rolls back.
    if (transaction) {
        if (auto released = transaction->release(); !released) {
            log->warn("reconcile_scenes_on_open: failed to commit: {}", released.error().display());
        }
    }
}

// The strict counterpart of reconcile_scenes_on_open: the first failing statement ends the run,
// detail::atomically rolls everything back, and the caller gets the error in place of a report.
// With a chapter_id, only that chapter's rows are restored or soft-deleted.
Result<ReconcileReport> reconcile_scenes(Connection& conn, const fs::path& working_dir,
                                         const std::optional<std::string>& chapter_id) {
    ReconcileReport report;
    std::unordered_set<std::string> stems;
    // A folder that is missing counts as empty; one that cannot be listed changes nothing.
    if (list_stems(working_dir / "manuscripts", stems) == Listing::Unreadable) return report;
    auto rows = read_scene_rows(conn);
    if (!rows) return fail(rows.error());

    return detail::atomically(conn, [&]() -> Result<ReconcileReport> {
        std::unordered_set<std::string> known;
        // Filled from all rows before the chapter filter below. Otherwise, in a run limited to
        // chapter A, the file of a scene in chapter B would look like an orphan and be inserted
        // into A.
        for (const auto& row : *rows) known.insert(row.id);
        for (const auto& row : *rows) {
            if (chapter_id && row.chapter_id != *chapter_id) continue;
            const bool has_file = stems.contains(row.id);
            if (has_file && row.deleted) {
                if (auto done = restore_scene_row(conn, row.id); !done) return fail(done.error());
                report.restored.push_back(row.id);
            } else if (!has_file && !row.deleted) {
                if (auto done = soft_delete_missing_scene(conn, row.id); !done) return fail(done.error());
                report.soft_deleted.push_back(row.id);
            }
        }
        // An orphan file says nothing about its chapter, so all of them go to the requested one,
        // or to orphan_target when none was given.
        const std::string target = chapter_id ? *chapter_id : orphan_target(conn);
        if (target.empty()) return report;
        // Must follow the restores above, so that new scenes are numbered after the restored ones.
        auto sort_order = next_sort_order(conn, target);
        if (!sort_order) return fail(sort_order.error());
        // The set has no order, so neither do the numbers that several recovered files receive
        // among themselves.
        for (const auto& stem : stems) {
            if (known.contains(stem)) continue;
            auto made = insert_recovered_scene_row(conn, stem, target, detail::manuscript_path_for(stem), *sort_order);
            if (!made) return fail(made.error());
            report.recovered.push_back(stem);
        }
        return report;
    });
}

namespace {

Result<json> reconcile_scenes_command(const CommandContext&, std::string project_id,
                                      std::optional<std::string> chapter_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        auto dir = project_dir(project_id);
        if (!dir) return fail(dir.error());
        return store::answer(reconcile_scenes(c, *dir, chapter_id));
    });
}

}  // namespace

void detail::register_reconcile_commands(CommandTable& table) {
    table.sync("reconcile_scenes", reconcile_scenes_command, "projectId", "chapterId");
}

}  // namespace tolvan::manuscript
