// A project file known by its content and its line of saves, on two
// computers (two data folders) sharing one file: touched, copied, put back,
// overwritten and typed on both. Every typed word and every saved row ends in
// the opened project or in a kept-aside entry that names it, and nothing is
// kept, refused or told where nothing differs.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "app/command_registry.hpp"
#include "lifecycle_fixture.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/kept_aside.hpp"
#include "store/manuscript_access.hpp"
#include "store/project_lock.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store_fixtures.hpp"
#include "util/atomic_file.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SyncLine : public TwoComputersTest {
protected:
    // The path of the first chapter's scene.
    std::string chapter_scene(const std::string& id) {
        const json data = ok("get_workspace_data", {{"projectId", id}});
        std::string path;
        for (const auto& scene : data["scenes"]) path = scene["manuscript_path"];
        return path;
    }
    void type(const std::string& id, const std::string& path, const std::string& text) {
        ok("write_manuscript", {{"projectId", id}, {"manuscriptPath", path}, {"content", text}});
    }
    std::string text_of(const std::string& id, const std::string& path) {
        return ok("read_manuscript", {{"projectId", id}, {"manuscriptPath", path}});
    }
    void add_character(const std::string& id, const std::string& name) {
        ok("add_character", {{"projectId", id}, {"name", name}, {"role", "minor"}});
    }
    std::set<std::string> characters(const std::string& id) {
        std::set<std::string> names;
        for (const auto& c : ok("get_all_characters", {{"projectId", id}})) names.insert(c["name"].get<std::string>());
        return names;
    }
    static std::string bytes_of(const fs::path& file) { return read_text(file); }
};

// New Year's Day of `year`, as a file time.
fs::file_time_type at_day(std::chrono::year year) {
    const std::chrono::sys_seconds day{std::chrono::sys_days(year / std::chrono::January / 1)};
    return std::chrono::file_clock::from_sys(day);
}

// The bytes of the entry `name` of a project file; nothing when it has none.
std::optional<std::string> entry_of(const fs::path& file, const std::string& name) {
    auto reader = zip::ZipReader::open(file);
    if (!reader) return std::nullopt;
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        if (reader->entry(i)->name == name) return reader->read_all(i).value_or("(unreadable)");
    }
    return std::nullopt;
}

// The database a project file holds, copied out to `scratch`.
fs::path database_of_file(const fs::path& file, const fs::path& scratch) {
    const fs::path copy = scratch / "database-of-file.sqlite";
    fs::remove(copy);
    if (const auto bytes = entry_of(file, "database.sqlite")) write_text(copy, *bytes);
    return copy;
}

// The count `sql` answers with `value` bound, in the database a project file
// holds; -1 when it cannot be read.
int count_in_file(const fs::path& file, const fs::path& scratch, const std::string& sql, const std::string& value) {
    const fs::path copy = database_of_file(file, scratch);
    int count = -1;
    if (auto conn = store::Connection::open(copy, SQLITE_OPEN_READONLY)) {
        auto answered = conn->query_value<std::int64_t>(sql, value);
        if (answered) count = static_cast<int>(*answered);
    }
    fs::remove(copy);
    return count;
}

// How many characters of that name the database a project file holds has.
int characters_in_file(const fs::path& file, const fs::path& scratch, const std::string& name) {
    return count_in_file(file, scratch, "SELECT count(*) FROM characters WHERE name = ?1", name);
}

// Every row of every table of a database but the derived ones, each as the
// text of its values less the derived columns, by table.
std::map<std::string, std::multiset<std::string>> rows_of(const fs::path& database) {
    std::map<std::string, std::multiset<std::string>> out;
    auto conn = store::Connection::open(database, SQLITE_OPEN_READONLY);
    if (!conn) return out;
    const auto text = [](const store::Row& row) { return row.text(0); };
    auto tables =
        conn->query_all("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", text);
    for (const auto& table : tables.value_or(std::vector<std::string>{})) {
        if (store::schema::is_derived_table(table)) continue;
        std::string values;
        for (const auto& column : conn->query_all("SELECT name FROM pragma_table_info(?1) ORDER BY cid", text, table)
                                      .value_or(std::vector<std::string>{})) {
            if (store::schema::is_derived_column(table, column)) continue;
            values += fmt::format("{}'{}=' || quote(\"{}\")", values.empty() ? "" : " || ' ' || ", column, column);
        }
        for (auto& row : conn->query_all(fmt::format("SELECT {} FROM \"{}\"", values, table), text)
                             .value_or(std::vector<std::string>{})) {
            out[table].insert(std::move(row));
        }
    }
    return out;
}

// The kept-aside entries that name this text (in a kept scene) or row.
bool kept_scene_holds(const json& entries, const std::string& text) {
    for (const auto& entry : entries) {
        for (const auto& scene : entry["scene_list"]) {
            if (read_text(fs::path(entry["folder"].get<std::string>()) / scene["path"].get<std::string>()) == text) {
                return true;
            }
        }
    }
    return false;
}
// The path of the first kept scene whose title ends in `ending`.
std::optional<std::string> kept_scene_titled(const json& entries, std::string_view ending) {
    for (const auto& entry : entries) {
        for (const auto& scene : entry["scene_list"]) {
            if (scene["title"].get<std::string>().ends_with(ending)) return scene["path"].get<std::string>();
        }
    }
    return std::nullopt;
}
bool kept_row_named(const json& entries, const std::string& name) {
    for (const auto& entry : entries) {
        for (const auto& row : entry["rows"]) {
            if (row["name"] == name) return true;
        }
    }
    return false;
}
// The entries of `now` that `before` did not list: what one opening kept.
json entries_since(const json& before, const json& now) {
    json out = json::array();
    for (const auto& entry : now) {
        const bool old =
            std::any_of(before.begin(), before.end(), [&](const json& b) { return b["folder"] == entry["folder"]; });
        if (!old) out.push_back(entry);
    }
    return out;
}

