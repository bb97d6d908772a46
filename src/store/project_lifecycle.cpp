#include "store/project_lifecycle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/project_lock.hpp"
#include "store/sync_stamp.hpp"
#include "store/unpack_folder.hpp"
#include "store/vcs.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// Folders on their way out; one left by a process that ended first is taken
// up again by the next open.
constexpr std::string_view kDiscardedPrefix = "_discarded-";

auto commands_log() { return logging::get("app_lib::commands"); }

AppError io_error(const std::error_code& ec, const fs::path& path) {
    return AppError::io(fmt::format("{}: {}", path_text(path), ec.message()));
}

Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(io_error(ec, path));
    return {};
}

// True when anything is at the path, a dangling link included.
bool anything_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

struct Seed {
    const char* sql;
    const char* failure;
};

template <class... Args>
Result<void> seed(Connection& conn, const Seed& row, const Args&... args) {
    auto done = conn.execute(row.sql, args...);
    if (!done) return fail(AppError::invalid(fmt::format(fmt::runtime(row.failure), conn.last_error())));
    return {};
}

// Answers the manuscript paths of the two starter scenes, front matter first.
Result<std::vector<std::string>> seed_starter_rows(Connection& conn) {
    const std::string book = new_uuid();
    const std::string front_chapter = new_uuid();
    const std::string front_scene = new_uuid();
    const std::string chapter = new_uuid();
    const std::string scene = new_uuid();
    const std::string timeline = new_uuid();
    const std::string front_path = fmt::format("manuscripts/{}.md", front_scene);
    const std::string scene_path = fmt::format("manuscripts/{}.md", scene);
    constexpr const char* kSceneSql =
        "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, 0, ?3)";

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
        fs::create_directories(file.parent_path(), ec);
        if (ec) return fail(io_error(ec, file.parent_path()));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) return fail(AppError::io(fmt::format("cannot create {}", path_text(file))));
    }
    return {};
}

// Reads, stamps and rewrites workspace.json; answers the stamped manifest.
Result<WorkspaceManifest> touch_manifest(const ProjectPaths& paths) {
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    manifest->last_modified = utc_now();
    auto written = write_workspace_manifest(*manifest, paths.workspace_json);
    if (!written) return fail(written.error());
    return manifest;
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
    auto state = load_app_state();
    if (!state) return fail(state.error());
    mark_only_open_project(*state, project_id);
    return save_app_state(*state);
}

bool has_scene_files(const fs::path& manuscripts) {
    std::error_code ec;
    for (fs::directory_iterator it(manuscripts, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".md") return true;
    }
    return false;
}

// Recovery first (its failure fails the caller), then a session backup and
// rotation (best effort), as every way of opening a project does. A database
// without a schema is never backed up: it would push good backups out of the
// rotation. A database just unpacked, and not recovered, holds the bytes its
// project file holds on disk: its backup is `unflushed`.
Result<void> secure_database(const ProjectPaths& paths, std::string_view recovered_message, OpenReport* report,
                             bool unflushed = false) {
    auto recovered = recover_project_database(paths.database, paths.backups);
    if (!recovered) return fail(recovered.error());
    if (*recovered) {
        unflushed = false;
        if ((*recovered)->cause != "foreign_log") commands_log()->warn(fmt::runtime(recovered_message));
        if (report != nullptr) {
            report->scenes_from_files = !(*recovered)->backup.empty() && has_scene_files(paths.manuscripts);
            report->recovery = std::move(*recovered);
        }
    }
    if (path_exists(paths.database) && holds_schema(paths.database)) {
        if (create_db_backup(paths.database, paths.backups, "session", !unflushed)) (void)rotate_backups(paths.backups);
    }
    return {};
}

struct FileManifest {
    std::string project_id;
    std::uint64_t schema_version = 0;
};

