#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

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
Result<void> refuse_changed_file(const fs::path& dir, const fs::path& file) {
    if (file_changed_since_sync(dir, file)) return fail(AppError::refused(std::string(kFileChangedElsewhere)));
    return {};
}

// Packs the folder into the project file and records the sync. The record
// names the new file before it takes the project file's name, and the file it
// replaces until then, so a save killed at any moment leaves a record that
// matches whichever file is in place.
Result<void> write_and_record(const fs::path& dir, const fs::path& file) {
    std::optional<FileIdentity> replacing;
    if (path_exists(file)) {
        if (auto identity = file_identity(file)) replacing = std::move(*identity);
    }
    auto written =
        write_archive(dir, file, [&](const fs::path& complete) { return record_sync(dir, complete, replacing); });
    if (!written) return written;
    confirm_sync(dir);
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
    if (!overwrite) {
        if (auto refused = refuse_changed_file(*dir, file); !refused) return refused;
    }
    remove_temporaries_of(file);
    if (auto written = write_and_record(*dir, file); !written) return fail(written.error());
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
        if (entry != nullptr && entry->tolvan_file_path) {
            if (auto refused = refuse_changed_file(*dir, file_path); !refused) return fail(refused.error());
        }
        auto manifest = touch_manifest(project_paths(*dir));
        if (!manifest) return fail(manifest.error());
        if (auto written = write_and_record(*dir, file_path); !written) return fail(written.error());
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
    if (auto written = write_and_record(*copy_dir, file_path); !written) return fail(written.error());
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