// Every way a shared project file moves under a computer that has the
// project open, with nothing unsaved, a scene typed or rows added: after the
// next open and save, each word and row is in the project or in an entry that
// names it; where nothing differs nothing is refused, kept or told.
TEST_F(SyncLine, EveryTypedWordAndSavedRowSurvivesEveryMoveOfTheFile) {
    enum class Event {
        Identical,
        Touch,
        Ahead,
        Back,
        CopyNoP,
        OtherOpenedClosed,
        OlderBack,
        OtherOverwrote,
        SameScene
    };
    const std::vector<std::pair<Event, std::string>> events = {
        {Event::Identical, "byte-identical copy"},
        {Event::Touch, "touch"},
        {Event::Ahead, "clock set ahead"},
        {Event::Back, "clock set back"},
        {Event::CopyNoP, "copy without -p"},
        {Event::OtherOpenedClosed, "other computer only opened and closed"},
        {Event::OlderBack, "older copy put back"},
        {Event::OtherOverwrote, "other computer overwrote"},
        {Event::SameScene, "same scene typed on both"},
    };
    enum class Local { Nothing, Scene, Rows };
    const std::vector<std::pair<Local, std::string>> locals = {
        {Local::Nothing, "nothing unsaved"}, {Local::Scene, "a scene changed"}, {Local::Rows, "rows added"}};
    int run = 0;
    for (const auto& [event, event_name] : events) {
        for (const auto& [local, local_name] : locals) {
            SCOPED_TRACE(event_name + ", " + local_name);
            ++run;
            const std::string id = ok("create_project", {{"name", fmt::format("Shared {}", run)}})["project_id"];
            const std::string scene = chapter_scene(id);
            const fs::path file = files.path() / fmt::format("shared-{}.tolvan", run);
            // Words and names of this run alone, so no row passes on another's entry.
            const auto token = [&](std::string_view what) { return fmt::format("{} {}", what, run); };
            const std::string saved_words = fmt::format("<p>Saved words {}.</p>", run);
            type(id, scene, "<p>Base.</p>");
            add_character(id, token("Base Hero"));
            ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
            const fs::path older = files.path() / fmt::format("shared-{}-older.tolvan", run);
            copy_with_time(file, older);
            // The other computer has the project from the first save.
            killed(id);
            if (event == Event::OtherOverwrote) {
                on_other([&] { return ok("open_project", {{"filePath", file.string()}}); });
                killed(id);
            }
            // A second save with words and rows: what an older copy lacks.
            ok("mark_project_open", {{"projectId", id}});
            type(id, scene, saved_words);
            add_character(id, token("Saved Row"));
            ok("save_project", {{"projectId", id}});
            // What this computer holds unsaved when it is killed.
            std::string mine;
            if (local == Local::Scene) {
                mine = fmt::format("<p>Mine, unsaved {}.</p>", run);
                type(id, scene, mine);
            } else if (local == Local::Rows) {
                add_character(id, token("Unsaved Row"));
            }
            killed(id);

            bool differs = false;
            std::string file_words = saved_words;
            switch (event) {
                case Event::Identical: copy_with_time(fs::path(file), file); break;
                case Event::Touch: fs::last_write_time(file, fs::file_time_type::clock::now() + 3s); break;
                case Event::Ahead: fs::last_write_time(file, at_day(std::chrono::year(2099))); break;
                case Event::Back: fs::last_write_time(file, at_day(std::chrono::year(1980))); break;
                case Event::CopyNoP: {
                    const fs::path temp = files.path() / "plain-copy";
                    fs::copy_file(file, temp, fs::copy_options::overwrite_existing);
                    fs::rename(temp, file);
                    break;
                }
                case Event::OtherOpenedClosed:
                    on_other([&] {
                        ok("open_project", {{"filePath", file.string()}});
                        return ok("close_project", {{"projectId", id}});
                    });
                    break;
                case Event::OlderBack:
                    copy_with_time(older, file);
                    differs = true;
                    file_words = "<p>Base.</p>";
                    break;
                case Event::OtherOverwrote:
                    // Its window still shows the first save; its writer presses Overwrite.
                    on_other([&] {
                        type(id, scene, fmt::format("<p>Theirs over mine {}.</p>", run));
                        EXPECT_EQ(error("save_project", {{"projectId", id}})["type"], "refused");
                        return ok("save_project", {{"projectId", id}, {"overwrite", true}});
                    });
                    differs = true;
                    file_words = fmt::format("<p>Theirs over mine {}.</p>", run);
                    break;
                case Event::SameScene:
                    on_other([&] {
                        ok("open_project", {{"filePath", file.string()}});
                        type(id, scene, fmt::format("<p>Typed there {}.</p>", run));
                        return ok("close_project", {{"projectId", id}});
                    });
                    file_words = fmt::format("<p>Typed there {}.</p>", run);
                    break;
            }
            killed(id);
            const bool newer = event == Event::SameScene;
            // What this folder holds that the file lacks.
            const bool keeps = differs || (newer && local != Local::Nothing);

            const json before = ok("list_kept_aside");
            const json opened = ok("open_project", {{"filePath", file.string()}});
            EXPECT_EQ(opened.contains("kept_aside"), keeps) << opened.dump();
            ok("save_project", {{"projectId", id}});
            const json kept = entries_since(before, ok("list_kept_aside"));
            EXPECT_EQ(kept.size(), keeps ? 1u : 0u);

            const std::string now = text_of(id, scene);
            const auto rows = characters(id);
            if (!differs && !newer) {
                // Nothing differs: the folder opened as it lay.
                EXPECT_EQ(now, mine.empty() ? saved_words : mine);
                EXPECT_TRUE(rows.contains(token("Saved Row")));
                if (local == Local::Rows) {
                    EXPECT_TRUE(rows.contains(token("Unsaved Row")));
                }
                EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
            } else {
                EXPECT_EQ(now, file_words);
                if (!mine.empty()) {
                    EXPECT_TRUE(kept_scene_holds(kept, mine)) << kept.dump();
                }
                if (differs) {
                    EXPECT_TRUE(rows.contains(token("Saved Row")) || kept_row_named(kept, token("Saved Row")))
                        << kept.dump();
                    // Typed over here since, they are kept beside the newer
                    // words, named as last saved, and come back from there.
                    if (file_words != saved_words) {
                        EXPECT_TRUE(now == saved_words || kept_scene_holds(kept, saved_words)) << kept.dump();
                    }
                    if (file_words != saved_words && !mine.empty()) {
                        const auto as_saved = kept_scene_titled(kept, store::kAsLastSaved);
                        ASSERT_TRUE(as_saved) << kept.dump();
                        ok("restore_kept_aside_scene",
                           {{"projectId", id}, {"folder", kept[0]["folder"]}, {"path", *as_saved}});
                        EXPECT_EQ(text_of(id, scene), saved_words);
                    }
                }
                // A version last saved is kept only where the file lacks it
                // and the folder no longer holds it.
                if (!differs || file_words == saved_words || mine.empty()) {
                    EXPECT_FALSE(kept_scene_titled(kept, store::kAsLastSaved)) << kept.dump();
                }
                if (local == Local::Rows) {
                    EXPECT_TRUE(rows.contains(token("Unsaved Row")) || kept_row_named(kept, token("Unsaved Row")))
                        << kept.dump();
                }
            }
            if (keeps) {
                EXPECT_EQ(opened["kept_aside_reason"], event == Event::OlderBack ? "older_copy" : "changed_elsewhere");
            }
            ok("close_project", {{"projectId", id}});
        }
    }
}