// The project id and format version a project file's workspace.json names,
// read without unpacking anything; nothing when they cannot be read.
std::optional<FileManifest> peek_manifest(const fs::path& project_file) {
    auto entries = zip::read_directory(project_file);
    if (!entries) return std::nullopt;
    auto manifest_entry = std::find_if(entries->begin(), entries->end(), [](const zip::DirectoryEntry& e) {
        return e.name == "workspace.json" && e.size <= (1u << 20);
    });
    if (manifest_entry == entries->end()) return std::nullopt;
    std::string text;
    {
        const int fd = ::open(project_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        auto read = zip::read_entry_data(fd, *manifest_entry, [&](std::string_view chunk) -> Result<void> {
            text.append(chunk);
            return {};
        });
        ::close(fd);
        if (!read) return std::nullopt;
    }
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto id = parsed->find("project_id");
    const auto version = parsed->find("schema_version");
    if (id == parsed->end() || !id->is_string() || version == parsed->end() || !version->is_number_unsigned()) {
        return std::nullopt;
    }
    return FileManifest{id->get<std::string>(), version->get<std::uint64_t>()};
}

std::int64_t mtime_ns(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// True when the working folder may hold work its project file lacks: anything
// in it written after its last sync (the sync stamp is rewritten at the end of
// every save and open), or anything at all when no stamp tells. This machine's
// backups, the database's shared-memory index and the stamp and lock files do
// not count.
bool changed_since_sync(const fs::path& dir) {
    struct stat stamp {};
    const bool stamped = ::lstat((dir / kSyncStampFile).c_str(), &stamp) == 0;
    const std::int64_t since = stamped ? mtime_ns(stamp) : std::numeric_limits<std::int64_t>::min();
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it.depth() == 0 && (name == "backups" || name == kSyncStampFile || name == kProjectLockFile ||
                                name == "database.sqlite-shm")) {
            it.disable_recursion_pending();
            continue;
        }
        if (is_temporary_name(name)) continue;
        struct stat info {};
        if (!stamped || ::lstat(it->path().c_str(), &info) != 0 || mtime_ns(info) > since) return true;
    }
    return static_cast<bool>(ec);
}

// Removes replaced working folders on threads of their own: their content is
// already out of every project's way, and deleting a few thousand small files
// need not hold up the open. A folder left by a process that ended first is
// taken up again by the next open.
class Discarder {
public:
    void discard(const fs::path& folder) {
        const fs::path aside = folder.parent_path() / (std::string(kDiscardedPrefix) + new_uuid());
        std::error_code ec;
        fs::rename(folder, aside, ec);
        if (ec) {
            (void)remove_tree(folder);
            return;
        }
        remove_in_background(aside);
    }
    void take_up_leftovers(const fs::path& projects) {
        std::error_code ec;
        for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with(kDiscardedPrefix)) remove_in_background(it->path());
        }
    }
    ~Discarder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The worker finishes what is queued before the program ends.
        if (worker_.joinable()) worker_.join();
    }

private:
    void remove_in_background(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        if (std::find(queue_.begin(), queue_.end(), folder) != queue_.end() || folder == current_) return;
        queue_.push_back(folder);
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
        wake_.notify_one();
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            current_ = queue_.front();
            queue_.erase(queue_.begin());
            lock.unlock();
            std::error_code ignored;
            fs::remove_all(current_, ignored);
            lock.lock();
            current_.clear();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<fs::path> queue_;
    fs::path current_;
    bool stopping_ = false;
    std::thread worker_;
};

Discarder& discarder() {
    static Discarder instance;
    return instance;
}

void discard_folder(const fs::path& folder) { discarder().discard(folder); }

// Removes a working folder whose lock the caller holds. The folder first
// leaves its name in one step, so an open by another copy that comes after
// the lock is gone finds no half-removed folder there.
Result<void> remove_locked_folder(const fs::path& folder) {
    const fs::path doomed = folder.parent_path() / (std::string(kDiscardedPrefix) + new_uuid());
    std::error_code ec;
    fs::rename(folder, doomed, ec);
    const fs::path& target = ec ? folder : doomed;
    auto removed = remove_tree(target);
    // The next open's clean-up of discarded folders may have got there first.
    if (!removed && !anything_at(target)) return {};
    return removed;
}

