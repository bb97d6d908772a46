/*
 * Brings a project's working folder back at session restore and answers how it stands against its
 * project file, the recent entry in the app state being the link between the two.
 * mark_project_open compares them first and hands over to reimport_from_archive when the file has
 * to be taken up; otherwise it locks, repairs and migrates the folder where it lies.
 * check_sync_conflict and get_sync_state answer questions without unpacking, while
 * reload_from_archive unpacks the file whatever the relation. check_crash_recovery lists the
 * recent entries that can be recovered.
 */
#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/kept_aside.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/sync_record.hpp"
#include "store/unpack_folder.hpp"
#include "store/unpack_into_place.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

// The re-import and the repair in place both end in remember_only_open, so an error on either way
// returns before the project is marked open.
Result<void> mark_project_open(const ManuscriptAccess& manuscript, const std::string& project_id, OpenReport* report) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    // Without an entry, a bound path or a file on disk there is nothing to compare, and the folder
    // alone is restored. The entry points into state, which has to stay alive while it is used.
    if (const RecentProject* entry = find_recent_project(*state, project_id);
        entry != nullptr && entry->tolvan_file_path && path_exists(*entry->tolvan_file_path)) {
        // A file not yet whole (still syncing) is taken up once it is: the
        // folder opens as it lies meanwhile.
        const FileRelation relation = relation_to_file(*dir, *entry->tolvan_file_path);
        // Every relation not listed here leads to a re-import, so a value added to FileRelation
        // later would do so too.
        if (relation != FileRelation::Same && relation != FileRelation::Missing &&
            relation != FileRelation::Unreadable) {
            commands_log()->info("The project file of project {} changed since its last sync; re-importing",
                                 project_id);
            return reimport_from_archive(manuscript, project_id, *entry->tolvan_file_path, report);
        }
        // The folder lost what its unpack wrote (a power cut): the file still holds it.
        if (relation == FileRelation::Same && !unpacked_files_whole(*dir)) {
            return reimport_from_archive(manuscript, project_id, *entry->tolvan_file_path, report);
        }
    }
    const ProjectPaths paths = project_paths(*dir);
    remove_temporaries_below(*dir);
    OpenReport local;
    OpenReport& told = report != nullptr ? *report : local;
    const std::string recovered_message =
        fmt::format("Session restore: database recovered from backup for project {}", project_id);
    // Held before the database is secured or migrated; the look at the top only asked whether
    // another process has it. The re-imports have returned by now.
    if (auto held = hold_project_lock(project_id, *dir); !held) return held;
    if (auto secured = secure_database(paths, recovered_message, &told); !secured) return secured;
    told.set_aside = settle_file_batches(*dir);
    // Scenes written after the restored backup come back from their files.
    if (told.recovery && !told.recovery->backup.empty()) {
        // The connection belongs to this block, so it is out of scope before a migration works on
        // the folder.
        auto conn = open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        manuscript.reconcile_on_open(*conn, *dir);
    }
    // A folder without workspace.json is not refused: the migration is skipped and the restore
    // goes on.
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

Result<bool> check_sync_conflict(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    // False also covers a project with no file to compare, so it does not prove that the two are
    // in step; get_sync_state gives the relation itself.
    if (entry == nullptr || !entry->tolvan_file_path || !path_exists(*entry->tolvan_file_path)) return false;
    return file_changed_since_sync(*dir, *entry->tolvan_file_path);
}

Result<SyncState> get_sync_state(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    SyncState out;
    const auto record = read_sync_record(*dir);
    if (record && !record->synced_at.empty()) out.synced_at = record->synced_at;
    const RecentProject* entry = find_recent_project(*state, project_id);
    if (entry == nullptr || !entry->tolvan_file_path) return out;
    std::optional<FileIdentity> seen;
    out.relation = relation_to_file(*dir, *entry->tolvan_file_path, &seen);
    // The time read from the file comes first. With a record of 10:00 and a file read as 11:00 the
    // answer is 11:00; if the relation is Same but seen was not filled, the record's 10:00 stands
    // in, as it describes that same file. With any other relation and nothing seen, the time stays
    // unset.
    if (seen && !seen->line.saved_at.empty()) {
        out.file_saved_at = seen->line.saved_at;
    } else if (!seen && record && out.relation == FileRelation::Same && !record->file.line.saved_at.empty()) {
        out.file_saved_at = record->file.line.saved_at;
    }
    return out;
}

Result<ProjectInfo> reload_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                        OpenReport* report) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    // Unlike a restore, a reload needs a bound file, so its absence is an error here.
    if (entry == nullptr || !entry->tolvan_file_path) return fail(AppError::not_found(project_id));
    const std::string file = *entry->tolvan_file_path;
    if (auto reimported = reimport_from_archive(manuscript, project_id, file, report, true); !reimported) {
        return fail(reimported.error());
    }
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    // Read after the re-import, so the name and the rest returned are those now in the folder.
    auto manifest = read_workspace_manifest(project_paths(*dir).workspace_json);
    if (!manifest) return fail(manifest.error());
    return info_for(*manifest, *dir, file);
}

Result<std::vector<RecentProject>> check_crash_recovery() {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    std::vector<RecentProject> out;
    // Entries keep the order of the app state, and none is opened or changed here.
    for (const auto& entry : state->recent_projects) {
        if (is_recoverable_recent_project(entry)) out.push_back(entry);
    }
    return out;
}

}  // namespace tolvan::store
