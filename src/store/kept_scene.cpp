// A kept scene beside the project's text of it, and restored: the current
// text first into the history, a scene gone from the project back with its
// chapter and book.

#include <fmt/format.h>

#include <tuple>
#include <utility>

#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/kept_internal.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/vcs.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using kept::kept_entry;
using kept::kept_scene_path;

namespace {

// The chapter a kept scene stood in, from the note of the keeping.
std::optional<std::string> kept_chapter_id(const fs::path& folder, const std::string& path) {
    // The note is read up to 1 MiB and parsed without exceptions. A missing, larger or malformed
    // note ends as a value that is not an object, so the answer is none and the caller falls back
    // to the first chapter.
    const auto text = read_file(folder / kKeptAsideNote, 1u << 20);
    const json note = text ? json::parse(*text, nullptr, false) : json();
    if (!note.is_object()) return std::nullopt;
    const auto list = note.find("scene_list");
    if (list == note.end() || !list->is_array()) return std::nullopt;
    for (const auto& scene : *list) {
        if (scene.is_object() && scene.value("path", "") == path) {
            const auto chapter = scene.find("chapter_id");
            // An entry with the right path but no string here does not end the search; a later
            // entry for the same path may still answer.
            if (chapter != scene.end() && chapter->is_string()) return chapter->get<std::string>();
        }
    }
    return std::nullopt;
}

// Looks by id first, because the scene's file may have another path in the project by now; the
// kept path is the second try. Neither query filters on deleted_at, so a scene marked deleted is
// found too, and restoring clears its mark instead of adding a second row.
std::optional<std::string> scene_path_in_project(Connection& conn, const KeptScene& scene) {
    const auto text_of = [](const Row& row) { return row.text(0); };
    if (scene.scene_id) {
        auto found = conn.query_optional("SELECT manuscript_path FROM scenes WHERE id = ?1", text_of, *scene.scene_id);
        if (found && *found) return **found;
    }
    auto found =
        conn.query_optional("SELECT manuscript_path FROM scenes WHERE manuscript_path = ?1", text_of, scene.path);
    if (found && *found) return **found;
    return std::nullopt;
}

// A path the entry does not list still gets a usable record: no scene id, and the file's stem in
// place of a title, so "manuscripts/ab.md" gives "ab". Without an id such a scene can be matched
// to the project by its path alone.
KeptScene kept_scene_of(const KeptAside& kept, const std::string& path) {
    for (const auto& scene : kept.scene_list) {
        if (scene.path == path) return scene;
    }
    return {path, std::nullopt, fs::path(path).stem().string(), std::nullopt, {}};
}

// A scene gone from the project comes back as it was kept, with its chapter
// and book where the project lacks them; a keeping that holds no row of it
// puts it in the chapter it stood in, or the first one. Answers its id and path.
Result<std::pair<std::string, std::string>> scene_back_in_project(Connection& conn, const fs::path& folder,
                                                                  const fs::path& dir, const KeptScene& scene) {
    const auto text_of = [](const Row& row) { return row.text(0); };
    // Asked before any row is added: a file already standing at the kept path belongs to something
    // else and must not be written over, so both ways below then choose a path made from the
    // scene's id.
    const bool path_free = !path_exists(dir / scene.path);
    if (scene.scene_id) {
        auto attached = kept::AttachedKept::attach(conn, folder);
        auto in_kept = attached
                           ? conn.query_optional("SELECT id FROM kept.scenes WHERE id = ?1 AND manuscript_path = ?2",
                                                 text_of, *scene.scene_id, scene.path)
                           : Result<std::optional<std::string>>(std::nullopt);
        auto in_project = conn.query_optional("SELECT id FROM scenes WHERE id = ?1", text_of, *scene.scene_id);
        // The full row comes back only when the kept database has this id at this very path and
        // the project has no row with the id. In other cases, a kept database that would not
        // attach included, control falls through to the bare insert below.
        if (in_kept && *in_kept && in_project && !*in_project) {
            auto added = kept::bring_back_row(conn, folder, dir, "scenes", *scene.scene_id);
            if (!added) return fail(added.error());
            std::string target = scene.path;
            if (!path_free) {
                // The returned row still names the kept path, which is occupied here, so it is
                // pointed at a path of its own before the caller writes the text.
                target = "manuscripts/" + *added + ".md";
                auto moved = conn.execute("UPDATE scenes SET manuscript_path = ?2 WHERE id = ?1", *added, target);
                if (!moved) return fail(moved.error());
            }
            (void)conn.execute("UPDATE scenes SET deleted_at = NULL WHERE id = ?1", *added);
            return std::make_pair(*added, target);
        }
    }
    // From here on a new row is built. The chapter noted at the keeping counts only if the project
    // still has it.
    std::optional<std::string> chapter;
    if (auto wanted = kept_chapter_id(folder, scene.path)) {
        auto found = conn.query_optional("SELECT id FROM chapters WHERE id = ?1", text_of, *wanted);
        if (found && *found) chapter = **found;
    }
    if (!chapter) {
        // Books are ordered before chapters, so this is the first chapter of the first book that
        // has one, not the lowest chapter sort_order overall.
        auto first = conn.query_optional(
            "SELECT c.id FROM chapters c JOIN books b ON b.id = c.book_id ORDER BY b.sort_order, c.sort_order "
            "LIMIT 1",
            text_of);
        if (!first) return fail(first.error());
        if (!*first) return fail(AppError::invalid("The project has no chapter to put the scene back into."));
        chapter = **first;
    }
    // The kept id is reused where there is one; a fresh id replaces it if a row already holds it.
    std::string scene_id = scene.scene_id.value_or(new_uuid());
    auto taken = conn.query_optional("SELECT id FROM scenes WHERE id = ?1", text_of, scene_id);
    if (taken && *taken) scene_id = new_uuid();
    std::string target = path_free ? scene.path : "manuscripts/" + scene_id + ".md";
    // The scene goes last in its chapter: after sort orders 0, 1 and 2 it gets 3, and in an empty
    // chapter COALESCE gives -1 + 1 = 0.
    auto added = conn.execute(
        "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, "
        "(SELECT COALESCE(MAX(sort_order), -1) + 1 FROM scenes WHERE chapter_id = ?2), ?3)",
        scene_id, *chapter, target);
    if (!added) return fail(added.error());
    return std::make_pair(scene_id, target);
}

}  // namespace

