// Commits are counted after they have taken place (SQLite's log hook runs
// once the commit is visible to every other connection), and rows are noted
// per table as they change (the pre-update hook, which, unlike the update
// hook, also sees a table emptied at once). A reader that takes the stamp
// before it reads therefore never keeps older rows under a newer stamp.

#include "store/commit_watch.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "store/table_changes.hpp"

// Declared by sqlite3.h only under SQLITE_ENABLE_PREUPDATE_HOOK, with which
// the system's library is built.
extern "C" void* sqlite3_preupdate_hook(sqlite3* db,
                                        void (*hook)(void* context, sqlite3* db, int op, const char* schema,
                                                     const char* table, sqlite3_int64 key, sqlite3_int64 new_key),
                                        void* context);

namespace tolvan::store {

namespace {

// Everything a database file's watched connections have committed.
struct WatchedFile {
    std::mutex mutex;
    std::map<std::string, std::uint64_t, std::less<>> commits;  // per table
    // Commits that changed no row (schema changes, say) count for every reader.
    std::uint64_t other_commits = 0;
    // Tables changed by each connection's open transaction.
    std::unordered_map<sqlite3*, std::set<std::string, std::less<>>> pending;
};

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator<(const FileId& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

std::mutex files_mutex;
// Entries live as long as the process: a hook may run at any time.
std::map<FileId, std::unique_ptr<WatchedFile>>& files() {
    static std::map<FileId, std::unique_ptr<WatchedFile>> all;
    return all;
}

struct FileState {
    FileId id;
    std::int64_t born_ns = 0;
};

std::optional<FileState> file_state(sqlite3* db) {
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name) return std::nullopt;
    struct statx info {};
    if (::statx(AT_FDCWD, name, 0, STATX_INO | STATX_BTIME | STATX_CTIME, &info) != 0) return std::nullopt;
    const auto& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
    return FileState{{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino},
                     static_cast<std::int64_t>(born.tv_sec) * 1'000'000'000 + born.tv_nsec};
}

WatchedFile* find_file(const FileId& id, bool create) {
    std::lock_guard lock(files_mutex);
    auto& all = files();
    auto it = all.find(id);
    if (it != all.end()) return it->second.get();
    if (!create) return nullptr;
    return all.emplace(id, std::make_unique<WatchedFile>()).first->second.get();
}

void on_row(void* file, sqlite3* db, int, const char* schema, const char* table, sqlite3_int64, sqlite3_int64) {
    // A change stamp moves with the table that changed, never on its own.
    if (std::string_view(schema) != "main" || std::string_view(table) == kTableChangesTable) return;
    auto* watched = static_cast<WatchedFile*>(file);
    std::lock_guard lock(watched->mutex);
    auto& tables = watched->pending[db];
    if (!tables.contains(std::string_view(table))) tables.emplace(table);
}

// SQLite's own checkpoint threshold, which this hook takes over.
constexpr int kCheckpointFrames = 1000;

int on_commit(void* file, sqlite3* db, const char* schema, int frames) {
    auto* watched = static_cast<WatchedFile*>(file);
    {
        std::lock_guard lock(watched->mutex);
        auto it = watched->pending.find(db);
        if (it == watched->pending.end() || it->second.empty()) {
            ++watched->other_commits;
        } else {
            for (const auto& table : it->second) ++watched->commits[table];
        }
        if (it != watched->pending.end()) watched->pending.erase(it);
    }
    if (frames >= kCheckpointFrames) sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

void watch_commits(Connection& conn) {
    sqlite3* db = conn.handle();
    if (!db) return;
    auto mode = conn.query_value<std::string>("PRAGMA journal_mode");
    if (!mode || *mode != "wal") return;
    auto state = file_state(db);
    if (!state) return;
    WatchedFile* file = find_file(state->id, true);
    {
        // A handle at the address of a closed one starts clean.
        std::lock_guard lock(file->mutex);
        file->pending.erase(db);
    }
    sqlite3_preupdate_hook(db, &on_row, file);
    sqlite3_wal_hook(db, &on_commit, file);
}

std::optional<ChangeStamp> change_stamp(Connection& conn, std::span<const std::string_view> ignored) {
    sqlite3* db = conn.handle();
    if (!db) return std::nullopt;
    auto state = file_state(db);
    if (!state) return std::nullopt;
    WatchedFile* file = find_file(state->id, false);
    if (!file) return std::nullopt;
    ChangeStamp stamp{state->id.device, state->id.inode, state->born_ns, 0};
    std::lock_guard lock(file->mutex);
    stamp.writes = file->other_commits;
    for (const auto& [table, count] : file->commits) {
        if (std::find(ignored.begin(), ignored.end(), table) == ignored.end()) stamp.writes += count;
    }
    return stamp;
}

}  // namespace tolvan::store
