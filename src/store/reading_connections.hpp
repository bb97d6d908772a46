#pragma once
// The connection a save reads a project database through, kept open between
// saves: its schema is parsed once, and the database's log files are not made
// and removed again at every save. Internal to the store.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvan::store {

// Device and inode: what a path named when a connection was opened on it.
struct DatabaseFileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DatabaseFileKey&) const = default;
};

// A connection taken for one read, given back when it goes. Empty when the
// database could not be opened.
class ReadingConnection {
public:
    ReadingConnection() = default;
    ReadingConnection(const ReadingConnection&) = delete;
    ReadingConnection& operator=(const ReadingConnection&) = delete;
    ReadingConnection(ReadingConnection&& other) noexcept;
    ReadingConnection& operator=(ReadingConnection&& other) noexcept;
    ~ReadingConnection();

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    friend ReadingConnection take_reading_connection(const std::filesystem::path& database);
    ReadingConnection(sqlite3* db, std::string path, DatabaseFileKey key, bool kept)
        : db_(db), path_(std::move(path)), key_(key), kept_(kept) {}
    void give_back();

    sqlite3* db_ = nullptr;
    std::string path_;
    DatabaseFileKey key_;
    bool kept_ = false;
};

// The kept connection to `database`, or a fresh one when it is taken (two
// reads at once) or the path names another file than when it was opened.
ReadingConnection take_reading_connection(const std::filesystem::path& database);

// Closes the kept connections to databases in `folder` (the project is
// closed): the last connection folds its log in and removes it, only while
// the path still names the file it opened.
void close_reading_connections(const std::filesystem::path& folder);
// Closes the kept connections to databases in `folder` without a checkpoint,
// so no log file is touched: the folder is on its way out or being replaced,
// or its files are about to be judged and set aside.
void drop_reading_connections(const std::filesystem::path& folder);
// Closes every kept connection, as close_reading_connections: at exit.
void close_all_reading_connections();

// True while a connection to `database` is kept, which keeps its log open.
bool holds_reading_connection(const std::filesystem::path& database);

}  // namespace tolvan::store
