// The change stamps of project databases: which committed writes move them,
// and the cache of values read under them.

#include <gtest/gtest.h>

#include <filesystem>

#include "store/commit_watch.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;

// Setup failures are thrown rather than returned, so GoogleTest reports them as a failed test and
// the bodies can use connections and stamps without checking each one.
class CommitWatch : public ::testing::Test {
protected:
    Connection open(const fs::path& path) {
        auto conn = open_project_database(path);
        if (!conn) throw std::runtime_error(conn.error().display());
        return std::move(*conn);
    }
    // Reads the stamp with the conversation tables left out, the view that most checks here need.
    // Tests that want every table call change_stamp without the list.
    ChangeStamp stamp(Connection& conn) {
        auto s = change_stamp(conn, kConversationTables);
        if (!s) throw std::runtime_error("no stamp");
        return *s;
    }

    // Must stay above path, whose initializer reads home; members are initialized in the order
    // they are declared.
    tolvan::testing::TempHome home;
    fs::path path = home.path() / "database.sqlite";
};

// One connection writes and another reads the stamp, so a move proves that the change is seen
// across connections and not just by the one that made it.
TEST_F(CommitWatch, CommitsToTheStoryMoveTheStampAndConversationsDoNot) {
    auto reader = open(path);
    auto writer = open(path);
    // Gives the later DELETE a row to remove. On an empty table it would change nothing, and the
    // case expects a move.
    ASSERT_TRUE(writer.exec("INSERT INTO world_entries (id, name) VALUES ('w0', 'Old lore')"));
    struct Case {
        const char* what;
        const char* sql;
        bool moves;
    };
    // The cases run in order on one database and lean on each other: the rename needs c1, and the
    // messages name the group g1. Reordering them can turn a write into one that touches no row.
    // The DELETE has no WHERE because SQLite can then empty the table without visiting its rows, a
    // different path from deleting them one by one.
    const Case cases[] = {
        {"a new character", "INSERT INTO characters (id, name) VALUES ('c1', 'Mara')", true},
        {"a renamed character", "UPDATE characters SET name = 'Mara Vell' WHERE id = 'c1'", true},
        {"a conversation", "INSERT INTO chat_groups (id, name) VALUES ('g1', 'Ideas')", false},
        {"a message", "INSERT INTO chat_messages (id, group_id, role, content) VALUES ('m1', 'g1', 'user', 'Hi')",
         false},
        {"a memory", "INSERT INTO project_memories (id, content) VALUES ('p1', 'No magic')", false},
        {"a pinned fact", "INSERT INTO chat_pinned_context (id, group_id, content) VALUES ('f1', 'g1', 'Act 2')",
         false},
        {"a table emptied at once", "DELETE FROM world_entries", true},
        {"a write that changes no row", "UPDATE items SET name = 'x' WHERE id = 'none'", false},
        {"a rolled-back write", "BEGIN; INSERT INTO items (id, name) VALUES ('i1', 'Key'); ROLLBACK;", false},
        {"a new table", "CREATE TABLE scratch (x)", true},
        {"several tables in one transaction",
         "BEGIN; INSERT INTO items (id, name) VALUES ('i2', 'Lamp'); INSERT INTO chat_messages (id, group_id, role, "
         "content) VALUES ('m2', 'g1', 'user', 'Lamp?'); COMMIT;",
         true},
    };
    for (const auto& c : cases) {
        const auto before = stamp(reader);
        ASSERT_TRUE(writer.exec(c.sql)) << c.what << ": " << writer.last_error();
        // Comparing the inequality with the flag checks both directions: a stamp that should have
        // moved and one that should have stayed.
        EXPECT_EQ(stamp(reader) != before, c.moves) << c.what;
        // Every watched connection to the file sees the same stamp.
        EXPECT_EQ(stamp(writer), stamp(reader)) << c.what;
    }
    // Without leaving anything out, conversations move it too.
    const auto all = *change_stamp(reader);
    // The same kind of insert as the message case above, which left the filtered stamp alone.
    ASSERT_TRUE(
        writer.exec("INSERT INTO chat_messages (id, group_id, role, content) VALUES ('m3', 'g1', 'user', '?')"));
    EXPECT_NE(*change_stamp(reader), all);
}

TEST_F(CommitWatch, AFileReplacedOnDiskIsANewFile) {
    const fs::path other = home.path() / "other.sqlite";
    {
        // Opening creates each database, and the end of the block closes both before either file
        // is moved.
        auto first = open(path);
        auto second = open(other);
    }
    auto before = open(path);
    const auto stamp_before = stamp(before);
    // Closes the old file before another takes its name, so no connection of this test holds it
    // during the rename.
    before = Connection();
    fs::rename(other, path);
    auto after = open(path);
    // The path is the same as before, so only the identity or content of the file can tell the two
    // stamps apart.
    EXPECT_NE(stamp(after), stamp_before);
    // A connection that is not watched still reads the file's stamp; a file no
    // watched connection ever opened has none.
    auto raw = Connection::open(home.path() / "plain.sqlite");
    ASSERT_TRUE(raw);
    // Commits a real change, so the absent stamp below is not due to an untouched file.
    ASSERT_TRUE(raw->exec("CREATE TABLE t (x)"));
    EXPECT_FALSE(change_stamp(*raw));
}

TEST_F(CommitWatch, ReadThroughKeepsValuesUntilTheStampMoves) {
    auto conn = open(path);
    StampedCache<std::string> cache;
    int reads = 0;
    // Numbers each real read, so the returned text tells a cached value from a fresh one.
    const auto read = [&] { return "read " + std::to_string(++reads); };
    EXPECT_EQ(cache.read_through(conn, kConversationTables, "a", read), "read 1");
    EXPECT_EQ(cache.read_through(conn, kConversationTables, "a", read), "read 1");
    EXPECT_EQ(cache.read_through(conn, kConversationTables, "b", read), "read 2");
    ASSERT_TRUE(conn.exec("INSERT INTO chat_groups (id, name) VALUES ('g1', 'Ideas')"));
    EXPECT_EQ(cache.read_through(conn, kConversationTables, "a", read), "read 1");
    ASSERT_TRUE(conn.exec("INSERT INTO books (id, name) VALUES ('b1', 'Saga')"));
    // The chat group left "read 1" in place, but the book moved the stamp. Two reads had been made
    // by then, so the fresh one is the third.
    EXPECT_EQ(cache.read_through(conn, kConversationTables, "a", read), "read 3");

    // A failed read is not kept.
    StampedCache<int> numbers;
    int tries = 0;
    // Fails on the first try and gives 7 on later ones.
    const auto failing = [&]() -> Result<int> {
        if (++tries == 1) return fail(AppError::invalid("busy"));
        return 7;
    };
    EXPECT_FALSE(numbers.read_through(conn, kConversationTables, "n", failing));
    EXPECT_EQ(*numbers.read_through(conn, kConversationTables, "n", failing), 7);
    EXPECT_EQ(*numbers.read_through(conn, kConversationTables, "n", failing), 7);
    // Three calls, two reads: the first failed, the second read 7 and the third was answered from
    // the cache.
    EXPECT_EQ(tries, 2);
}

}  // namespace
}  // namespace tolvan::store
