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
#include "store/sync_stamp.hpp"
#include "store/unpack_folder.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

Result<void> mark_project_open(const ManuscriptAccess& manuscript, const std::string& project_id, OpenReport* report) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    if (const RecentProject* entry = find_recent_project(*state, project_id);
        entry != nullptr && entry->tolvan_file_path && path_exists(*entry->tolvan_file_path)) {
        auto newer = archive_newer_than_sync(*dir, *entry->tolvan_file_path);
        if (newer && *newer) {
            commands_log()->info("Archive is newer than local copy for project {}, re-importing", project_id);
            return reimport_from_archive(manuscript, project_id, *entry->tolvan_file_path, report);
        }
    }
    const ProjectPaths paths = project_paths(*dir);
    remove_temporaries_below(*dir);
    OpenReport local;
    OpenReport& told = report != nullptr ? *report : local;
    const std::string recovered_message =
        fmt::format("Session restore: database recovered from backup for project {}", project_id);
    if (auto held = hold_project_lock(project_id, *dir); !held) return held;
    if (auto secured = secure_database(paths, recovered_message, &told); !secured) return secured;
    told.set_aside = settle_file_batches(*dir);
    // Scenes written after the restored backup come back from their files.
    if (told.recovery && !told.recovery->backup.empty()) {
        auto conn = open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        manuscript.reconcile_on_open(*conn, *dir);
    }
    if (path_exists(paths.workspace_json)) {
        auto manifest = read_workspace_manifest(paths.workspace_json);
        if (!manifest) return fail(manifest.error());
        if (manifest->schema_version < kProjectFormatVersion) {
            commands_log()->info("Session restore: migrating project {} from v{} to v{}", project_id,
                                 manifest->schema_version, kProjectFormatVersion);
            if (auto migrated = migrate_project(manifest->schema_version, *dir); !migrated) {
                return fail(migrated.error());
            }
        }
    }
    if (auto repo = open_or_repair_repo(*dir); !repo) return repo;
    return remember_only_open(project_id);
}

Result<void> reimport_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                   const fs::path& project_file, OpenReport* report) {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    auto unpacking = UnpackFolder::make(*projects);
    if (!unpacking) return fail(unpacking.error());
    const fs::path& unpack = unpacking->path();
    if (auto unpacked = unpack_archive(project_file, unpack); !unpacked) return unpacked;
    auto manifest = read_workspace_manifest(unpack / "workspace.json");
    if (!manifest) return fail(manifest.error());
    remove_temporaries_below(unpack);
    // A format this version cannot read must not replace a working directory
    // it can read.
    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto migrated = migrate_project(manifest->schema_version, unpack); !migrated) {
            return fail(migrated.error());
        }
    }
    // Another copy may have opened the project while this one unpacked.
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    // The old working directory may hold work that never reached the project
    // file; it is kept aside rather than deleted.
    if (anything_at(*dir)) {
        carry_over_local_files(*dir, unpack);
        // The writer is told of the kept folder when it held work the file lacks.
        const bool held_work = changed_since_sync(*dir);
        const fs::path aside = set_aside_dir(*projects, project_id);
        std::error_code ec;
        fs::rename(*dir, aside, ec);
        if (ec) return fail(io_error(ec, *dir));
        if (report != nullptr && held_work) report->kept_aside = aside;
        commands_log()->info("Kept the replaced working directory of project {} at {}", project_id, path_text(aside));
    }
    std::error_code ec;
    fs::rename(unpack, *dir, ec);
    if (ec) return fail(io_error(ec, unpack));
    unpacking->placed();
    if (auto held = hold_project_lock(project_id, *dir); !held) return held;
    const ProjectPaths paths = project_paths(*dir);
    // The file's database gets the same check as any opening's: a damaged or
    // missing one is recovered from the backups before anything opens it.
    if (auto secured = secure_database(paths, "Re-import: database recovered from backup", report); !secured) {
        return secured;
    }
    auto set_aside = settle_file_batches(*dir);
    if (report != nullptr) report->set_aside = std::move(set_aside);
    {
        auto conn = open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        manuscript.reconcile_on_open(*conn, *dir);
    }
    if (auto repo = open_or_repair_repo(*dir); !repo) return repo;
    (void)write_sync_timestamp(*dir, project_file);
    if (auto marked = remember_only_open(project_id); !marked) return marked;
    commands_log()->info("Re-imported project {} from updated archive", project_id);
    return {};
}

Result<bool> check_sync_conflict(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    if (entry == nullptr || !entry->tolvan_file_path || !path_exists(*entry->tolvan_file_path)) return false;
    return archive_newer_than_sync(*dir, *entry->tolvan_file_path);
}

Result<ProjectInfo> reload_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                        OpenReport* report) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    if (entry == nullptr || !entry->tolvan_file_path) return fail(AppError::not_found(project_id));
    const std::string file = *entry->tolvan_file_path;
    if (auto reimported = reimport_from_archive(manuscript, project_id, file, report); !reimported) {
        return fail(reimported.error());
    }
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto manifest = read_workspace_manifest(project_paths(*dir).workspace_json);
    if (!manifest) return fail(manifest.error());
    return info_for(*manifest, *dir, file);
}

Result<std::vector<RecentProject>> check_crash_recovery() {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    std::vector<RecentProject> out;
    for (const auto& entry : state->recent_projects) {
        if (is_recoverable_recent_project(entry)) out.push_back(entry);
    }
    return out;
}

}  // namespace tolvan::store
