#include <fmt/format.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "shell/parallel.hpp"
#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/kept_aside.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/reading_connections.hpp"
#include "store/sync_record.hpp"
#include "store/unpack_into_place.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

namespace {

// Ends a pack that found nothing to write.
constexpr std::string_view kNothingChanged = "nothing changed since the last save";

// True when the new file, whose directory is `entries`, holds the work the
// file in place held at the last sync: nothing to write.
bool same_work(const SyncRecord& record, const std::vector<zip::DirectoryEntry>& entries, const DatabaseDigest& rows,
               const std::string& manifest) {
    if (record.legacy || record.manifest.empty() || record.manifest != manifest) return false;
    FolderDigests now = digests_of_entries(entries);
    if (!rows.rows.empty()) now[std::string(kDatabaseEntry)] = rows.rows;
    return now == record.folder;
}

}  // namespace

Result<bool> write_project_file(const fs::path& dir, const fs::path& file, bool overwrite,
                                const std::function<Result<std::string>()>& stamped_manifest) {
    // Read once: the relation, the check for nothing changed and the rows
    // unchanged since it all stand on it.
    const auto record = read_sync_record(dir);
    std::optional<FileIdentity> in_place;
    const FileRelation relation = relation_to_file(dir, file, record, &in_place);
    const bool same = relation == FileRelation::Same;
    if (!same && relation != FileRelation::Missing && !overwrite) {
        return fail(AppError::refused(std::string(kFileChangedElsewhere)));
    }
    // Only the file the last save wrote can spare this one (not the one a
    // killed save was replacing).
    const bool last_written = same && record && in_place && in_place->directory == record->file.directory;
    const std::string manifest = manifest_digest(dir / "workspace.json");
    const fs::path database = dir / kDatabaseEntry;
    const auto read_rows = [&](const fs::path* snapshot) {
        return fs::is_regular_file(fs::symlink_status(database))
                   ? database_digest(database, record ? &*record : nullptr, snapshot, DigestConnection::KeptForSaves)
                   : DatabaseDigest{};
    };
    // The file in place is the one synced; its record learns how it lies now
    // (touched, or copied), so the next look needs no reading.
    const auto left_as_it_is = [&] {
        if (record && in_place &&
            !(record->file.inode == in_place->inode && record->file.size == in_place->size &&
              record->file.modified_ns == in_place->modified_ns)) {
            SyncRecord refreshed = *record;
            in_place->line = record->file.line;
            refreshed.file = *in_place;
            refreshed.replacing.reset();
            (void)write_sync_record(dir, refreshed);
        }
        return false;
    };
    // The rows recorded are the rows packed: one read takes both, and the
    // pack waits for it only where it reaches the database.
    const fs::path snapshot_path = temporary_sibling(database);
    SharedStep<DatabaseDigest> rows_read([&] { return read_rows(&snapshot_path); });
    const DatabaseSnapshot snapshot{
        snapshot_path, [&] {
            const DatabaseDigest& read = rows_read.get();
            if (read.snapshot_taken) return pack_walk::SnapshotTaken{true, read.image};
            // Rows that cannot be digested still pack.
            return pack_walk::SnapshotTaken{snapshot_database(database, snapshot_path, false).has_value()};
        }};
    // The rows are read while the folder is listed, checked and packed.
    const auto listed_and_packed = [&]() -> Result<bool> {
        // Listed once, for the check and the pack; the database's snapshot is
        // waited for only where the pack reaches it.
        auto listed = list_for_pack(dir, snapshot);
        if (!listed) return fail(listed.error());
        // Nothing changed since the last save is told from the folder and the
        // record before anything is packed: the files first (most by the stamps
        // of the last pack), then the rows.
        if (last_written && !record->legacy && !record->manifest.empty() && record->manifest == manifest &&
            work_files_unchanged(dir, file, record->folder, *listed)) {
            const DatabaseDigest& rows_now = rows_read.get();
            const auto recorded = record->folder.find(std::string(kDatabaseEntry));
            const bool same_rows = rows_now.rows.empty()
                                       ? recorded == record->folder.end()
                                       : recorded != record->folder.end() && recorded->second == rows_now.rows;
            if (same_rows) return left_as_it_is();
        }
        const std::vector<std::string> line = next_line(record ? record->line : std::vector<std::string>{});
        // The manifest this save stamps: packed from its text, written into the
        // folder (its flush waits on the disk) while the file is written.
        SharedStep<Result<std::string>> manifest_text([&] { return stamped_manifest(); });
        SharedStep<Result<void>> made_ready([&]() -> Result<void> {
            if (!stamped_manifest) return {};
            const Result<std::string>& text = manifest_text.get();
            return text ? write_file_atomic(dir / "workspace.json", *text) : fail(text.error());
        });
        Result<void> written;
        // The record of the save, and its text: made while the new file is flushed.
        std::optional<SyncRecord> recorded;
        std::string recorded_text;
        bool unchanged = false;
        parallel_for(2, [&](std::size_t task) {
            if (task == 1) {
                (void)made_ready.get();
                return;
            }
            written = write_archive(
                dir, file,
                [&](const fs::path& complete, const PackedFile& packed) -> Result<void> {
                    // The folder holds the manifest the file does before the file takes its name.
                    if (auto stamped = made_ready.get(); !stamped) return fail(stamped.error());
                    if (last_written && same_work(*record, packed.entries, rows_read.get(), manifest)) {
                        unchanged = true;
                        return fail(AppError::io(std::string(kNothingChanged)));
                    }
                    auto made = record_of_save(dir, complete, packed.entries, SaveLine{line, packed.saved_at, true},
                                               rows_read.get());
                    if (!made) return fail(made.error());
                    made->saved_into = saved_into_text(file);
                    // The record is written once, after the file is in place; a
                    // save killed in between is told by this mark.
                    if (auto marked = mark_saving(dir, made->file); !marked) return fail(marked.error());
                    recorded_text = sync_record_text(*made);
                    recorded = std::move(*made);
                    return {};
                },
                &line,
                stamped_manifest ? std::function<Result<std::string>()>([&] { return manifest_text.get(); })
                                 : std::function<Result<std::string>()>{},
                &snapshot, &*listed,
                [&] {
                    // The file is in place: the record names it.
                    if (!recorded) return;
                    if (auto kept = write_sync_record(dir, *recorded, &recorded_text); !kept) {
                        commands_log()->warn("Saved {} but could not record it: {}", path_text(file),
                                             kept.error().display());
                    }
                });
        });
        if (unchanged) return left_as_it_is();
        if (!written) {
            std::error_code no_mark;
            if (recorded) fs::remove(dir / kSavingFile, no_mark);
            return fail(written.error());
        }
        // Only a log the save's own connections left behind needs folding in;
        // the one the kept reading connection holds open stays.
        std::error_code no_log;
        if (!holds_reading_connection(database) && fs::is_regular_file(fs::symlink_status(database)) &&
            fs::exists(fs::symlink_status(dir / "database.sqlite-wal", no_log))) {
            settle_database(database);
        }
        return true;
    };
    Result<bool> outcome = false;
    parallel_for(2, [&](std::size_t task) {
        if (task == 0) {
            outcome = listed_and_packed();
        } else {
            (void)rows_read.get();
        }
    });
    return outcome;
}

