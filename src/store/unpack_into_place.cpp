#include "store/unpack_into_place.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "shell/parallel.hpp"
#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/kept_aside.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lock.hpp"
#include "store/rows_written_since.hpp"
#include "store/sync_record.hpp"
#include "store/unpack_folder.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

namespace {

// Lays every file of `dir` over `fresh`: what was written into the folder
// since it vanished.
Result<void> lay_over(const fs::path& dir, const fs::path& fresh) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const std::string relative = it->path().lexically_relative(dir).generic_string();
        const std::string name = it->path().filename().string();
        // Nor the scenes as an earlier sync left them: the file's are the ones last synced.
        if (name == kSyncRecordFile || name == kSavingFile || name == kProjectLockFile || is_temporary_name(name) ||
            relative.starts_with("database.sqlite") ||
            (relative.starts_with(kLastSavedFolder) && relative[kLastSavedFolder.size()] == '/')) {
            continue;
        }
        const fs::path target = fresh / relative;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(io_error(ec, target.parent_path()));
        // The file's version is the one last synced; a copy over it would
        // write into its link.
        keep_scene_before_overwrite(fresh, target);
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(io_error(ec, it->path()));
    }
    if (ec) return fail(io_error(ec, dir));
    if (fs::is_regular_file(fs::symlink_status(dir / kDatabaseEntry, ec))) {
        settle_database(dir / kDatabaseEntry);
        if (auto carried = carry_rows_written_since(dir / kDatabaseEntry, fresh / kDatabaseEntry); !carried) {
            return carried;
        }
    }
    return {};
}

// Keeps aside the work of the folder `dir` that the file, unpacked at
// `unpack`, lacks, and tells the writer why and what.
Result<void> keep_what_the_file_lacks(const fs::path& projects, const WorkspaceManifest& manifest,
                                      const fs::path& unpack, const fs::path& dir, const fs::path& project_file,
                                      const std::vector<zip::DirectoryEntry>& entries, Replacing replacing,
                                      OpenReport& told) {
    const FileRelation relation = relation_to_file(dir, project_file);
    const WorkLacking lacking = work_the_file_lacks(dir, IncomingFile{&entries, unpack, relation});
    if (lacking.empty()) return {};
    const std::string_view reason = replacing == Replacing::Reload ? kKeptReload : keep_reason(relation);
    auto aside = keep_aside(dir, lacking, projects, manifest.project_id, manifest.name, reason, unpack);
    if (!aside) return fail(aside.error());
    told.kept_aside = *aside;
    told.kept_aside_reason = std::string(reason);
    // A scene removed since the last sync is kept only as last saved.
    told.kept_scenes = static_cast<std::uint32_t>(
        std::ranges::count_if(lacking.files, [](const std::string& p) { return is_scene_file(p); }) +
        std::ranges::count_if(lacking.last_saved, [&](const std::string& p) {
            return std::ranges::find(lacking.files, p) == lacking.files.end();
        }));
    told.kept_rows = static_cast<std::uint32_t>(lacking.rows.size());
    commands_log()->info("Kept {} files and {} rows of project {} that its project file lacks at {}",
                         lacking.files.size(), lacking.rows.size(), manifest.project_id, path_text(*aside));
    return {};
}

// Puts the project file's content, unpacked at `unpacking`, in the place of
// the working folder `dir` in one step, with its sync record, which it
// returns. The database's rows are recorded here only for a rebuild, before
// the rows written since are laid over them; an open records them once it
// has prepared the database, so they are read once.
Result<SyncRecord> place_unpacked(const fs::path& projects, const WorkspaceManifest& manifest, UnpackFolder& unpacking,
                                  const fs::path& dir, const fs::path& project_file,
                                  const std::vector<zip::DirectoryEntry>& entries, const FileIdentity& identity,
                                  Replacing replacing, OpenReport& told) {
    const fs::path& unpack = unpacking.path();
    const bool replaces = anything_at(dir);
    if (replaces && replacing != Replacing::Rebuild) {
        if (auto kept =
                keep_what_the_file_lacks(projects, manifest, unpack, dir, project_file, entries, replacing, told);
            !kept) {
            return fail(kept.error());
        }
        carry_over_local_files(dir, unpack);
    }
    SyncRecord record;
    record.file = identity;
    record.folder = digests_of_entries(entries);
    record.line = identity.line.ids;
    record.manifest = manifest_digest(unpack / "workspace.json");
    record.synced_at = format_utc_time(utc_now());
    record.saved_into = saved_into_text(project_file);
    // The time the unpack's files were all written, as the system stamps them.
    record.unflushed = fmt::format(
        "{}", std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
    if (replacing == Replacing::Rebuild && path_exists(unpack / kDatabaseEntry)) {
        DatabaseDigest rows = database_digest(unpack / kDatabaseEntry);
        record.folder[std::string(kDatabaseEntry)] = std::move(rows.rows);
        record.tables = std::move(rows.tables);
    }
    if (auto written = write_sync_record(unpack, record); !written) return fail(written.error());
    if (replaces && replacing == Replacing::Rebuild) {
        if (auto laid = lay_over(dir, unpack); !laid) return fail(laid.error());
    }
    // The keeping waits for the swap: a crash before it leaves the folder
    // with its work, and the start after removes the copy it no longer needs.
    const fs::path waiting = told.kept_aside;
    const auto done = [&] {
        if (!waiting.empty()) kept_replacement_done(waiting);
    };
    auto placed = swap_into_place(unpack, dir, done);
    done();
    if (!placed) return fail(placed.error());
    unpacking.placed();
    return record;
}

}  // namespace

