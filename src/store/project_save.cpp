#include <fmt/format.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "shell/parallel.hpp"
#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/sync_record.hpp"
#include "store/unpack_folder.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

namespace {

// No save writes over a project file that changed since this folder last
// synced with it: that file holds someone's saved words.
// Answers the identity of the file in place, which the save replaces.
Result<std::optional<FileIdentity>> refuse_changed_file(const fs::path& dir, const fs::path& file, bool overwrite) {
    std::optional<FileIdentity> in_place;
    if (file_changed_since_sync(dir, file, &in_place) && !overwrite) {
        return fail(AppError::refused(std::string(kFileChangedElsewhere)));
    }
    return in_place;
}

// Packs the folder into the project file and records the sync. The record
// names the new file before it takes the project file's name, and the file it
// replaces until then, so a save killed at any moment leaves a record that
// matches whichever file is in place.
Result<void> write_and_record(const fs::path& dir, const fs::path& file, const std::optional<FileIdentity>& replacing) {
    // The database's rows are read while the file is written: the record
    // waits for them only before the new file takes the project file's name.
    // Taken first, so a caller that runs both itself never waits on itself.
    std::promise<std::string> rows;
    std::shared_future<std::string> rows_read = rows.get_future().share();
    Result<void> written;
    std::optional<SyncRecord> recorded;
    parallel_for(2, [&](std::size_t task) {
        if (task == 0) {
            const fs::path database = dir / kDatabaseEntry;
            rows.set_value(fs::is_regular_file(fs::symlink_status(database)) ? database_digest(database)
                                                                             : std::string());
            return;
        }
        written = write_archive(dir, file, [&](const fs::path& complete) -> Result<void> {
            auto record = record_sync(dir, complete, replacing, rows_read.get());
            if (!record) return fail(record.error());
            recorded = std::move(*record);
            return {};
        });
    });
    if (!written) return written;
    if (recorded) confirm_sync(dir, std::move(*recorded));
    if (fs::is_regular_file(fs::symlink_status(dir / kDatabaseEntry))) settle_database(dir / kDatabaseEntry);
    return {};
}

}  // namespace

Result<void> pack_project(const std::string& project_id, bool overwrite) {
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    if (auto touched = touch_manifest(project_paths(*dir)); !touched) return fail(touched.error());
    remove_stale_git_locks(*dir);
    remove_temporaries_below(*dir);
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    if (entry == nullptr || !entry->tolvan_file_path) return {};
    const std::string file = *entry->tolvan_file_path;
    auto in_place = refuse_changed_file(*dir, file, overwrite);
    if (!in_place) return fail(in_place.error());
    remove_temporaries_of(file);
    if (auto written = write_and_record(*dir, file, *in_place); !written) return fail(written.error());
    commands_log()->info("Packed project {} to {}", project_id, file);
    return {};
}

Result<ProjectInfo> save_project_as(const std::string& project_id, const std::string& file_path) {
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    const bool in_place = entry == nullptr || !entry->tolvan_file_path || *entry->tolvan_file_path == file_path;

    if (in_place) {
        // Binding to a file the writer chose replaces it; saving onto the
        // file it is bound to is a save, refused over a file changed elsewhere.
        const bool bound = entry != nullptr && entry->tolvan_file_path;
        auto in_place = refuse_changed_file(*dir, file_path, !bound);
        if (!in_place) return fail(in_place.error());
        auto manifest = touch_manifest(project_paths(*dir));
        if (!manifest) return fail(manifest.error());
        if (auto written = write_and_record(*dir, file_path, *in_place); !written) return fail(written.error());
        if (RecentProject* found = find_recent_project(*state, project_id)) found->tolvan_file_path = file_path;
        if (auto saved = save_app_state(*state); !saved) return fail(saved.error());
        return info_for(*manifest, *dir, file_path);
    }

    const std::string copy_id = new_uuid();
    auto copy_dir = project_dir(copy_id);
    if (!copy_dir) return fail(copy_dir.error());
    // Locked before it fills, so no clean-up takes the copy for an orphan.
    std::error_code made;
    fs::create_directories(*copy_dir, made);
    if (made) return fail(io_error(made, *copy_dir));
    (void)hold_project_lock(copy_id, *copy_dir);
    if (auto copied = copy_dir_recursive(*dir, *copy_dir); !copied) {
        release_project_lock(copy_id);
        return fail(copied.error());
    }
    const ProjectPaths copy_paths = project_paths(*copy_dir);
    auto manifest = read_workspace_manifest(copy_paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    manifest->project_id = copy_id;
    manifest->last_modified = utc_now();
    if (auto written = write_workspace_manifest(*manifest, copy_paths.workspace_json); !written) {
        return fail(written.error());
    }
    (void)init_git_repo(*copy_dir);
    std::optional<FileIdentity> replaced;
    if (path_exists(file_path)) {
        if (auto identity = file_identity(file_path)) replaced = std::move(*identity);
    }
    if (auto written = write_and_record(*copy_dir, file_path, replaced); !written) return fail(written.error());
    clear_open_on_quit(*state, project_id);
    release_project_lock(project_id);
    upsert_recent_project(*state, RecentProject{
                                      .project_id = copy_id,
                                      .name = manifest->name,
                                      .tolvan_file_path = file_path,
                                      .working_directory = path_text(*copy_dir),
                                      .last_opened = utc_now(),
                                      .was_open_on_quit = true,
                                  });
    if (auto saved = save_app_state(*state); !saved) return fail(saved.error());
    commands_log()->info("Save-As copied project {} \u2192 {} at {}", project_id, copy_id, file_path);
    return info_for(*manifest, *copy_dir, file_path);
}

Result<void> export_backup(const std::string& project_id, const std::string& output_path) {
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    if (auto touched = touch_manifest(project_paths(*dir)); !touched) return fail(touched.error());
    if (auto written = write_archive(*dir, output_path); !written) return written;
    commands_log()->info("Exported backup to {}", output_path);
    return {};
}

Result<void> rename_project(const std::string& project_id, const std::string& new_name) {
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    const ProjectPaths paths = project_paths(*dir);
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    manifest->name = new_name;
    manifest->last_modified = utc_now();
    if (auto written = write_workspace_manifest(*manifest, paths.workspace_json); !written) return written;
    auto state = load_app_state();
    if (!state) return fail(state.error());
    if (RecentProject* entry = find_recent_project(*state, project_id)) entry->name = new_name;
    return save_app_state(*state);
}

}  // namespace tolvan::store
