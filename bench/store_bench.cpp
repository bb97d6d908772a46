// The cost every project command pays to open its database, and the cost of
// bringing a large version-7 project up to date.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "bench_mode.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tolvan;

// The folder is created from this id and the database is opened by it, so both calls must be given
// the same one.
constexpr const char* kProjectId = "5b0d1f7e-2c3a-4e4f-9a8b-7c6d5e4f3a2b";

// Times opening a database that needs no creating. The temporary home is declared first, so it is
// removed only after the connections are gone.
void BM_OpenCurrentDatabase(benchmark::State& state) {
    testing::TempHome home;
    auto dir = project_dir(kProjectId);
    // The folder has to exist before the first open. The two opens that follow are not timed, and
    // each closes at its brace, so creating the database and any work left for a second open are
    // done before the loop starts.
    fs::create_directories(*dir);
    { auto first = store::open_project_db_by_id(kProjectId); }
    { auto second = store::open_project_db_by_id(kProjectId); }
    for (auto _ : state) {
        // The connection is destroyed at the end of each pass, so the time covers closing the
        // database as well as opening it.
        auto conn = store::open_project_db_by_id(kProjectId);
        if (!conn) state.SkipWithError(conn.error().display().c_str());
        benchmark::DoNotOptimize(conn);
    }
    state.SetLabel("opening a current project database, as every project command does, alone; no goal");
}
// No iteration count is set, so the library picks one. The five repetitions are reported only as
// aggregates such as mean, median and deviation.
BENCHMARK(BM_OpenCurrentDatabase)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

