// Project databases kept open between commands: which connections are lent
// again, and what closing a folder's connections leaves on disk.

#include "store/connection_pool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/database.hpp"
#include "store_fixtures.hpp"
#include "support/temp_home.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using tolvan::testing::query_int;

// A connection-local setting no command touches, so a connection lent again
// can be told from a new one.
constexpr int kMark = 1234;

class ConnectionPool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        // The first open makes the database, the second brings it up to date.
        (void)open_project_database(path);
        (void)open_project_database(path);
    }
    void TearDown() override { close_pooled_connections(folder); }

    Connection lend() {
        auto conn = lend_pooled_connection(path, [&](bool&) { return open_project_database(path); });
        if (!conn) throw std::runtime_error(conn.error().display());
        return std::move(*conn);
    }
    static void mark(Connection& conn) { ASSERT_TRUE(conn.exec("PRAGMA cache_size = " + std::to_string(kMark))); }
    static bool marked(Connection& conn) { return query_int(conn, "PRAGMA cache_size") == kMark; }
    std::int64_t characters(Connection& conn) { return query_int(conn, "SELECT COUNT(*) FROM characters"); }
    static void add_character(Connection& conn, const std::string& id) {
        ASSERT_TRUE(conn.execute("INSERT INTO characters (id, name) VALUES (?1, ?1)", id));
    }

    tolvan::testing::TempHome home;
    fs::path folder = home.path() / "project";
    fs::path path = folder / "database.sqlite";
};

TEST_F(ConnectionPool, AConnectionIsLentAgainOnlyAsTheOpenLeftIt) {
    struct Case {
        const char* name;
        std::function<void(Connection&)> leave;
        bool lent_again;
    };
    const Case cases[] = {
        {"idle", [](Connection&) {}, true},
        {"in a transaction", [](Connection& c) { ASSERT_TRUE(c.exec("BEGIN IMMEDIATE")); }, false},
        {"foreign keys off", [](Connection& c) { ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto conn = lend();
            mark(conn);
            c.leave(conn);
        }
        auto next = lend();
        EXPECT_EQ(marked(next), c.lent_again);
        // Nothing the last holder left holds up a write.
        add_character(next, c.name);
        close_pooled_connections(folder);
    }
}

TEST_F(ConnectionPool, AFolderReplacedUnderItsNameIsNotLentAgainAndItsLogIsLeftAlone) {
    {
        auto conn = lend();
        mark(conn);
        add_character(conn, "old");
    }
    // Another folder takes the name, and a writer of its own has rows in the
    // log beside its database.
    const fs::path other = home.path() / "other";
    fs::create_directories(other);
    {
        auto source = lend();
        ASSERT_TRUE(source.exec("VACUUM INTO '" + (other / "database.sqlite").string() + "'"));
    }
    fs::rename(folder, home.path() / "aside");
    fs::rename(other, folder);
    auto writer = Connection::open(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL"));
    add_character(*writer, "new");

    auto conn = lend();
    EXPECT_FALSE(marked(conn));
    EXPECT_EQ(characters(conn), 2);
    // The kept connection to the moved file was closed without taking the
    // log now under its old name: a connection opened now still reads the
    // writer's row.
    conn = Connection();
    close_pooled_connections(folder);
    auto reader = Connection::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(query_int(*reader, "SELECT COUNT(*) FROM characters WHERE id = 'new'"), 1);
}

TEST_F(ConnectionPool, ClosingAFolderFoldsTheLogIntoTheFileAndKeepsOutWhatIsStillLent) {
    auto lent = lend();
    mark(lent);
    {
        auto conn = lend();
        add_character(conn, "written");
    }
    close_pooled_connections(folder);
    lent = Connection();
    EXPECT_FALSE(fs::exists(fs::path(path.string() + "-wal")));

    // The file alone, copied without anything beside it, holds the row.
    const fs::path copy = home.path() / "copy.sqlite";
    fs::copy_file(path, copy);
    auto reader = Connection::open(copy);
    ASSERT_TRUE(reader);
    EXPECT_EQ(characters(*reader), 1);

    auto next = lend();
    EXPECT_FALSE(marked(next));
}

}  // namespace
}  // namespace tolvan::store
