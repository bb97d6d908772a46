/*
 * Old project databases are built from SQL scripts, opened through the normal path, and checked to
 * arrive at schema 15 with their rows intact. The parameterised suite lists row ids through a raw
 * connection, migrates the folder format and then the database, and compares the result with a
 * newly created one. The single tests cover what that sweep can't show: interrupted steps,
 * seeding, rollback, and repair of a database already marked 15. Raw `Connection::open` is used
 * wherever the stored state must be seen as it lies, because `open_project_database` migrates as
 * it opens.
 */
#include "store/migrations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "store/database.hpp"
#include "store/format_migration.hpp"
#include "store_fixtures.hpp"
#include "support/temp_home.hpp"
#include "util/unicode.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using namespace tolvan::testing;

// The first open creates the database and closes it at the end of its scope, so the shape is read
// from a file that has been reopened, as the migrated one could be. The file sits beside the
// `project` folder and doesn't collide with it.
std::map<std::string, std::string> current_shape(const fs::path& folder) {
    const auto path = folder / "fresh.sqlite";
    { auto first = open_project_database(path); }
    auto conn = open_project_database(path);
    EXPECT_TRUE(conn.has_value());
    return schema_shape(*conn);
}

// One row of the suite. The schema version is not a field: it is set inside the script, so several
// rows share format 7 while their databases start at different schemas.
struct OldProject {
    const char* name;
    std::string (*script)();
    std::uint32_t format_version;  // what workspace.json says
    // Exempts a table from the equal row count only; the ids it had before must still be there.
    std::set<std::string> tables_that_may_grow;
    std::set<std::string> shape_differs;  // tables whose old form the migrations keep on purpose
};

// googletest finds this by argument-dependent lookup and prints the short name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const OldProject& project, std::ostream* out) { *out << project.name; }

class OldProjectTest : public ::testing::TestWithParam<OldProject> {
protected:
    tolvan::testing::TempHome home_;
};

// Any older project opens at 15 with every row it had, a sound database, and
// the same tables, columns, references and indexes as a new project.
TEST_P(OldProjectTest, OpensAtFifteenWithNothingLost) {
    const auto& old = GetParam();
    const fs::path dir = home_.path() / "project";
    write_project(dir, old.format_version, old.script());

    // Taken before anything migrates, and in a scope of its own so that the raw connection is
    // closed before the project is touched.
    std::map<std::string, std::vector<std::string>> before;
    {
        auto raw = Connection::open(dir / "database.sqlite");
        before = ids_by_table(*raw);
    }

    // A copy, because `migrate_project` advances the number it is given: v1 goes in as 1 and comes
    // out as 7, while rows already at 7 stay there.
    std::uint32_t format = old.format_version;
    auto migrated = migrate_project(format, dir);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().display();
    EXPECT_EQ(format, 7u);

    std::string first_dump;
    {
        auto conn = open_project_database(dir / "database.sqlite");
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
        EXPECT_EQ(read_schema_version(*conn), 15u);
        EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
        // SQLite's integrity check does not look at foreign keys, so dangling references need this
        // second query.
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
        // Looks for temporary table names left in any stored definition, including a reference
        // inside another table. In LIKE a bare underscore matches any character, so without the
        // escape `_old` would also match a word such as "threshold".
        EXPECT_EQ(query_int(*conn,
                            "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%\\_old%' ESCAPE '\\' OR sql "
                            "LIKE '%\\_v8%' ESCAPE '\\' OR sql LIKE '%\\_v13%' ESCAPE '\\'"),
                  0);

        const auto after = ids_by_table(*conn);
        for (const auto& [table, ids] : before) {
            // Rows left in a leftover copy of characters belong in characters.
            const bool leftover = table == "_characters_old";
            const std::string target = leftover ? "characters" : table;
            ASSERT_TRUE(after.contains(target)) << table;
            const std::set<std::string> now(after.at(target).begin(), after.at(target).end());
            for (const auto& id : ids) EXPECT_TRUE(now.contains(id)) << table << " lost " << id;
            // The last condition covers the interrupted fixture: `characters` starts empty and
            // receives the rows of `_characters_old`, going from 0 to 5, so an equal count can't
            // be asked of it.
            if (!leftover && !old.tables_that_may_grow.contains(table) && !(table == "characters" && ids.empty())) {
                EXPECT_EQ(after.at(table).size(), ids.size()) << table;
            }
        }
        // Surviving ids don't prove that the other columns survived a table rebuild, so one
        // character and one relationship are compared by value.
        EXPECT_EQ(query_text(*conn, "SELECT name || '/' || role || '/' || aliases FROM characters WHERE id = 'ch1'"),
                  "Ada/protagonist/[\"A\"]");
        EXPECT_EQ(query_text(*conn,
                             "SELECT type || '/' || label || '/' || bidirectional || '/' || extra FROM "
                             "relationships WHERE id = 'r1'"),
                  "rival/old foes/1/{}");
        // The v1 and v5 rows let `chapters` grow, so an added chapter of this name would pass the
        // count above and is caught here.
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM chapters WHERE name = 'Front Matter'"), 0);

        auto shape = schema_shape(*conn);
        const auto expected = current_shape(home_.path());
        for (const auto& [table, columns] : expected) {
            if (old.shape_differs.contains(table)) continue;
            // A table missing from the migrated database gets an empty entry from `[]` and fails
            // the comparison. The size check after the loop then catches tables that a new project
            // doesn't have.
            EXPECT_EQ(shape[table], columns) << table;
        }
        EXPECT_EQ(shape.size(), expected.size());
        // Must come before the probe below; the dump is compared with the one taken after
        // reopening.
        first_dump = dump_database(*conn);

        // Foreign keys work against the live tables: deleting a scene clears
        // or removes everything that refers to it.
        ASSERT_TRUE(
            conn->exec("SAVEPOINT probe; INSERT INTO items (id, name, introduced_in_scene_id) VALUES ('ix', "
                       "'Probe', 's1'); DELETE FROM scenes WHERE id = 's1';"))
            << conn->last_error();
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM items WHERE introduced_in_scene_id IS NOT NULL"), 0);
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM scene_event_links"), 0);
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM plot_thread_scenes"), 0);
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM scene_characters"), 0);
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM reader_notes WHERE scene_id = 's1'"), 0);
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE ends it. The
        // deleted scene is back before the file is opened again.
        ASSERT_TRUE(conn->exec("ROLLBACK TO probe; RELEASE probe;"));
    }
    // A second open must find nothing left to do. Equal dumps also show that the probe left no
    // trace.
    auto again = open_project_database(dir / "database.sqlite");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(dump_database(*again), first_dump);
}

