/*
 * Exercises the Connection wrapper against a real SQLite file: parameter binding, typed reading,
 * error texts, reuse of statements, and the transaction and savepoint guards. The fixture opens a
 * database for each test and creates one table, notes, which the test bodies fill and read back.
 * Queries hand each row to a mapper such as read_note, and results hold either data or an error,
 * so a test checks for a value before looking inside.
 */
#include "store/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace tolvan::store {
namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Connection::open(home_.path() / "wrapper.sqlite");
        ASSERT_TRUE(opened.has_value()) << opened.error();
        conn_ = std::move(*opened);
        ASSERT_TRUE(conn_.exec("CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT, n INTEGER, x REAL, data BLOB)"));
    }
    // Members are destroyed in reverse order, so conn_ goes before home_, the folder that holds
    // its file.
    tolvan::testing::TempHome home_;
    Connection conn_;
};

struct Note {
    std::string id;
    std::optional<std::string> body;
    std::int64_t n;
    double x;
};

Note read_note(const Row& r) { return {r.text(0), r.optional_text(1), r.int64(2), r.real(3)}; }

TEST_F(SqliteTest, ValuesTravelAsParametersAndComeBackUnchanged) {
    // The quote and parenthesis would end a literal if spliced into the SQL; bound to ?2, the text
    // has to come back character for character.
    const std::string hostile = "it's'); DROP TABLE notes; --";
    ASSERT_EQ(conn_.execute("INSERT INTO notes (id, body, n, x) VALUES (?1, ?2, ?3, ?4)", "a", hostile, 42, 2.5),
              1);
    ASSERT_TRUE(conn_.execute("INSERT INTO notes (id, body, n, x) VALUES (?1, ?2, ?3, ?4)", "b",
                              std::optional<std::string>{}, std::size_t{7}, 0.0));

    auto all = conn_.query_all("SELECT id, body, n, x FROM notes ORDER BY id", read_note);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].body, hostile);
    EXPECT_EQ((*all)[0].n, 42);
    EXPECT_DOUBLE_EQ((*all)[0].x, 2.5);
    EXPECT_EQ((*all)[1].body, std::nullopt);
    EXPECT_EQ((*all)[1].n, 7);

    const std::vector<std::byte> bytes{std::byte{0}, std::byte{255}, std::byte{10}};
    ASSERT_TRUE(conn_.execute("UPDATE notes SET data = ?1 WHERE id = 'a'", Blob{bytes}));
    auto blob = conn_.query_one("SELECT data FROM notes WHERE id = 'a'", [](const Row& r) { return r.blob(0); });
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, bytes);
}

TEST_F(SqliteTest, MissingRowAndLibraryFailuresBecomeDatabaseErrors) {
    auto none = conn_.query_one("SELECT id FROM notes WHERE id = ?1", [](const Row& r) { return r.text(0); }, "x");
    ASSERT_FALSE(none.has_value());
    // display() puts "Invalid project: " in front of what text() gives, while last_error() holds
    // the bare message; the checks below cover all three forms.
    EXPECT_EQ(none.error().display(), "Invalid project: Database error: Query returned no rows");
    EXPECT_EQ(conn_.last_error(), "Query returned no rows");

    auto optional = conn_.query_optional("SELECT id FROM notes", [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(optional.has_value());
    EXPECT_FALSE(optional->has_value());

    auto bad = conn_.execute("INSERT INTO missing VALUES (?1)", 1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "Database error: no such table: missing");
    EXPECT_EQ(conn_.last_error(), "no such table: missing");

    ASSERT_TRUE(conn_.execute("INSERT INTO notes (id, n) VALUES ('a', 1)"));
    auto duplicate = conn_.execute("INSERT INTO notes (id, n) VALUES ('a', 2)");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().text(), "Database error: UNIQUE constraint failed: notes.id");
}

TEST_F(SqliteTest, StrictReadersAndFailingMappersFailTheQuery) {
    // 5000000000 is above the 32-bit maximum of 2147483647, so required_int32 has to fail below
    // instead of cutting the number down.
    ASSERT_TRUE(conn_.execute("INSERT INTO notes (id, body, n) VALUES ('a', NULL, 5000000000)"));
    auto text = conn_.query_one("SELECT body FROM notes", [](const Row& r) { return r.required_text(0); });
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text(), "Database error: Invalid column type Null at index: 0, name: body");
    auto number = conn_.query_all("SELECT n FROM notes", [](const Row& r) { return r.required_int32(0); });
    ASSERT_FALSE(number.has_value());
}

TEST_F(SqliteTest, CachedStatementsAreReusedWithFreshBindings) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(conn_.execute("INSERT INTO notes (id, n) VALUES (?1, ?2)", "n" + std::to_string(i), i));
    }
    // A nested use of the same text while the first is still stepping gets its own statement.
    auto outer = conn_.query_all("SELECT id FROM notes WHERE n >= ?1 ORDER BY n", [&](const Row& r) {
        // With bound 3, rows n3 and n4 qualify and the inner count is 2 for each, which gives n3:2
        // and n4:2.
        auto inner = conn_.query_value<std::int64_t>("SELECT count(*) FROM notes WHERE n >= ?1", 3);
        return r.text(0) + ":" + std::to_string(inner.value_or(-1));
    }, 3);
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(*outer, (std::vector<std::string>{"n3:2", "n4:2"}));
    // The rows hold n from 0 to 4, so a bound of 1 leaves four; a leftover 3 from the calls above
    // would give 2.
    EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT count(*) FROM notes WHERE n >= ?1", 1), 4);
}

TEST_F(SqliteTest, GuardsRollBackUnlessCommitted) {
    {
        auto tx = conn_.transaction();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(conn_.execute("INSERT INTO notes (id) VALUES ('dropped')"));
    }
    {
        auto tx = conn_.transaction(true);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(conn_.execute("INSERT INTO notes (id) VALUES ('kept')"));
        {
            // Never released, so its own row is undone while the 'kept' insert of the surrounding
            // transaction stands.
            auto sp = conn_.savepoint("inner");
            ASSERT_TRUE(sp.has_value());
            ASSERT_TRUE(conn_.execute("INSERT INTO notes (id) VALUES ('inner-dropped')"));
        }
        // The name can be used again because the earlier savepoint ended with its scope. release()
        // only merges into the outer transaction; tx->commit() is what makes both rows last.
        auto sp = conn_.savepoint("inner");
        ASSERT_TRUE(conn_.execute("INSERT INTO notes (id) VALUES ('inner-kept')"));
        ASSERT_TRUE(sp->release());
        ASSERT_TRUE(tx->commit());
    }
    auto ids = conn_.query_all("SELECT id FROM notes ORDER BY id", [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<std::string>{"inner-kept", "kept"}));
}

TEST(SqliteOpen, ReportsTheLibraryTextForAFileThatCannotBeOpened) {
    auto conn = Connection::open("/nonexistent-folder/x/db.sqlite");
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), "unable to open database file");
}

}  // namespace
}  // namespace tolvan::store