// The path is checked by kept_scene_path before it is joined to the entry's folder. With a project
// id the current text is added, but an unopenable database, an unknown scene or an unreadable file
// only leaves that text unset; failing to resolve the project's folder is an error.
Result<KeptSceneText> get_kept_aside_scene(const std::string& folder, const std::string& path,
                                           const std::optional<std::string>& project_id) {
    auto where = kept_aside_folder(folder);
    if (!where) return fail(where.error());
    auto scene_path = kept_scene_path(path);
    if (!scene_path) return fail(scene_path.error());
    auto kept = kept_entry(*where);
    if (!kept) return fail(kept.error());
    KeptSceneText out;
    out.scene = kept_scene_of(*kept, path);
    auto text = read_file(*where / path);
    if (!text) return fail(AppError::not_found(path_text(*where / path)));
    out.kept_content = std::move(*text);
    if (project_id) {
        auto dir = project_dir(*project_id);
        if (!dir) return fail(dir.error());
        if (auto conn = open_project_db_by_id(*project_id)) {
            if (auto current = scene_path_in_project(*conn, out.scene)) {
                if (auto bytes = read_file(*dir / *current)) out.current_content = std::move(*bytes);
            }
        }
    }
    return out;
}

// Reads the kept text first, so an entry that cannot be read fails before the project is touched.
// Then it finds or creates the scene's row, writes the file, recounts it and commits. Answers the
// scene's id, which may differ from the kept one.
Result<std::string> restore_kept_aside_scene(const ManuscriptAccess& manuscript, const std::string& project_id,
                                             const std::string& folder, const std::string& path) {
    auto kept = get_kept_aside_scene(folder, path, std::nullopt);
    if (!kept) return fail(kept.error());
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    std::string scene_id;
    std::string target;
    if (auto current = scene_path_in_project(*conn, kept->scene)) {
        // The text goes to the scene's present path, not the kept one: kept as "manuscripts/a.md"
        // and now at "manuscripts/b.md", it is written to b.md.
        target = *current;
        auto id = conn->query_one(
            "SELECT id FROM scenes WHERE manuscript_path = ?1", [](const Row& row) { return row.text(0); }, target);
        if (!id) return fail(id.error());
        scene_id = *id;
        // The current text goes into the history first, so the restore can be undone.
        if (path_exists(*dir / target)) {
            // A failed commit stops the restore here, while the current text is still in its file.
            if (auto kept_first = commit_file(*dir, target, "Before restoring a kept-aside version"); !kept_first) {
                return fail(kept_first.error());
            }
        }
        (void)conn->execute("UPDATE scenes SET deleted_at = NULL WHERE id = ?1", scene_id);
    } else {
        auto placed = scene_back_in_project(*conn, fs::path(folder), *dir, kept->scene);
        if (!placed) return fail(placed.error());
        std::tie(scene_id, target) = std::move(*placed);
    }
    keep_scene_before_overwrite(*dir, *dir / target);
    if (auto written = write_file_atomic(*dir / target, kept->kept_content); !written) return fail(written.error());
    // Runs after the write and on the same text, so the counts describe what the file now holds.
    recount_scene_file(manuscript, *conn, target, kept->kept_content);
    // The text is already in place by now, so a failed commit is logged and the restore still
    // succeeds.
    if (auto committed = commit_file(*dir, target, "Restored a kept-aside version"); !committed) {
        commands_log()->warn("Could not record the restored scene {}: {}", target, committed.error().display());
    }
    record_kept_restore(fs::path(folder), {{"path", path}});
    return scene_id;
}

}  // namespace tolvan::store
