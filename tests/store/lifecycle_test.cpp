/*
 * Drives whole project lifecycles through the command table and checks what is left on disk: the
 * working folder, its database and Git history, the project file and the stored application state.
 * A typical test creates a project, saves it to a file, changes one side or moves to an empty data
 * folder, opens it again and compares. Changes made on another computer are imitated by editing a
 * copy of the working folder and writing it over the project file. Files are compared byte by
 * byte, databases through queries and histories through git itself, so the checks do not rest on
 * the commands' answers alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "lifecycle_fixture.hpp"
#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/sync_record.hpp"
#include "util/atomic_file.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every regular file under a folder (".git" and backups left out) by relative
// path, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == ".git" || name == "backups")) {
            // Without this the iterator would still descend into the folder after the continue.
            it.disable_recursion_pending();
            continue;
        }
        // The record's own temporary comes and goes while an unpack's flush rewrites it.
        if (it->is_regular_file() && name != "database.sqlite" && name != ".tolvan_sync_ts" && name != ".tolvan_sync" &&
            name != ".tolvan_lock" && !is_temporary_name(name)) {
            // The database is left out above along with the lock and sync files, so tests that
            // care about its content compare query results instead. Keys use forward slashes and
            // are relative to the root, which makes two trees in different places comparable.
            out[fs::relative(it->path(), root).generic_string()] = read_text(it->path());
        }
    }
    return out;
}

// Splits at line feeds without an empty last element for a closing one: "a\nb\n" gives two lines,
// and empty text gives none. An empty line in the middle is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An id that is not listed gives a null value, not a test failure.
json recent_entry(const json& recent, const std::string& id) {
    for (const auto& entry : recent) {
        if (entry["project_id"] == id) return entry;
    }
    return nullptr;
}

// Moves a file's modification time by `offset`: another file, as far as its
// identity tells.
void age_file(const fs::path& file, std::chrono::milliseconds offset) {
    fs::last_write_time(file, fs::last_write_time(file) + offset);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ProjectLifecycle : public LifecycleTest {};

// The long way round: create, write, snapshot, save, close, then open the same project file from
// an empty data folder and find the same files, rows and commits.
TEST_F(ProjectLifecycle, CreateWriteSaveCloseAndReopenOnAnotherMachineKeepsEveryWordAndSnapshot) {
    const json info = ok("create_project", {{"name", "Storm Season"}});
    const std::string id = info["project_id"];
    const fs::path dir = working_dir(id);
    EXPECT_EQ(info["name"], "Storm Season");
    EXPECT_EQ(info["schema_version"], 7);
    EXPECT_EQ(info["app_version"], "1.0.1");
    EXPECT_TRUE(info["tolvan_file_path"].is_null());
    EXPECT_EQ(info["working_directory"], dir.string());
    // A new project has not been modified yet, so both times must be the very same value, not two
    // readings of the clock.
    EXPECT_EQ(info["created"], info["last_modified"]);
    EXPECT_TRUE(info["created"].get<std::string>().ends_with("+00:00"));

    // Starter content: rows, empty manuscript files, first commit.
    const fs::path db = dir / "database.sqlite";
    EXPECT_EQ(rows(db, "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
    EXPECT_EQ(rows(db, "SELECT name || ':' || sort_order || ':' || chapter_type FROM chapters ORDER BY sort_order"),
              (std::vector<std::string>{"Book Pages:0:front_matter", "Chapter 1:1:regular"}));
    EXPECT_EQ(rows(db, "SELECT name || ':' || extra FROM timelines"),
              std::vector<std::string>{"Main Timeline:{\"color\":\"#60a5fa\"}"});
    EXPECT_EQ(rows(db, "SELECT name FROM events ORDER BY sort_order"), (std::vector<std::string>{"Start", "End"}));
    // Sorting by chapter puts the scene of the front matter at index 0 and the scene of Chapter 1
    // at index 1, which is the one written to below.
    const auto scene_paths = rows(db,
                                  "SELECT s.manuscript_path FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                                  "ORDER BY c.sort_order");
    // Fatal on purpose, because index 1 is used further down.
    ASSERT_EQ(scene_paths.size(), 2u);
    for (const auto& p : scene_paths) {
        EXPECT_TRUE(p.starts_with("manuscripts/") && p.ends_with(".md")) << p;
        EXPECT_EQ(read_text(dir / p), "");
    }
    EXPECT_EQ(lines(git_in(dir, "log --format=%s").output), std::vector<std::string>{"Initial project"});
    json recent = ok("get_recent_projects");
    EXPECT_TRUE(recent_entry(recent, id)["was_open_on_quit"].get<bool>());
    EXPECT_TRUE(recent_entry(recent, id)["tolvan_file_path"].is_null());

    // Save right after creation writes no file but stamps the manifest.
    ok("save_project", {{"projectId", id}});

    // Writing and snapshots.
    const std::string scene = scene_paths[1];
    write_text(dir / scene, "<p>The storm came at dusk.</p>");
    const std::string first = ok("commit_all_changes", {{"projectId", id}, {"message", "Auto-snapshot"}});
    // A commit is answered as its full SHA-1 in hexadecimal, 40 characters.
    EXPECT_EQ(first.size(), 40u);
    // Nothing changed since the last commit, so the answer is a fixed word and no commit is made.
    // The history of three entries checked at the end depends on that.
    EXPECT_EQ(ok("commit_all_changes", {{"projectId", id}, {"message", "Auto-snapshot"}}), "no-changes");
    write_text(dir / scene, "<p>The storm came at dusk. Nobody slept.</p>");
    ok("commit_all_changes", {{"projectId", id}, {"message", "Manual save"}});
    // Written after the last commit this test asks for, so the image has to reach the other
    // machine as a file of the project and not merely through the history.
    write_text(dir / "assets" / "entities" / "mira.png", "image bytes");

    const fs::path file = files.path() / "Storm Season.tolvan";
    const json saved = ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    EXPECT_EQ(saved["project_id"], id);
    EXPECT_EQ(saved["tolvan_file_path"], file.string());
    // Two readers independent of the program test the archive. The Python line exits with an error
    // when testzip names a damaged entry.
    EXPECT_EQ(run_command("unzip -tq " + quoted(file)).status, 0);
    EXPECT_EQ(run_command("python3 -c \"import sys,zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None\" " +
                          quoted(file))
                  .status,
              0);
    ok("close_project", {{"projectId", id}});
    recent = ok("get_recent_projects");
    EXPECT_FALSE(recent_entry(recent, id)["was_open_on_quit"].get<bool>());
    EXPECT_EQ(recent_entry(recent, id)["tolvan_file_path"], file.string());

    // The reference values are collected after the close, when the folder has settled, and before
    // the switch to another data folder.
    const auto before = tree_of(dir);
    const auto scenes_before = rows(db, "SELECT id || manuscript_path FROM scenes ORDER BY id");
    const auto history_before = git_in(dir, "log --format=%H%x09%s").output;

    // Another machine: a fresh data folder, the same project file.
    switch_home();
    const json opened = ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(opened["project_id"], id);
    EXPECT_EQ(opened["tolvan_file_path"], file.string());
    // The id is unchanged but working_dir follows the current data folder, so this is a different
    // path from dir.
    const fs::path moved = working_dir(id);
    EXPECT_EQ(tree_of(moved), before);
    EXPECT_EQ(rows(moved / "database.sqlite", "SELECT id || manuscript_path FROM scenes ORDER BY id"), scenes_before);
    // Each line holds the full commit hash, a tab and the subject. Equal hashes mean the commits
    // themselves travelled and were not made anew.
    EXPECT_EQ(git_in(moved, "log --format=%H%x09%s").output, history_before);
    EXPECT_EQ(git_in(moved, "fsck --strict").status, 0);
    EXPECT_TRUE(unpack_folders().empty());
    // The sync record names the file as it was opened.
    const auto record = store::read_sync_record(moved);
    ASSERT_TRUE(record);
    // Compares with the identity of the file as it is now, so opening must not have altered the
    // project file after the record was written.
    EXPECT_EQ(record->file, *store::file_identity(file));
    EXPECT_FALSE(fs::exists(moved / ".tolvan_sync_ts"));
    auto backups = store::list_backups(moved / "backups");
    ASSERT_TRUE(backups);
    // One backup of this opening (already promoted to the day's daily one).
    EXPECT_EQ(backups->size(), 1u);
    // It stands alone with the file's rows, and the database opened runs on its write-ahead log.
    ASSERT_FALSE(backups->empty());
    // The backup is queried at its own path, which shows that it is readable without the live
    // database beside it.
    EXPECT_EQ(rows(backups->front().path, "SELECT id || manuscript_path FROM scenes ORDER BY id"), scenes_before);
    EXPECT_EQ(rows(moved / "database.sqlite", "PRAGMA journal_mode"), std::vector<std::string>{"wal"});

    const json history = ok("get_scene_history", {{"projectId", id}, {"scenePath", scene}, {"maxCount", 100}});
    // Newest first: the manual save, the first snapshot and the starter commit. The attempt that
    // found no changes left no entry.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]["message"], "Manual save");
    EXPECT_EQ(history[1]["oid"], first);
    EXPECT_EQ(history[2]["message"], "Initial project");
    // The older text is read out of the history, while the file in the folder holds the later
    // sentence as well.
    EXPECT_EQ(ok("get_file_at_commit", {{"projectId", id}, {"filePath", scene}, {"oid", first}}),
              "<p>The storm came at dusk.</p>");
    EXPECT_TRUE(recent_entry(ok("get_recent_projects"), id)["was_open_on_quit"].get<bool>());
}

// Saving to the path a project already has keeps its id. Saving to a different path creates a
// second project with a new id and its own working folder, and that copy becomes the open one.
TEST_F(ProjectLifecycle, SaveAsToAnotherPathMakesAnIndependentCopy) {
    const std::string id = ok("create_project", {{"name", "Source"}})["project_id"];
    const fs::path a = files.path() / "a.tolvan";
    const fs::path b = files.path() / "b.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", a.string()}});
    // The test itself has written nothing yet, but the log checked below lists this commit:
    // creating and saving the project has changed tracked files by then.
    ok("commit_all_changes", {{"projectId", id}, {"message", "x"}});
    write_text(working_dir(id) / "manuscripts" / "extra.md", "more");
    ok("commit_all_changes", {{"projectId", id}, {"message", "more"}});

    // The same path again is in place.
    EXPECT_EQ(ok("save_project_as", {{"projectId", id}, {"filePath", a.string()}})["project_id"], id);

    const json copy = ok("save_project_as", {{"projectId", id}, {"filePath", b.string()}});
    const std::string copy_id = copy["project_id"];
    EXPECT_NE(copy_id, id);
    EXPECT_EQ(copy["name"], "Source");
    EXPECT_EQ(copy["tolvan_file_path"], b.string());
    const json recent = ok("get_app_state")["recent_projects"];
    // The copy is added beside its source. The source keeps its own file path and is no longer
    // marked open, so a session restore would find the copy.
    EXPECT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent_entry(recent, id)["tolvan_file_path"], a.string());
    EXPECT_FALSE(recent_entry(recent, id)["was_open_on_quit"].get<bool>());
    EXPECT_TRUE(recent_entry(recent, copy_id)["was_open_on_quit"].get<bool>());
    // The copy takes over the current files but not the past: its log starts again with a single
    // commit, while the source keeps all three of its own.
    EXPECT_EQ(read_text(working_dir(copy_id) / "manuscripts" / "extra.md"), "more");
    EXPECT_EQ(lines(git_in(working_dir(copy_id), "log --format=%s").output),
              std::vector<std::string>{"Initial project"});
    EXPECT_EQ(lines(git_in(working_dir(id), "log --format=%s").output),
              (std::vector<std::string>{"more", "x", "Initial project"}));
    EXPECT_EQ(run_command("unzip -tq " + quoted(b)).status, 0);
}

// Covers the commands that change or remove a project, and their answers for an id that does not
// exist.
TEST_F(ProjectLifecycle, RenameDeleteAndExport) {
    const std::string id = ok("create_project", {{"name", "Old"}})["project_id"];
    const fs::path file = files.path() / "p.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});

    // An empty name is accepted as it is, and has to arrive both in the recent list and in the
    // manifest in the working folder.
    ok("rename_project", {{"projectId", id}, {"newName", ""}});
    EXPECT_EQ(recent_entry(ok("get_recent_projects"), id)["name"], "");
    EXPECT_NE(read_text(working_dir(id) / "workspace.json").find("\"name\": \"\""), std::string::npos);

    const fs::path exported = files.path() / "export.tolvan";
    ok("export_backup", {{"projectId", id}, {"outputPath", exported.string()}});
    EXPECT_EQ(run_command("unzip -tq " + quoted(exported)).status, 0);
    // An export is a side copy: unlike saving to a new path, it leaves the project tied to its
    // earlier file.
    EXPECT_EQ(recent_entry(ok("get_recent_projects"), id)["tolvan_file_path"], file.string());

    // Deleting removes the working folder and the recent entry, but the project file in the user's
    // own folder stays.
    ok("delete_project", {{"projectId", id}});
    EXPECT_FALSE(fs::exists(working_dir(id)));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(ok("get_recent_projects").empty());

    // The exported file opens like any project file and recreates both.
    EXPECT_EQ(ok("open_project", {{"filePath", exported.string()}})["project_id"], id);
    EXPECT_TRUE(fs::exists(working_dir(id) / "database.sqlite"));

    // Well formed as an id, but no project has it. The four commands in the loop must answer with
    // the same error type and the same message, which quotes the id where a path usually stands.
    const std::string unknown = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"save_project_as", {{"projectId", unknown}, {"filePath", (files.path() / "x").string()}}},
             {"rename_project", {{"projectId", unknown}, {"newName", "n"}}},
             {"export_backup", {{"projectId", unknown}, {"outputPath", (files.path() / "y").string()}}},
             {"save_project", {{"projectId", unknown}}},
         }) {
        const json e = error(command, args);
        EXPECT_EQ(e["type"], "not_found") << command;
        EXPECT_EQ(e["message"], "Project not found at path: " + unknown) << command;
    }
    // Deleting what is not there succeeds, in contrast to the commands above, so a repeated delete
    // does no harm.
    ok("delete_project", {{"projectId", unknown}});
}

// Checks how the recent list is sorted, which entries count as missing, and in what form the state
// is written back.
TEST_F(ProjectLifecycle, RecentListOrderAndMissingFiles) {
    EXPECT_TRUE(ok("get_recent_projects").empty());
    EXPECT_EQ(ok("get_app_state"), json({{"recent_projects", json::array()}, {"last_app_version", "1.0.1"}}));
    // Reading the state answers with defaults and does not create the file. The orphan clean-up
    // relies on that difference between no file and an empty list.
    EXPECT_FALSE(fs::exists(home_data() / "app-state.json"));

    const fs::path present = files.path() / "present.tolvan";
    // The content is no project file at all; the missing check only needs something to exist at
    // the path.
    write_text(present, "x");
    const auto entry = [](std::string id, std::string opened, json file) {
        return json{{"project_id", id},         {"name", id},
                    {"tolvan_file_path", file}, {"working_directory", "/w/" + id},
                    {"last_opened", opened},    {"was_open_on_quit", false}};
    };
    // The times use different spellings, so sorting them as text would go wrong: 13:00 at +02:00
    // is 11:00 UTC, yet as text it comes after both entries of 12:00.
    json state = {{"recent_projects",
                   {entry("ten", "2024-05-01T10:00:00Z", (files.path() / "gone.tolvan").string()),
                    entry("noon", "2024-05-01T12:00:00Z", present.string()),
                    entry("eleven", "2024-05-01T13:00:00+02:00", nullptr),
                    entry("noon-too", "2024-05-01T12:00:00.000Z", nullptr)}},
                  {"last_app_version", "1.0.1"}};
    // This entry lacks the field altogether, while "eleven" has it as null; both must read as a
    // project without a file.
    state["recent_projects"][3].erase("tolvan_file_path");
    write_text(home_data() / "app-state.json", state.dump(2));

    std::vector<std::string> order;
    for (const auto& e : ok("get_recent_projects")) order.push_back(e["project_id"]);
    // Newest first by instant: 12:00, 12:00, 11:00 and 10:00 UTC. The two equal times keep the
    // order they have in the file.
    EXPECT_EQ(order, (std::vector<std::string>{"noon", "noon-too", "eleven", "ten"}));
    // "ten" names a file that does not exist. The entries without a path have never been saved to
    // a file, so they are not missing one.
    EXPECT_EQ(ok("get_missing_project_ids"), json({"ten"}));

    // Clearing the path ends the report of a missing file but keeps the entry, so three are still
    // stored after "noon" is removed.
    ok("clear_project_file_path", {{"projectId", "ten"}});
    EXPECT_TRUE(ok("get_missing_project_ids").empty());
    ok("remove_recent_project", {{"projectId", "noon"}});
    const json stored = json::parse(read_text(home_data() / "app-state.json"));
    ASSERT_EQ(stored["recent_projects"].size(), 3u);
    EXPECT_TRUE(stored["recent_projects"][2]["tolvan_file_path"].is_null());
    // The time of "eleven" is written back in UTC: 13:00 less the offset of two hours.
    EXPECT_EQ(stored["recent_projects"][1]["last_opened"], "2024-05-01T11:00:00Z");
}

// A refused open must leave the existing working folders as they were and put nothing new
// anywhere, inside or outside the projects folder.
TEST_F(ProjectLifecycle, OpenRefusesMissingNewerAndForeignFilesBeforeTouchingAnything) {
    const json missing = error("open_project", {{"filePath", "nowhere/p.tolvan"}});
    // The message repeats the path as it was given, still relative.
    EXPECT_EQ(missing, json({{"type", "not_found"}, {"message", "Project not found at path: nowhere/p.tolvan"}}));

    const std::string id = ok("create_project", {{"name", "Mine"}})["project_id"];
    // A witness that exists in the working folder alone. If a refused file were unpacked over the
    // folder, this text would be lost or replaced.
    write_text(working_dir(id) / "manuscripts" / "only-here.md", "unsaved");
    const auto manifest = [&](const std::string& project_id, int version) {
        return json{{"project_id", project_id},          {"name", "n"},
                    {"schema_version", version},         {"app_version", "9.0"},
                    {"created", "2024-05-01T10:00:00Z"}, {"last_modified", "2024-05-01T10:00:00Z"}}
            .dump(2);
    };
    // Uses the id of the existing project and the same manuscript name with different text, so the
    // refusal has to come before that folder is written to.
    write_text(files.path() / "newer.tolvan",
               build_raw_zip({{.name = "workspace.json", .content = manifest(id, 9)},
                              {.name = "manuscripts/only-here.md", .content = "from the file"}}));
    const json newer = error("open_project", {{"filePath", (files.path() / "newer.tolvan").string()}});
    EXPECT_EQ(newer, json({{"type", "newer_schema"}, {"message", "Schema version 9 is newer than app version 7"}}));
    EXPECT_TRUE(unpack_folders().empty());
    EXPECT_EQ(read_text(working_dir(id) / "manuscripts" / "only-here.md"), "unsaved");

    // The project id becomes a folder name under the projects folder, so each of these would lead
    // elsewhere: ".." to the data folder, an absolute path replaces the base when joined, "a/b" is
    // nested, and an empty id means the projects folder itself.
    for (const std::string foreign : {"..", "../../escape", "a/b", "/tmp/abs", ""}) {
        const fs::path file = files.path() / "foreign.tolvan";
        write_text(file, build_raw_zip({{.name = "workspace.json", .content = manifest(foreign, 7)},
                                        {.name = "manuscripts/x.md", .content = "x"}}));
        const json refused = error("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(refused["type"], "invalid") << foreign;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(projects_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Refused files leave no unpack folder behind.
    EXPECT_EQ(names, std::vector<std::string>{id});
    EXPECT_FALSE(fs::exists(files.path() / "escape"));
    // Joined to the projects folder, "../../escape" climbs out of it and out of the data folder,
    // which ends here.
    EXPECT_FALSE(fs::exists(home_data().parent_path() / "escape"));
}

// Goes through both ways of taking over a changed project file, at session restore and by an
// explicit reload, and what happens to local work each time.
TEST_F(ProjectLifecycle, SyncConflictIsDetectedByTheRecordAndReloadKeepsTheFolderWorkAside) {
    const std::string id = ok("create_project", {{"name", "Synced"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "synced.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());

    // A new time is no change; other content is, whatever its time.
    const auto saved_time = fs::last_write_time(file);
    // A single millisecond is enough to make the time differ from the recorded one, so the answer
    // must come from comparing content.
    age_file(file, 1ms);
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    const fs::path elsewhere = files.path() / "synced-elsewhere";
    copy_live_folder(dir, elsewhere);
    // The copy stands for the other computer, which would not have this folder's record of the
    // project file.
    fs::remove(elsewhere / store::kSyncRecordFile);
    write_text(elsewhere / "manuscripts" / "elsewhere.md", "written on the other computer");
    ASSERT_TRUE(store::write_archive(elsewhere, file));
    // Puts the old time back, so the modification time cannot give the change away.
    fs::last_write_time(file, saved_time);
    EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());

    // Unsaved local work, then the newer file is taken at session restore, and
    // the writer is told where the work was kept.
    std::this_thread::sleep_for(20ms);
    write_text(dir / "manuscripts" / "local.md", "only on this machine");
    const json restored = ok("mark_project_open", {{"projectId", id}});
    EXPECT_FALSE(fs::exists(dir / "manuscripts" / "local.md"));
    const fs::path aside = projects_dir() / ("_replaced-" + id);
    // The one scene is local.md. The database was not edited here, so the count of rows is 0.
    EXPECT_EQ(restored, (json{{"kept_aside", aside.string()},
                              {"kept_aside_reason", "changed_elsewhere"},
                              {"kept_aside_summary", {{"scenes", 1}, {"rows", 0}}}}));
    EXPECT_EQ(read_text(aside / "manuscripts" / "local.md"), "only on this machine");
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());

    // Orphan clean-up leaves the kept folder alone.
    ok("cleanup_orphan_working_dirs");
    EXPECT_TRUE(fs::exists(aside));

    // Changes the time but not the content. A reload that is asked for explicitly goes ahead even
    // when there is no conflict.
    age_file(file, 5000ms);
    const json reloaded = ok("reload_from_archive", {{"projectId", id}});
    EXPECT_EQ(reloaded["project_id"], id);
    // Nothing here was newer than the file: the folder is kept, but there is nothing to tell.
    EXPECT_FALSE(reloaded.contains("kept_aside"));
    EXPECT_EQ(reloaded["tolvan_file_path"], file.string());
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    EXPECT_EQ(git_in(dir, "fsck --strict").status, 0);

    // A newer format is refused before the working directory is touched.
    write_text(dir / "manuscripts" / "local.md", "again local");
    // The archive holds nothing but a manifest of schema 8, one above the version 7 the program
    // writes. Unpacking it would leave the folder without its manuscripts.
    write_text(file, build_raw_zip({{.name = "workspace.json",
                                     .content = json{{"project_id", id},
                                                     {"name", "n"},
                                                     {"schema_version", 8},
                                                     {"app_version", "2.0"},
                                                     {"created", "2024-05-01T10:00:00Z"},
                                                     {"last_modified", "2024-05-01T10:00:00Z"}}
                                                    .dump()}}));
    age_file(file, 5000ms);
    EXPECT_EQ(error("reload_from_archive", {{"projectId", id}})["type"], "newer_schema");
    // Session restore takes over a changed file too, so it has to make the same refusal as the
    // reload.
    EXPECT_EQ(error("mark_project_open", {{"projectId", id}})["type"], "newer_schema");
    EXPECT_EQ(read_text(dir / "manuscripts" / "local.md"), "again local");

    fs::remove(file);
    // A file that is gone is no conflict, since there is no other version to take. Reloading from
    // it is an error that names the path, and the local text stays.
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    EXPECT_EQ(error("reload_from_archive", {{"projectId", id}}),
              json({{"type", "not_found"}, {"message", "Project not found at path: " + file.string()}}));
    EXPECT_EQ(read_text(dir / "manuscripts" / "local.md"), "again local");
}

// The database is overwritten with junk after a backup exists, and the next session restore has to
// bring the rows back without being asked.
TEST_F(ProjectLifecycle, CorruptDatabaseRecoversAtSessionRestore) {
    const std::string id = ok("create_project", {{"name", "Fragile"}})["project_id"];
    const fs::path dir = working_dir(id);
    // A first session restore leaves a sound session backup.
    ok("mark_project_open", {{"projectId", id}});
    // The write-ahead log and its index go as well, so that no pages of the sound database are
    // left beside the damaged one and recovery must use the backup.
    fs::remove(dir / "database.sqlite-wal");
    fs::remove(dir / "database.sqlite-shm");
    // Without the SQLite header at its start, the file cannot be read as a database at all.
    write_text(dir / "database.sqlite", std::string(8192, 'x'));

    ok("mark_project_open", {{"projectId", id}});
    EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
    bool set_aside = false;
    for (const auto& e : fs::directory_iterator(dir)) {
        // The damaged file is kept under a name of its own; the loop looks for the prefix because
        // the rest of the name varies.
        set_aside |= e.path().filename().string().starts_with("database-corrupt-");
    }
    EXPECT_TRUE(set_aside);
    // The project was never closed, so it is still marked open and is listed for recovery.
    EXPECT_EQ(ok("check_crash_recovery").size(), 1u);
    EXPECT_EQ(ok("check_crash_recovery")[0]["project_id"], id);
}

// The clean-up deletes folders, so it needs the stored list of projects to tell which are unknown,
// and leaves plain files and reserved names alone.
TEST_F(ProjectLifecycle, OrphanCleanupNeedsTheStateFileAndSparesUnderscoreFolders) {
    fs::create_directories(projects_dir() / "_temp_unpack");
    fs::create_directories(projects_dir() / "_kept");
    fs::create_directories(projects_dir() / "unknown-folder");
    write_text(projects_dir() / "plain-file", "x");
    // No app-state.json: nothing is judged an orphan.
    EXPECT_EQ(ok("cleanup_orphan_working_dirs"), 0);
    EXPECT_TRUE(fs::exists(projects_dir() / "unknown-folder"));

    // Creating a project writes the state file, and from then on a folder that is not listed there
    // can be judged.
    const std::string id = ok("create_project", {{"name", "Kept"}})["project_id"];
    // Only unknown-folder is counted, although _temp_unpack is gone by now too.
    EXPECT_EQ(ok("cleanup_orphan_working_dirs"), 1);
    EXPECT_FALSE(fs::exists(projects_dir() / "unknown-folder"));
    // Unpack folders of earlier versions go; other names with "_" stay.
    EXPECT_FALSE(fs::exists(projects_dir() / "_temp_unpack"));
    EXPECT_TRUE(fs::exists(projects_dir() / "_kept"));
    EXPECT_TRUE(fs::exists(projects_dir() / "plain-file"));
    EXPECT_TRUE(fs::exists(working_dir(id)));

    // A project whose working directory is gone is not offered for recovery.
    fs::remove_all(working_dir(id));
    EXPECT_TRUE(ok("check_crash_recovery").empty());
    // The path is worked out from the id, so it is answered even though the folder no longer
    // exists.
    EXPECT_EQ(ok("get_project_base_dir", {{"projectId", id}}), working_dir(id).string());
}

}  // namespace
// Reopening after another machine saved into the project file keeps the files
// that still hold the project file's bytes, yet ends exactly as a fresh
// extract would.
TEST_F(ProjectLifecycle, ReopeningAfterAChangeElsewhereKeepsFilesInStepAndEndsAsAFreshExtract) {
    const std::string id = ok("create_project", {{"name", "Kept"}})["project_id"];
    const fs::path dir = working_dir(id);
    for (int i = 0; i < 20; ++i) {
        write_text(dir / "manuscripts" / ("scene-" + std::to_string(i) + ".md"),
                   "<p>Scene " + std::to_string(i) + " of the storm.</p>");
    }
    const fs::path file = files.path() / "Kept.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    // The scene files written beside the database become scenes at the first
    // open; the close records them in the history first, as the interface does.
    ok("open_project", {{"filePath", file.string()}});
    ok("commit_all_changes", {{"projectId", id}, {"message", "Auto-snapshot: project close"}});
    ok("close_project", {{"projectId", id}});
    const auto scenes_before =
        rows(dir / "database.sqlite", "SELECT id || manuscript_path FROM scenes WHERE deleted_at IS NULL ORDER BY id");
    // The inode number is noted to tell later whether the file was left in place or written again
    // with the same bytes.
    struct stat kept_info {};
    ASSERT_EQ(::stat((dir / "manuscripts" / "scene-3.md").c_str(), &kept_info), 0);

    // Another machine changes one scene and adds an image.
    const fs::path other = files.path() / "other";
    copy_live_folder(dir, other);
    // The new text has the same length as the old one, so the size alone cannot reveal the change;
    // the content has to be compared.
    write_text(other / "manuscripts" / "scene-7.md", "<p>Scene 7 of the STORM.</p>");
    write_text(other / "assets" / "elsewhere.png", "png");
    ASSERT_TRUE(store::write_archive(other, file));
    // Moves the time well away from that of the last save, so the file does not pass for the one
    // already recorded.
    age_file(file, 5000ms);
    ok("open_project", {{"filePath", file.string()}});

    const fs::path fresh = files.path() / "fresh";
    // Unpacking the same archive into an empty folder gives the result the reopened folder is
    // measured against.
    ASSERT_TRUE(store::unpack_archive(file, fresh));
    EXPECT_EQ(tree_of(dir), tree_of(fresh));
    EXPECT_EQ(read_text(dir / "manuscripts" / "scene-7.md"), "<p>Scene 7 of the STORM.</p>");
    EXPECT_EQ(read_text(dir / "assets" / "elsewhere.png"), "png");
    // The file holds everything here, scene 7's earlier text in its history:
    // nothing is kept aside.
    EXPECT_FALSE(fs::exists(projects_dir() / ("_replaced-" + id)));
    // Reconciliation saw the file's scenes only, and the same ones as at the close.
    EXPECT_EQ(
        rows(dir / "database.sqlite", "SELECT id || manuscript_path FROM scenes WHERE deleted_at IS NULL ORDER BY id"),
        scenes_before);
    EXPECT_EQ(git_in(dir, "fsck --strict").status, 0);
    EXPECT_TRUE(unpack_folders().empty());
    // The unchanged scene is the same file as before, not a copy.
    struct stat after_info {};
    ASSERT_EQ(::stat((dir / "manuscripts" / "scene-3.md").c_str(), &after_info), 0);
    // Replacing the file by a new one would give another inode number even with equal bytes, which
    // the comparison of the trees could not notice.
    EXPECT_EQ(after_info.st_ino, kept_info.st_ino);
}

}  // namespace tolvan::testing

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// Opening a project brings scene rows into agreement with the manuscript files:
// a scene whose file went missing is soft-deleted, an orphan file gets a scene.
TEST_F(LifecycleTest, OpeningReconcilesScenesWithTheirFiles) {
    // A new project has two scenes, each with an empty file. One file is removed while its row
    // stays, and one file is added that no row mentions.
    const std::string id = ok("create_project", {{"name", "Loose Ends"}})["project_id"];
    const fs::path dir = working_dir(id);
    const auto scene_paths = rows(dir / "database.sqlite",
                                  "SELECT s.manuscript_path FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                                  "ORDER BY c.sort_order");
    ASSERT_EQ(scene_paths.size(), 2u);
    // Index 1 is the scene of Chapter 1, as the query sorts by chapter.
    fs::remove(dir / scene_paths[1]);
    const std::string orphan = "manuscripts/0f8fad5b-d9cb-469f-a165-70867728950e.md";
    write_text(dir / orphan, "<p>Found in a drawer.</p>");

    const fs::path file = files.path() / "Loose Ends.tolvan";
    // The mismatch is saved into the project file as it is; the open at the end of the round trip
    // is what has to settle it.
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    ok("open_project", {{"filePath", file.string()}});

    // The missing file must not come back as an empty one, which would hide that its text is lost.
    EXPECT_FALSE(fs::exists(dir / scene_paths[1]));
    // The row is still there and marked as deleted. The query answers 1 for a true condition, and
    // a row removed outright would give an empty list.
    EXPECT_EQ(rows(dir / "database.sqlite",
                   "SELECT deleted_at IS NOT NULL FROM scenes WHERE manuscript_path = '" + scene_paths[1] + "'"),
              std::vector<std::string>{"1"});
    // Exactly one live scene may point at the found file; a count of 2 would mean it was taken in
    // twice.
    EXPECT_EQ(rows(dir / "database.sqlite",
                   "SELECT count(*) FROM scenes WHERE manuscript_path = '" + orphan + "' AND deleted_at IS NULL"),
              std::vector<std::string>{"1"});
    // Giving the file a scene leaves its name and its text untouched.
    EXPECT_EQ(read_text(dir / orphan), "<p>Found in a drawer.</p>");
}

}  // namespace
}  // namespace tolvan::testing
