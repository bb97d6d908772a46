#include "store/connection_pool.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/file_identity.hpp"

namespace tolvan::store {
namespace {

namespace fs = std::filesystem;

// Commands that run side by side each hold one connection; more idle ones than
// that only hold memory.
constexpr std::size_t kIdlePerFile = 4;
constexpr std::size_t kIdleInAll = 16;

class Pool final : public ConnectionHome, public std::enable_shared_from_this<Pool> {
public:
    Result<Connection> lend(const fs::path& path, const PooledOpen& open) {
        const fs::path key = path.lexically_normal();
        const auto id = file_identity(key);
        std::optional<Connection> kept;
        std::vector<Idle> stale;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            generation = generations_[key.string()];
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (it->path != key) {
                    ++it;
                } else if (!kept && id && it->id == *id) {
                    kept = std::move(it->conn);
                    it = idle_.erase(it);
                } else if (!id || it->id != *id) {
                    stale.push_back(std::move(*it));
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Closed outside the lock: the last close of a file folds its log in.
        // (SQLite leaves a log alone whose file is no longer at its name.)
        stale.clear();

        FileIdentity lent_id;
        if (kept) {
            lent_id = *id;
        } else {
            bool keep = true;
            auto opened = open(keep);
            if (!opened) return fail(opened.error());
            // A database the open made has its identity only now.
            const auto made = file_identity(key);
            if (!keep || !made) return std::move(*opened);
            kept = std::move(*opened);
            lent_id = *made;
        }
        {
            std::lock_guard lock(mutex_);
            lent_[kept->handle()] = Lent{key, lent_id, generation};
        }
        kept->return_to(shared_from_this());
        return std::move(*kept);
    }

    void take_back(Connection conn) noexcept override {
        std::vector<Idle> closing;
        {
            std::lock_guard lock(mutex_);
            auto it = lent_.find(conn.handle());
            if (it == lent_.end()) return;
            Lent lent = std::move(it->second);
            lent_.erase(it);
            // Only a connection as the open left it is lent again.
            const bool keep = conn.is_idle() && conn.enforces_foreign_keys() &&
                              generations_[lent.path.string()] == lent.generation &&
                              idle_count(lent.path) < kIdlePerFile;
            if (keep) {
                idle_.push_front(Idle{std::move(lent.path), lent.id, std::move(conn)});
                if (idle_.size() > kIdleInAll) {
                    closing.push_back(std::move(idle_.back()));
                    idle_.pop_back();
                }
            } else {
                closing.push_back(Idle{std::move(lent.path), lent.id, std::move(conn)});
            }
        }
        closing.clear();  // outside the lock
    }

    // Every folder's when `folder` is empty.
    void close_in(const fs::path& folder) {
        const fs::path dir = folder.lexically_normal();
        const auto in_folder = [&](const fs::path& path) { return dir.empty() || path.parent_path() == dir; };
        std::vector<Idle> closing;
        {
            std::lock_guard lock(mutex_);
            for (auto& [path, generation] : generations_) {
                if (in_folder(fs::path(path))) ++generation;
            }
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (in_folder(it->path)) {
                    closing.push_back(std::move(*it));
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        closing.clear();  // outside the lock
    }

private:
    struct Idle {
        fs::path path;
        FileIdentity id;
        Connection conn;
    };
    struct Lent {
        fs::path path;
        FileIdentity id;
        std::uint64_t generation = 0;
    };

    std::size_t idle_count(const fs::path& path) const {
        std::size_t n = 0;
        for (const auto& idle : idle_) n += idle.path == path ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::list<Idle> idle_;  // most recently handed back first
    std::unordered_map<sqlite3*, Lent> lent_;
    // Bumped by every close in the file's folder: a connection lent before
    // then is closed when it comes back.
    std::map<std::string, std::uint64_t, std::less<>> generations_;
};

Pool& pool() {
    // Lives as long as the process: connections may come back at any time.
    static auto* const instance = new std::shared_ptr<Pool>(std::make_shared<Pool>());
    return **instance;
}

}  // namespace

Result<Connection> lend_pooled_connection(const fs::path& path, const PooledOpen& open) {
    return pool().lend(path, open);
}

void close_pooled_connections(const fs::path& folder) {
    if (!folder.empty()) pool().close_in(folder);
}

void close_all_pooled_connections() { pool().close_in(fs::path{}); }

}  // namespace tolvan::store
