/*
 * Exercises how a project database is created, stamped and brought up to date, on real SQLite
 * files under a temporary home. A first open makes the tables and stamps version 12, and the next
 * open migrates to 15, so a test that needs the final schema opens twice. Plain Connection::open
 * runs no schema work, and tests use it to look at or spoil a file between two such opens. The
 * rest checks that the tables' value sets and references hold, that odd version stamps are
 * handled, and that opening by project id reports its errors.
 */
#include "store/database.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/paths.hpp"
#include "store/schema.hpp"
#include "store_fixtures.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using tolvan::testing::query_int;
using tolvan::testing::query_text;

// The home is a member, so each test gets its own directory and starts without a database file.
class DatabaseTest : public ::testing::Test {
protected:
    fs::path db_path() const { return home_.path() / "database.sqlite"; }
    // A failed open is recorded as a test failure but does not stop the test: the caller gets a
    // default Connection, so a test that must not go on checks is_open() itself. The error is read
    // for the message only when the expectation fails.
    Connection open() {
        auto conn = open_project_database(db_path());
        EXPECT_TRUE(conn.has_value()) << conn.error().display();
        return conn ? std::move(*conn) : Connection{};
    }
    tolvan::testing::TempHome home_;
};

// The tables of the schema's owners, less the store's change stamps.
constexpr const char* kOwnedTables =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name != 'table_changes'";

// Joins the shape of each table under a "## name" heading into one text, in the order schema_shape
// gives them, so that the whole schema is compared in a single string comparison.
std::string shape_text(Connection& conn) {
    std::string text;
    for (const auto& [table, shape] : tolvan::testing::schema_shape(conn)) text += "## " + table + "\n" + shape;
    return text;
}