// Links every regular file below `from` to the same name below `to`, where
// nothing is yet.
void link_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        const fs::path target = to / it->path().filename();
        if (fs::is_directory(status)) {
            link_tree(it->path(), target);
            continue;
        }
        if (!fs::is_regular_file(status) || anything_at(target)) continue;
        if (::link(it->path().c_str(), target.c_str()) != 0) {
            commands_log()->warn("Could not keep {}: {}", path_text(it->path()), std::strerror(errno));
        }
    }
}

// What only this machine has is never part of the project file: the database
// backups and the texts set aside from interrupted batches. An open that puts
// the file's content in place of a working folder keeps them (linked, not
// copied).
void carry_over_local_files(const fs::path& working_dir, const fs::path& fresh) {
    for (const std::string_view folder : {std::string_view("backups"), kRecoveredFolder}) {
        const fs::path from = working_dir / folder;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(from, ec))) link_tree(from, fresh / folder);
    }
}

// Puts the folder `fresh` in place of `dir` in one step: a crash leaves either
// the old working directory or the new one, never neither. Without `aside`,
// the old content ends up at `fresh` and is removed. With `aside`, `fresh` is
// first renamed to `aside` and the two exchanged there, so the old content is
// kept at `aside` from the instant it leaves `dir`.
Result<void> swap_into_place(const fs::path& fresh, const fs::path& dir, const fs::path& aside = {}) {
    if (!anything_at(dir)) {
        std::error_code ec;
        fs::rename(fresh, dir, ec);
        if (ec) return fail(io_error(ec, fresh));
        return {};
    }
    const fs::path& incoming = aside.empty() ? fresh : aside;
    if (!aside.empty()) {
        std::error_code ec;
        fs::rename(fresh, aside, ec);
        if (ec) return fail(io_error(ec, fresh));
    }
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
        if (aside.empty()) discard_folder(fresh);
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return fail(AppError::io(fmt::format("{}: {}", path_text(dir), std::strerror(errno))));
    }
    // A file system that cannot exchange two names: the old folder goes first.
    std::error_code ec;
    if (aside.empty()) {
        if (auto removed = remove_tree(dir); !removed) return removed;
    } else {
        fs::rename(aside, fresh, ec);
        if (!ec) fs::rename(dir, aside, ec);
        if (ec) return fail(io_error(ec, dir));
    }
    fs::rename(fresh, dir, ec);
    if (ec) return fail(io_error(ec, fresh));
    return {};
}

}  // namespace

void recount_scene_file(const ManuscriptAccess& manuscript, Connection& conn, const std::string& manuscript_path,
                        std::string_view content) {
    // The count is a convenience; failing to store it never fails the restore.
    if (auto done = manuscript.recount_scene_file(conn, manuscript_path, content); !done) {
        commands_log()->warn("could not recount {}: {}", manuscript_path, done.error().display());
    }
}

fs::path set_aside_dir(const fs::path& projects, const std::string& project_id) {
    // A folder kept earlier may hold work of its own: each keeping gets a
    // name not yet taken.
    fs::path aside = projects / fmt::format("_replaced-{}", project_id);
    for (int n = 2; anything_at(aside); ++n) aside = projects / fmt::format("_replaced-{}-{}", project_id, n);
    return aside;
}

Result<ProjectInfo> create_project(const std::string& name) {
    WorkspaceManifest manifest = new_workspace_manifest(name);
    auto dir = project_dir(manifest.project_id);
    if (!dir) return fail(dir.error());
    if (path_exists(*dir)) return fail(AppError::working_dir_exists(manifest.project_id));
    const ProjectPaths paths = project_paths(*dir);
    if (auto made = create_project_dirs(paths); !made) return fail(made.error());
    if (auto written = write_workspace_manifest(manifest, paths.workspace_json); !written) return fail(written.error());

    std::vector<std::string> manuscripts;
    {
        auto conn = open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        auto seeded = seed_starter_rows(*conn);
        if (!seeded) return fail(seeded.error());
        manuscripts = std::move(*seeded);
    }
    if (auto files = create_empty_manuscripts(*dir, manuscripts); !files) return fail(files.error());
    return finish_project_creation(name, manifest, *dir);
}