// `relationship_phases` may grow up to v11, since those databases get their phases seeded; from
// v12 on its row count must hold. The last argument turns the name into the test's suffix, so
// names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, OldProjectTest,
    ::testing::Values(OldProject{"v1", fixture_v1, 1, {"chapters", "scenes", "relationship_phases"}, {}},
                      OldProject{"v5", fixture_v5, 5, {"chapters", "scenes", "relationship_phases"}, {}},
                      OldProject{"v7", fixture_v7, 7, {"relationship_phases"}, {}},
                      // The recovered rows come back in the table they were left in, old role list included.
                      OldProject{"v7_interrupted", fixture_v7_interrupted, 7, {"relationship_phases"}, {"characters"}},
                      OldProject{"v8_stale_scenes", fixture_v8_stale_scenes, 7, {"relationship_phases"}, {}},
                      OldProject{"v11", fixture_v11, 7, {"relationship_phases"}, {}},
                      OldProject{"v12", fixture_v12, 7, {}, {}}, OldProject{"v14", fixture_v14, 7, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class MigrationTest : public ::testing::Test {
protected:
    fs::path path() const { return home_.path() / "database.sqlite"; }
    tolvan::testing::TempHome home_;
};

TEST_F(MigrationTest, StepEightRecoversCharactersOnlyWhenTheTableIsEmpty) {
    write_database(path(), fixture_v7_interrupted());
    {
        auto conn = open_project_database(path());
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
        EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM characters"), 5);
        EXPECT_FALSE(table_exists(*conn, "_characters_old"));
    }
    // Rows on both sides: the leftover goes, characters stays as it is.
    fs::remove(path());
    // The extra character is added after the fixture's own script, so both tables hold rows. A
    // count of 1 rather than 6 shows that the leftover was dropped without being merged.
    write_database(path(), fixture_v7_interrupted() +
                               "INSERT INTO characters (id, name) VALUES ('solo', 'Solo'); UPDATE schema_meta SET "
                               "value = '7' WHERE key = 'schema_version';");
    auto conn = open_project_database(path());
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM characters"), 1);
    EXPECT_FALSE(table_exists(*conn, "_characters_old"));
}

TEST_F(MigrationTest, RelationshipsGainTheNewTypesAndPhasesAreSeededOnce) {
    write_database(path(), fixture_v11());
    auto conn = open_project_database(path());
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    EXPECT_TRUE(table_sql(*conn, "relationships", "'grandparent'"));
    EXPECT_TRUE(table_sql(*conn, "relationship_phases", "'spouse'"));

    // Ordering by relationship puts r1 first, so index 0 can be checked against that
    // relationship's own type and label, which the seeded phase copies.
    auto phases = conn->query_all(
        "SELECT p.id, p.relationship_id, p.type, p.label, p.sort_order FROM relationship_phases p ORDER BY "
        "p.relationship_id",
        [](const Row& r) { return std::tuple(r.text(0), r.text(1), r.text(2), r.text(3), r.int64(4)); });
    ASSERT_TRUE(phases.has_value());
    ASSERT_EQ(phases->size(), 2u);
    EXPECT_EQ(std::get<1>((*phases)[0]), "r1");
    EXPECT_EQ(std::get<2>((*phases)[0]), "rival");
    EXPECT_EQ(std::get<3>((*phases)[0]), "old foes");
    EXPECT_EQ(std::get<4>((*phases)[0]), 0);
    const std::string id = std::get<0>((*phases)[0]);
    // The id must be a lower-case version 4 UUID: 32 hex digits and 4 hyphens. Index 14 opens the
    // third group and holds the version; index 19 opens the fourth and holds the variant, one of
    // 8, 9, a or b. The length is asserted first so that both indexes exist.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id, lower_ascii(id));

    // Running the runner again from 7 finds everything done and changes nothing.
    const auto dump = dump_database(*conn);
    // Only the stored number is wound back; the tables stay at 15. It is set to 15 again before
    // the dumps are compared, so a difference can only come from the steps themselves, such as
    // phases seeded twice under new ids.
    ASSERT_TRUE(conn->exec("UPDATE schema_meta SET value = '7' WHERE key = 'schema_version'"));
    ASSERT_TRUE(migrate_schema(*conn, 7));
    ASSERT_TRUE(conn->exec("UPDATE schema_meta SET value = '15' WHERE key = 'schema_version'"));
    EXPECT_EQ(dump_database(*conn), dump);
}

TEST_F(MigrationTest, AFailingStepKeepsTheLastCommittedVersionAndIsRetried) {
    write_database(path(), fixture_v7() + "DROP TABLE items;");
    // The second round starts from the file the first one left. The same error both times shows
    // that the step is tried again from 7 and doesn't trip over its own half-made tables.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto conn = open_project_database(path());
        ASSERT_FALSE(conn.has_value());
        EXPECT_EQ(conn.error().display(), "Invalid project: v8: add items.requires_resolution: no such table: items");
        auto raw = Connection::open(path());
        EXPECT_EQ(query_text(*raw, "SELECT value FROM schema_meta WHERE key = 'schema_version'"), "7");
        // The step rolled back whole: the tables it created first are gone again.
        EXPECT_FALSE(table_exists(*raw, "book_notes"));
    }
}

// A database an earlier release brought to 15 while leaving scene references
// on the dropped copy of scenes is mended when it is opened.
TEST_F(MigrationTest, StaleSceneReferencesAreRepairedAtOpenOfACurrentDatabase) {
    std::string script = fixture_v8_stale_scenes();
    // The 21 characters replaced are exactly the quoted key, comma, space and '8'. With 15 stored
    // no numbered step is due, so the mending has to come from the open itself.
    script.replace(script.find("'schema_version', '8'"), 21, "'schema_version', '15'");
    write_database(path(), script);
    {
        auto broken = Connection::open(path());
        ASSERT_TRUE(broken->exec("PRAGMA foreign_keys = ON"));
        EXPECT_FALSE(broken->exec("INSERT INTO items (id, name) VALUES ('i2', 'Lamp')").has_value());
    }
    auto conn = open_project_database(path());
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    // Asked on the connection the open returned, since the setting belongs to a connection and not
    // to the file.
    EXPECT_EQ(query_int(*conn, "PRAGMA foreign_keys"), 1);
    for (auto table : {"items", "scene_event_links", "plot_thread_scenes"}) {
        EXPECT_FALSE(table_sql(*conn, table, "_scenes_v8")) << table;
        EXPECT_TRUE(table_sql(*conn, table, "REFERENCES scenes(id)")) << table;
    }
    EXPECT_EQ(query_text(*conn, "SELECT introduced_in_scene_id FROM items WHERE id = 'i1'"), "s1");
    // SQLite drops a table's indexes along with the table, so a rebuild that didn't create this
    // one again would show here.
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_scenes_chapter'"), 1);
    // The definitions now name `scenes`; deleting the scene shows that the link rows really follow
    // it.
    ASSERT_TRUE(conn->exec("DELETE FROM scenes WHERE id = 's1'")) << conn->last_error();
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM scene_event_links"), 0);
}

}  // namespace
}  // namespace tolvan::store
