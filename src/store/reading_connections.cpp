/*
 * Lends out read connections to SQLite databases and keeps up to four of them open between reads,
 * one per normalized path. Taking one compares the file the path names now with the file the kept
 * connection was opened on, and opens a fresh connection when they differ or the kept one is in
 * use. The ReadingConnection hands its handle back when it is destroyed or overwritten. One mutex
 * guards the list and its counter, while SQLite handles are opened and closed outside it. Closing
 * a folder ends idle connections at once and marks taken ones, which end when given back.
 */
#include "store/reading_connections.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// A few projects open at once; the least recently read goes first.
constexpr std::size_t kKeptConnections = 4;
constexpr int kReadingBusyMs = 2000;

std::optional<DatabaseFileKey> file_key(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return DatabaseFileKey{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Works on the text alone: "a/./b/../p.db" becomes "a/p.db", but a symlink is not resolved, so two
// routes to one file are kept apart.
std::string database_key(const fs::path& database) { return database.lexically_normal().string(); }

fs::path folder_key(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // "/p/book/" has an empty last part; without this it would not equal "/p/book", the
    // parent_path of "/p/book/x.db", and close_in would match nothing.
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal;
}

// Closes `db`, opened on `path` when it named `key`. After a checkpoint
// SQLite removes the log and its index by path, so a connection whose path
// now names another file (a backup put back, a folder replaced or removed)
// closes without one: it would remove that file's live log. Nothing
// committed is lost either way: it stays in the log on disk.
void close_connection(sqlite3* db, const std::string& path, const DatabaseFileKey& key, bool checkpoint) {
    if (db == nullptr) return;
    // A path that is gone gives an empty key, which differs from any stored one, so it skips the
    // checkpoint too.
    if (!checkpoint || file_key(path) != key) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
}

enum class Fate { Keep, Close, Drop };

// Copies share the same handle and nothing here closes it, so whoever erases an entry must close
// it exactly once.
struct KeptConnection {
    std::string path;
    DatabaseFileKey key;
    sqlite3* db = nullptr;
    bool taken = false;
    // Set on one closed or dropped while taken: it goes when given back.
    Fate fate = Fate::Keep;
    std::uint64_t last_used = 0;
};

class KeptConnections {
public:
    KeptConnections() = default;
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;
    ~KeptConnections() { close_in(std::nullopt, Fate::Close); }

    struct Taken {
        sqlite3* db = nullptr;
        DatabaseFileKey key;
        bool kept = false;
    };

    Taken take(const std::string& path) {
        const auto now = file_key(path);
        std::optional<KeptConnection> stale;
        {
            std::lock_guard lock(mutex_);
            const auto found = find(path);
            // An entry in use or marked to go is left alone; the fresh connection opened below is
            // then lent without being kept.
            if (found != kept_.end() && !found->taken && found->fate == Fate::Keep) {
                if (now && found->key == *now) {
                    found->taken = true;
                    return {found->db, found->key, true};
                }
                stale = *found;
                kept_.erase(found);
            }
        }
        if (stale) close_connection(stale->db, stale->path, stale->key, false);
        if (!now) return {};
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE, a file removed since the look is not made anew and empty.
        // NOMUTEX leaves it to the callers that no two threads use the handle at once.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return {};
        }
        sqlite3_busy_timeout(db, kReadingBusyMs);
        // Replaced between the look and the open: which file it holds is not
        // known, so it is neither kept nor let checkpoint.
        if (file_key(path) != now) return {db, DatabaseFileKey{}, false};
        std::optional<KeptConnection> evicted;
        {
            std::lock_guard lock(mutex_);
            // The lock was free during the open, so another thread may have added this path. The
            // list holds one entry per path, and this connection is closed after its one use.
            if (find(path) != kept_.end()) return {db, *now, false};
            // With last uses 3 (taken), 5, 8 and 6, the entry at 5 goes: a taken one is never
            // evicted. When all four are taken, the new connection is lent but not kept.
            if (kept_.size() >= kKeptConnections) {
                auto oldest = kept_.end();
                for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                    if (!it->taken && (oldest == kept_.end() || it->last_used < oldest->last_used)) oldest = it;
                }
                if (oldest == kept_.end()) return {db, *now, false};
                evicted = *oldest;
                kept_.erase(oldest);
            }
            kept_.push_back(KeptConnection{path, *now, db, true, Fate::Keep, ++clock_});
        }
        if (evicted) close_connection(evicted->db, evicted->path, evicted->key, true);
        return {db, *now, true};
    }

    void give_back(sqlite3* db, const std::string& path, const DatabaseFileKey& key, bool kept) {
        // A read left open would hold every checkpoint back.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        const bool sound = sqlite3_get_autocommit(db) != 0;
        if (!kept) {
            close_connection(db, path, key, true);
            return;
        }
        std::optional<Fate> closing;
        {
            std::lock_guard lock(mutex_);
            const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& e) { return e.db == db; });
            if (found == kept_.end()) {
                closing = Fate::Drop;
            } else if (found->fate != Fate::Keep || !sound) {
                closing = found->fate == Fate::Close ? Fate::Close : Fate::Drop;
                kept_.erase(found);
            } else {
                found->taken = false;
                found->last_used = ++clock_;
            }
        }
        if (closing) {
            close_connection(db, path, key, *closing == Fate::Close);
            return;
        }
        // The pages read are of no use to the next read after a write, which
        // starts its cache afresh: they are not held between saves.
        sqlite3_db_release_memory(db);
    }

    void close_in(const std::optional<fs::path>& folder, Fate fate) {
        std::vector<KeptConnection> closing;
        {
            std::lock_guard lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end();) {
                // Only the direct parent counts: a database in a subfolder of `folder` stays. No
                // folder means every entry.
                if (folder && fs::path(it->path).parent_path() != *folder) {
                    ++it;
                } else if (it->taken) {
                    // Drop sticks: a later Close does not bring the checkpoint back, while a Drop
                    // overrides an earlier Close.
                    if (it->fate != Fate::Drop) it->fate = fate;
                    ++it;
                } else {
                    closing.push_back(*it);
                    it = kept_.erase(it);
                }
            }
        }
        for (const auto& kept : closing) close_connection(kept.db, kept.path, kept.key, fate == Fate::Close);
    }

    bool holds(const std::string& path) {
        std::lock_guard lock(mutex_);
        return find(path) != kept_.end();
    }