// A version-7 database as the format migrations leave it: references naming the
// renamed characters table, 2,000 scenes and 500 story-bible rows.
std::string version7_script() {
    // The script never creates "_characters_old", though three tables refer to it. SQLite accepts
    // such a table definition, but it refuses rows with a non-null reference while foreign keys
    // are enforced, so the script must run on a connection that does not enforce them. The few
    // INSERTs before BEGIN commit one by one; BEGIN puts the thousands that follow into a single
    // transaction, which spares a commit for each row.
    std::string script = R"(
CREATE TABLE books (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT 'Untitled Book', sort_order INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', published INTEGER NOT NULL DEFAULT 0, synopsis TEXT NOT NULL DEFAULT '', concept TEXT NOT NULL DEFAULT '', word_count INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', blurb TEXT NOT NULL DEFAULT '');
CREATE TABLE chapters (id TEXT PRIMARY KEY, book_id TEXT NOT NULL REFERENCES books(id) ON DELETE CASCADE, name TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '', word_count INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', chapter_type TEXT NOT NULL DEFAULT 'regular');
CREATE TABLE characters (id TEXT PRIMARY KEY, name TEXT NOT NULL, aliases TEXT NOT NULL DEFAULT '[]', role TEXT NOT NULL DEFAULT 'supporting' CHECK (role IN ('protagonist', 'antagonist', 'foil', 'supporting', 'minor', 'mentioned')), description TEXT NOT NULL DEFAULT '', appearance TEXT NOT NULL DEFAULT '', personality TEXT NOT NULL DEFAULT '', speaking_style TEXT NOT NULL DEFAULT '', backstory TEXT NOT NULL DEFAULT '', goals TEXT NOT NULL DEFAULT '', strengths TEXT NOT NULL DEFAULT '', weaknesses TEXT NOT NULL DEFAULT '', arc_notes TEXT NOT NULL DEFAULT '', featured_image TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
CREATE TABLE locations (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', mood TEXT NOT NULL DEFAULT '', sensory TEXT NOT NULL DEFAULT '', history TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', location_type TEXT NOT NULL DEFAULT '');
CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', provenance TEXT NOT NULL DEFAULT '', significance TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', item_type TEXT NOT NULL DEFAULT '', created_date TEXT NOT NULL DEFAULT '');
CREATE TABLE timelines (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, branch_from_event_id TEXT REFERENCES events(id) ON DELETE SET NULL, extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
CREATE TABLE events (id TEXT PRIMARY KEY, timeline_id TEXT NOT NULL REFERENCES timelines(id) ON DELETE CASCADE, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, is_shared INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE, sort_order INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', synopsis TEXT NOT NULL DEFAULT '', outline_notes TEXT NOT NULL DEFAULT '', pov_character_id TEXT REFERENCES "_characters_old"(id) ON DELETE SET NULL, location_id TEXT REFERENCES locations(id) ON DELETE SET NULL, word_count INTEGER NOT NULL DEFAULT 0, manuscript_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', event_id TEXT REFERENCES events(id) ON DELETE SET NULL, event_position TEXT NOT NULL DEFAULT 'during', scene_type TEXT NOT NULL DEFAULT 'none', character_ids TEXT NOT NULL DEFAULT '[]', item_ids TEXT NOT NULL DEFAULT '[]', tags TEXT NOT NULL DEFAULT '[]');
CREATE TABLE relationships (id TEXT PRIMARY KEY, character_a_id TEXT NOT NULL REFERENCES "_characters_old"(id) ON DELETE CASCADE, character_b_id TEXT NOT NULL REFERENCES "_characters_old"(id) ON DELETE CASCADE, type TEXT NOT NULL DEFAULT 'custom' CHECK (type IN ('sibling', 'romantic', 'mentor', 'rival', 'ally', 'friend', 'parent', 'child', 'enemy', 'custom')), label TEXT NOT NULL DEFAULT '', bidirectional INTEGER NOT NULL DEFAULT 1, event_id TEXT REFERENCES events(id) ON DELETE SET NULL, created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
CREATE TABLE scene_characters (scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, character_id TEXT NOT NULL REFERENCES "_characters_old"(id) ON DELETE CASCADE, PRIMARY KEY (scene_id, character_id));
CREATE TABLE world_entries (id TEXT PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'general', content TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
CREATE TABLE reader_notes (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, note_type TEXT NOT NULL DEFAULT 'general', color TEXT NOT NULL DEFAULT 'yellow', content TEXT NOT NULL DEFAULT '', anchor_text TEXT NOT NULL DEFAULT '', anchor_offset INTEGER NOT NULL DEFAULT 0, anchor_length INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '');
CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO schema_meta VALUES ('schema_version', '7');
INSERT INTO books (id, name) VALUES ('b', 'Book');
INSERT INTO timelines (id, name) VALUES ('t', 'Main');
INSERT INTO events (id, timeline_id, name) VALUES ('e', 't', 'Start');
BEGIN;
)";
    // {0} is used twice, so chapter c7 also gets sort order 7. All 100 chapters belong to book
    // 'b'.
    for (int c = 0; c < 100; ++c)
        script += fmt::format("INSERT INTO chapters (id, book_id, sort_order) VALUES ('c{0}', 'b', {0});\n", c);
    // The role is left to its default, 'supporting', which the CHECK on the column allows. The
    // 200-byte description gives the rows some bulk to be copied.
    for (int i = 0; i < 200; ++i) {
        script +=
            fmt::format("INSERT INTO characters (id, name, description) VALUES ('ch{0}', 'Character {0}', '{1}');\n", i,
                        std::string(200, 'd'));
    }
    // 100 locations, 100 items and 100 world entries, with the 200 characters above, make up the
    // 500 story-bible rows.
    for (int i = 0; i < 100; ++i) {
        script += fmt::format("INSERT INTO locations (id, name) VALUES ('l{0}', 'Place {0}');\n", i);
        script += fmt::format("INSERT INTO items (id, name) VALUES ('i{0}', 'Thing {0}');\n", i);
        script += fmt::format("INSERT INTO world_entries (id, name) VALUES ('w{0}', 'Lore {0}');\n", i);
        // Pairs character i with i + 100, so ch0 goes with ch100 and ch99 with ch199. Each
        // character is in exactly one relationship and none is related to itself.
        script += fmt::format(
            "INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES ('r{0}', 'ch{0}', 'ch{1}', "
            "'friend');\n",
            i, i + 100);
    }
    // Spreads the scenes evenly: the remainder by 100 picks the chapter, the quotient the position
    // in it, and the remainder by 200 the character. Scene 1234 lands in chapter c34 at position
    // 12 with character ch34. Each chapter gets 20 scenes at positions 0 to 19, and each character
    // 10. The second INSERT links the same character, so the link table grows to 2,000 rows too.
    for (int s = 0; s < 2000; ++s) {
        script += fmt::format(
            "INSERT INTO scenes (id, chapter_id, sort_order, synopsis, pov_character_id, manuscript_path) VALUES "
            "('s{0}', 'c{1}', {2}, '{3}', 'ch{4}', 'manuscripts/s{0}.md');\n"
            "INSERT INTO scene_characters VALUES ('s{0}', 'ch{4}');\n",
            s, s % 100, s / 100, std::string(150, 's'), s % 200);
    }
    // Closes the BEGIN at the end of the table definitions. Without it SQLite would roll back all
    // the bulk rows when the connection closes.
    script += "COMMIT;\n";
    return script;
}

// Opening brings the file up to date, so a second open of the same file would find nothing to
// migrate. Each pass therefore builds its own version-7 file while the clock is stopped.
void BM_MigrateVersion7Project(benchmark::State& state) {
    testing::TempHome home;
    // The text is the same for every pass, so it is put together once, outside the loop.
    const auto script = version7_script();
    const fs::path path = home.path() / "database.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        // The connection of the previous pass is already closed here, as it went out of scope with
        // that pass. The -wal and -shm files must go with the database, because SQLite could
        // otherwise take an old log as belonging to the new file. Removing a file that does not
        // exist is no error, which covers the first pass.
        fs::remove(path);
        fs::remove(fs::path(path.string() + "-wal"));
        fs::remove(fs::path(path.string() + "-shm"));
        {
            // The inner braces close this connection before the clock resumes, so the timed open
            // does not meet its locks and its closing is not measured.
            auto raw = store::Connection::open(path);
            if (!raw || !raw->exec(script)) state.SkipWithError("fixture failed");
        }
        state.ResumeTiming();
        // Opens by path and not by project id, so no project folder is needed. The time covers the
        // open with its migration, and the closing at the end of the pass.
        auto conn = store::open_project_database(path);
        if (!conn) state.SkipWithError(conn.error().display().c_str());
    }
    state.SetLabel("bringing a version-7 database of 2,000 scenes up to date, alone; no goal");
}
// The count is fixed because the library would otherwise choose it from the timed part alone, and
// each pass also costs an untimed rebuild. Five iterations in three repetitions mean at least 15
// rebuilds, unless `shortened`, applied last, changes the settings.
BENCHMARK(BM_MigrateVersion7Project)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

}  // namespace

TOLVAN_BENCH_MAIN()