Result<ProjectInfo> finish_project_creation(const std::string& name, const WorkspaceManifest& manifest,
                                            const fs::path& working_dir) {
    if (auto repo = init_git_repo(working_dir); !repo) return fail(repo.error());
    auto state = load_app_state();
    if (!state) return fail(state.error());
    upsert_recent_project(*state, RecentProject{
                                      .project_id = manifest.project_id,
                                      .name = name,
                                      .tolvan_file_path = std::nullopt,
                                      .working_directory = path_text(working_dir),
                                      .last_opened = utc_now(),
                                      .was_open_on_quit = true,
                                  });
    if (auto saved = save_app_state(*state); !saved) return fail(saved.error());
    (void)hold_project_lock(manifest.project_id, working_dir);
    return info_for(manifest, working_dir, std::nullopt);
}

namespace {

// The last steps of every open from a project file: the sync stamp, the
// temporaries of killed saves beside the file, the recent entry.
Result<ProjectInfo> finish_open(const WorkspaceManifest& manifest, const fs::path& dir, const std::string& file_path) {
    (void)write_sync_timestamp(dir, file_path);
    remove_temporaries_of(file_path);
    auto state = load_app_state();
    if (!state) return fail(state.error());
    upsert_recent_project(*state, RecentProject{
                                      .project_id = manifest.project_id,
                                      .name = manifest.name,
                                      .tolvan_file_path = file_path,
                                      .working_directory = path_text(dir),
                                      .last_opened = utc_now(),
                                      .was_open_on_quit = true,
                                  });
    if (auto saved = save_app_state(*state); !saved) return fail(saved.error());
    return info_for(manifest, dir, file_path);
}

// Database recovery and backup, settling of interrupted batches, schema
// migrations and reconciliation of scenes, on a working folder in place
// (`unpacked`: just unpacked from its project file).
Result<void> ready_database(const ManuscriptAccess& manuscript, const fs::path& dir, OpenReport& told,
                            bool unpacked = false) {
    const ProjectPaths paths = project_paths(dir);
    if (auto secured = secure_database(paths, "Database was recovered from backup after corruption", &told, unpacked);
        !secured) {
        return secured;
    }
    if (unpacked && !told.recovery) {
        // The database holds the bytes its project file holds on disk: its
        // switch to a write-ahead log, made once here, need not be flushed.
        if (auto switched = Connection::open(paths.database, SQLITE_OPEN_READWRITE)) {
            (void)switched->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL;");
        }
    }
    told.set_aside = settle_file_batches(dir);
    auto conn = open_project_database(paths.database);
    if (!conn) return fail(conn.error());
    auto version = read_schema_version(*conn);
    if (!version) return fail(version.error());
    manuscript.reconcile_on_open(*conn, dir);
    commands_log()->info("Opened project database at schema version {}", *version);
    return {};
}

// The working folder is in step with the project file, or holds newer work:
// it is opened as it lies, as a session restore opens it.
Result<ProjectInfo> open_working_folder(const ManuscriptAccess& manuscript, const std::string& project_id,
                                        const fs::path& dir, const std::string& file_path, OpenReport& told) {
    if (auto held = hold_project_lock(project_id, dir); !held) return fail(held.error());
    commands_log()->info("Project file unchanged since project {} was last synced; opening its working directory",
                         project_id);
    remove_temporaries_below(dir);
    const ProjectPaths paths = project_paths(dir);
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto migrated = migrate_project(manifest->schema_version, dir); !migrated) return fail(migrated.error());
        manifest = read_workspace_manifest(paths.workspace_json);
        if (!manifest) return fail(manifest.error());
    }
    if (auto readied = ready_database(manuscript, dir, told); !readied) return fail(readied.error());
    if (auto repo = open_or_repair_repo(dir); !repo) return fail(repo.error());
    return finish_open(*manifest, dir, file_path);
}

}  // namespace