private:
    std::vector<KeptConnection>::iterator find(const std::string& path) {
        return std::find_if(kept_.begin(), kept_.end(), [&](const auto& e) { return e.path == path; });
    }

    std::mutex mutex_;
    std::vector<KeptConnection> kept_;
    std::uint64_t clock_ = 0;
};

// Made on first use and destroyed at exit, so a ReadingConnection has to be given back before
// then.
KeptConnections& kept_connections() {
    static KeptConnections instance;
    return instance;
}

}  // namespace

ReadingConnection::ReadingConnection(ReadingConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), key_(other.key_), kept_(other.kept_) {}

ReadingConnection& ReadingConnection::operator=(ReadingConnection&& other) noexcept {
    if (this != &other) {
        // The handle held so far goes back first, or its entry would stay taken for good.
        give_back();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        key_ = other.key_;
        kept_ = other.kept_;
    }
    return *this;
}

ReadingConnection::~ReadingConnection() { give_back(); }

void ReadingConnection::give_back() {
    if (db_ == nullptr) return;
    kept_connections().give_back(std::exchange(db_, nullptr), path_, key_, kept_);
}

ReadingConnection take_reading_connection(const fs::path& database) {
    std::string path = database_key(database);
    const auto taken = kept_connections().take(path);
    if (taken.db == nullptr) return {};
    return ReadingConnection(taken.db, std::move(path), taken.key, taken.kept);
}

void close_reading_connections(const fs::path& folder) { kept_connections().close_in(folder_key(folder), Fate::Close); }

void drop_reading_connections(const fs::path& folder) { kept_connections().close_in(folder_key(folder), Fate::Drop); }

void close_all_reading_connections() { kept_connections().close_in(std::nullopt, Fate::Close); }

bool holds_reading_connection(const fs::path& database) { return kept_connections().holds(database_key(database)); }

}  // namespace tolvan::store
