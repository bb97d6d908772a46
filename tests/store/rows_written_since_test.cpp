// The rows written into a working folder after it vanished, carried into the
// database its project file rebuilt: every table's, less the derived ones and
// the rows a database made anew holds of its own; all or nothing.

#include "store/rows_written_since.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "lifecycle_helpers.hpp"
#include "store/sqlite.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// Tables of the writer's, one with no key, and two the schema declares derived.
constexpr std::string_view kTables =
    "CREATE TABLE settings_rows (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
    "made_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
    "CREATE TABLE tags_kept (label TEXT, colour TEXT);"
    "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE chunks (id TEXT PRIMARY KEY, text TEXT);";

void make_database(const fs::path& path, std::string_view rows) {
    auto conn = store::Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(std::string(kTables) + std::string(rows))) << conn->last_error();
}

std::int64_t count_in(const fs::path& path, const std::string& sql) {
    auto conn = store::Connection::open(path, SQLITE_OPEN_READONLY);
    if (!conn) return -1;
    return conn->query_value<std::int64_t>(sql).value_or(-1);
}

class RowsWrittenSince : public ::testing::Test {
protected:
    void SetUp() override {
        // What a database made anew holds; its times are not those of `since`.
        make_database(seed,
                      "INSERT INTO settings_rows (key, value, made_at) VALUES ('page size', 'A5', '2001-01-01'), "
                      "('font', 'Default font', '2001-01-01');"
                      "INSERT INTO tags_kept VALUES ('Seeded tag', 'grey');"
                      "INSERT INTO schema_meta VALUES ('schema_version', '12');");
        // The file's: one seed row the writer changed, one left as seeded.
        make_database(into,
                      "INSERT INTO settings_rows (key, value) VALUES ('page size', 'Letter, changed in the file'), "
                      "('font', 'Default font');"
                      "INSERT INTO tags_kept VALUES ('Tag in the file', 'blue');"
                      "INSERT INTO schema_meta VALUES ('schema_version', '15'), ('author_name', 'Ann of the file');");
        // The vanished place's: its own seed rows, and the writer's since.
        make_database(since,
                      "INSERT INTO settings_rows (key, value) VALUES ('page size', 'A5'), "
                      "('font', 'Garamond, chosen since'), ('margin', 'Wide, new since');"
                      "INSERT INTO tags_kept VALUES ('Seeded tag', 'grey'), ('Tag in the file', 'blue'), "
                      "('Tag written since', 'red');"
                      "INSERT INTO schema_meta VALUES ('schema_version', '12'), ('author_name', 'Ann written since');"
                      "INSERT INTO chunks VALUES ('chunk since', 'derived text');");
    }

    TempDir dir;
    fs::path seed = dir.path() / "seed.sqlite";
    fs::path into = dir.path() / "into.sqlite";
    fs::path since = dir.path() / "since.sqlite";
};

TEST_F(RowsWrittenSince, EveryRowOfTheWritersIsCarriedAndNoSeedOrDerivedRow) {
    ASSERT_TRUE(store::carry_rows_written_since(since, into, seed));
    struct Case {
        const char* what;
        const char* count;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"a seed row does not overwrite the file's changed row",
         "SELECT count(*) FROM settings_rows WHERE key = 'page size' AND value = 'Letter, changed in the file'", 1},
        {"a seed row the writer changed since is carried",
         "SELECT count(*) FROM settings_rows WHERE key = 'font' AND value = 'Garamond, chosen since'", 1},
        {"a new keyed row is carried", "SELECT count(*) FROM settings_rows WHERE value = 'Wide, new since'", 1},
        {"a keyless row the file holds alike is not doubled",
         "SELECT count(*) FROM tags_kept WHERE label = 'Tag in the file'", 1},
        {"a new keyless row is carried", "SELECT count(*) FROM tags_kept WHERE label = 'Tag written since'", 1},
        {"a keyless seed row is not carried", "SELECT count(*) FROM tags_kept WHERE label = 'Seeded tag'", 0},
        {"a derived row keeps the file's value",
         "SELECT count(*) FROM schema_meta WHERE key = 'schema_version' AND value = '15'", 1},
        {"a setting changed since is carried",
         "SELECT count(*) FROM schema_meta WHERE key = 'author_name' AND value = 'Ann written since'", 1},
        {"a derived table is not carried", "SELECT count(*) FROM chunks", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_in(into, c.count), c.expected) << c.what;
    }
}

// A row the file's database cannot take fails the whole carrying: nothing of
// it is written, and the caller keeps the vanished place as it is.
TEST_F(RowsWrittenSince, ARowTheFileCannotTakeLeavesItsDatabaseUnchanged) {
    {
        auto conn = store::Connection::open(into);
        ASSERT_TRUE(conn->exec("CREATE TABLE zz_strict (id TEXT PRIMARY KEY, needed TEXT NOT NULL);"));
        auto other = store::Connection::open(since);
        ASSERT_TRUE(
            other->exec("CREATE TABLE zz_strict (id TEXT PRIMARY KEY);"
                        "INSERT INTO zz_strict VALUES ('lacks what the file needs');"));
    }
    EXPECT_FALSE(store::carry_rows_written_since(since, into, seed));
    EXPECT_EQ(count_in(into, "SELECT count(*) FROM settings_rows WHERE value = 'Wide, new since'"), 0);
    EXPECT_EQ(count_in(into, "SELECT count(*) FROM tags_kept WHERE label = 'Tag written since'"), 0);
    EXPECT_EQ(count_in(into, "SELECT count(*) FROM zz_strict"), 0);
}

}  // namespace
}  // namespace tolvan::testing
