// Every table of the project database, read from the schema itself: a row
// saved on one computer that an older copy put back, an overwrite from
// another computer or a kill in the middle of either takes away is in a kept
// entry that names it, and comes back with the rows it needs, into the same
// project and into a fresh one.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/command_registry.hpp"
#include "lifecycle_fixture.hpp"
#include "store/kept_aside.hpp"
#include "store/manuscript_access.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store_fixtures.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// One generated row: its table, its key as a kept entry names it, and the
// token only it holds.
struct SavedRow {
    std::string table;
    // The text form made by key_text, so it can be compared directly with the id a kept entry
    // lists.
    std::string key;
    std::string token;
};

// A key as a kept entry names it: one value as it is, more as a JSON array.
std::string key_text(const std::vector<std::string>& values) {
    // {"a"} gives a, while {"a", "b"} gives ["a","b"].
    return values.size() == 1 ? values.front() : json(values).dump();
}
// Undoes key_text, telling the two forms apart by the leading bracket. Generated keys begin with
// the run's tag, such as r1-, so a single value is not taken for an array.
std::vector<std::string> key_values(const std::string& text) {
    if (!text.starts_with("[")) return {text};
    return json::parse(text).get<std::vector<std::string>>();
}

struct Column {
    std::string name;
    std::string type;
    bool not_null = false;
    // The default as SQL text: an empty string default arrives as two quote characters, and no
    // default at all as nullopt.
    std::optional<std::string> fallback;
    // 0 for a column outside the primary key, otherwise its place in the key counted from 1.
    int key = 0;
};

// Columns come in the order they were declared. Building a row's key and looking it up again both
// walk this order, so the values line up.
std::vector<Column> columns_of(store::Connection& conn, const std::string& table) {
    return *conn.query_all(
        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid",
        [](const store::Row& row) {
            return Column{row.text(0), row.text(1), row.get<bool>(2), row.optional_text(3),
                          static_cast<int>(row.get<std::int64_t>(4))};
        },
        table);
}

// column -> the table it names, from the schema's foreign keys.
std::map<std::string, std::string> references_of(store::Connection& conn, const std::string& table) {
    // "from" and "table" are SQL keywords, so they need the quotes.
    const auto pairs = conn.query_all(
        "SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?1)",
        [](const store::Row& row) { return std::make_pair(row.text(0), row.text(1)); }, table);
    return std::map<std::string, std::string>(pairs->begin(), pairs->end());
}

// The first value a CHECK (column IN (...)) on the column's line of the
// table's definition allows.
std::optional<std::string> allowed_value(const std::string& definition, const std::string& column) {
    // Matches the name only at the start of a line indented by four spaces, with a space after it,
    // so a column called name is not found inside name_note. This depends on how the schema text
    // is laid out.
    const auto line = definition.find("\n    " + column + " ");
    if (line == std::string::npos) return std::nullopt;
    // On the last line there is no further newline; the count then runs past the end and substr
    // stops at the end of the text.
    const std::string text = definition.substr(line + 1, definition.find('\n', line + 1) - line - 1);
    const auto check = text.find("CHECK");
    // Without a CHECK the search starts at the end of the text and finds nothing, so an IN
    // elsewhere on the line is not used.
    const auto first = text.find("IN ('", check == std::string::npos ? text.size() : check);
    if (first == std::string::npos) return std::nullopt;
    // Skips the five characters of IN (' and reads up to the closing quote: CHECK (kind IN ('a',
    // 'b')) gives a.
    const auto start = first + 5;
    return text.substr(start, text.find('\'', start) - start);
}

// Writes to and reads from the project's database directly, so a row can be made in a table
// whatever commands exist for it. The table list comes from the schema, so a new table is covered
// without a change here.
class KeptRows : public TwoComputersTest {
protected:
    // Opens the database in the working folder, not the project file; what is written here reaches
    // the file only through save_project.
    store::Connection database(const std::string& id) {
        auto conn = store::Connection::open(working_dir(id) / "database.sqlite");
        EXPECT_TRUE(conn.has_value());
        return std::move(*conn);
    }

