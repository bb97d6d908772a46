// A save reads the database through a connection kept open between saves.
// Whatever replaces the database or its folder under it, the next save reads
// the file now there, and the old connection, closed, never removes the log
// of the file now at its path: rows committed there stay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lifecycle_fixture.hpp"
#include "store/backup.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// Another program writing the database, its commits left in the log: no
// checkpoint while it is open.
class LiveWriter {
public:
    explicit LiveWriter(const fs::path& database) {
        EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
        // A backup put back is in rollback mode until an open switches it.
        run("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
    }
    ~LiveWriter() { close(); }
    void run(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    void close() {
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

std::optional<ino_t> inode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

// The database the project file holds, copied out beside it.
fs::path database_in_file(const fs::path& file, const fs::path& scratch) {
    auto reader = zip::ZipReader::open(file);
    EXPECT_TRUE(reader.has_value());
    const fs::path copy = scratch / (file.stem().string() + "-packed.sqlite");
    for (std::uint64_t i = 0; reader && i < reader->entry_count(); ++i) {
        if (reader->entry(i)->name == "database.sqlite") write_text(copy, reader->read_all(i).value_or(""));
    }
    return copy;
}

class KeptReadingConnection : public LifecycleTest {
protected:
    // A project saved into its file, so a connection is kept on its database.
    std::string saved_project(const std::string& name, const fs::path& file) {
        const std::string id = ok("create_project", {{"name", name}})["project_id"];
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        ok("add_character", {{"projectId", id}, {"name", name + " scout"}, {"role", "minor"}});
        ok("save_project", {{"projectId", id}});
        return id;
    }
};

TEST_F(KeptReadingConnection, AReplacedDatabaseOrFolderKeepsItsLiveLogThroughTheNextSave) {
    struct Case {
        std::string kind;
        // Puts another database at `dir` (a copy of the folder lies at `other`).
        std::function<void(const fs::path& dir, const fs::path& other)> replace;
    };
    const std::vector<Case> cases = {
        {"restored",
         [](const fs::path& dir, const fs::path& other) {
             auto backup = store::create_db_backup(other / "database.sqlite", other / "backups", "session", true);
             ASSERT_TRUE(backup.has_value());
             ASSERT_TRUE(store::restore_db_from_backup(*backup, dir / "database.sqlite").has_value());
         }},
        {"swapped",
         [](const fs::path& dir, const fs::path& other) {
             ASSERT_EQ(::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE), 0);
         }},
        {"rebuilt",
         [](const fs::path& dir, const fs::path& other) {
             fs::remove_all(dir);
             copy_live_folder(other, dir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path file = files.path() / (c.kind + ".tolvan");
        const std::string id = saved_project("Kept " + c.kind, file);
        const fs::path dir = working_dir(id);
        const fs::path log = dir / "database.sqlite-wal";
        // The connection the save read through is still open: its log stays.
        ASSERT_TRUE(fs::exists(log));
        const fs::path other = files.path() / ("copy-" + c.kind);
        copy_live_folder(dir, other);

        c.replace(dir, other);
        const std::string name = "Book of the " + c.kind + " folder";
        LiveWriter live(dir / "database.sqlite");
        live.run("UPDATE books SET name = '" + name + "'");
        const auto live_log = inode_of(log);
        ASSERT_TRUE(live_log.has_value());

        ok("save_project", {{"projectId", id}});

        EXPECT_EQ(inode_of(log), live_log) << "the live log was removed";
        EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{name});
        EXPECT_EQ(rows(database_in_file(file, files.path()), "SELECT name FROM books"), std::vector<std::string>{name});
        live.close();
        EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{name});
        ok("close_project", {{"projectId", id}});
    }
}

// Closing a project closes its connection: the log is folded in and goes.
// Beyond a few projects the least recently saved one's connection goes too.
TEST_F(KeptReadingConnection, ClosingOrOutnumberingAProjectClosesItsConnection) {
    std::vector<fs::path> dirs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "Shelf " + std::to_string(i);
        const std::string id = saved_project(name, files.path() / (name + ".tolvan"));
        dirs.push_back(working_dir(id));
        if (i == 0) {
            ok("close_project", {{"projectId", id}});
            EXPECT_FALSE(fs::exists(dirs[0] / "database.sqlite-wal"));
            EXPECT_EQ(rows(dirs[0] / "database.sqlite", "SELECT name FROM characters"),
                      std::vector<std::string>{name + " scout"});
        }
    }
    // Four kept (the first closed): saving the sixth let the second go.
    EXPECT_FALSE(fs::exists(dirs[1] / "database.sqlite-wal"));
    for (std::size_t i = 2; i < dirs.size(); ++i) EXPECT_TRUE(fs::exists(dirs[i] / "database.sqlite-wal")) << i;
}

// An open judges the database's files as they lie: a connection kept from the
// last save neither folds a log that is not the database's own into it nor
// holds on to files the open sets aside.
TEST_F(KeptReadingConnection, AnOpenRecoversADamagedDatabaseUnderAKeptConnection) {
    struct Case {
        std::string kind;
        std::function<void(const fs::path& dir)> damage;
        std::string cause;
        std::string kept_prefix;
    };
    const std::vector<Case> cases = {
        {"foreign log",
         [&](const fs::path& dir) {
             // Written over the log in place, as a tool that knows nothing of SQLite would.
             const fs::path other = files.path() / "other.sqlite";
             {
                 LiveWriter writer(other);
                 writer.run("CREATE TABLE books(id TEXT, name TEXT); INSERT INTO books VALUES ('x', 'Not ours')");
                 write_text(dir / "database.sqlite-wal", read_text(fs::path(other.string() + "-wal")));
             }
         },
         "foreign_log", "database-foreign-log-"},
        {"overwritten page",
         [](const fs::path& dir) {
             std::fstream out(dir / "database.sqlite", std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(4096 * 2);
             out << std::string(4096, 'z');
         },
         "corrupt", "database-corrupt-"},
        {"deleted", [](const fs::path& dir) { fs::remove(dir / "database.sqlite"); }, "missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = "Judged " + c.kind;
        const std::string id = saved_project(name, files.path() / (name + ".tolvan"));
        const fs::path dir = working_dir(id);
        ok("mark_project_open", {{"projectId", id}});  // a session backup holding the scout
        ok("save_project", {{"projectId", id}, {"overwrite", true}});
        ASSERT_TRUE(fs::exists(dir / "database.sqlite-wal"));
        const auto told_before = events("main", "database-recovered").size();

        c.damage(dir);
        ok("mark_project_open", {{"projectId", id}});

        const auto told = events("main", "database-recovered");
        ASSERT_EQ(told.size(), told_before + 1);
        EXPECT_EQ(told.back()["cause"], c.cause);
        EXPECT_EQ(rows(dir / "database.sqlite", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
        EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM characters"),
                  std::vector<std::string>{name + " scout"});
        if (!c.kept_prefix.empty()) {
            bool kept = false;
            for (const auto& entry : fs::directory_iterator(dir)) {
                kept |= entry.path().filename().string().starts_with(c.kept_prefix);
            }
            EXPECT_TRUE(kept);
        }
        ok("close_project", {{"projectId", id}});
    }
}

}  // namespace
}  // namespace tolvan::testing