AppError told_as_incomplete(AppError error) {
    const bool damaged =
        error.kind() == ErrorKind::Zip || (error.kind() == ErrorKind::Io && error.text() == "Invalid checksum");
    return damaged ? AppError::refused(std::string(kFileIncomplete)) : std::move(error);
}

Result<void> ready_database(const ManuscriptAccess& manuscript, const fs::path& dir, OpenReport& told,
                            DatabaseState state) {
    const ProjectPaths paths = project_paths(dir);
    if (auto secured = secure_database(paths, "Database was recovered from backup after corruption", &told,
                                       state.unpacked, state.found_sound);
        !secured) {
        return secured;
    }
    if (state.unpacked && !told.recovery) {
        // The database holds the bytes its project file holds on disk: its
        // switch to a write-ahead log, made once here, need not be flushed.
        if (auto switched = Connection::open(paths.database, SQLITE_OPEN_READWRITE)) {
            (void)switched->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL;");
        }
    }
    told.set_aside = settle_file_batches(dir);
    auto conn = open_project_database(paths.database);
    if (!conn) return fail(conn.error());
    // The reconciliation's writes to a database none of whose bytes are on
    // disk yet are not flushed either: lost to a power cut, the next open
    // makes them again. One linked from an earlier folder is on disk, and
    // its writes are flushed as ever.
    if (state.unpacked && state.fresh && !told.recovery) (void)conn->exec("PRAGMA synchronous = OFF");
    auto version = read_schema_version(*conn);
    if (!version) return fail(version.error());
    manuscript.reconcile_on_open(*conn, dir);
    commands_log()->info("Opened project database at schema version {}", *version);
    return {};
}