namespace {

// True when the two paths name one file: the same text, or the same file on disk.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// A save that is not given the manuscript's access: a folder it rebuilds
// brings its scene rows into line with the files at the next open.
class ScenesLeftAsTheyAre final : public ManuscriptAccess {
public:
    void reconcile_on_open(Connection&, const fs::path&) const override {}
    Result<void> recount_scene_file(Connection&, const std::string&, std::string_view) const override { return {}; }
};

// A working folder that vanished under an open project (removed by hand, by a
// clean-up tool, by a sync client) is rebuilt from its project file, with
// every file written into the folder since laid over it. Answers what the
// writer is told.
Result<std::string> rebuild_working_folder(const ManuscriptAccess& manuscript, const std::string& project_id,
                                           const fs::path& dir, const std::optional<std::string>& file) {
    if (!file || !path_exists(*file)) return fail(AppError::refused(std::string(kWorkingFolderGoneNoFile)));
    UnpackRequest request;
    request.replacing = Replacing::Rebuild;
    request.project_id = project_id;
    request.reuse = dir;
    OpenReport told;
    if (auto placed = unpack_into_place(manuscript, *file, request, told); !placed) return fail(placed.error());
    commands_log()->warn("Rebuilt the vanished working folder of project {} from {}", project_id, *file);
    return std::string(kWorkingFolderRebuilt);
}

}  // namespace