// The first connection is closed at the end of its block before the second open migrates. The
// owned tables go from 29 to 30 on the way from version 12 to 15.
TEST_F(DatabaseTest, NewDatabaseIsStampedTwelveAndReachesFifteenAtItsSecondOpen) {
    {
        auto conn = open();
        EXPECT_EQ(query_text(conn, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "12");
        EXPECT_EQ(query_int(conn, kOwnedTables), 29);
        EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(query_int(conn, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(query_int(conn, "PRAGMA busy_timeout"), 5000);
        // A new database already carries the current relationship types, so step 13 has nothing to do.
        EXPECT_NE(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'relationships'").find("'spouse'"),
                  std::string::npos);
    }
    // Read through a plain connection, because open() would already migrate and leave nothing to
    // compare with. The lambda also closes that connection before the next open.
    const auto relationships_before = [&] {
        auto conn = Connection::open(db_path());
        return query_text(*conn, "SELECT sql FROM sqlite_master WHERE name = 'relationships'");
    }();
    auto conn = open();
    EXPECT_EQ(read_schema_version(conn), 15u);
    EXPECT_EQ(query_int(conn, kOwnedTables), 30);
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'relationships'"), relationships_before);
}

// The expected shape is written down from the tables' owners, column by column.
TEST_F(DatabaseTest, CurrentSchemaIsTheOneTheTableOwnersGive) {
    { auto first = open(); }
    auto conn = open();
    // The golden file is found beside this source through __FILE__, so the source tree must be
    // there at run time. If it cannot be read, the expected text stays empty and the comparison
    // fails.
    std::ifstream golden(fs::path(__FILE__).parent_path() / "fresh_schema_shape.txt");
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(shape_text(conn), expected.str());
    // The only triggers are the change stamps', three per table.
    EXPECT_EQ(query_int(conn,
                        "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view') AND NOT (type = "
                        "'trigger' AND name LIKE 'table\\_changes\\_%' ESCAPE '\\')"),
              0);
    // The 30 is the number of owned tables after the second open, giving 90 triggers. A new table
    // changes this figure, the count in the test above and the golden file together.
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 3 * 30);
}

// One open is enough here, as the checks already stand in a version 12 database. The parent rows
// go in first so that the references in the cases below resolve and a bad value is what gets a row
// refused.
TEST_F(DatabaseTest, ValueSetsAreEnforcedByTheSchema) {
    auto conn = open();
    ASSERT_TRUE(conn.exec(
        "INSERT INTO books (id) VALUES ('b'); INSERT INTO chapters (id, book_id) VALUES ('c', 'b');"
        "INSERT INTO scenes (id, chapter_id) VALUES ('s', 'c'); INSERT INTO characters (id, name) VALUES ('a', 'A'), "
        "('z', 'Z'); INSERT INTO chat_groups (id) VALUES ('g'); INSERT INTO chat_messages (id, group_id, role) VALUES "
        "('m', 'g', 'user'); INSERT INTO timelines (id) VALUES ('t'); INSERT INTO events (id, timeline_id, name) "
        "VALUES ('e', 't', 'E');"));
    struct Case {
        const char* sql;
        bool accepted;
    };
    // The cases share one connection and accepted rows stay, so each id is new and no refusal
    // comes from a repeated key. Case r3 is the exception to the value checks: it fails because no
    // character 'nobody' exists. Case k1 passes although nothing has the id 'w', since entity_id
    // is not held to an existing row.
    const Case cases[] = {
        {"INSERT INTO characters (id, name, role) VALUES ('c1', 'C', 'foil')", true},
        {"INSERT INTO characters (id, name, role) VALUES ('c2', 'C', 'hero')", false},
        {"INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES ('r1', 'a', 'z', 'spouse')",
         true},
        {"INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES ('r2', 'a', 'z', 'cousin')",
         false},
        {"INSERT INTO relationships (id, character_a_id, character_b_id) VALUES ('r3', 'a', 'nobody')", false},
        {"INSERT INTO reader_notes (id, scene_id, color) VALUES ('n1', 's', 'orange')", false},
        {"INSERT INTO reader_notes (id, scene_id, note_type) VALUES ('n2', 's', 'todo')", true},
        {"INSERT INTO chat_groups (id, category) VALUES ('g2', 'gossip')", false},
        {"INSERT INTO chat_messages (id, group_id, role) VALUES ('m2', 'g', 'tool')", false},
        {"INSERT INTO message_feedback (id, message_id, rating) VALUES ('f1', 'm', 'meh')", false},
        {"INSERT INTO project_memories (id, category, content) VALUES ('p1', 'rumour', 'x')", false},
        {"INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id) VALUES ('k1', 'world', 'w', 'e')", true},
        {"INSERT INTO timeline_entity_order (timeline_id, entity_type, entity_id) VALUES ('t', 'plot', 'x')", false},
        {"INSERT INTO plot_threads (id, name, status) VALUES ('pt', 'P', 'stalled')", false},
        {"INSERT INTO scene_event_links (scene_id, event_id, position) VALUES ('s', 'e', 'around')", false},
    };
    for (const auto& c : cases) EXPECT_EQ(conn.exec(c.sql).has_value(), c.accepted) << c.sql;
}

// Two separate trees are set up: book b with scene s, told by character a, and book b2 with scene
// s2, where item i is introduced. Each delete must reach its own tree and leave the other alone.
TEST_F(DatabaseTest, DeletesCascadeOrClearAsTheReferencesSay) {
    { auto first = open(); }
    auto conn = open();
    ASSERT_TRUE(conn.exec(
        "INSERT INTO books (id) VALUES ('b'); INSERT INTO chapters (id, book_id) VALUES ('c', 'b');"
        "INSERT INTO characters (id, name) VALUES ('a', 'A'), ('z', 'Z');"
        "INSERT INTO scenes (id, chapter_id, pov_character_id) VALUES ('s', 'c', 'a');"
        "INSERT INTO reader_notes (id, scene_id) VALUES ('n', 's');"
        "INSERT INTO relationships (id, character_a_id, character_b_id) VALUES ('r', 'a', 'z');"
        "INSERT INTO relationship_phases (id, relationship_id) VALUES ('p', 'r');"
        "INSERT INTO relationship_node_positions (character_id) VALUES ('a');"
        "INSERT INTO books (id) VALUES ('b2'); INSERT INTO chapters (id, book_id) VALUES ('c2', 'b2');"
        "INSERT INTO scenes (id, chapter_id) VALUES ('s2', 'c2'); INSERT INTO reader_notes (id, scene_id) VALUES "
        "('n2', 's2'); INSERT INTO items (id, name, introduced_in_scene_id) VALUES ('i', 'I', 's2');"));

    // Deleting a character clears the scene's point of view but keeps the scene. The relationship
    // goes because a is one of its ends, and its phase p follows through the relationship, two
    // steps from the deleted row.
    ASSERT_TRUE(conn.exec("DELETE FROM characters WHERE id = 'a'"));
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM scenes WHERE id = 's' AND pov_character_id IS NULL"), 1);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM relationships"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM relationship_phases"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM relationship_node_positions"), 0);

    // The delete runs down from book to chapter c2, scene s2 and note n2. Item i only pointed at
    // the scene, so it stays with that column set to NULL, and note n in the other book is
    // untouched.
    ASSERT_TRUE(conn.exec("DELETE FROM books WHERE id = 'b2'"));
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM chapters WHERE id = 'c2'"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM scenes WHERE id = 's2'"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM reader_notes WHERE id = 'n2'"), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM items WHERE introduced_in_scene_id IS NULL"), 1);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM reader_notes WHERE id = 'n'"), 1);
}

