#pragma once
// Which committed writes a project database has had in this process, table
// by table, so that what was read from some tables can be kept until one of
// them changes. The connections of open_project_database report their
// commits; a database file replaced on disk is a new file with no history.

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/sqlite.hpp"

namespace tolvan::store {

// Counts the commits of this connection per table from now on. Only for
// connections in write-ahead-log mode whose checkpoints SQLite runs itself
// (no "PRAGMA wal_autocheckpoint" later: it would replace the watch).
void watch_commits(Connection& conn);

// The tables of conversations (what every chat turn writes): a reader of the
// story and its world leaves them out of its stamp.
inline constexpr std::array<std::string_view, 6> kConversationTables = {
    "chat_groups", "chat_messages", "chat_memories", "chat_pinned_context", "message_feedback", "project_memories"};

// The file and the number of commits seen so far that changed rows of a table
// not in `ignored`. Equal stamps: no such change in between. None when the
// connection's database file is not watched. Take the stamp before reading.
struct ChangeStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When the file was made, so that a new file given an old one's inode
    // is not taken for it (its last change where the file system keeps no
    // birth time: then every write to the file makes a new stamp).
    std::int64_t born_ns = 0;
    std::uint64_t writes = 0;
    bool operator==(const ChangeStamp&) const = default;
};
std::optional<ChangeStamp> change_stamp(Connection& conn, std::span<const std::string_view> ignored = {});

// The last few values read from watched databases, each under the stamp it
// was read at and a key of the reader's (what it was asked for).
template <class Value>
class StampedCache {
public:
    std::optional<Value> find(const ChangeStamp& stamp, std::string_view key) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->stamp == stamp && it->key == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return it->value;
            }
        }
        return std::nullopt;
    }

    // The value kept for `key` in the database's present state, else what
    // `read` answers (a Value, or a Result whose failures are not kept).
    template <class Read>
    std::invoke_result_t<Read&> read_through(Connection& conn, std::span<const std::string_view> ignored,
                                             std::string key, Read&& read) {
        const auto stamp = change_stamp(conn, ignored);
        if (stamp) {
            if (auto kept = find(*stamp, key)) return std::move(*kept);
        }
        auto value = read();
        if constexpr (requires { value.error(); }) {
            if (stamp && value) remember(*stamp, std::move(key), *value);
        } else {
            if (stamp) remember(*stamp, std::move(key), value);
        }
        return value;
    }

    void remember(const ChangeStamp& stamp, std::string key, Value value) {
        std::lock_guard lock(mutex_);
        // What was read from an earlier state of the same file is of no more use.
        std::erase_if(entries_, [&](const Entry& e) {
            return e.stamp.device == stamp.device && e.stamp.inode == stamp.inode && e.key == key;
        });
        entries_.push_front(Entry{stamp, std::move(key), std::move(value)});
        while (entries_.size() > kEntries) entries_.pop_back();
    }

private:
    // A few projects and questions at a time.
    static constexpr std::size_t kEntries = 8;
    struct Entry {
        ChangeStamp stamp;
        std::string key;
        Value value;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;  // most recent first
};

}  // namespace tolvan::store