Result<PlacedProject> unpack_into_place(const ManuscriptAccess& manuscript, const fs::path& project_file,
                                        const UnpackRequest& request, OpenReport& told) {
    if (!path_exists(project_file)) return fail(AppError::not_found(path_text(project_file)));
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    // A refused or broken file leaves nothing of itself in the data folder:
    // the unpack folder goes unless it takes the working folder's place.
    std::optional<std::vector<zip::DirectoryEntry>> listed;
    if (request.directory == nullptr) {
        auto read = zip::read_directory(project_file);
        if (!read) return fail(told_as_incomplete(read.error()));
        listed = std::move(*read);
    }
    const std::vector<zip::DirectoryEntry>& entries = request.directory != nullptr ? *request.directory : *listed;
    auto identity = file_identity_with(project_file, entries);
    if (!identity) return fail(told_as_incomplete(identity.error()));
    auto unpacking = UnpackFolder::make(*projects);
    if (!unpacking) return fail(unpacking.error());
    const fs::path& unpack = unpacking->path();
    // The database is written first and checked while the rest is written;
    // the check is joined before anything else touches the folder.
    std::optional<Result<bool>> sound;
    std::jthread checking;
    const auto check_database = [&] {
        checking = std::jthread([&] { sound = check_db_integrity(unpack / kDatabaseEntry); });
    };
    auto unpacked = unpack_archive(project_file, unpack, request.reuse, &entries, kDatabaseEntry, check_database);
    if (checking.joinable()) checking.join();
    if (!unpacked) return fail(told_as_incomplete(unpacked.error()));
    auto manifest = read_workspace_manifest(unpack / "workspace.json");
    if (!manifest) {
        // An archive without a readable manifest is no project the writer can open.
        commands_log()->warn("{} holds no readable project manifest: {}", path_text(project_file),
                             manifest.error().display());
        return fail(AppError::refused(std::string(kFileIncomplete)));
    }
    const std::string project_id = request.project_id.empty() ? manifest->project_id : request.project_id;
    if (request.held_elsewhere && request.held_elsewhere(project_id)) {
        return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
    }
    remove_temporaries_below(unpack);

    // A format this version cannot read must not replace a working folder it can read.
    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto copied = backup_archive_file(project_file, manifest->schema_version); !copied) {
            return fail(copied.error());
        }
        if (auto migrated = migrate_project(manifest->schema_version, unpack); !migrated) {
            return fail(migrated.error());
        }
        sound.reset();
    }

    // The id comes from the file: only a project id may name the folder.
    auto dir = project_dir(project_id);
    if (!dir) return fail(AppError::invalid(fmt::format("Project id is not a plain folder name: {}", project_id)));
    // Looked at again: another copy may have opened the project while this
    // one unpacked.
    if (anything_at(*dir) && locked_by_another_process(*dir)) return fail(open_in_another_program());
    auto record = place_unpacked(*projects, *manifest, *unpacking, *dir, project_file, entries, *identity,
                                 request.replacing, told);
    if (!record) return fail(record.error());
    if (auto held = hold_project_lock(project_id, *dir); !held) return fail(held.error());
    const bool rebuilt = request.replacing == Replacing::Rebuild;
    // Rows laid over the file's make the database another than the one checked.
    const DatabaseState state{
        .unpacked = !rebuilt, .fresh = request.reuse.empty(), .found_sound = !rebuilt && sound && *sound && **sound};
    if (auto readied = ready_database(manuscript, *dir, told, state); !readied) return fail(readied.error());
    // A rebuilt folder's record keeps the file's rows: the rows laid over
    // them are what its next save writes.
    if (!rebuilt) {
        // Taken after the opening's own steps changed them; none when the
        // rows cannot be read, and the folder then counts as changed.
        DatabaseDigest rows = database_digest(*dir / kDatabaseEntry);
        if (!rows.rows.empty()) {
            record_rows(*record, std::move(rows));
            (void)write_sync_record(*dir, *record);
        }
    }
    if (auto repo = open_or_repair_repo(*dir); !repo) return fail(repo.error());
    flush_unpacked(*dir);
    return PlacedProject{std::move(*manifest), std::move(*dir)};
}

void flush_unpacked(const fs::path& dir) {
    const auto record = read_sync_record(dir);
    if (!record || record->unflushed.empty()) return;
    run_in_background([dir, mark = record->unflushed](const std::atomic<bool>&) {
        // One call for the whole file system: far cheaper than a flush of
        // each file, and it takes in the folders' entries too.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        const bool flushed = ::syncfs(fd) == 0;
        ::close(fd);
        if (flushed) clear_unflushed_mark(dir, mark);
    });
}

bool unpacked_files_whole(const fs::path& dir) {
    const auto record = read_sync_record(dir);
    if (!record || record->unflushed.empty()) return true;
    std::int64_t unpacked_ns = 0;
    try {
        unpacked_ns = std::stoll(record->unflushed);
    } catch (const std::exception&) {
    }
    bool whole = true;
    for (const auto& [path, digest] : record->folder) {
        if (path == kDatabaseEntry) continue;
        // Only what the unpack wrote and nothing wrote since can have lost
        // bytes: a file written after it is the writer's, or the opening's.
        const fs::path file = dir / path;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec > unpacked_ns) {
            continue;
        }
        auto bytes = read_file(file);
        if (bytes && work_file_digest(bytes->size(), zip::crc32_of(*bytes)) == digest) continue;
        whole = false;
        // What the disk kept of the unpack's bytes, not the writer's work:
        // emptied (a new file, as the old one may be linked elsewhere), it
        // is not kept aside.
        (void)replace_file(file, "");
    }
    if (whole && path_exists(dir / kDatabaseEntry)) {
        const auto sound = check_db_integrity(dir / kDatabaseEntry);
        whole = sound && *sound;
    }
    if (whole) {
        flush_unpacked(dir);
    } else {
        commands_log()->warn("The working folder {} lost files written by its last unpack; unpacking again",
                             path_text(dir));
    }
    return whole;
}

}  // namespace tolvan::store