Result<void> pack_project(const std::string& project_id, bool overwrite, const ManuscriptAccess* manuscript,
                          std::string* told) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    const std::optional<std::string> bound = entry != nullptr ? entry->tolvan_file_path : std::nullopt;
    if (!path_exists(*dir / "workspace.json")) {
        if (!anything_at(*dir) && !bound) return fail(AppError::not_found(project_id));
        const ScenesLeftAsTheyAre scenes_left;
        auto rebuilt =
            rebuild_working_folder(manuscript != nullptr ? *manuscript : scenes_left, project_id, *dir, bound);
        if (!rebuilt) return fail(rebuilt.error());
        if (told != nullptr) *told = std::move(*rebuilt);
    }
    remove_stale_git_locks(*dir);
    remove_temporaries_below(*dir);
    // The manifest takes the time of the save only when a save takes place:
    // with nothing changed it keeps the time of the last one, as the file does.
    const fs::path workspace_json = project_paths(*dir).workspace_json;
    std::optional<std::string> unstamped;
    const auto stamp = [&]() -> Result<std::string> {
        auto before = read_file(workspace_json, 1u << 20);
        if (before) unstamped = std::move(*before);
        return touched_manifest_text(project_paths(*dir));
    };
    if (!bound) {
        auto text = stamp();
        if (!text) return fail(text.error());
        return write_file_atomic(workspace_json, *text);
    }
    const std::string file = *bound;
    remove_temporaries_of(file);
    auto written = write_project_file(*dir, file, overwrite, stamp);
    if (!written) return fail(written.error());
    if (*written) {
        commands_log()->info("Packed project {} to {}", project_id, file);
    } else {
        // Found unchanged only once packed: the manifest goes back to the time of the last save.
        if (unstamped) (void)write_file_atomic(workspace_json, *unstamped);
        commands_log()->info("Project {} unchanged since its last save; {} left as it is", project_id, file);
    }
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
        auto manifest = touch_manifest(project_paths(*dir));
        if (!manifest) return fail(manifest.error());
        if (auto written = write_project_file(*dir, file_path, !bound); !written) return fail(written.error());
        auto saved = update_app_state([&](AppState& latest) {
            if (RecentProject* found = find_recent_project(latest, project_id)) found->tolvan_file_path = file_path;
        });
        if (!saved) return fail(saved.error());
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
    // The log folded in first, so the copy's database is the one file.
    close_reading_connections(*dir);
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
    // A new project: its line starts here, the source's record stays behind.
    std::error_code no_record;
    fs::remove(*copy_dir / kSyncRecordFile, no_record);
    fs::remove(*copy_dir / kSavingFile, no_record);
    if (auto written = write_project_file(*copy_dir, file_path, true); !written) return fail(written.error());
    release_project_lock(project_id);
    auto saved = update_app_state([&](AppState& latest) {
        clear_open_on_quit(latest, project_id);
        upsert_recent_project(latest, RecentProject{
                                          .project_id = copy_id,
                                          .name = manifest->name,
                                          .tolvan_file_path = file_path,
                                          .working_directory = path_text(*copy_dir),
                                          .last_opened = utc_now(),
                                          .was_open_on_quit = true,
                                      });
    });
    if (!saved) return fail(saved.error());
    commands_log()->info("Save-As copied project {} \u2192 {} at {}", project_id, copy_id, file_path);
    return info_for(*manifest, *copy_dir, file_path);
}

Result<void> export_backup(const std::string& project_id, const std::string& output_path) {
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    // A backup written onto the project's own file is a save, with a save's check.
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    if (entry != nullptr && entry->tolvan_file_path && same_file(*entry->tolvan_file_path, output_path)) {
        return pack_project(project_id);
    }
    if (auto touched = touch_manifest(project_paths(*dir)); !touched) return fail(touched.error());
    // The backup carries the line, so a copy put back later is known for what it is.
    const auto record = read_sync_record(*dir);
    const std::vector<std::string> line = next_line(record ? record->line : std::vector<std::string>{});
    if (auto written = write_archive(*dir, output_path, {}, &line); !written) return written;
    // The folder knows the backup's save, so the backup put back over its file is told as its older copy.
    if (auto noted = note_exported(*dir, line.front()); !noted) {
        commands_log()->warn("Exported backup to {} but could not note it: {}", output_path, noted.error().display());
    }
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
    return update_app_state([&](AppState& state) {
        if (RecentProject* entry = find_recent_project(state, project_id)) entry->name = new_name;
    });
}

}  // namespace tolvan::store