// What marks a database as new is the lack of schema_meta, not an empty file. The existing books
// table lacks most columns of the real one, and comparing its stored SQL shows that it was neither
// replaced nor altered.
TEST_F(DatabaseTest, TablesWithoutSchemaMetaAreANewDatabaseThatKeepsThem) {
    tolvan::testing::write_database(
        db_path(), "CREATE TABLE books (id TEXT PRIMARY KEY, name TEXT); INSERT INTO books VALUES ('b', 'Kept');");
    auto conn = open();
    EXPECT_EQ(query_text(conn, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "12");
    EXPECT_EQ(query_text(conn, "SELECT name FROM books"), "Kept");
    EXPECT_EQ(query_text(conn, "SELECT sql FROM sqlite_master WHERE name = 'books'"),
              "CREATE TABLE books (id TEXT PRIMARY KEY, name TEXT)");
}

// Reading the version reports an error, yet the open succeeds and migrates. The steps update the
// stamp without inserting it: a bad value becomes 15, while a deleted row stays absent.
TEST_F(DatabaseTest, UnreadableVersionsCountAsOneAndStillOpen) {
    struct Case {
        const char* setup;
        const char* read_error;
        const char* stamp_after_open;  // empty: no row
    };
    const Case cases[] = {
        {"DELETE FROM schema_meta WHERE key = 'schema_version'",
         "Invalid project: Failed to read schema version: Query returned no rows", ""},
        {"UPDATE schema_meta SET value = 'abc'",
         "Invalid project: Invalid schema version 'abc': invalid digit found in string", "15"},
        {"UPDATE schema_meta SET value = '-3'",
         "Invalid project: Invalid schema version '-3': invalid digit found in string", "15"},
        {"UPDATE schema_meta SET value = ''",
         "Invalid project: Invalid schema version '': cannot parse integer from empty string", "15"},
    };
    for (const auto& c : cases) {
        // Each case begins with a new file. The connections of the previous round are closed by
        // now, as they lived inside the loop body.
        fs::remove(db_path());
        { auto fresh = open(); }
        {
            // The damage is done and read back through a plain connection, before an open can
            // rewrite the stamp.
            auto raw = Connection::open(db_path());
            ASSERT_TRUE(raw->exec(c.setup));
            auto version = read_schema_version(*raw);
            ASSERT_FALSE(version.has_value());
            EXPECT_EQ(version.error().display(), c.read_error);
        }
        auto conn = open();
        ASSERT_TRUE(conn.is_open()) << c.setup;
        // The result has two layers: the outer one fails if the query fails, the inner one is
        // empty if there is no row. value_or turns a missing row into the empty text the first
        // case expects.
        auto stamp = conn.query_optional("SELECT value FROM schema_meta WHERE key = 'schema_version'",
                                         [](const Row& r) { return r.text(0); });
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(stamp->value_or(""), c.stamp_after_open) << c.setup;
        EXPECT_TRUE(tolvan::testing::query_int(conn,
                                               "SELECT count(*) FROM pragma_table_info('books') WHERE name = "
                                               "'cover_image'") == 1);
    }
    // A leading "+" is accepted.
    auto raw = Connection::open(db_path());
    // The last case left a row under this key, so a plain INSERT would collide with it.
    ASSERT_TRUE(raw->exec("INSERT OR REPLACE INTO schema_meta VALUES ('schema_version', '+15')"));
    EXPECT_EQ(read_schema_version(*raw), 15u);
}

// The file has been opened just once, so it still has the tables of version 12 when it is stamped
// 16. The absent export_preset_overrides table shows that no step ran.
TEST_F(DatabaseTest, ANewerVersionOpensWithoutMigrating) {
    { auto fresh = open(); }
    {
        auto raw = Connection::open(db_path());
        ASSERT_TRUE(raw->exec("UPDATE schema_meta SET value = '16'"));
    }
    auto conn = open();
    EXPECT_EQ(read_schema_version(conn), 16u);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'export_preset_overrides'"), 0);
}

TEST(DatabaseById, MissingWorkingDirectoryFailsToOpenAndBadIdsAreRefused) {
    tolvan::testing::TempHome home;
    // The id is well formed but its directory was never made. SQLite can create a database file
    // but not the directory around it, so the open fails.
    auto missing = open_project_db_by_id("3f2b7c1e-9a4d-4e8b-b1c2-0d9e8f7a6b5c");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_json()["type"], "invalid");
    EXPECT_EQ(missing.error().display(), "Invalid project: Failed to open database: unable to open database file");

    auto escaping = open_project_db_by_id("../../etc");
    ASSERT_FALSE(escaping.has_value());
    EXPECT_EQ(escaping.error().kind(), ErrorKind::Invalid);

    // With the directory in place the same call creates the file. Being a first open, it stops at
    // version 12.
    const std::string id = "3f2b7c1e-9a4d-4e8b-b1c2-0d9e8f7a6b5d";
    auto dir = project_dir(id);
    ASSERT_TRUE(dir.has_value());
    fs::create_directories(*dir);
    auto created = open_project_db_by_id(id);
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_TRUE(fs::exists(*dir / "database.sqlite"));
    EXPECT_EQ(read_schema_version(*created), 12u);
}

}  // namespace
}  // namespace tolvan::store
