#include "store/pack_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string_view>

#include "shell/parallel.hpp"
#include "store/archive_files.hpp"
#include "store/backup.hpp"
#include "store/file_batch.hpp"
#include "store/manifest.hpp"
#include "store/project_lock.hpp"
#include "store/sync_record.hpp"
#include "util/atomic_file.hpp"
#include "util/unicode.hpp"

namespace tolvan::store::pack_walk {
namespace fs = std::filesystem;
using namespace archive_files;

namespace {

constexpr std::array<std::string_view, 4> kLeftOutNames = {"backups", "canon", "plugins", "debug"};
constexpr std::string_view kSyncStampName = ".tolvan_sync_ts";
constexpr std::string_view kSyncRecordName = ".tolvan_sync";
// A line of saves an earlier release unpacked as a file: each save writes its own.
constexpr std::string_view kSaveLineName = ".tolvan_saves";
// The marker of a save under way.
constexpr std::string_view kSavingName = ".tolvan_saving";
constexpr std::string_view kLatestBackupEntry = "backups/latest.sqlite";
constexpr std::string_view kDatabaseName = "database.sqlite";
constexpr std::string_view kDatabaseLog = "database.sqlite-wal";
constexpr std::string_view kDatabaseShm = "database.sqlite-shm";
// A rollback journal, left by a write killed while the database was in
// rollback mode (as one brought back from a project file is until opened).
constexpr std::string_view kDatabaseJournal = "database.sqlite-journal";

// SQLite's own files beside the database: the snapshot, read through SQLite,
// holds what they stand for.
bool is_database_file(std::string_view name) {
    return name == kDatabaseName || name == kDatabaseLog || name == kDatabaseShm || name == kDatabaseJournal;
}

bool is_left_out_name(std::string_view name) {
    return std::find(kLeftOutNames.begin(), kLeftOutNames.end(), name) != kLeftOutNames.end() ||
           name == kSyncStampName || name == kSyncRecordName || name == kSaveLineName || name == kSavingName ||
           name == kExportedFile || name == kProjectLockFile;
}

// A folder of at least this many folders (a version history's objects) has
// them listed on several threads. Fewer are listed sooner by one: a pool
// thread woken from sleep can start a millisecond late, about the time one
// thread takes to list a hundred folders.
constexpr std::size_t kFoldersListedApart = 128;

// Depth first, each folder's entry before its content, siblings by name so two
// packs of one folder list the same entries in the same order. Each folder is
// listed through its own descriptor, opened from its parent's.
Result<void> walk_folder(std::vector<PackItem>& items, int folder_fd, const fs::path& working_dir,
                         const fs::path& relative_dir, const std::string& prefix) {
    // Listed straight from the kernel: a project holds many small folders,
    // and each call to the kernel counts.
    const Fd folder(folder_fd);
    struct Child {
        std::string name;
        unsigned char type;
    };
    std::vector<Child> children;
    alignas(8) char buffer[16384];
    for (;;) {
        const ssize_t got = ::getdents64(folder.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_error("cannot list", working_dir / relative_dir));
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* found = reinterpret_cast<const dirent64*>(buffer + at);
            at += found->d_reclen;
            const std::string_view name = found->d_name;
            if (name == "." || name == "..") continue;
            // Leftovers of a killed write are never part of a project, nor are
            // the texts set aside on this machine.
            if (is_left_out_name(name) || is_temporary_name(name)) continue;
            if (prefix.empty() && name == kRecoveredFolder) continue;
            children.push_back({std::string(name), found->d_type});
        }
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    const int fd = folder.get();
    std::size_t folders = 0;
    for (Child& child : children) {
        if (child.type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(fd, child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                child.type = DT_UNKNOWN;
                continue;
            }
            child.type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        // A symbolic link is never followed: what it points to may lie
        // outside the project.
        if (child.type == DT_LNK) {
            return fail(AppError::refused(
                fmt::format("The project was not saved: {} is a symbolic link, and a project file holds only the files "
                            "inside its folder. Move what it points to into the project, or remove the link.",
                            path_text(working_dir / relative_dir / child.name))));
        }
        if (child.type == DT_DIR) ++folders;
    }
    // Each folder's content, listed apart when there are many, then joined in order.
    std::vector<std::vector<PackItem>> within(children.size());
    std::vector<Result<void>> walked(children.size());
    const auto walk_child = [&](std::size_t i) {
        const Child& child = children[i];
        const int sub = ::openat(fd, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            walked[i] = fail(errno_error("cannot list", working_dir / relative_dir / child.name));
            return;
        }
        walked[i] =
            walk_folder(within[i], sub, working_dir, relative_dir / child.name, prefix + lossy_utf8(child.name) + "/");
    };
    if (folders >= kFoldersListedApart) {
        std::vector<std::size_t> folder_at;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i].type == DT_DIR) folder_at.push_back(i);
        }
        parallel_for(
            folder_at.size(), [&](std::size_t k) { walk_child(folder_at[k]); }, Spread::Waits);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Child& child = children[i];
        // Gone since it was listed.
        if (child.type == DT_UNKNOWN) continue;
        const std::string name = prefix + lossy_utf8(child.name);
        if (child.type != DT_DIR) {
            items.push_back({name, relative_dir / child.name});
            continue;
        }
        items.push_back({name + "/", std::nullopt});
        if (folders < kFoldersListedApart) walk_child(i);
        if (!walked[i]) return walked[i];
        std::move(within[i].begin(), within[i].end(), std::back_inserter(items));
    }
    return {};
}

}  // namespace