    // One row in every table of the project's database that holds work, each
    // with tokens of its own (`tag` keeps runs apart), its references naming
    // the other new rows; a scene comes with its file.
    std::vector<SavedRow> save_a_row_in_every_table(const std::string& id, const std::string& tag) {
        store::Connection conn = database(id);
        // The name filter leaves out SQLite's own tables. The sql column is the definition that
        // allowed_value reads.
        const auto tables = *conn.query_all(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
            [](const store::Row& row) { return std::make_pair(row.text(0), row.text(1)); });
        std::map<std::string, std::string> key_of;
        // All keys are fixed before the first insert, so a row can name a parent whose table comes
        // later in the alphabet. In run 1 the scenes row has r1-scenes-key.
        for (const auto& [table, sql] : tables) key_of[table] = fmt::format("{}-{}-key", tag, table);
        std::vector<SavedRow> rows;
        // Tables are filled in name order, so a child may go in before its parent. Deferring puts
        // the foreign key checks off until COMMIT, and the setting lasts for one transaction only,
        // so it has to follow BEGIN.
        EXPECT_TRUE(conn.exec("BEGIN; PRAGMA defer_foreign_keys = ON;"));
        for (const auto& [table, definition] : tables) {
            if (store::schema::is_derived_table(table)) continue;
            const auto references = references_of(conn, table);
            const auto columns = columns_of(conn, table);
            std::vector<std::string> names;
            std::vector<std::optional<std::string>> values;
            std::vector<std::string> key;
            for (const auto& column : columns) {
                std::optional<std::string> value;
                const auto parent = references.find(column.name);
                const auto allowed = allowed_value(definition, column.name);
                // References are tried first: a key column that also names a parent must hold the
                // parent's key, not one made for this table.
                if (parent != references.end()) {
                    // A reference to the row's own table stays without a value, so the row does
                    // not become its own parent.
                    if (parent->second != table) value = key_of[parent->second];
                } else if (column.name == "manuscript_path") {
                    // The same name is used for the file written further down; the two must agree
                    // for the scene to have its text.
                    value = "manuscripts/" + key_of[table] + ".md";
                } else if (allowed) {
                    // A made-up token would break the CHECK and the insert would fail.
                    value = allowed;
                } else if (column.key > 0) {
                    value = key_of[table];
                } else if (column.type == "TEXT" &&
                           (column.not_null && (!column.fallback || column.fallback == "''"))) {
                    value = fmt::format("{}-{}-{}", tag, table, column.name);
                } else if (column.not_null && !column.fallback) {
                    // Bound as text; a column with numeric affinity turns it into the number 1.
                    value = "1";
                } else {
                    // Left out of the INSERT, so the column takes its default or null.
                    continue;
                }
                // Gathers every key column in declared order. A table keyed by two references ends
                // up with both parents' keys, which key_text then writes as an array.
                if (column.key > 0) key.push_back(value.value_or(""));
                names.push_back(column.name);
                values.push_back(value);
            }
            std::string list;
            std::string marks;
            for (std::size_t i = 0; i < names.size(); ++i) {
                list += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
                // Two columns id and name give the list "id", "name" and the marks ?1, ?2.
                marks += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
            }
            auto insert = conn.prepare(fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", table, list, marks));
            EXPECT_TRUE(insert.has_value()) << table;
            // SQLite counts parameters from 1, the vector from 0.
            for (std::size_t i = 0; i < values.size(); ++i) (void)insert->bind(static_cast<int>(i) + 1, values[i]);
            const auto stepped = insert->step();
            EXPECT_TRUE(stepped.has_value()) << table << ": " << (stepped ? "" : stepped.error().display());
            // The token is the table's own generated key even when the row's real key is made of
            // its parents' keys.
            rows.push_back({table, key_text(key), key_of[table]});
            if (table == "scenes") {
                write_text(working_dir(id) / "manuscripts" / (key_of[table] + ".md"),
                           fmt::format("<p>{} words.</p>", tag));
            }
        }
        // The deferred foreign key checks run here, so a reference to a row that was not written
        // makes the commit fail.
        EXPECT_TRUE(conn.exec("COMMIT"));
        return rows;
    }

    // True when the project's database has the row.
    bool holds(const std::string& id, const SavedRow& row) {
        // Connects anew on each call, so it reads the database that is in the working folder now,
        // not one opened before the project was reloaded.
        store::Connection conn = database(id);
        const auto columns = columns_of(conn, row.table);
        std::string where;
        const std::vector<std::string> values = key_values(row.key);
        int at = 0;
        for (const auto& column : columns) {
            if (column.key == 0) continue;
            where += fmt::format("{}\"{}\" = ?{}", at == 0 ? "" : " AND ", column.name, at + 1);
            // Counts key columns only, so the parameter numbers match the positions in `values`.
            ++at;
        }
        auto found = conn.prepare(fmt::format("SELECT count(*) FROM \"{}\" WHERE {}", row.table, where));
        for (std::size_t i = 0; i < values.size(); ++i) (void)found->bind(static_cast<int>(i) + 1, values[i]);
        // A step that fails counts as not held.
        return found->step().value_or(false) && found->row().get<std::int64_t>(0) == 1;
    }
};

// The entries made since `before` that list the row, with its label and a name.
std::vector<json> entries_naming(const json& entries, const json& before, const SavedRow& row) {
    // Entries are told apart by folder, so one that was already listed in `before` is left out
    // even if it names the same row.
    std::set<std::string> old;
    for (const auto& entry : before) old.insert(entry["folder"].get<std::string>());
    std::vector<json> out;
    for (const auto& entry : entries) {
        if (old.contains(entry["folder"].get<std::string>())) continue;
        for (const auto& kept : entry["rows"]) {
            if (kept["table"] == row.table && kept["id"] == row.key) {
                EXPECT_FALSE(kept["label"].get<std::string>().empty()) << kept.dump();
                EXPECT_FALSE(kept["name"].get<std::string>().empty()) << kept.dump();
                bool described = false;
                for (const auto& line : entry["description"]) {
                    const std::string text = line.get<std::string>();
                    // Somewhere in the entry's description a line has to use the row's label, in
                    // the singular or the plural.
                    described = described || text.find(kept["label"].get<std::string>()) != std::string::npos ||
                                text.find(kept["plural"].get<std::string>()) != std::string::npos;
                }
                EXPECT_TRUE(described) << entry["description"].dump();
                // An entry that listed the row twice would be returned twice; the caller needs
                // only the first.
                out.push_back(entry);
            }
        }
    }
    return out;
}

// Runs four times: both ways of losing the rows, each with and without a kill during the open.
// Each run makes the rows, loses them from the file, opens it, finds each row in a new entry and
// adds it back.
TEST_F(KeptRows, EveryTableSRowSavedHereIsKeptNamedAndComesBackWithWhatItNeeds) {
    enum class Move { OlderCopyBack, OverwrittenElsewhere };
    ManagedStates states;
    // The forked child calls the store directly instead of through a command, so it needs a set of
    // states of its own.
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    // The seed is fixed, so the delays before each kill are the same from one test run to the
    // next.
    std::mt19937 rng(66);
    int run = 0;
    for (const Move move : {Move::OlderCopyBack, Move::OverwrittenElsewhere}) {
        for (const bool kill : {false, true}) {
            ++run;
            const std::string tag = fmt::format("r{}", run);
            SCOPED_TRACE(fmt::format("{}{}", move == Move::OlderCopyBack ? "older copy put back" : "overwritten",
                                     kill ? ", killed during the open" : ""));
            const std::string id = ok("create_project", {{"name", "Rows " + tag}})["project_id"];
            const fs::path file = files.path() / (tag + ".tolvan");
            ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
            const fs::path older = files.path() / (tag + "-older.tolvan");
            // Copied before any row is generated, so this file has none of them.
            copy_with_time(file, older);
            killed(id);
            if (move == Move::OverwrittenElsewhere) {
                // The other computer opens the file before the rows exist. Its later save
                // therefore writes a project that lacks them.
                on_other([&] { return ok("open_project", {{"filePath", file.string()}}); });
                killed(id);
            }
            ok("mark_project_open", {{"projectId", id}});
            const std::vector<SavedRow> rows = save_a_row_in_every_table(id, tag);
            // Guards against a run that passes because hardly any tables were found.
            ASSERT_GE(rows.size(), 29u);
            ok("save_project", {{"projectId", id}});
            killed(id);
            if (move == Move::OlderCopyBack) {
                copy_with_time(older, file);
            } else {
                on_other([&] { return ok("save_project", {{"projectId", id}, {"overwrite", true}}); });
            }
            // Taken before the fork, so that entries made by the killed child count as new too.
            const json before = ok("list_kept_aside");
            if (kill) {
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                // The child leaves through _exit so that it neither goes on with the test nor runs
                // the destructors and exit handlers copied from the parent, which could remove the
                // parent's temporary folders.
                if (child == 0) ::_exit(store::open_project(manuscript, file.string()).has_value() ? 0 : 1);
                // Waits from 0 to 299999 microseconds, so the kill can land anywhere in the open
                // or after it has finished. The checks below must hold in each case.
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300000));
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                // Runs only after waitpid has seen the child end, so the two processes do not work
                // on the folders at the same time.
                store::clean_up_at_start();
            }
            ok("open_project", {{"filePath", file.string()}});
            const json entries = ok("list_kept_aside");
            std::map<std::string, std::string> kept_in;
            for (const auto& row : rows) {
                SCOPED_TRACE(row.table);
                // The open must really have taken the row away; otherwise adding it back would
                // prove nothing.
                EXPECT_FALSE(holds(id, row));
                const auto naming = entries_naming(entries, before, row);
                ASSERT_FALSE(naming.empty());
                // Remembered per table, because the rows need not all be in the same entry.
                kept_in[row.table] = naming.front()["folder"];
            }
            for (const auto& row : rows) {
                SCOPED_TRACE(row.table);
                const std::string folder = kept_in[row.table];
                // Back into this project, and (once) into a fresh one that
                // has none of the rows it needs.
                std::vector<std::string> projects = {id};
                // Only the first run does this, since it creates one more project for each table.
                if (run == 1) projects.push_back(ok("create_project", {{"name", "Fresh " + row.table}})["project_id"]);
                for (const std::string& into : projects) {
                    const Answer added =
                        call("add_back_kept_aside_row",
                             {{"projectId", into}, {"folder", folder}, {"kind", row.table}, {"id", row.key}});
                    // Brought already as what another row needed: the project has it.
                    if (!added.ok) EXPECT_EQ(added.value["type"], "refused") << added.value.dump();
                    // This is what limits the refusal allowed above: it passes only when the row
                    // is already there.
                    EXPECT_TRUE(holds(into, row));
                    store::Connection conn = database(into);
                    EXPECT_EQ(query_text(conn, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
                    if (into != id) ok("close_project", {{"projectId", into}});
                }
            }
            ok("close_project", {{"projectId", id}});
        }
    }
}

// A row is named by what changed in it, derived values are no one's work, and
// a scene whose chapter the file lacks comes back into that chapter, made
// again with its book.
TEST_F(KeptRows, KeptRowsAreNamedByWhatChangedAndScenesComeBackIntoTheirChapters) {
    const std::string id = ok("create_project", {{"name", "Harbour"}})["project_id"];
    const fs::path file = files.path() / "harbour.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const fs::path older = files.path() / "harbour-older.tolvan";
    copy_with_time(file, older);
    {
        store::Connection conn = database(id);
        // The summary, the synopsis and the new rows are the writer's work; the word count on the
        // other chapters is only a derived value. The new chapter takes its book's id by SELECT
        // because the test does not know it.
        ASSERT_TRUE(
            conn.exec("UPDATE chapters SET summary = 'Storm summary' WHERE chapter_type = 'regular';"
                      "UPDATE chapters SET word_count = 999 WHERE chapter_type <> 'regular';"
                      "UPDATE books SET synopsis = 'Book synopsis words';"
                      "INSERT INTO timelines (id, name) VALUES ('tl-harbour', 'Harbour Year');"
                      "INSERT INTO chat_groups (id, name) VALUES ('cg-storm', 'Ask about the storm');"
                      "INSERT INTO chapters (id, book_id, name, sort_order) "
                      "  SELECT 'ch-lighthouse', id, 'The Lighthouse', 9 FROM books LIMIT 1;"
                      "INSERT INTO scenes (id, chapter_id, sort_order, synopsis, manuscript_path) "
                      "  VALUES ('sc-lamp', 'ch-lighthouse', 0, 'Lamp lit', 'manuscripts/sc-lamp.md');"));
    }
    // The scenes row above names this path, so the file has to exist before the save.
    write_text(working_dir(id) / "manuscripts" / "sc-lamp.md", "<p>The lamp was lit.</p>");
    ok("save_project", {{"projectId", id}});
    killed(id);
    copy_with_time(older, file);
    const json opened = ok("open_project", {{"filePath", file.string()}});
    ASSERT_TRUE(opened.contains("kept_aside"));
    const json entry = ok("list_kept_aside")[0];
    // A set, so the order of the lines does not matter while each line must still match in full.
    std::set<std::string> lines;
    for (const auto& line : entry["description"]) lines.insert(line.get<std::string>());
    EXPECT_TRUE(lines.contains("1 timeline: Harbour Year")) << entry["description"].dump();
    EXPECT_TRUE(lines.contains("1 conversation: 'Ask about the storm'")) << entry["description"].dump();
    // Named after the column that changed: the chapter itself is still in the file and only its
    // summary was lost.
    EXPECT_TRUE(lines.contains("1 chapter summary: Chapter 1")) << entry["description"].dump();
    EXPECT_TRUE(lines.contains("1 book synopsis: Book 1")) << entry["description"].dump();
    // The chapter whose summary changed carries a label for that, so a differing row labelled
    // plainly "chapter" could only be listed for its word count.
    for (const auto& row : entry["rows"]) {
        // Only its cached word count differs: nothing of the writer's.
        EXPECT_FALSE(row["table"] == "chapters" && row["state"] == "different" && row["label"] == "chapter")
            << row.dump();
    }

    // The scene's chapter, gone from the file, is made again around it.
    const std::string folder = entry["folder"];
    const json restored =
        ok("restore_kept_aside_scene", {{"projectId", id}, {"folder", folder}, {"path", "manuscripts/sc-lamp.md"}});
    EXPECT_EQ(restored["scene_id"], "sc-lamp");
    store::Connection conn = database(id);
    // The join gives a line only if the scene and its chapter are both back, and the text shows
    // that each kept its own words.
    EXPECT_EQ(query_text(conn,
                         "SELECT c.name || '/' || s.synopsis FROM scenes s JOIN chapters c ON c.id = "
                         "s.chapter_id WHERE s.id = 'sc-lamp'"),
              "The Lighthouse/Lamp lit");
    EXPECT_EQ(read_text(working_dir(id) / "manuscripts" / "sc-lamp.md"), "<p>The lamp was lit.</p>");

    // Kinds earlier versions named still find their rows; an unknown key or
    // table is not found, never a database's words.
    EXPECT_EQ(error("add_back_kept_aside_row",
                    {{"projectId", id}, {"folder", folder}, {"kind", "event"}, {"id", "x"}})["type"],
              "not_found");
    EXPECT_EQ(
        error("add_back_kept_aside_row",
              {{"projectId", id}, {"folder", folder}, {"kind", "x\"; DROP TABLE scenes; --"}, {"id", "x"}})["type"],
        "not_found");
    // The project has no such timeline at this point, so the row returns under its own id.
    EXPECT_EQ(ok("add_back_kept_aside_row",
                 {{"projectId", id}, {"folder", folder}, {"kind", "timelines"}, {"id", "tl-harbour"}})["id"],
              "tl-harbour");
    // Now the project already has tl-harbour. The second call still succeeds, and the id it
    // answers with leads to a row marked " (kept)".
    const json beside = ok("add_back_kept_aside_row",
                           {{"projectId", id}, {"folder", folder}, {"kind", "timelines"}, {"id", "tl-harbour"}});
    EXPECT_EQ(
        query_text(conn, fmt::format("SELECT name FROM timelines WHERE id = '{}'", beside["id"].get<std::string>())),
        "Harbour Year (kept)");
}

// Another computer that overwrites the file changed a scene this one never
// touched since: the file's version history holds this computer's text of it,
// so only this computer's own work is kept, not its copy of the other's scene.
TEST_F(KeptRows, AnOverwriteKeepsOnlyWhatThisComputerChanged) {
    const std::string id = ok("create_project", {{"name", "Untouched"}})["project_id"];
    std::string scene;
    const json data = ok("get_workspace_data", {{"projectId", id}});
    // Ends with the path of the last scene listed.
    for (const auto& s : data["scenes"]) scene = s["manuscript_path"].get<std::string>();
    const fs::path file = files.path() / "untouched.tolvan";
    ok("write_manuscript", {{"projectId", id}, {"manuscriptPath", scene}, {"content", "<p>Both had this.</p>"}});
    // Into the version history, as the writer's snapshots put it.
    ok("commit_scene", {{"projectId", id}, {"scenePath", scene}, {"message", "Both had this"}});
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    killed(id);
    // The other computer takes its copy while both sides have the same text and before the
    // character exists.
    on_other([&] { return ok("open_project", {{"filePath", file.string()}}); });
    killed(id);
    ok("mark_project_open", {{"projectId", id}});
    // The one thing this computer changes after the two copies part.
    ok("add_character", {{"projectId", id}, {"name", "Only Here"}, {"role", "minor"}});
    ok("save_project", {{"projectId", id}});
    killed(id);
    // The overwrite carries the other computer's scene text and lacks the character, so the open
    // below meets both a change and a loss.
    on_other([&] {
        ok("write_manuscript", {{"projectId", id}, {"manuscriptPath", scene}, {"content", "<p>Changed there.</p>"}});
        return ok("save_project", {{"projectId", id}, {"overwrite", true}});
    });
    const json opened = ok("open_project", {{"filePath", file.string()}});
    ASSERT_TRUE(opened.contains("kept_aside"));
    const json entry = ok("list_kept_aside")[0];
    EXPECT_TRUE(entry["scene_list"].empty()) << entry.dump();
    // Comparing the whole array shows that nothing but the character was kept.
    EXPECT_EQ(entry["description"], json::array({"1 character: Only Here"})) << entry.dump();
    EXPECT_EQ(ok("read_manuscript", {{"projectId", id}, {"manuscriptPath", scene}}), "<p>Changed there.</p>");
}

}  // namespace
}  // namespace tolvan::testing
