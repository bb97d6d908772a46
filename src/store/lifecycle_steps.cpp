/*
 * Carries out the steps that opening, creating or saving a project have in common, as free
 * functions that keep no state of their own. Failures travel back as Result values, with
 * filesystem errors turned into text that names the path. The heaviest step, secure_database,
 * closes reading connections, recovers the database, and only then backs it up and rotates the
 * backups; that order keeps a damaged database from being copied as a good one.
 */
#include "store/lifecycle_steps.hpp"

#include <fmt/format.h>

#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/reading_connections.hpp"
#include "util/file_io.hpp"

namespace tolvan::store::lifecycle_steps {
namespace fs = std::filesystem;

namespace {

// Looks only at the folder's direct entries. A missing or unreadable folder sets `ec`, which ends
// the loop and answers false.
bool has_scene_files(const fs::path& manuscripts) {
    std::error_code ec;
    for (fs::directory_iterator it(manuscripts, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".md") return true;
    }
    return false;
}

}  // namespace

AppError io_error(const std::error_code& ec, const fs::path& path) {
    return AppError::io(fmt::format("{}: {}", path_text(path), ec.message()));
}

// A path with nothing at it counts as success, since remove_all reports no error for it.
Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(io_error(ec, path));
    return {};
}

bool anything_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Result<WorkspaceManifest> touch_manifest(const ProjectPaths& paths) {
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    manifest->last_modified = utc_now();
    auto written = write_workspace_manifest(*manifest, paths.workspace_json);
    if (!written) return fail(written.error());
    return manifest;
}

// Stamps a copy in memory only; workspace.json keeps its old time until a caller writes the text.
Result<std::string> touched_manifest_text(const ProjectPaths& paths) {
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    manifest->last_modified = utc_now();
    return workspace_manifest_text(*manifest);
}

Result<fs::path> existing_working_dir(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    if (!path_exists(*dir)) return fail(AppError::not_found(project_id));
    return dir;
}

ProjectInfo info_for(const WorkspaceManifest& manifest, const fs::path& working_dir,
                     std::optional<std::string> project_file) {
    ProjectInfo info = make_project_info(manifest);
    info.working_directory = path_text(working_dir);
    info.tolvan_file_path = std::move(project_file);
    return info;
}

Result<void> remember_only_open(const std::string& project_id) {
    return update_app_state([&](AppState& state) { mark_only_open_project(state, project_id); });
}

Result<void> secure_database(const ProjectPaths& paths, std::string_view recovered_message, OpenReport* report,
                             bool unflushed, bool found_sound) {
    // A connection kept open must not fold a log into, or remove it from, a
    // database about to be judged and perhaps set aside or replaced.
    drop_reading_connections(paths.database.parent_path());
    auto recovered = recover_project_database(paths.database, paths.backups, found_sound);
    if (!recovered) return fail(recovered.error());
    if (*recovered) {
        // A recovered database no longer matches the bytes in the project file, so the caller's
        // claim is withdrawn before the backup below.
        unflushed = false;
        if ((*recovered)->cause != "foreign_log") commands_log()->warn(fmt::runtime(recovered_message));
        if (report != nullptr) {
            // Must be read before the next line moves the recovery record away.
            report->scenes_from_files = !(*recovered)->backup.empty() && has_scene_files(paths.manuscripts);
            report->recovery = std::move(*recovered);
        }
    }
    if (path_exists(paths.database) && holds_schema(paths.database)) {
        // Rotation runs only after a new backup was made, so a failed backup never costs an older
        // one.
        if (create_db_backup(paths.database, paths.backups, "session", !unflushed)) (void)rotate_backups(paths.backups);
    }
    return {};
}

}  // namespace tolvan::store::lifecycle_steps