const SnapshotTaken& PendingSnapshot::get() {
    std::call_once(once_, [&] {
        if (take_) taken_ = take_();
        if (!taken_.taken) {
            archive_log()->warn("Could not snapshot {}; packing the files as they lie",
                                path_text(path_.parent_path() / kDatabaseName));
        }
    });
    return taken_;
}

std::optional<PackItem> settled_item(const PackItem& item) {
    if (!item.snapshot) return item;
    const SnapshotTaken& taken = item.snapshot->get();
    if (!taken.taken) return item;
    // The snapshot already holds the log's content; a log packed beside it
    // would be replayed onto it (a journal rolled back onto it).
    if (item.name != kDatabaseName) return std::nullopt;
    PackItem settled = item;
    settled.source = item.snapshot->file();
    settled.image = taken.image;
    settled.snapshot.reset();
    return settled;
}

Result<std::vector<PackItem>> list_pack_items(const fs::path& working_dir, int root, const fs::path& snapshot_path,
                                              const std::function<SnapshotTaken()>& take_snapshot) {
    std::vector<PackItem> items;
    const fs::path database = working_dir / "database.sqlite";
    const bool has_database = fs::is_regular_file(fs::symlink_status(database));
    // The caller's snapshot is waited for only where the pack reaches the
    // database; one taken here is taken while the folder is walked.
    auto pending = std::make_shared<PendingSnapshot>(snapshot_path, take_snapshot);
    Result<void> walked;
    parallel_for(has_database && !take_snapshot ? 2 : 1, [&](std::size_t task) {
        if (task == 0) {
            walked = walk_folder(items, root, working_dir, fs::path{}, std::string{});
        } else {
            auto taken = snapshot_database(database, snapshot_path, false);
            pending = std::make_shared<PendingSnapshot>(snapshot_path,
                                                        [done = taken.has_value()] { return SnapshotTaken{done}; });
        }
    });
    if (!walked) return fail(walked.error());
    if (has_database) {
        for (PackItem& item : items) {
            if (item.source && is_database_file(item.name)) {
                item.snapshot = pending;
            }
        }
    }
    // A backup folder that cannot be listed only costs the extra entry.
    auto backups = list_backups(working_dir / "backups");
    if (backups && !backups->empty()) {
        items.push_back({std::string(kLatestBackupEntry), fs::path("backups") / backups->front().path.filename()});
    }
    return items;
}

}  // namespace tolvan::store::pack_walk
