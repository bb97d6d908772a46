// A save reads only what changed since the last one: the database's tables
// by their change stamps, the file by its record. Every write to a table,
// whatever program makes it and whether or not its stamp is kept, reaches the
// project file; a save killed on either side of its rename is no conflict,
// and an older copy put back after a whole save still is.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lifecycle_fixture.hpp"
#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/sync_record.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// Another program on the project's database: its own connection, no
// foreign keys and no checks, as a tool or an earlier release may write.
class OtherProgram {
public:
    explicit OtherProgram(const fs::path& database) {
        EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        run("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON;");
    }
    ~OtherProgram() { sqlite3_close(db_); }
    void run(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    std::vector<std::string> texts(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

struct Column {
    std::string name;
    std::string type;
};

std::string sql_ident(const std::string& name) { return "\"" + name + "\""; }

// The database the project file holds, copied out beside it.
fs::path database_in_file(const fs::path& file, const fs::path& scratch) {
    auto reader = zip::ZipReader::open(file);
    EXPECT_TRUE(reader.has_value());
    const fs::path copy = scratch / "database-in-file.sqlite";
    for (std::uint64_t i = 0; reader && i < reader->entry_count(); ++i) {
        if (reader->entry(i)->name == "database.sqlite") write_text(copy, reader->read_all(i).value_or(""));
    }
    return copy;
}

class SaveChanges : public LifecycleTest {
protected:
    std::string id;
    fs::path dir;
    fs::path file;

    void SetUp() override {
        id = ok("create_project", {{"name", "Changes"}})["project_id"];
        dir = working_dir(id);
        file = files.path() / "changes.tolvan";
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    }

    // The rows of `table` in the folder's database and in the file's, sorted.
    std::vector<std::string> rows_here(const std::string& table) {
        OtherProgram db(dir / "database.sqlite");
        return db.texts(fmt::format("SELECT * FROM {} ORDER BY 1", sql_ident(table)));
    }
    std::vector<std::string> rows_in_file(const std::string& table) {
        OtherProgram db(database_in_file(file, files.path()));
        return db.texts(fmt::format("SELECT * FROM {} ORDER BY 1", sql_ident(table)));
    }
};

// Each table gets a row, has it changed and loses it, written by another
// program: with the table's stamp kept, with its triggers gone (a table an
// earlier release rebuilt), and with them gone and put back by an opening.
// After every save the file holds exactly the folder's rows of that table.
TEST_F(SaveChanges, EveryRowWriteReachesTheFileWhateverWroteIt) {
    std::vector<std::string> tables;
    std::map<std::string, std::vector<Column>> columns;
    {
        OtherProgram db(dir / "database.sqlite");
        for (const auto& row : db.texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                        "'sqlite_%' AND name != 'table_changes' ORDER BY name")) {
            tables.push_back(row.substr(0, row.size() - 1));
        }
        for (const auto& table : tables) {
            for (const auto& row : db.texts(fmt::format("SELECT name, type FROM pragma_table_info('{}')", table))) {
                const auto bar = row.find('|');
                columns[table].push_back({row.substr(0, bar), row.substr(bar + 1, row.size() - bar - 2)});
            }
        }
    }
    ASSERT_GE(tables.size(), 29u);
    const std::vector<std::string> ways = {"stamped", "unwatched", "watched again"};
    int token = 0;
    for (const auto& way : ways) {
        for (const auto& table : tables) {
            SCOPED_TRACE(way + " " + table);
            // A value of the column's kind, unique to this write.
            const auto value = [&](const Column& column) {
                ++token;
                const bool number =
                    column.type.find("INT") != std::string::npos || column.type.find("REAL") != std::string::npos;
                return number ? fmt::format("{}", 900000 + token) : fmt::format("'{}-{}-{}'", way, table, token);
            };
            const std::vector<std::pair<std::string, std::function<std::string()>>> writes = {
                {"insert",
                 [&] {
                     std::string names, values;
                     for (const auto& column : columns[table]) {
                         names += (names.empty() ? "" : ", ") + sql_ident(column.name);
                         values += (values.empty() ? "" : ", ") + value(column);
                     }
                     return fmt::format("INSERT INTO {} ({}) VALUES ({})", sql_ident(table), names, values);
                 }},
                {"update",
                 [&] {
                     std::string sets;
                     for (const auto& column : columns[table]) {
                         sets += (sets.empty() ? "" : ", ") + sql_ident(column.name) + " = " + value(column);
                     }
                     return fmt::format("UPDATE {} SET {} WHERE rowid = (SELECT max(rowid) FROM {})", sql_ident(table),
                                        sets, sql_ident(table));
                 }},
                {"delete",
                 [&] {
                     return fmt::format("DELETE FROM {} WHERE rowid = (SELECT max(rowid) FROM {})", sql_ident(table),
                                        sql_ident(table));
                 }},
            };
            for (const auto& [what, sql] : writes) {
                SCOPED_TRACE(what);
                {
                    OtherProgram db(dir / "database.sqlite");
                    if (way != "stamped") {
                        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                            db.run(fmt::format("DROP TRIGGER IF EXISTS \"table_changes_{}_{}\"", table, event));
                        }
                    }
                    db.run(sql());
                }
                if (way == "watched again") ASSERT_TRUE(store::open_project_database(dir / "database.sqlite"));
                ASSERT_NE(rows_here(table), rows_in_file(table));
                ok("save_project", {{"projectId", id}});
                EXPECT_EQ(rows_here(table), rows_in_file(table));
            }
        }
    }
    // Nothing was written that the next save would miss.
    const auto time = fs::last_write_time(file);
    ok("save_project", {{"projectId", id}});
    EXPECT_EQ(fs::last_write_time(file), time);
}

// What a save leaves when killed: before its file takes the project file's
// name, or after, before its record is written. Neither is a conflict, also
// once a sync tool has touched the file; the next save goes through and
// holds the words. An older copy put back after a whole save is a conflict.
TEST_F(SaveChanges, ASaveKilledEitherSideOfItsRenameIsNoConflict) {
    const fs::path scene = dir / "manuscripts" / "killed.md";
    const fs::path before = files.path() / "before.tolvan";
    fs::copy_file(file, before);
    // The save as far as its mark: the new file complete at `into`.
    const auto save_up_to_the_mark = [&](const fs::path& into) {
        const auto record = store::read_sync_record(dir);
        ASSERT_TRUE(record.has_value());
        const auto line = store::next_line(record->line);
        ASSERT_TRUE(store::write_archive(
            dir, into,
            [&](const fs::path& complete, const store::PackedFile& packed) -> Result<void> {
                auto made =
                    store::record_of_save(dir, complete, packed.entries, store::SaveLine{line, packed.saved_at, true},
                                          store::database_digest(dir / "database.sqlite"));
                if (!made) return fail(made.error());
                return store::mark_saving(dir, made->file);
            },
            &line));
    };
    const auto touched = [&] {
        const auto time = fs::last_write_time(file);
        fs::last_write_time(file, time + std::chrono::seconds(5));
    };
    struct Case {
        std::string what;
        fs::path into;  // where the killed save's file lies
    };
    const std::vector<Case> cases = {
        {"killed before the rename", files.path() / "never-placed.tolvan"},
        {"killed after the rename", file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string words = "<p>" + c.what + "</p>";
        write_text(scene, words);
        save_up_to_the_mark(c.into);
        for (int look = 0; look < 2; ++look) {
            EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
            EXPECT_EQ(ok("get_sync_state", {{"projectId", id}})["relation"], "same");
            touched();
        }
        ok("save_project", {{"projectId", id}});
        EXPECT_FALSE(fs::exists(dir / store::kSavingFile));
        auto reader = zip::ZipReader::open(file);
        ASSERT_TRUE(reader.has_value());
        std::string held;
        for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
            if (reader->entry(i)->name == "manuscripts/killed.md") held = reader->read_all(i).value_or("");
        }
        EXPECT_EQ(held, words);
    }
    // The file of an earlier save, put back.
    fs::copy_file(before, file, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    EXPECT_EQ(ok("get_sync_state", {{"projectId", id}})["relation"], "older");
}

// The database is packed from a copy held in memory, its pieces deflated
// again only where its pages changed since the last save: each save's file
// holds a whole database, in rollback mode, with exactly the folder's rows,
// wherever the change fell and whether the file grew or shrank.
TEST_F(SaveChanges, TheFileHoldsTheWholeDatabaseWhereverItsPagesChanged) {
    {
        OtherProgram db(dir / "database.sqlite");
        db.run("CREATE TABLE pages_under_test (id INTEGER PRIMARY KEY, words TEXT)");
    }
    const auto words = [](const std::string& step, int row) {
        std::string out;
        for (int i = 0; out.size() < 700; ++i) out += fmt::format("{}-{}-{} ", step, row, i * 7919 % 1000);
        return out;
    };
    struct Step {
        std::string what;
        std::function<std::string()> sql;
    };
    const auto update = [&](const std::string& step, const std::string& which) {
        return fmt::format("UPDATE pages_under_test SET words = '{}' WHERE id = ({})", words(step, 0), which);
    };
    const std::vector<Step> steps = {
        {"grown over many pieces",
         [&] {
             std::string sql;
             for (int row = 1; row <= 2500; ++row) {
                 sql += fmt::format("INSERT INTO pages_under_test (id, words) VALUES ({}, '{}');", row,
                                    words("grown", row));
             }
             return sql;
         }},
        {"a row in the middle", [&] { return update("middle", "1250"); }},
        {"the last row", [&] { return update("last", "SELECT max(id) FROM pages_under_test"); }},
        {"the first row", [&] { return update("first", "1"); }},
        {"shrunk",
         [&] { return std::string("DELETE FROM pages_under_test WHERE id > 300; VACUUM;") + update("shrunk", "7"); }},
        {"grown again",
         [&] {
             std::string sql;
             for (int row = 3000; row < 3400; ++row) {
                 sql += fmt::format("INSERT INTO pages_under_test (id, words) VALUES ({}, '{}');", row,
                                    words("again", row));
             }
             return sql;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            OtherProgram db(dir / "database.sqlite");
            db.run(step.sql());
        }
        ok("save_project", {{"projectId", id}});
        OtherProgram in_file(database_in_file(file, files.path()));
        EXPECT_EQ(in_file.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok|"});
        EXPECT_EQ(in_file.texts("PRAGMA journal_mode"), std::vector<std::string>{"delete|"});
        EXPECT_EQ(rows_here("pages_under_test"), rows_in_file("pages_under_test"));
    }
}

}  // namespace
}  // namespace tolvan::testing