Result<ProjectInfo> open_project(const ManuscriptAccess& manuscript, const std::string& file_path, OpenReport* report,
                                 const HeldElsewhere& held_elsewhere) {
    const fs::path project_file(file_path);
    if (!path_exists(project_file)) return fail(AppError::not_found(file_path));
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    OpenReport local;
    OpenReport& told = report != nullptr ? *report : local;
    discarder().take_up_leftovers(*projects);

    // The working folder this file would replace is looked at before anything
    // is unpacked: one held by another window or program is left alone, one
    // in step with the file is opened as it lies, and one that holds work the
    // file lacks is kept aside, never thrown away.
    fs::path existing;
    bool keep_existing = false;
    if (auto peeked = peek_manifest(project_file)) {
        auto dir = project_dir(peeked->project_id);
        std::error_code ec;
        if (dir && dir->parent_path() == *projects && fs::is_directory(fs::symlink_status(*dir, ec))) {
            if (held_elsewhere && held_elsewhere(peeked->project_id)) {
                return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
            }
            if (locked_by_another_process(*dir)) return fail(open_in_another_program());
            auto newer = archive_newer_than_sync(*dir, project_file);
            if (newer && !*newer && path_exists(*dir / kSyncStampFile) && path_exists(*dir / "workspace.json") &&
                peeked->schema_version <= kProjectFormatVersion) {
                return open_working_folder(manuscript, peeked->project_id, *dir, file_path, told);
            }
            existing = *dir;
            keep_existing = changed_since_sync(*dir);
        }
    }

    // A refused or broken file leaves nothing of itself in the data folder:
    // the unpack folder goes unless it takes the working folder's place.
    auto unpacking = UnpackFolder::make(*projects);
    if (!unpacking) return fail(unpacking.error());
    const fs::path& unpack = unpacking->path();
    // Files of a folder about to be discarded that hold an entry's bytes are
    // linked, not written again.
    const fs::path reuse = keep_existing ? fs::path{} : existing;
    if (auto unpacked = unpack_archive(project_file, unpack, reuse); !unpacked) return fail(unpacked.error());
    auto manifest = read_workspace_manifest(unpack / "workspace.json");
    if (!manifest) return fail(manifest.error());
    if (held_elsewhere && held_elsewhere(manifest->project_id)) {
        return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
    }
    remove_temporaries_below(unpack);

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
    }

    // The id comes from the file: only a project id may name the folder.
    auto dir = project_dir(manifest->project_id);
    if (!dir)
        return fail(AppError::invalid(fmt::format("Project id is not a plain folder name: {}", manifest->project_id)));
    if (anything_at(*dir)) {
        // Looked at again: another copy may have opened the project while
        // this one unpacked, or the file's workspace.json could not be read
        // before unpacking.
        if (locked_by_another_process(*dir)) return fail(open_in_another_program());
        if (*dir != existing) {
            existing = *dir;
            keep_existing = changed_since_sync(*dir);
        }
    }
    if (!existing.empty()) carry_over_local_files(existing, unpack);
    const fs::path aside = keep_existing ? set_aside_dir(*projects, manifest->project_id) : fs::path{};
    if (auto placed = swap_into_place(unpack, *dir, aside); !placed) return fail(placed.error());
    unpacking->placed();
    if (!aside.empty()) {
        told.kept_aside = aside;
        commands_log()->info("Kept the working directory of project {}, which held work the project file lacks, at {}",
                             manifest->project_id, path_text(aside));
    }
    if (auto held = hold_project_lock(manifest->project_id, *dir); !held) return fail(held.error());

    if (auto readied = ready_database(manuscript, *dir, told, true); !readied) return fail(readied.error());
    if (auto repo = open_or_repair_repo(*dir); !repo) return fail(repo.error());
    return finish_open(*manifest, *dir, file_path);
}

