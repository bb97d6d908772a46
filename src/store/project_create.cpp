/*
 * Creates a new project on disk, from an empty folder to an entry in the recent list.
 * create_project writes the manifest, the folders, a database with starter rows and one empty
 * manuscript file for each starter scene. finish_project_creation then updates the database, takes
 * the project's lock, sets up the repository and records the project as open. Each step builds on
 * what earlier ones left on disk, and the first failure ends the run with its error.
 */
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/vcs.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;

namespace {

// One insert and its error text. The text needs a single {} placeholder, which seed fills with the
// database's last error.
struct Seed {
    const char* sql;
    const char* failure;
};

template <class... Args>
Result<void> seed(Connection& conn, const Seed& row, const Args&... args) {
    auto done = conn.execute(row.sql, args...);
    // fmt::runtime is needed because the text comes from a variable, so it cannot be checked while
    // compiling. A malformed placeholder would throw only when an insert fails.
    if (!done) return fail(AppError::invalid(fmt::format(fmt::runtime(row.failure), conn.last_error())));
    return {};
}

// Answers the manuscript paths of the two starter scenes, front matter first.
Result<std::vector<std::string>> seed_starter_rows(Connection& conn) {
    // All ids are made up front, because later rows and the manuscript paths refer to them.
    const std::string book = new_uuid();
    const std::string front_chapter = new_uuid();
    const std::string front_scene = new_uuid();
    const std::string chapter = new_uuid();
    const std::string scene = new_uuid();
    const std::string timeline = new_uuid();
    // The path is relative to the working folder and built from the scene's id, so row and file
    // are tied together: scene "abc" gets "manuscripts/abc.md".
    const std::string front_path = fmt::format("manuscripts/{}.md", front_scene);
    const std::string scene_path = fmt::format("manuscripts/{}.md", scene);
    // Both starter scenes can use sort_order 0, as each is the only one in its chapter.
    constexpr const char* kSceneSql =
        "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, 0, ?3)";

    // Parents are inserted before the rows that name them: the book, then each chapter followed by
    // its scene.
    if (auto r =
            seed(conn, {"INSERT INTO books (id, name, sort_order) VALUES (?1, 'Book 1', 0)", "Failed to seed book: {}"},
                 book);
        !r)
        return fail(r.error());
    if (auto r = seed(conn,
                      {"INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES (?1, ?2, 'Book "
                       "Pages', 0, 'front_matter')",
                       "Failed to seed front matter chapter: {}"},
                      front_chapter, book);
        !r)
        return fail(r.error());
    if (auto r =
            seed(conn, {kSceneSql, "Failed to seed front matter scene: {}"}, front_scene, front_chapter, front_path);
        !r)
        return fail(r.error());
    // sort_order 1 puts this chapter after the front matter, which has 0.
    if (auto r = seed(conn,
                      {"INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES (?1, ?2, 'Chapter "
                       "1', 1, 'regular')",
                       "Failed to seed chapter: {}"},
                      chapter, book);
        !r)
        return fail(r.error());
    if (auto r = seed(conn, {kSceneSql, "Failed to seed scene: {}"}, scene, chapter, scene_path); !r)
        return fail(r.error());
    if (auto r = seed(conn,
                      {"INSERT INTO timelines (id, name, sort_order, extra) VALUES (?1, 'Main Timeline', 0, "
                       "'{\"color\":\"#60a5fa\"}')",
                       "Failed to seed timeline: {}"},
                      timeline);
        !r)
        return fail(r.error());
    // The timeline starts with two events, Start at 0 and End at 1, so their order rests on
    // sort_order and not on their random ids.
    const std::string start_event = new_uuid();
    const std::string end_event = new_uuid();
    if (auto r = seed(conn,
                      {"INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, 'Start', 0)",
                       "Failed to seed start event: {}"},
                      start_event, timeline);
        !r)
        return fail(r.error());
    if (auto r = seed(conn,
                      {"INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, 'End', 1)",
                       "Failed to seed end event: {}"},
                      end_event, timeline);
        !r)
        return fail(r.error());

    commands_log()->info("Seeded project with book={}, chapter={}, scenes=[\"{}\", \"{}\"], timeline={}", book, chapter,
                         front_scene, scene, timeline);
    return std::vector<std::string>{front_path, scene_path};
}

Result<void> create_empty_manuscripts(const fs::path& working_dir, const std::vector<std::string>& paths) {
    for (const auto& relative : paths) {
        const fs::path file = working_dir / relative;
        std::error_code ec;
        // Both scenes share one folder. The second round finds it already there, which is not an
        // error.
        fs::create_directories(file.parent_path(), ec);
        if (ec) return fail(io_error(ec, file.parent_path()));
        // Opening the stream is enough to create an empty file, and it closes at the end of each
        // round. An existing file would be emptied, so this is only for a folder that was just
        // created.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) return fail(AppError::io(fmt::format("cannot create {}", path_text(file))));
    }
    return {};
}

}  // namespace

Result<ProjectInfo> create_project(const std::string& name) {
    WorkspaceManifest manifest = new_workspace_manifest(name);
    auto dir = project_dir(manifest.project_id);
    if (!dir) return fail(dir.error());
    // Checked before anything is written, so a folder that already exists under this id is left
    // untouched.
    if (path_exists(*dir)) return fail(AppError::working_dir_exists(manifest.project_id));
    const ProjectPaths paths = project_paths(*dir);
    if (auto made = create_project_dirs(paths); !made) return fail(made.error());
    if (auto written = write_workspace_manifest(manifest, paths.workspace_json); !written) return fail(written.error());

    std::vector<std::string> manuscripts;
    {
        // The connection lives only in this block. It is gone before finish_project_creation works
        // on the same database by its path.
        auto conn = open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        auto seeded = seed_starter_rows(*conn);
        if (!seeded) return fail(seeded.error());
        // Moved out because the paths are needed after the block, where seeded no longer exists.
        manuscripts = std::move(*seeded);
    }
    if (auto files = create_empty_manuscripts(*dir, manuscripts); !files) return fail(files.error());
    return finish_project_creation(name, manifest, *dir);
}

Result<ProjectInfo> finish_project_creation(const std::string& name, const WorkspaceManifest& manifest,
                                            const fs::path& working_dir) {
    // Runs before the lock and the repository, so the repository is set up over a folder whose
    // database is already current.
    if (auto current = bring_new_database_up_to_date(project_paths(working_dir).database); !current) {
        return fail(current.error());
    }
    // Held from the start, as every project this program has open.
    if (auto held = hold_project_lock(manifest.project_id, working_dir); !held) return fail(held.error());
    if (auto repo = init_git_repo(working_dir); !repo) return fail(repo.error());
    // The project is listed only after all the steps above succeeded, so a failed creation adds no
    // entry to the recent list.
    auto saved = update_app_state([&](AppState& state) {
        // A new project has no project file yet, hence the empty path, and it counts as open from
        // the start.
        upsert_recent_project(state, RecentProject{
                                         .project_id = manifest.project_id,
                                         .name = name,
                                         .tolvan_file_path = std::nullopt,
                                         .working_directory = path_text(working_dir),
                                         .last_opened = utc_now(),
                                         .was_open_on_quit = true,
                                     });
    });
    if (!saved) return fail(saved.error());
    // The empty last argument matches the entry above: there is no project file to report until
    // the project is saved to one.
    return info_for(manifest, working_dir, std::nullopt);
}

}  // namespace tolvan::store
