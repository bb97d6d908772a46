/*
 * Runs the project format migration, which takes a workspace.json manifest and its database up to
 * version 7, on projects written from fixture scripts. migrate_project backs up an existing
 * database, runs one step per version and, once all have succeeded, updates the manifest and the
 * caller's version. Going from 7 to 15 is left to open_project_database, so several tests migrate
 * first and then open. open_database_file and Connection::open show the state in between, because
 * they leave the stamp as it is.
 */
#include "store/format_migration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "lifecycle_helpers.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/migrations.hpp"
#include "store_fixtures.hpp"
#include "support/temp_home.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using namespace tolvan::testing;

using testing::read_text;

// The project sits in a subdirectory of the temporary home, so a test can remove it whole and
// write another in its place.
class FormatMigrationTest : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path() / "project"; }
    fs::path db() const { return dir() / "database.sqlite"; }
    tolvan::testing::TempHome home_;
};

// Version 7 is current and gives false without an error, 8 lies beyond the last step, and 0 comes
// before the first one. The version passed by reference must come back unchanged in all three.
TEST_F(FormatMigrationTest, VersionsOutsideTheStepsTouchNothing) {
    struct Case {
        std::uint32_t version;
        const char* error;  // empty: succeeds with false
    };
    const Case cases[] = {
        {7, ""},
        {8, "Schema version 8 is newer than app version 7"},
        {0, "Migration failed from v0 to v1: No migration path from v0 to v1"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir());
        write_project(dir(), c.version, fixture_v5());
        // Both files are read whole before the call, so that even a rewrite with the same meaning
        // but other bytes shows up.
        const auto manifest = read_text(dir() / "workspace.json");
        const auto database = read_text(db());
        std::uint32_t version = c.version;
        auto result = migrate_project(version, dir());
        if (*c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().display(), c.error);
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_FALSE(*result);
        }
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(read_text(dir() / "workspace.json"), manifest) << c.version;
        // For version 0 the test holds just the manifest and the version to their old state, not
        // the database or the backups folder.
        if (c.version != 0) {
            EXPECT_EQ(read_text(db()), database) << c.version;
            EXPECT_TRUE(fs::is_empty(dir() / "backups")) << c.version;
        }
    }
}