Result<void> pack_project(const std::string& project_id) {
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
    remove_temporaries_of(file);
    if (auto written = write_archive(*dir, file); !written) return fail(written.error());
    (void)write_sync_timestamp(*dir, file);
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
        auto manifest = touch_manifest(project_paths(*dir));
        if (!manifest) return fail(manifest.error());
        if (auto written = write_archive(*dir, file_path); !written) return fail(written.error());
        (void)write_sync_timestamp(*dir, file_path);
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
    if (auto written = write_archive(*copy_dir, file_path); !written) return fail(written.error());
    (void)write_sync_timestamp(*copy_dir, file_path);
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

Result<void> close_project(const std::string& project_id) {
    if (auto packed = pack_project(project_id); !packed) return packed;
    auto state = load_app_state();
    if (!state) return fail(state.error());
    clear_open_on_quit(*state, project_id);
    if (auto saved = save_app_state(*state); !saved) return saved;
    release_project_lock(project_id);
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

Result<void> delete_project(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    // A project another copy of the program has open stays, entry and folder.
    if (locked_by_another_process(*dir)) return fail(AppError::invalid(std::string(kRemoveInAnotherProgram)));
    auto state = load_app_state();
    if (!state) return fail(state.error());
    release_project_lock(project_id);
    std::optional<FolderLock> lock;
    if (anything_at(*dir)) {
        auto taken = FolderLock::take(*dir);
        if (!taken) return fail(AppError::invalid(std::string(kRemoveInAnotherProgram)));
        lock.emplace(std::move(*taken));
    }
    std::erase_if(state->recent_projects, [&](const RecentProject& e) { return e.project_id == project_id; });
    if (auto saved = save_app_state(*state); !saved) return saved;
    if (lock) {
        if (auto removed = remove_locked_folder(*dir); !removed) return removed;
        commands_log()->info("Deleted working directory for project {}", project_id);
    }
    return {};
}

Result<void> export_backup(const std::string& project_id, const std::string& output_path) {
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    if (auto touched = touch_manifest(project_paths(*dir)); !touched) return fail(touched.error());
    if (auto written = write_archive(*dir, output_path); !written) return written;
    commands_log()->info("Exported backup to {}", output_path);
    return {};
}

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

Result<std::uint32_t> cleanup_orphan_working_dirs() {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    if (!path_exists(*projects)) return 0u;
    (void)remove_stale_unpack_folders(*projects);
    // Without a state file every folder would look orphaned, unsaved projects
    // included; nothing is removed then.
    auto state_path = app_state_path();
    if (!state_path) return fail(state_path.error());
    if (!path_exists(*state_path)) return 0u;
    auto state = load_app_state();
    if (!state) return fail(state.error());
    std::set<std::string> known;
    for (const auto& entry : state->recent_projects) known.insert(entry.project_id);

    std::uint32_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(*projects, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (!fs::is_directory(status)) continue;
        const std::string name = it->path().filename().string();
        if (name.starts_with("_") || known.contains(name)) continue;
        // A folder a project has open, in any copy of the program, is its
        // working folder whatever the list says; one that holds work no
        // project file has is the writer's only copy of it.
        auto lock = FolderLock::take(it->path());
        if (!lock) {
            commands_log()->info("Left the working dir of a project that is open: {}", name);
            continue;
        }
        if (changed_since_sync(it->path())) {
            commands_log()->warn("Kept an unlisted working dir that holds unsaved work: {}", name);
            continue;
        }
        if (auto gone = remove_locked_folder(it->path()); !gone) return fail(gone.error());
        commands_log()->info("Cleaned up orphan working dir: {}", name);
        ++removed;
    }
    if (ec) return fail(io_error(ec, *projects));
    return removed;
}

}  // namespace tolvan::store