// Saved twice, then typed over: an older copy put back keeps the typed words
// and, named as last saved, the second save's beside them, which the compare
// view shows against the file's; never the first save's.
TEST_F(SyncLine, AnOlderCopyKeepsTheLastSavedVersionBesideTheTypedOne) {
    const std::string id = ok("create_project", {{"name", "Last Saved"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "last-saved.tolvan";
    type(id, scene, "<p>In the older copy.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const fs::path older = files.path() / "last-saved-older.tolvan";
    copy_with_time(file, older);
    for (const char* words : {"<p>First save.</p>", "<p>Second save.</p>"}) {
        type(id, scene, words);
        ok("save_project", {{"projectId", id}});
    }
    type(id, scene, "<p>Typed, never saved.</p>");
    killed(id);
    copy_with_time(older, file);

    const json opened = ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(opened["kept_aside_reason"], "older_copy") << opened.dump();
    const json kept = ok("list_kept_aside");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept_scene_holds(kept, "<p>Typed, never saved.</p>")) << kept.dump();
    EXPECT_TRUE(kept_scene_holds(kept, "<p>Second save.</p>")) << kept.dump();
    EXPECT_FALSE(kept_scene_holds(kept, "<p>First save.</p>")) << kept.dump();
    const auto as_saved = kept_scene_titled(kept, store::kAsLastSaved);
    ASSERT_TRUE(as_saved) << kept.dump();
    const json compared =
        ok("get_kept_aside_scene", {{"folder", kept[0]["folder"]}, {"path", *as_saved}, {"projectId", id}});
    EXPECT_EQ(compared["kept_content"], "<p>Second save.</p>") << compared.dump();
    EXPECT_EQ(compared["current_content"], "<p>In the older copy.</p>") << compared.dump();
}

// Each way a scene changes after a sync, then an older copy of the file put
// back. A sync links no scene; a scene is linked when it is first overwritten
// or removed since, so the link holds the version last synced, never a later
// one; and the opening keeps that version aside, named as last saved, beside
// the typed one (or alone, for a scene removed).
TEST_F(SyncLine, AScenesVersionLastSyncedIsLinkedAtItsFirstOverwriteSince) {
    enum class After {
        TypedOnce,
        TypedTwice,
        SavedThenTyped,
        Deleted,
        Untouched,
        KilledAfterTheLink,
        WrittenByTheAssistant,
        RestoredFromHistory
    };
    const std::vector<std::pair<After, std::string>> rows = {
        {After::TypedOnce, "typed once"},
        {After::TypedTwice, "typed twice"},
        {After::SavedThenTyped, "saved then typed"},
        {After::Deleted, "deleted"},
        {After::Untouched, "never touched"},
        {After::KilledAfterTheLink, "killed after the link, before the write"},
        {After::WrittenByTheAssistant, "written by the assistant"},
        {After::RestoredFromHistory, "restored from history"},
    };
    int run = 0;
    for (const auto& [after, name] : rows) {
        SCOPED_TRACE(name);
        ++run;
        // Words of this row alone, so no row passes on another's link or entry.
        const auto words = [&](std::string_view what) { return fmt::format("<p>{} ({}).</p>", what, name); };
        const std::string id = ok("create_project", {{"name", fmt::format("Linked {}", run)}})["project_id"];
        const std::string scene = chapter_scene(id);
        const fs::path dir = working_dir(id);
        const fs::path link = dir / store::kLastSavedFolder / scene;
        const fs::path file = files.path() / fmt::format("linked-{}.tolvan", run);
        std::string commit;
        if (after == After::RestoredFromHistory) {
            type(id, scene, words("From history"));
            commit = ok("commit_scene", {{"projectId", id}, {"scenePath", scene}, {"message", "Kept"}});
        }
        type(id, scene, words("In the older copy"));
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        const fs::path older = files.path() / fmt::format("linked-{}-older.tolvan", run);
        copy_with_time(file, older);
        const std::string synced = words("Synced");
        type(id, scene, synced);
        ok("save_project", {{"projectId", id}});
        EXPECT_FALSE(fs::exists(link)) << "a sync links no scene";

        // The version an opening keeps as last saved (none: nothing typed over
        // it), the typed one, and one typed between that must not be kept.
        std::optional<std::string> last_saved = synced;
        std::string typed;
        std::string between;
        switch (after) {
            case After::TypedOnce:
                typed = words("Typed once");
                type(id, scene, typed);
                break;
            case After::TypedTwice:
                between = words("Typed first");
                type(id, scene, between);
                typed = words("Typed second");
                type(id, scene, typed);
                break;
            case After::SavedThenTyped:
                last_saved = words("Saved again");
                type(id, scene, *last_saved);
                ok("save_project", {{"projectId", id}});
                EXPECT_FALSE(fs::exists(link)) << "a save forgets the links of the sync before";
                typed = words("Typed after the save");
                type(id, scene, typed);
                break;
            case After::Deleted: ok("delete_manuscript", {{"projectId", id}, {"manuscriptPath", scene}}); break;
            case After::Untouched: last_saved.reset(); break;
            case After::KilledAfterTheLink:
                store::keep_scene_before_overwrite(dir, dir / scene);
                killed(id);
                ok("mark_project_open", {{"projectId", id}});
                typed = words("Typed after the restart");
                type(id, scene, typed);
                break;
            case After::WrittenByTheAssistant: {
                typed = words("Written by the assistant");
                store::FileBatch batch(dir);
                ASSERT_TRUE(batch.stage(dir / scene, typed));
                auto conn = store::open_project_db_by_id(id);
                ASSERT_TRUE(conn);
                ASSERT_TRUE(batch.commit(*conn, [] { return Result<void>{}; }));
                EXPECT_EQ(text_of(id, scene), typed);
                break;
            }
            case After::RestoredFromHistory:
                typed = words("From history");
                ok("restore_file_from_commit", {{"projectId", id}, {"filePath", scene}, {"oid", commit}});
                EXPECT_EQ(text_of(id, scene), typed);
                break;
        }
        if (after == After::Untouched) {
            EXPECT_FALSE(fs::exists(link));
        } else {
            EXPECT_EQ(fs::exists(link) ? read_text(link) : "(no link)", *last_saved);
        }
        killed(id);
        copy_with_time(older, file);

        const json before = ok("list_kept_aside");
        const json opened = ok("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(opened["kept_aside_reason"], "older_copy") << opened.dump();
        // One scene each, typed over or removed, whatever is kept of it.
        EXPECT_EQ(opened["kept_aside_summary"]["scenes"], 1) << opened.dump();
        EXPECT_FALSE(fs::exists(link)) << "an open is a sync too";
        const json kept = entries_since(before, ok("list_kept_aside"));
        ASSERT_EQ(kept.size(), 1u) << opened.dump();
        const auto as_saved = kept_scene_titled(kept, store::kAsLastSaved);
        if (last_saved) {
            ASSERT_TRUE(as_saved) << kept.dump();
            EXPECT_EQ(read_text(fs::path(kept[0]["folder"].get<std::string>()) / *as_saved), *last_saved);
        } else {
            EXPECT_FALSE(as_saved) << kept.dump();
        }
        if (!typed.empty()) {
            EXPECT_TRUE(kept_scene_holds(kept, typed)) << kept.dump();
        }
        if (!between.empty()) {
            EXPECT_FALSE(kept_scene_holds(kept, between)) << kept.dump();
        }
        if (after == After::Untouched) {
            EXPECT_TRUE(kept_scene_holds(kept, synced)) << kept.dump();
        }
        ok("close_project", {{"projectId", id}});
    }
}

// Where the version last synced cannot be linked (here a file stands where
// its folder would), the writer's words are still written, by the editor and
// by the assistant alike.
TEST_F(SyncLine, AWriteGoesOnWhenTheVersionLastSyncedCannotBeLinked) {
    const std::string id = ok("create_project", {{"name", "Unlinkable"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path dir = working_dir(id);
    type(id, scene, "<p>Synced, unlinkable.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", (files.path() / "unlinkable.tolvan").string()}});
    write_text(dir / store::kLastSavedFolder, "in the way");
    type(id, scene, "<p>Typed, unlinkable.</p>");
    EXPECT_EQ(text_of(id, scene), "<p>Typed, unlinkable.</p>");
    store::FileBatch batch(dir);
    ASSERT_TRUE(batch.stage(dir / scene, "<p>Written, unlinkable.</p>"));
    auto conn = store::open_project_db_by_id(id);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(batch.commit(*conn, [] { return Result<void>{}; }));
    EXPECT_EQ(text_of(id, scene), "<p>Written, unlinkable.</p>");
    ok("delete_manuscript", {{"projectId", id}, {"manuscriptPath", scene}});
    EXPECT_FALSE(fs::exists(dir / scene));
    EXPECT_EQ(read_text(dir / store::kLastSavedFolder), "in the way");
}

// Two computers taking turns, ten times: open, type, close. Nothing is ever
// kept aside or refused, and each opens the other's words.
TEST_F(SyncLine, TwoComputersTakingTurnsKeepNothingAside) {
    const std::string id = ok("create_project", {{"name", "Turns"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "turns.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    for (int turn = 0; turn < 10; ++turn) {
        SCOPED_TRACE(turn);
        const std::string words = fmt::format("<p>Turn {}.</p>", turn);
        const auto take_turn = [&] {
            const json opened = ok("open_project", {{"filePath", file.string()}});
            EXPECT_FALSE(opened.contains("kept_aside")) << opened.dump();
            if (turn > 0) {
                EXPECT_EQ(text_of(id, scene), fmt::format("<p>Turn {}.</p>", turn - 1));
            }
            type(id, scene, words);
            add_character(id, fmt::format("Person {}", turn));
            EXPECT_EQ(ok("get_sync_state", {{"projectId", id}})["relation"], "same");
            return ok("close_project", {{"projectId", id}});
        };
        if (turn % 2 == 0) {
            take_turn();
        } else {
            on_other(take_turn);
        }
    }
    EXPECT_TRUE(ok("list_kept_aside").empty());
    EXPECT_TRUE(on_other([&] { return ok("list_kept_aside"); }).empty());
    ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(characters(id).size(), 10u);
}

// The relation of the file to the folder, as the conflict dialog reads it.
TEST_F(SyncLine, SyncStateNamesWhatHappenedToTheFile) {
    const std::string id = ok("create_project", {{"name", "State"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "state.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const fs::path older = files.path() / "state-older.tolvan";
    fs::copy_file(file, older);
    type(id, scene, "<p>Second.</p>");
    ok("save_project", {{"projectId", id}});
    const fs::path second = files.path() / "state-second.tolvan";
    fs::copy_file(file, second);
    const auto state = [&] { return ok("get_sync_state", {{"projectId", id}}); };
    EXPECT_EQ(state()["relation"], "same");
    EXPECT_TRUE(state()["file_saved_at"].is_string());
    EXPECT_TRUE(state()["synced_at"].is_string());

    fs::copy_file(older, file, fs::copy_options::overwrite_existing);
    EXPECT_EQ(state()["relation"], "older");
    EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    EXPECT_EQ(error("save_project", {{"projectId", id}})["message"], std::string(store::kFileChangedElsewhere));

    fs::copy_file(second, file, fs::copy_options::overwrite_existing);
    EXPECT_EQ(state()["relation"], "same");
    killed(id);
    on_other([&] {
        ok("open_project", {{"filePath", file.string()}});
        type(id, scene, "<p>There.</p>");
        return ok("close_project", {{"projectId", id}});
    });
    EXPECT_EQ(state()["relation"], "newer");
    EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());

    // A file of an earlier release: no line, another content.
    const fs::path bare = files.path() / "bare";
    fs::create_directories(bare);
    write_text(bare / "workspace.json", read_text(working_dir(id) / "workspace.json"));
    ASSERT_TRUE(store::write_archive(bare, file));
    EXPECT_EQ(state()["relation"], "diverged");
    fs::remove(file);
    EXPECT_EQ(state()["relation"], "missing");
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
}

// A save or close with nothing changed since the last one leaves the file's
// bytes and time alone; a change writes.
TEST_F(SyncLine, NothingIsWrittenWhenNothingChanged) {
    const std::string id = ok("create_project", {{"name", "Still"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "still.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const auto time = fs::last_write_time(file);
    const std::string bytes = bytes_of(file);
    ok("save_project", {{"projectId", id}});
    ok("export_backup", {{"projectId", id}, {"outputPath", (files.path() / "elsewhere.tolvan").string()}});
    ok("close_project", {{"projectId", id}});
    ok("open_project", {{"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    EXPECT_EQ(fs::last_write_time(file), time);
    EXPECT_EQ(bytes_of(file), bytes);

    ok("open_project", {{"filePath", file.string()}});
    type(id, scene, "<p>Changed.</p>");
    ok("save_project", {{"projectId", id}});
    EXPECT_NE(bytes_of(file), bytes);
    ok("rename_project", {{"projectId", id}, {"newName", "Renamed"}});
    const std::string renamed = bytes_of(file);
    ok("save_project", {{"projectId", id}});
    EXPECT_NE(bytes_of(file), renamed);
}

// Whether a save writes is told from the folder before anything is packed,
// most files known unchanged by their stamps at the last save. Every change
// writes the file and lands in it, one that keeps a file's size and time
// included; a file rewritten with its own bytes writes nothing.
TEST_F(SyncLine, ASaveWritesEveryChangeAndNothingElse) {
    const std::string id = ok("create_project", {{"name", "Changes"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "changes.tolvan";
    type(id, scene, "<p>Start.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    // Old enough that the next save that writes keeps the scene's stamp.
    std::this_thread::sleep_for(300ms);
    const auto stamped = fs::last_write_time(dir / scene);
    const std::string added = "manuscripts/added-by-hand.md";
    struct Case {
        std::string what;
        std::function<void()> change;
        // Nothing: the save writes nothing.
        std::function<bool()> held;
    };
    const std::vector<Case> cases = {
        {"a scene added by hand", [&] { write_text(dir / added, "<p>Added.</p>"); },
         [&] { return entry_of(file, added) == "<p>Added.</p>"; }},
        {"nothing", [] {}, nullptr},
        {"the scene rewritten with its own bytes", [&] { write_text(dir / scene, read_text(dir / scene)); }, nullptr},
        {"the scene changed, its size and time as they were",
         [&] {
             write_text(dir / scene, "<p>Stxrt.</p>");
             fs::last_write_time(dir / scene, stamped);
         },
         [&] { return entry_of(file, scene) == "<p>Stxrt.</p>"; }},
        {"the added scene removed", [&] { fs::remove(dir / added); }, [&] { return !entry_of(file, added); }},
        {"a row only", [&] { add_character(id, "Rowan"); },
         [&] { return characters_in_file(file, files.path(), "Rowan") == 1; }},
        {"the name only",
         [&] {
             ok("rename_project", {{"projectId", id}, {"newName", "Renamed"}});
         },
         [&] { return entry_of(file, "workspace.json").value_or("").find("Renamed") != std::string::npos; }},
    };
    // The manifest a save stamps is the folder's only once the save writes;
    // nothing of it is left beside the folder's own.
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (is_temporary_name(e.path().filename().string())) names.push_back(e.path().filename().string());
        }
        return names;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = bytes_of(file);
        const auto time = fs::last_write_time(file);
        c.change();
        const std::string manifest = read_text(dir / "workspace.json");
        ok("save_project", {{"projectId", id}});
        // Compared as a whole: a failure need not print two archives.
        const bool rewritten = bytes_of(file) != bytes;
        if (c.held) {
            EXPECT_TRUE(rewritten);
            EXPECT_TRUE(c.held());
            EXPECT_EQ(entry_of(file, "workspace.json"), read_text(dir / "workspace.json"));
        } else {
            EXPECT_FALSE(rewritten);
            EXPECT_EQ(fs::last_write_time(file), time);
            EXPECT_EQ(read_text(dir / "workspace.json"), manifest);
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        EXPECT_EQ(ok("get_sync_state", {{"projectId", id}})["relation"], "same");
    }
}

// Export Backup onto the project's own file is a save: refused over a file
// this computer did not last write.
TEST_F(SyncLine, ExportBackupOntoTheBoundFileIsRefusedLikeSave) {
    const std::string id = ok("create_project", {{"name", "Backup"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "backup.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    killed(id);
    on_other([&] {
        ok("open_project", {{"filePath", file.string()}});
        type(id, scene, "<p>The other computer's words.</p>");
        return ok("close_project", {{"projectId", id}});
    });
    const std::string theirs = bytes_of(file);
    ok("mark_project_open", {{"projectId", id}});
    ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(text_of(id, scene), "<p>The other computer's words.</p>");
    type(id, scene, "<p>Mine.</p>");
    on_other([&] {
        ok("open_project", {{"filePath", file.string()}});
        type(id, scene, "<p>Theirs again.</p>");
        return ok("close_project", {{"projectId", id}});
    });
    const std::string again = bytes_of(file);
    ASSERT_NE(again, theirs);
    for (const std::string& path : {file.string(), (files.path() / "." / "backup.tolvan").string()}) {
        const json refused = error("export_backup", {{"projectId", id}, {"outputPath", path}});
        EXPECT_EQ(refused["message"], std::string(store::kFileChangedElsewhere));
        EXPECT_EQ(bytes_of(file), again);
    }
    // A backup elsewhere still goes.
    ok("export_backup", {{"projectId", id}, {"outputPath", (files.path() / "copy.tolvan").string()}});
}

// A backup the folder exported, put back over its file after later saves, is
// its own older copy: the later work is kept aside as such. A backup another
// folder exported (on another computer, or of another project) is not, though
// its line may start from this folder's.
TEST_F(SyncLine, ABackupPutBackIsAnOlderCopyOnlyToTheFolderThatExportedIt) {
    enum class From { ThisFolder, OtherComputer, OtherProject };
    struct Case {
        const char* name;
        From from;
        int saves_after;
        const char* relation;
        const char* reason;  // none: the file opens as another project
    };
    // None holds this folder's last save, so none is told as its own backup.
    const Case cases[] = {
        {"put back after one save", From::ThisFolder, 1, "older", "older_copy"},
        {"put back after two saves", From::ThisFolder, 2, "older", "older_copy"},
        {"exported on another computer", From::OtherComputer, 1, "diverged", "changed_elsewhere"},
        {"exported from another project", From::OtherProject, 1, "diverged", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = ok("create_project", {{"name", c.name}})["project_id"];
        const std::string scene = chapter_scene(id);
        const fs::path file = files.path() / fmt::format("{}.tolvan", c.name);
        const fs::path backup = files.path() / fmt::format("{} backup.tolvan", c.name);
        const std::string backed_up = fmt::format("<p>Backed up, {}.</p>", c.name);
        type(id, scene, backed_up);
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        if (c.from == From::ThisFolder) {
            ok("export_backup", {{"projectId", id}, {"outputPath", backup.string()}});
        }
        ok("close_project", {{"projectId", id}});
        if (c.from == From::OtherComputer) {
            on_other([&] {
                ok("open_project", {{"filePath", file.string()}});
                type(id, scene, backed_up);
                ok("export_backup", {{"projectId", id}, {"outputPath", backup.string()}});
                killed(id);
                return 0;
            });
        }
        if (c.from == From::OtherProject) {
            // Never saved into a file: its backup's line is that backup's save alone.
            const std::string other =
                ok("create_project", {{"name", fmt::format("Another, {}", c.name)}})["project_id"];
            type(other, chapter_scene(other), backed_up);
            ok("export_backup", {{"projectId", other}, {"outputPath", backup.string()}});
            ok("close_project", {{"projectId", other}});
        }
        const json reopened = ok("open_project", {{"filePath", file.string()}});
        EXPECT_FALSE(reopened.contains("kept_aside")) << reopened.dump();
        std::string newest;
        for (int save = 0; save < c.saves_after; ++save) {
            newest = fmt::format("<p>Saved after the backup, {} {}.</p>", c.name, save);
            type(id, scene, newest);
            ok("save_project", {{"projectId", id}});
        }
        // What the folder knows of its backups stays on this machine.
        EXPECT_FALSE(entry_of(file, std::string(store::kExportedFile)));
        copy_with_time(backup, file);
        const json state = ok("get_sync_state", {{"projectId", id}});
        EXPECT_EQ(state["relation"], c.relation);
        EXPECT_EQ(state["own_backup"], false);
        killed(id);
        if (c.reason == nullptr) continue;
        const json opened = ok("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(opened["kept_aside_reason"], c.reason) << opened.dump();
        EXPECT_EQ(text_of(id, scene), backed_up);
        EXPECT_TRUE(kept_scene_holds(ok("list_kept_aside"), newest));
        ok("close_project", {{"projectId", id}});
    }
}

// A backup put back with no save since its export holds this folder's last
// save, as a file saved elsewhere after it does; only the folder that exported
// it knows it for its own older copy. Either way the words written here since
// are kept aside once, and nothing else is.
TEST_F(SyncLine, ABackupPutBackWithNoSaveSinceItsExportIsAnOlderCopyOnlyHere) {
    enum class Source { BackupHere, BackupElsewhere, SavedElsewhere };
    struct Case {
        const char* name;
        Source source;
        const char* relation;
        bool own_backup;
        const char* reason;
    };
    const Case cases[] = {
        {"exported here", Source::BackupHere, "older", true, "older_copy"},
        {"exported on another computer", Source::BackupElsewhere, "newer", false, "changed_elsewhere"},
        {"saved on another computer", Source::SavedElsewhere, "newer", false, "changed_elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = ok("create_project", {{"name", c.name}})["project_id"];
        const std::string scene = chapter_scene(id);
        const fs::path file = files.path() / fmt::format("{}.tolvan", c.name);
        const fs::path backup = files.path() / fmt::format("{} backup.tolvan", c.name);
        const std::string saved = fmt::format("<p>Saved, {}.</p>", c.name);
        const std::string incoming = fmt::format("<p>In the file put back, {}.</p>", c.name);
        const std::string later = fmt::format("<p>Written here since, {}.</p>", c.name);
        type(id, scene, saved);
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        if (c.source == Source::BackupHere) {
            type(id, scene, incoming);
            ok("export_backup", {{"projectId", id}, {"outputPath", backup.string()}});
        } else {
            on_other([&] {
                ok("open_project", {{"filePath", file.string()}});
                type(id, scene, incoming);
                if (c.source == Source::BackupElsewhere) {
                    ok("export_backup", {{"projectId", id}, {"outputPath", backup.string()}});
                } else {
                    ok("save_project", {{"projectId", id}});
                }
                killed(id);
                return 0;
            });
        }
        type(id, scene, later);
        if (c.source != Source::SavedElsewhere) copy_with_time(backup, file);
        const json state = ok("get_sync_state", {{"projectId", id}});
        EXPECT_EQ(state["relation"], std::string(c.relation));
        EXPECT_EQ(state["own_backup"], c.own_backup);
        killed(id);
        const json opened = ok("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(opened["kept_aside_reason"], std::string(c.reason)) << opened.dump();
        EXPECT_EQ(text_of(id, scene), incoming);
        std::vector<std::string> kept;
        for (const auto& entry : ok("list_kept_aside")) {
            if (entry["project_id"] != id) continue;
            for (const auto& kept_scene : entry["scene_list"]) {
                kept.push_back(
                    read_text(fs::path(entry["folder"].get<std::string>()) / kept_scene["path"].get<std::string>()));
            }
        }
        EXPECT_EQ(kept, std::vector<std::string>{later});
        ok("close_project", {{"projectId", id}});
    }
}

// Backups put back one after another: each is the folder's own older copy,
// though the folder took in the one before.
TEST_F(SyncLine, EachOfTwoBackupsPutBackInTurnIsAnOlderCopy) {
    const std::string id = ok("create_project", {{"name", "Two Backups"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "two-backups.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const std::pair<fs::path, std::string> backups[] = {
        {files.path() / "two-backups-second.tolvan", "<p>In the second backup.</p>"},
        {files.path() / "two-backups-first.tolvan", "<p>In the first backup.</p>"},
    };
    for (const auto& [backup, words] : {backups[1], backups[0]}) {
        type(id, scene, words);
        ok("export_backup", {{"projectId", id}, {"outputPath", backup.string()}});
    }
    for (const auto& [backup, words] : backups) {
        SCOPED_TRACE(words);
        const std::string saved = "<p>Saved before putting back what holds " + words + "</p>";
        type(id, scene, saved);
        ok("save_project", {{"projectId", id}});
        copy_with_time(backup, file);
        killed(id);
        const json opened = ok("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(opened["kept_aside_reason"], "older_copy") << opened.dump();
        EXPECT_EQ(text_of(id, scene), words);
        EXPECT_TRUE(kept_scene_holds(ok("list_kept_aside"), saved));
    }
}

// A folder exporting backup after backup remembers only the latest.
TEST_F(SyncLine, TheFolderRemembersOnlyItsLatestBackups) {
    const fs::path dir = files.path() / "remembering";
    fs::create_directories(dir);
    const int noted = static_cast<int>(store::kExportedRemembered) + 10;
    for (int i = 0; i < noted; ++i) ASSERT_TRUE(store::note_exported(dir, fmt::format("backup-{}", i)));
    std::string latest;
    for (int i = 10; i < noted; ++i) latest += fmt::format("backup-{}\n", i);
    EXPECT_EQ(read_text(dir / store::kExportedFile), latest);
}

// The working folder removed under an open project: the writes it gets after
// are kept, and the save or close that finds it gone rebuilds it from the file
// with them and writes them into the file in the same call (a save says so).
TEST_F(SyncLine, AVanishedWorkingFolderLosesNoWordWrittenAfter) {
    const std::string id = ok("create_project", {{"name", "Vanish"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "vanish.tolvan";
    type(id, scene, "<p>Saved.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    for (const std::string command : {"save_project", "close_project"}) {
        SCOPED_TRACE(command);
        const std::string words = "<p>Written after the folder went, before " + command + ".</p>";
        const std::string person = "Vanish-" + command;
        // The open before may still flush the folder in the background.
        remove_folder(working_dir(id));
        type(id, scene, words);
        add_character(id, person);
        const json answer = ok(command, {{"projectId", id}});
        if (command == "save_project") {
            EXPECT_EQ(answer["notice"], std::string(store::kWorkingFolderRebuilt)) << answer.dump();
        }
        EXPECT_EQ(entry_of(file, scene), words);
        EXPECT_EQ(characters_in_file(file, files.path(), person), 1);
        EXPECT_TRUE(fs::exists(working_dir(id) / "workspace.json"));
        EXPECT_EQ(text_of(id, scene), words);
        ok("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(text_of(id, scene), words);
    }
}

// A row of every table of the schema but the derived ones, written after the
// folder went, each with words of its own table: the save that rebuilds the
// folder carries each into the folder and the file, and every row the file
// held before is as it was (its own schema stamp too, which the vanished
// place's new database holds otherwise).
TEST_F(SyncLine, AVanishedWorkingFolderKeepsARowOfEveryTableWrittenAfter) {
    const std::string id = ok("create_project", {{"name", "Every Table"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "every-table.tolvan";
    add_character(id, "Before The Folder Went");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const auto before = rows_of(database_of_file(file, files.path()));
    ASSERT_FALSE(before.empty());

    fs::remove_all(working_dir(id));
    // The vanished place's database, made anew by the next writes.
    type(id, scene, "<p>Written after the folder went.</p>");
    add_character(id, "After The Folder Went");
    EXPECT_TRUE(characters(id).contains("After The Folder Went"));
    // Values the schema's checks allow, where a column has no default, and a
    // file for the new scene, named by its id: a scene without one does not
    // outlive the next open.
    const std::string new_scene = "5cc0a3e0-0000-4000-8000-00000000a7e1";
    const std::string new_scene_file = "manuscripts/" + new_scene + ".md";
    write_text(working_dir(id) / new_scene_file, "<p>The new scene's words.</p>");
    const std::map<std::string, std::string> allowed = {{"scenes.id", "'" + new_scene + "'"},
                                                        {"scenes.manuscript_path", "'" + new_scene_file + "'"},
                                                        {"chat_messages.role", "'user'"},
                                                        {"message_feedback.rating", "'down'"},
                                                        {"knowledge_entries.entity_type", "'location'"},
                                                        {"timeline_entity_order.entity_type", "'item'"}};
    std::map<std::string, std::string> written;
    std::size_t tables_written = 0;
    {
        auto conn = store::Connection::open(working_dir(id) / "database.sqlite", SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(conn);
        struct Column {
            std::string name;
            std::string type;
            bool has_default = false;
            bool key = false;
        };
        const auto text = [](const store::Row& row) { return row.text(0); };
        auto tables = conn->query_all(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", text);
        ASSERT_TRUE(tables);
        for (const auto& table : *tables) {
            if (store::schema::is_derived_table(table)) continue;
            auto columns = conn->query_all(
                "SELECT name, type, dflt_value IS NOT NULL, pk > 0 FROM pragma_table_info(?1)",
                [](const store::Row& row) {
                    return Column{row.text(0), row.text(1), row.get<bool>(2), row.get<bool>(3)};
                },
                table);
            ASSERT_TRUE(columns);
            std::string names;
            std::string values;
            for (const auto& column : *columns) {
                const auto fixed = allowed.find(table + "." + column.name);
                std::string value;
                if (fixed != allowed.end()) {
                    value = fixed->second;
                } else if (column.has_default && !column.key) {
                    continue;
                } else if (column.type == "INTEGER") {
                    value = "7";
                } else if (column.type == "REAL") {
                    value = "0.5";
                } else {
                    value = fmt::format("'{} {} written after the folder went'", table, column.name);
                }
                names += (names.empty() ? "\"" : ", \"") + column.name + "\"";
                values += (values.empty() ? "" : ", ") + value;
            }
            ASSERT_TRUE(conn->exec(fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", table, names, values)))
                << table << ": " << conn->last_error();
            ++tables_written;
        }
        // Each table's row as rows_of reads it: the only one naming its table.
        conn = store::Connection();
        for (const auto& [table, rows] : rows_of(working_dir(id) / "database.sqlite")) {
            for (const auto& row : rows) {
                if (row.find(table + " ") != std::string::npos) written[table] = row;
            }
        }
    }
    ASSERT_EQ(written.size(), tables_written);
    ASSERT_GE(tables_written, store::schema::table_labels().size());

    const json answer = ok("save_project", {{"projectId", id}});
    EXPECT_EQ(answer["notice"], std::string(store::kWorkingFolderRebuilt)) << answer.dump();
    const auto in_folder = rows_of(working_dir(id) / "database.sqlite");
    const auto in_file = rows_of(database_of_file(file, files.path()));
    for (const auto& [table, row] : written) {
        SCOPED_TRACE(table);
        EXPECT_TRUE(in_folder.contains(table) && in_folder.at(table).contains(row)) << row;
        EXPECT_TRUE(in_file.contains(table) && in_file.at(table).contains(row)) << row;
    }
    for (const auto& [table, rows] : before) {
        for (const auto& row : rows) {
            SCOPED_TRACE(table);
            EXPECT_TRUE(in_file.contains(table) && in_file.at(table).contains(row)) << row;
        }
    }
    EXPECT_EQ(characters_in_file(file, files.path(), "After The Folder Went"), 1);
    EXPECT_EQ(entry_of(file, new_scene_file), "<p>The new scene's words.</p>");
}

// A save killed anywhere in the rebuild of a vanished folder changes nothing
// half: the next save carries the words and the rows written after the folder
// went into the file, each row once.
TEST_F(SyncLine, ARebuildKilledAnywhereLosesNoRowWrittenAfterTheFolderWent) {
    const std::string id = ok("create_project", {{"name", "Killed Rebuild"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "killed-rebuild.tolvan";
    type(id, scene, "<p>Start.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const auto vanish = [&](int run) {
        // The rebuild before may still flush the folder in the background.
        remove_folder(working_dir(id));
        const std::string words = fmt::format("<p>Written after the folder went, run {}.</p>", run);
        type(id, scene, words);
        add_character(id, fmt::format("Person of run {}", run));
        const json group =
            ok("create_chat_group",
               {{"projectId", id}, {"name", fmt::format("Talk of run {}", run)}, {"category", "brainstorm"}});
        ok("add_chat_message", {{"projectId", id},
                                {"groupId", group["id"]},
                                {"role", "user"},
                                {"content", fmt::format("Said in run {}", run)},
                                {"tokenCount", nullptr}});
        return words;
    };
    // How long a rebuilding save takes whole, to spread the kills over it.
    vanish(-1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(store::pack_project(id));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 rng(61);
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const std::string words = vanish(run);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(store::pack_project(id).has_value() ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (took.count() * 3 / 2 + 1)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The next start, and its save.
        store::clean_up_at_start();
        EXPECT_TRUE(unpack_folders().empty());
        ok("save_project", {{"projectId", id}});
        EXPECT_EQ(entry_of(file, scene), words);
        EXPECT_EQ(characters_in_file(file, files.path(), fmt::format("Person of run {}", run)), 1);
        EXPECT_EQ(count_in_file(file, files.path(), "SELECT count(*) FROM chat_groups WHERE name = ?1",
                                fmt::format("Talk of run {}", run)),
                  1);
        EXPECT_EQ(count_in_file(file, files.path(), "SELECT count(*) FROM chat_messages WHERE content = ?1",
                                fmt::format("Said in run {}", run)),
                  1);
    }
}

// A write killed half done in rollback mode (as a database brought back from
// a project file is until its first open switches it) leaves its journal
// beside the database. The journal is SQLite's, not the writer's work: the
// save reads the database through SQLite, which rolls the half write back,
// and packs no journal that the next open would roll onto a whole database.
TEST_F(SyncLine, AJournalLeftByAKilledWriteIsRolledBackNotPacked) {
    const std::string id = ok("create_project", {{"name", "Half Write"}})["project_id"];
    const std::string scene = chapter_scene(id);
    type(id, scene, "<p>Committed words.</p>");
    add_character(id, "Committed Person");
    const fs::path database = working_dir(id) / "database.sqlite";
    const fs::path journal = fs::path(database.string() + "-journal");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(2);
        // A cache of a few pages spills the half write into the database
        // file, so only the journal can undo it.
        if (sqlite3_exec(db,
                         "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2; BEGIN; "
                         "UPDATE characters SET name = 'Half Written'; "
                         "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 400) "
                         "INSERT INTO characters (id, name, role) SELECT hex(randomblob(16)), "
                         "'Half Written ' || v, 'minor' FROM n;",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended with " << WEXITSTATUS(status);
    ASSERT_TRUE(fs::exists(journal));

    const fs::path file = files.path() / "half-write.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    EXPECT_FALSE(entry_of(file, "database.sqlite-journal").has_value());
    EXPECT_EQ(entry_of(file, scene), "<p>Committed words.</p>");
    EXPECT_EQ(characters_in_file(file, files.path(), "Committed Person"), 1);
    EXPECT_EQ(count_in_file(file, files.path(), "SELECT count(*) FROM characters WHERE name LIKE ?1", "Half Written%"),
              0);
    {
        auto conn = store::Connection::open(database_of_file(file, files.path()), SQLITE_OPEN_READONLY);
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->query_value<std::string>("PRAGMA integrity_check").value_or(""), "ok");
    }
    // The next save finds nothing changed: a journal is no work.
    const std::string saved = bytes_of(file);
    ok("save_project", {{"projectId", id}});
    EXPECT_TRUE(bytes_of(file) == saved);
}

// A copy of the project file beside the original, opened in turn with the
// original, each typed and saved: the work of each is already in its own
// file, so no opening keeps anything aside or tells of anything. Work not yet
// saved is still kept when the other file is opened.
TEST_F(SyncLine, ACopyBesideTheOriginalKeepsNothingAsideWhenEachIsSaved) {
    const std::string id = ok("create_project", {{"name", "Twins"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path original = files.path() / "twins.tolvan";
    const fs::path copy = files.path() / "twins copy.tolvan";
    type(id, scene, "<p>Before the copy.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", original.string()}});
    ok("close_project", {{"projectId", id}});
    fs::copy_file(original, copy);
    std::map<std::string, std::string> last_saved = {{original.string(), "<p>Before the copy.</p>"},
                                                     {copy.string(), "<p>Before the copy.</p>"}};
    for (int round = 0; round < 20; ++round) {
        const std::string path = (round % 2 == 0 ? copy : original).string();
        SCOPED_TRACE(fmt::format("open {} of {}", round, path));
        const json opened = ok("open_project", {{"filePath", path}});
        EXPECT_FALSE(opened.contains("kept_aside")) << opened.dump();
        EXPECT_FALSE(opened.contains("set_aside")) << opened.dump();
        EXPECT_EQ(text_of(id, scene), last_saved[path]);
        const std::string words = fmt::format("<p>Round {} in {}.</p>", round, path);
        type(id, scene, words);
        ok("save_project", {{"projectId", id}});
        last_saved[path] = words;
        EXPECT_EQ(entry_of(path, scene), words);
    }
    EXPECT_TRUE(ok("list_kept_aside").empty());

    // Typed and not saved: the other file lacks it.
    type(id, scene, "<p>Typed, never saved.</p>");
    const json opened = ok("open_project", {{"filePath", copy.string()}});
    EXPECT_TRUE(opened.contains("kept_aside")) << opened.dump();
    EXPECT_TRUE(kept_scene_holds(ok("list_kept_aside"), "<p>Typed, never saved.</p>"));
}

// Reading a project never changes its work: an imported manuscript, saved
// as a file that a second computer then opens, is loaded on the board and
// closed on the first without writing a new version, so the second
// computer's save is not refused as changed elsewhere.
TEST_F(SyncLine, LoadingTheBoardOfAnImportWritesNoNewVersion) {
    const json imported =
        ok("create_project_from_import",
           {{"name", "Imported"},
            {"bookTitle", "The Book"},
            {"frontMatter", "A Note\n\nWritten over *many* winters."},
            {"chapters",
             json::array(
                 {{{"title", "Chapter 1"},
                   {"scenes", json::array({{{"title", ""}, {"content", "Go. Went -- gone, and back again."}}})}},
                  {{"title", "Chapter 2"},
                   {"scenes", json::array({{{"title", ""}, {"content", "# Heading\n\nThe *end*, at last."}}})}}})}});
    const std::string id = imported["project_info"]["project_id"];
    const fs::path file = files.path() / "imported.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const std::string scene = chapter_scene(id);
    on_other([&] { return ok("open_project", {{"filePath", file.string()}}); });
    const std::string saved = bytes_of(file);
    ok("get_workspace_data", {{"projectId", id}});
    ok("get_workspace_data", {{"projectId", id}});
    ok("close_project", {{"projectId", id}});
    EXPECT_TRUE(bytes_of(file) == saved);
    on_other([&] {
        type(id, scene, "<p>The second computer's words.</p>");
        return ok("save_project", {{"projectId", id}});
    });
    EXPECT_TRUE(entry_of(file, scene) == "<p>The second computer's words.</p>");
}

// Opening and reloading unpack a file by one sequence: a file of an older
// format is copied beside itself before it is migrated, by either.
TEST_F(SyncLine, OpenAndReloadCopyAnOlderFormatFileBeforeMigratingIt) {
    const std::string id = "5a1c0e2d-6b7f-4c3a-9d8e-2f1b0a9c8d7e";
    const fs::path old_folder = files.path() / "made" / id;
    write_project(old_folder, 5, fixture_v5());
    const fs::path file = files.path() / "old.tolvan";
    ASSERT_TRUE(store::write_archive(old_folder, file));
    const fs::path copy = file.string() + ".backup-v5";
    const std::string bytes = bytes_of(file);
    struct Case {
        const char* way;
        std::function<json()> run;
    };
    const std::vector<Case> cases = {
        {"open",
         [&] {
             return ok("open_project", {{"filePath", file.string()}});
         }},
        {"reload",
         [&] {
             return ok("reload_from_archive", {{"projectId", id}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        write_text(file, bytes);
        fs::remove(copy);
        const json info = c.run();
        EXPECT_EQ(info["schema_version"], 7) << info.dump();
        EXPECT_TRUE(bytes_of(copy) == bytes);
    }
}

// An archive that is no project (no manifest, a manifest that is not JSON, one
// without its fields) is told as incomplete or damaged, in no reader's words,
// and leaves nothing in the data folder.
TEST_F(SyncLine, AnArchiveThatIsNoProjectIsToldAsDamaged) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::vector<Case> cases = {
        {"no manifest", {{"notes/plum.txt", "plum"}}},
        {"a manifest that is not JSON", {{"workspace.json", "{ quince"}}},
        {"a manifest without its fields", {{"workspace.json", R"({"name": "Medlar"})"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = files.path() / "not-a-project.tolvan";
        fs::remove(file);
        auto out = zip::ArchiveStream::create(file, 0);
        ASSERT_TRUE(out);
        for (const auto& [name, text] : c.entries) {
            ASSERT_TRUE(out->begin_file(name, zip::kMethodDeflate, text.size()));
            ASSERT_TRUE(out->write_data(zip::deflate_block(text, {}, true)));
            ASSERT_TRUE(out->end_file(zip::crc32_of(text), text.size()));
        }
        ASSERT_TRUE(out->finish());
        const json answer = error("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(answer["message"], std::string(store::kFileIncomplete)) << answer.dump();
        for (const char* internal : {"IO error", "JSON error", "_unpack-", "json.exception"}) {
            EXPECT_EQ(answer.dump().find(internal), std::string::npos) << answer.dump();
        }
        EXPECT_TRUE(unpack_folders().empty());
    }
}

// A project file a sync tool is still writing (its first half there, the rest
// later) is told as incomplete wherever it is met, in the archive reader's
// words nowhere; nothing of the folder changes; the whole file then opens.
TEST_F(SyncLine, AHalfWrittenFileIsToldAsIncompleteAndChangesNothing) {
    const std::string id = ok("create_project", {{"name", "Half"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "half.tolvan";
    type(id, scene, "<p>Mine, saved.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const std::string before = bytes_of(file);
    on_other([&] {
        ok("open_project", {{"filePath", file.string()}});
        type(id, scene, "<p>Theirs, synced over.</p>");
        return ok("close_project", {{"projectId", id}});
    });
    const std::string whole = bytes_of(file);
    ASSERT_NE(whole, before);
    write_text(file, whole.substr(0, whole.size() / 2));
    type(id, scene, "<p>Mine, typed meanwhile.</p>");

    EXPECT_EQ(ok("get_sync_state", {{"projectId", id}})["relation"], "unreadable");
    EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    EXPECT_EQ(error("save_project", {{"projectId", id}})["message"], std::string(store::kFileChangedElsewhere));
    const auto incomplete = [&](const json& answer) {
        EXPECT_EQ(answer["message"], std::string(store::kFileIncomplete)) << answer.dump();
        EXPECT_EQ(answer.dump().find("Zip error"), std::string::npos) << answer.dump();
    };
    incomplete(error("reload_from_archive", {{"projectId", id}}));
    incomplete(error("open_project", {{"filePath", file.string()}}));
    // Another computer opening it is told the same.
    on_other([&] {
        incomplete(error("open_project", {{"filePath", file.string()}}));
        return 0;
    });
    EXPECT_EQ(bytes_of(file), whole.substr(0, whole.size() / 2));
    ok("mark_project_open", {{"projectId", id}});
    EXPECT_EQ(text_of(id, scene), "<p>Mine, typed meanwhile.</p>");
    EXPECT_TRUE(ok("list_kept_aside").empty());
    EXPECT_TRUE(unpack_folders().empty());

    write_text(file, whole);
    const json opened = ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(text_of(id, scene), "<p>Theirs, synced over.</p>");
    EXPECT_TRUE(kept_scene_holds(ok("list_kept_aside"), "<p>Mine, typed meanwhile.</p>")) << opened.dump();
}

// Work kept aside names its scenes and rows, shows a kept scene beside the
// current text, restores it (the current text first into the history) and
// adds rows back without writing over the current ones.
TEST_F(SyncLine, KeptWorkIsNamedComparedRestoredAndAddedBack) {
    const std::string id = ok("create_project", {{"name", "Kept"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "kept.tolvan";
    type(id, scene, "<p>Old.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const fs::path older = files.path() / "kept-older.tolvan";
    fs::copy_file(file, older);
    type(id, scene, "<p>My newer lines.</p>");
    add_character(id, "Ada");
    ok("save_project", {{"projectId", id}});
    killed(id);
    fs::copy_file(older, file, fs::copy_options::overwrite_existing);
    const json opened = ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(opened["kept_aside_reason"], "older_copy");
    EXPECT_EQ(opened["kept_aside_summary"], (json{{"scenes", 1}, {"rows", 1}}));
    const json entry = ok("list_kept_aside")[0];
    const std::string folder = entry["folder"];
    EXPECT_EQ(entry["reason"], "older_copy");
    ASSERT_EQ(entry["scene_list"].size(), 1u);
    EXPECT_EQ(entry["scene_list"][0]["path"], scene);
    EXPECT_EQ(entry["scene_list"][0]["title"], "Scene 1");
    EXPECT_TRUE(entry["scene_list"][0]["chapter"].is_string());
    ASSERT_EQ(entry["rows"].size(), 1u);
    EXPECT_EQ(entry["rows"][0]["kind"], "character");
    EXPECT_EQ(entry["rows"][0]["name"], "Ada");
    EXPECT_EQ(entry["rows"][0]["state"], "missing");

    const json compared = ok("get_kept_aside_scene", {{"folder", folder}, {"path", scene}, {"projectId", id}});
    EXPECT_EQ(compared["kept_content"], "<p>My newer lines.</p>");
    EXPECT_EQ(compared["current_content"], "<p>Old.</p>");
    EXPECT_TRUE(ok("get_kept_aside_scene", {{"folder", folder}, {"path", scene}})["current_content"].is_null());
    EXPECT_EQ(error("get_kept_aside_scene", {{"folder", folder}, {"path", "../kept-aside.json"}})["type"], "invalid");

    const json restored = ok("restore_kept_aside_scene", {{"projectId", id}, {"folder", folder}, {"path", scene}});
    EXPECT_EQ(restored["scene_id"], entry["scene_list"][0]["scene_id"]);
    EXPECT_EQ(text_of(id, scene), "<p>My newer lines.</p>");
    const json history = ok("get_scene_history", {{"projectId", id}, {"scenePath", scene}});
    ASSERT_GE(history.size(), 2u);
    const json before = ok("get_file_at_commit", {{"projectId", id}, {"filePath", scene}, {"oid", history[1]["oid"]}});
    EXPECT_EQ(before, "<p>Old.</p>");

    const std::string ada = entry["rows"][0]["id"];
    EXPECT_EQ(ok("add_back_kept_aside_row",
                 {{"projectId", id}, {"folder", folder}, {"kind", "character"}, {"id", ada}})["id"],
              ada);
    const json again =
        ok("add_back_kept_aside_row", {{"projectId", id}, {"folder", folder}, {"kind", "character"}, {"id", ada}});
    EXPECT_NE(again["id"], ada);
    EXPECT_TRUE(characters(id).contains("Ada"));
    EXPECT_TRUE(characters(id).contains("Ada (kept)"));

    // With no desktop to show the folder on, the answer says where it is.
    const ScopedEnv no_display("DISPLAY", std::nullopt);
    const ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(error("open_kept_aside", {{"folder", folder}})["message"],
              "This computer has no file manager to show the folder in. The kept work is in " + folder + ".");
}

// Kills at random instants during save, open, reload and overwrite: the next
// start leaves no unpack folder behind, and the words typed before each kill
// are in the project or in a kept-aside entry. Eight kills of each keep the
// suite quick; the bench's kill runs go further.
TEST_F(SyncLine, KillsDuringSaveOpenReloadAndOverwriteLoseNothing) {
    const std::string id = ok("create_project", {{"name", "Killed"}})["project_id"];
    const std::string scene = chapter_scene(id);
    const fs::path file = files.path() / "killed.tolvan";
    type(id, scene, "<p>Start.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    // A file of this project saved by another computer, with another line.
    const fs::path theirs = files.path() / "theirs.tolvan";
    {
        const fs::path other = files.path() / "theirs-folder";
        copy_live_folder(working_dir(id), other);
        fs::remove(other / store::kSyncRecordFile);
        write_text(other / scene, "<p>Theirs.</p>");
        ASSERT_TRUE(store::write_archive(other, theirs));
    }
    ManagedStates states;
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    const std::vector<std::string> operations = {"save", "open", "reload", "overwrite"};
    std::mt19937 rng(59);
    for (const auto& operation : operations) {
        const auto run_operation = [&] {
            if (operation == "save") return store::pack_project(id).has_value();
            if (operation == "overwrite") return store::pack_project(id, true).has_value();
            if (operation == "open") return store::open_project(manuscript, file.string()).has_value();
            return store::reload_from_archive(manuscript, id).has_value();
        };
        const auto prepare = [&](int run) {
            ok("open_project", {{"filePath", file.string()}});
            const std::string words = fmt::format("<p>{} run {}.</p>", operation, run);
            type(id, scene, words);
            if (operation != "save") copy_with_time(theirs, file);
            return words;
        };
        // How long the operation takes whole, to spread the kills over it.
        prepare(-1);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(run_operation()) << operation;
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        for (int run = 0; run < 8; ++run) {
            SCOPED_TRACE(operation + " " + std::to_string(run));
            const std::string words = prepare(run);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) ::_exit(run_operation() ? 0 : 1);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (took.count() * 3 / 2 + 1)));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            // The next start.
            store::clean_up_at_start();
            EXPECT_TRUE(unpack_folders().empty());
            ok("open_project", {{"filePath", file.string()}});
            EXPECT_TRUE(text_of(id, scene) == words || kept_scene_holds(ok("list_kept_aside"), words))
                << text_of(id, scene);
        }
    }
}

}  // namespace
}  // namespace tolvan::testing