// Checks the project twice: at version 7, right after the migration, and at 15, after the open
// that follows.
TEST_F(FormatMigrationTest, VersionFiveGainsFrontMatterAndReachesFifteenAtTheNextOpen) {
    write_project(dir(), 5, fixture_v5());
    std::uint32_t version = 5;
    auto result = migrate_project(version, dir());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(*result);
    EXPECT_EQ(version, 7u);

    const auto manifest = read_text(dir() / "workspace.json");
    // The match includes indentation, comma and line ends, so the manifest's layout is checked
    // along with the number.
    EXPECT_NE(manifest.find("\n  \"schema_version\": 7,\n"), std::string::npos);
    EXPECT_NE(manifest.find("\"name\": \"Old Project\""), std::string::npos);
    EXPECT_EQ(manifest.back(), '}');

    std::vector<std::string> backups;
    for (const auto& entry : fs::directory_iterator(dir() / "backups")) backups.push_back(entry.path().filename());
    ASSERT_EQ(backups.size(), 1u);
    // The backup is named after the version the project came from, here 5, and there is one for
    // the whole run, not one for each step. The time is written with dashes where colons would
    // usually stand.
    EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(pre-migration-v5-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.sqlite)")))
        << backups[0];

    {
        auto conn = open_database_file(db());
        ASSERT_TRUE(conn.has_value());
        EXPECT_EQ(query_text(*conn, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "7");
        for (const char* book : {"b1", "b2"}) {
            // Sorting by sort_order puts the new chapter at index 0 and the book's former first
            // chapter at index 1. The size is asserted before either is indexed.
            auto chapters = conn->query_all(
                "SELECT name, chapter_type, sort_order, id FROM chapters WHERE book_id = ?1 ORDER BY sort_order",
                [](const Row& r) { return std::tuple(r.text(0), r.text(1), r.int64(2), r.text(3)); }, book);
            ASSERT_TRUE(chapters.has_value());
            ASSERT_GE(chapters->size(), 2u);
            EXPECT_EQ(std::get<0>((*chapters)[0]), "Front Matter");
            EXPECT_EQ(std::get<1>((*chapters)[0]), "front_matter");
            EXPECT_EQ(std::get<2>((*chapters)[0]), 0);
            EXPECT_EQ(std::get<2>((*chapters)[1]), 1);
            // The front matter chapter comes with a scene whose path is built from its own id, and
            // the empty manuscript file has to exist on disk as well as in the row.
            auto scene = conn->query_one(
                "SELECT id, sort_order, manuscript_path FROM scenes WHERE chapter_id = ?1",
                [](const Row& r) { return std::tuple(r.text(0), r.int64(1), r.text(2)); }, std::get<3>((*chapters)[0]));
            ASSERT_TRUE(scene.has_value());
            EXPECT_EQ(std::get<1>(*scene), 0);
            EXPECT_EQ(std::get<2>(*scene), "manuscripts/" + std::get<0>(*scene) + ".md");
            const fs::path file = dir() / std::get<2>(*scene);
            EXPECT_TRUE(fs::exists(file));
            EXPECT_EQ(fs::file_size(file), 0u);
        }
        // Existing chapters move up by one to make room at 0, and c2 ends at 2.
        EXPECT_EQ(query_int(*conn, "SELECT sort_order FROM chapters WHERE id = 'c2'"), 2);
    }
    auto conn = open_project_database(db());
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    EXPECT_EQ(read_schema_version(*conn), 15u);
    // The later steps rename the chapter from "Front Matter" to "Book Pages" but keep its type.
    // Two rows means one for each book.
    EXPECT_EQ(query_int(*conn,
                        "SELECT count(*) FROM chapters WHERE chapter_type = 'front_matter' AND name = 'Book "
                        "Pages'"),
              2);
}

// A migration that is run again (after a failure further on, or on a database
// that already has its front matter) must not give a book a second one.
TEST_F(FormatMigrationTest, FrontMatterIsAddedOncePerBook) {
    // The step is called directly, because migrate_project would go on to version 7. A second run
    // that did its work again would give more than two front matter chapters, push b1's last
    // chapter past 2 and raise the scene count above 5.
    write_project(dir(), 5, fixture_v5());
    ASSERT_TRUE(migrate_v5_to_v6(dir()));
    ASSERT_TRUE(migrate_v5_to_v6(dir()));
    auto conn = open_database_file(db());
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM chapters WHERE chapter_type = 'front_matter'"), 2);
    EXPECT_EQ(query_int(*conn, "SELECT max(sort_order) FROM chapters WHERE book_id = 'b1'"), 2);
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM scenes"), 5);
}

TEST_F(FormatMigrationTest, VersionSixRebuildsCharactersOnlyForTheOldRoleList) {
    // Already allowing 'foil': only the stamp changes.
    std::string script = fixture_v7();
    // The 21 characters are the whole searched text, quotes included, so only the digit changes.
    // If the fixture no longer holds that text, find gives npos and replace throws.
    script.replace(script.find("'schema_version', '7'"), 21, "'schema_version', '6'");
    write_project(dir(), 6, script);
    {
        // This connection stays open while the step works through its own, and the queries
        // afterwards see what the step committed.
        auto conn = Connection::open(db());
        const auto before = query_text(*conn, "SELECT sql FROM sqlite_master WHERE name = 'characters'");
        ASSERT_TRUE(migrate_v6_to_v7(dir()));
        EXPECT_EQ(query_text(*conn, "SELECT sql FROM sqlite_master WHERE name = 'characters'"), before);
        EXPECT_EQ(query_text(*conn, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "7");
    }

    // The old role list: rows keep ids and values, featured_image starts empty.
    fs::remove_all(dir());
    // A version 5 database restamped as 6 still has the old role list, so this time the table is
    // rebuilt.
    std::string old = fixture_v5();
    old.replace(old.find("'schema_version', '5'"), 21, "'schema_version', '6'");
    write_project(dir(), 6, old + "UPDATE characters SET goals = 'home', strengths = 'wit' WHERE id = 'ch1';");
    std::uint32_t version = 6;
    ASSERT_TRUE(migrate_project(version, dir()));
    {
        auto conn = open_database_file(db());
        EXPECT_FALSE(table_exists(*conn, "_characters_old"));
        EXPECT_TRUE(table_sql(*conn, "characters", "'foil'"));
        // In SQL a NULL in any part makes the whole joined text NULL, so the match also proves
        // that featured_image is an empty string: 'Ada', 'home', 'wit', '' and 'protagonist'.
        EXPECT_EQ(query_text(*conn,
                             "SELECT name || goals || strengths || featured_image || role FROM characters WHERE "
                             "id = 'ch1'"),
                  "Adahomewitprotagonist");
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM characters"), 5);
        // At version 7 the stored SQL of relationships still names the dropped _characters_old
        // table. The open below is what puts such references right, so a migrated file has to go
        // through open_project_database before normal use.
        EXPECT_TRUE(table_sql(*conn, "relationships", "_characters_old"));
    }
    auto conn = open_project_database(db());
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    for (auto table : {"relationships", "scenes", "scene_characters"}) {
        EXPECT_FALSE(table_sql(*conn, table, "_characters_old")) << table;
    }
    // The check gives one row per broken reference, so 0 means that rows in the mended tables
    // still find their characters.
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// An empty script leaves the project without a database file, so there is nothing to back up. The
// database made instead is stamped 7, not 3.
TEST_F(FormatMigrationTest, AProjectWithoutDatabaseGetsANewOneAndNoBackup) {
    write_project(dir(), 3, "");
    std::uint32_t version = 3;
    auto result = migrate_project(version, dir());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(fs::is_empty(dir() / "backups"));
    auto conn = open_database_file(db());
    EXPECT_EQ(query_text(*conn, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "7");
    EXPECT_NE(read_text(dir() / "workspace.json").find("\"schema_version\": 7"), std::string::npos);
}

TEST_F(FormatMigrationTest, AFailingStepKeepsEarlierStepsAndTheOldManifest) {
    // Books without their published column cannot be rebuilt at step 2 to 3.
    std::string script = fixture_v1();
    // The 38 characters are the column definition with its comma and trailing space, which leaves
    // the CREATE TABLE valid.
    script.replace(script.find("published INTEGER NOT NULL DEFAULT 0, "), 38, "");
    write_project(dir(), 1, script);
    const auto manifest = read_text(dir() / "workspace.json");
    std::uint32_t version = 1;
    auto result = migrate_project(version, dir());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "Migration failed from v2 to v3: Failed to recreate books table: no such column: published");
    // Each step keeps its own result: the database stays at 2 with both books, while the version
    // and the manifest still say 1. A retry therefore starts from step 1 to 2 on a database that
    // has already been through it, so steps must bear being run again.
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(read_text(dir() / "workspace.json"), manifest);
    auto conn = Connection::open(db());
    EXPECT_EQ(query_text(*conn, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "2");
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM books"), 2);
}

}  // namespace
}  // namespace tolvan::store
