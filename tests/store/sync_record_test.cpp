// A project file and its working folder drifting apart, as they do in a
// synchronised folder or with copies of the file: reopened, replaced by a
// newer or an older copy, saved from two computers, removed, linked, and kept
// aside again and again. The writer's words are always somewhere the program
// names, and no save writes over words it never saw.

#include "store/sync_record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "lifecycle_fixture.hpp"
#include "store/archive.hpp"
#include "store/project_lock.hpp"
#include "store/store.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDriftScene = "manuscripts/0d9c1b7e-2222-4aaa-8bbb-000000000001.md";

std::string drift_scene_in_file(const fs::path& file) {
    auto reader = zip::ZipReader::open(file);
    if (!reader) return "(unreadable)";
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        if (reader->entry(i)->name == kDriftScene) return reader->read_all(i).value_or("(unreadable)");
    }
    return "(none)";
}

// Every path below a folder, relative, files only.
std::vector<std::string> kept_files_below(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// True when a program that is not this one cannot take the folder's lock (a
// forked child would share this process's lock).
bool locked_here(const fs::path& dir) {
    return run_command("flock -n " + quoted(dir / store::kProjectLockFile) + " true").status != 0;
}

class SyncRecord : public LifecycleTest {
protected:
    // A copy of the file's time, bytes and all, as a backup or a sync client keeps it.
    static void copy_with_time(const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::last_write_time(to, fs::last_write_time(from));
    }

    // A project file of this project as another computer saved it, with this scene.
    fs::path saved_elsewhere(const std::string& id, const std::string& scene, const std::string& name) {
        const fs::path other = files.path() / ("elsewhere-" + name);
        fs::remove_all(other);
        copy_live_folder(working_dir(id), other);
        fs::remove(other / store::kSyncRecordFile);
        write_text(other / kDriftScene, scene);
        const fs::path file = files.path() / (name + ".tolvan");
        EXPECT_TRUE(store::write_archive(other, file));
        return file;
    }

    // The program ends without closing: only the system lets go of its lock.
    void killed(const std::string& id) { store::release_project_lock(id); }
};

// Text typed and never saved, the program killed, the project reopened (or
// not) and its file replaced: after the last open the text is in the working
// folder, or in the kept-aside work the answer names, and the scene shows
// the file's text whenever the file was replaced.
TEST_F(SyncRecord, TypedTextSurvivesEveryReopenAndEveryReplacedFile) {
    enum class Reopen { None, ByOpen, ByRestore };
    enum class Replace { Unchanged, Newer, OlderWithItsTime, WithinOneSecond };
    const std::vector<std::pair<Reopen, std::string>> reopens = {
        {Reopen::None, "no reopen"}, {Reopen::ByOpen, "open_project"}, {Reopen::ByRestore, "mark_project_open"}};
    const std::vector<std::pair<Replace, std::string>> replacements = {
        {Replace::Unchanged, "file unchanged"},
        {Replace::Newer, "newer copy"},
        {Replace::OlderWithItsTime, "older copy with its old time"},
        {Replace::WithinOneSecond, "replaced within 1 s"}};
    int run = 0;
    for (const auto& [reopen, reopen_name] : reopens) {
        for (const auto& [replace, replace_name] : replacements) {
            SCOPED_TRACE(reopen_name + ", " + replace_name);
            const std::string id = ok("create_project", {{"name", fmt::format("Drift {}", ++run)}})["project_id"];
            const fs::path dir = working_dir(id);
            const fs::path file = files.path() / fmt::format("drift-{}.tolvan", run);
            write_text(dir / kDriftScene, "<p>Base.</p>");
            ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
            const fs::path older = files.path() / fmt::format("drift-{}-older.tolvan", run);
            copy_with_time(file, older);
            const fs::path theirs = saved_elsewhere(id, "<p>Theirs.</p>", fmt::format("theirs-{}", run));
            write_text(dir / kDriftScene, "<p>Saved.</p>");
            ok("save_project", {{"projectId", id}});

            write_text(dir / kDriftScene, "<p>Typed.</p>");
            killed(id);
            if (reopen == Reopen::ByOpen) {
                const json opened = ok("open_project", {{"filePath", file.string()}});
                EXPECT_FALSE(opened.contains("kept_aside"));
                EXPECT_EQ(read_text(dir / kDriftScene), "<p>Typed.</p>");
                killed(id);
            } else if (reopen == Reopen::ByRestore) {
                EXPECT_TRUE(ok("mark_project_open", {{"projectId", id}}).is_null());
                EXPECT_EQ(read_text(dir / kDriftScene), "<p>Typed.</p>");
                killed(id);
            }

            const auto last_sync = fs::last_write_time(file);
            std::string expected = "<p>Typed.</p>";
            if (replace == Replace::Newer) {
                copy_with_time(theirs, file);
                fs::last_write_time(file, last_sync + 5s);
                expected = "<p>Theirs.</p>";
            } else if (replace == Replace::OlderWithItsTime) {
                copy_with_time(older, file);
                expected = "<p>Base.</p>";
            } else if (replace == Replace::WithinOneSecond) {
                copy_with_time(theirs, file);
                fs::last_write_time(file, last_sync + 500ms);
                expected = "<p>Theirs.</p>";
            }

            const json opened = ok("open_project", {{"filePath", file.string()}});
            EXPECT_EQ(read_text(dir / kDriftScene), expected);
            if (replace == Replace::Unchanged) {
                EXPECT_FALSE(opened.contains("kept_aside"));
            } else {
                ASSERT_TRUE(opened.contains("kept_aside"));
                const fs::path kept = opened["kept_aside"].get<std::string>();
                EXPECT_EQ(read_text(kept / kDriftScene), "<p>Typed.</p>");
            }
            // The file itself is never written by an open.
            EXPECT_EQ(drift_scene_in_file(file), replace == Replace::Unchanged ? "<p>Saved.</p>" : expected);
            ok("close_project", {{"projectId", id}});
        }
    }
}

// A save killed after it recorded its new file and before that file took the
// project file's name leaves the old file in place, still this folder's own:
// the next save goes through. Once a save is whole, the file it replaced is
// no longer accepted: put back, it counts as changed elsewhere.
TEST_F(SyncRecord, ASaveKilledBeforeItsRenameLeavesTheFileItsOwn) {
    const std::string id = ok("create_project", {{"name", "Killed save"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "killed-save.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const fs::path before = files.path() / "killed-save-before.tolvan";
    copy_with_time(file, before);

    write_text(dir / kDriftScene, "<p>Being saved.</p>");
    const fs::path complete = files.path() / "killed-save-new.tolvan";
    ASSERT_TRUE(store::write_archive(dir, complete));
    ASSERT_TRUE(store::record_sync(dir, complete, *store::file_identity(file)));
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
    ok("save_project", {{"projectId", id}});
    EXPECT_EQ(drift_scene_in_file(file), "<p>Being saved.</p>");

    copy_with_time(before, file);
    EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
}

// Two computers on one project file: the other one saved while this one had
// the project open. Every way this one saves is refused, the file keeps the
// other's words, and the writer's three answers each keep both.
TEST_F(SyncRecord, ASaveNeverWritesOverAFileItDidNotLastWrite) {
    const std::vector<std::string> saves = {"save_project", "close_project", "save_project_as"};
    for (const auto& command : saves) {
        SCOPED_TRACE(command);
        const std::string id = ok("create_project", {{"name", "Two"}})["project_id"];
        const fs::path dir = working_dir(id);
        const fs::path file = files.path() / ("two-" + command + ".tolvan");
        write_text(dir / kDriftScene, "<p>Shared.</p>");
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        const fs::path other = saved_elsewhere(id, "<p>The other computer's words.</p>", "other-" + command);
        copy_with_time(other, file);
        write_text(dir / kDriftScene, "<p>My words.</p>");

        EXPECT_TRUE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());
        json args = {{"projectId", id}};
        if (command == "save_project_as") args["filePath"] = file.string();
        const json refused = error(command, args);
        EXPECT_EQ(refused["type"], "refused");
        EXPECT_EQ(refused["message"], std::string(store::kFileChangedElsewhere));
        EXPECT_EQ(drift_scene_in_file(file), "<p>The other computer's words.</p>");
        // A refused close leaves the project open here.
        EXPECT_TRUE(locked_here(dir));
    }

    // Keeping theirs keeps mine aside; overwriting is the writer's explicit choice.
    const std::string id = ok("create_project", {{"name", "Answers"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "answers.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    copy_with_time(saved_elsewhere(id, "<p>Theirs.</p>", "answers-other"), file);
    write_text(dir / kDriftScene, "<p>Mine.</p>");
    const json reloaded = ok("reload_from_archive", {{"projectId", id}});
    ASSERT_TRUE(reloaded.contains("kept_aside"));
    EXPECT_EQ(read_text(fs::path(reloaded["kept_aside"].get<std::string>()) / kDriftScene), "<p>Mine.</p>");
    EXPECT_EQ(read_text(dir / kDriftScene), "<p>Theirs.</p>");
    EXPECT_FALSE(ok("check_sync_conflict", {{"projectId", id}}).get<bool>());

    copy_with_time(saved_elsewhere(id, "<p>Theirs again.</p>", "answers-again"), file);
    write_text(dir / kDriftScene, "<p>Mine again.</p>");
    EXPECT_EQ(error("save_project", {{"projectId", id}})["type"], "refused");
    ok("save_project", {{"projectId", id}, {"overwrite", true}});
    EXPECT_EQ(drift_scene_in_file(file), "<p>Mine again.</p>");
    ok("close_project", {{"projectId", id}});
}

// Removing a project from the list never takes work its file lacks unless the
// writer chose: saved into the file first, or discarded.
TEST_F(SyncRecord, RemovalAsksBeforeItLosesUnsavedWork) {
    for (const std::string choice : {"", "save", "discard"}) {
        SCOPED_TRACE(choice.empty() ? "no choice" : choice);
        const std::string id = ok("create_project", {{"name", "Remove"}})["project_id"];
        const fs::path dir = working_dir(id);
        const fs::path file = files.path() / ("remove-" + choice + ".tolvan");
        write_text(dir / kDriftScene, "<p>Saved.</p>");
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        EXPECT_EQ(ok("get_unsaved_work", {{"projectId", id}}),
                  (json{{"changed", false}, {"scenes", 0}, {"has_file", true}}));
        write_text(dir / kDriftScene, "<p>Written after the save.</p>");
        killed(id);
        EXPECT_EQ(ok("get_unsaved_work", {{"projectId", id}}),
                  (json{{"changed", true}, {"scenes", 1}, {"has_file", true}}));

        json args = {{"projectId", id}};
        if (!choice.empty()) args["unsaved"] = choice;
        if (choice.empty()) {
            const json refused = error("delete_project", args);
            EXPECT_EQ(refused["message"], std::string(store::kRemoveWithUnsavedWork));
            EXPECT_EQ(read_text(dir / kDriftScene), "<p>Written after the save.</p>");
            EXPECT_EQ(ok("get_recent_projects").size(), 1u);
            ok("delete_project", {{"projectId", id}, {"unsaved", "discard"}});
        } else {
            ok("delete_project", args);
            EXPECT_EQ(drift_scene_in_file(file), choice == "save" ? "<p>Written after the save.</p>" : "<p>Saved.</p>");
        }
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_TRUE(ok("get_recent_projects").empty());
    }
}

// Every project this program makes or opens holds its lock, so a second copy
// of the program is refused; a lock that cannot be taken refuses the open.
TEST_F(SyncRecord, EveryProjectThisProgramHoldsIsLocked) {
    const json chapters =
        json::array({{{"title", "One"}, {"scenes", json::array({{{"title", ""}, {"content", "Imported."}}})}}});
    const std::vector<std::pair<std::string, json>> makers = {
        {"create_project", {{"name", "Made"}}},
        {"create_project_from_import", {{"name", "Imported"}, {"bookTitle", "Book"}, {"chapters", chapters}}},
        {"create_project_from_template", {{"name", "Templated"}, {"templateId", "blank"}}},
    };
    for (const auto& [command, args] : makers) {
        SCOPED_TRACE(command);
        json made = ok(command, args);
        if (made.contains("project_info")) made = made["project_info"];
        const std::string id = made["project_id"];
        const fs::path dir = working_dir(id);
        EXPECT_TRUE(locked_here(dir));
        ok("close_project", {{"projectId", id}});
        EXPECT_FALSE(locked_here(dir));
    }

    const std::string id = ok("create_project", {{"name", "Unlockable"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "unlockable.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    fs::remove(dir / store::kProjectLockFile);
    fs::create_directory(dir / store::kProjectLockFile);
    const json refused = error("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(refused["type"], "refused");
    EXPECT_TRUE(refused["message"].get<std::string>().starts_with(store::kCannotLock)) << refused.dump();
}

// A second copy of the program that holds a project refuses every command
// of this one on it, writes and saves first.
TEST_F(SyncRecord, CommandsOnAProjectAnotherCopyHoldsAreRefused) {
    const std::string id = ok("create_project", {{"name", "Held"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "held.tolvan";
    write_text(dir / kDriftScene, "<p>Saved.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    killed(id);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const char byte = store::hold_project_lock(id, dir) ? '1' : '0';
        (void)::write(ready[1], &byte, 1);
        while (true) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    const std::vector<std::pair<std::string, json>> attempts = {
        {"write_manuscript", {{"projectId", id}, {"manuscriptPath", kDriftScene}, {"content", "<p>Mine.</p>"}}},
        {"save_project", {{"projectId", id}}},
        {"close_project", {{"projectId", id}}},
        {"commit_all_changes", {{"projectId", id}, {"message", "Snapshot"}}},
    };
    for (const auto& [command, args] : attempts) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error(command, args)["message"], "Invalid project: " + std::string(store::kOpenInAnotherProgram));
    }
    EXPECT_EQ(read_text(dir / kDriftScene), "<p>Saved.</p>");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ok("save_project", {{"projectId", id}});
}

// A save that meets a symbolic link where the project's files belong is
// refused and names the link; the file keeps what it held.
TEST_F(SyncRecord, ASaveRefusesLinksAndNamesThem) {
    const std::vector<std::string> links = {"manuscripts", kDriftScene};
    for (const auto& at : links) {
        SCOPED_TRACE(at);
        const std::string id = ok("create_project", {{"name", "Linked"}})["project_id"];
        const fs::path dir = working_dir(id);
        const fs::path file = files.path() / "linked.tolvan";
        fs::remove(file);
        write_text(dir / kDriftScene, "<p>Saved.</p>");
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        const fs::path outside = files.path() / "outside";
        fs::remove_all(outside);
        fs::create_directories(outside);
        if (at == "manuscripts") {
            fs::rename(dir / "manuscripts", outside / "manuscripts");
            fs::create_directory_symlink(outside / "manuscripts", dir / "manuscripts");
        } else {
            write_text(outside / "scene.md", "<p>Written through the link.</p>");
            fs::remove(dir / at);
            fs::create_symlink(outside / "scene.md", dir / at);
        }
        const json refused = error("save_project", {{"projectId", id}});
        EXPECT_EQ(refused["type"], "refused");
        EXPECT_NE(refused["message"].get<std::string>().find((dir / at).string()), std::string::npos) << refused.dump();
        EXPECT_EQ(drift_scene_in_file(file), "<p>Saved.</p>");
        fs::remove(dir / at);
        ok("delete_project", {{"projectId", id}, {"unsaved", "discard"}});
    }
}

// Twenty drifts of one project, each with a change here and one elsewhere:
// each keeping holds only the scene that differs and a note, never the
// history, the backups or the vectors; the list names each, and only the
// writer removes them. An open whose folder holds what the file holds keeps
// nothing.
TEST_F(SyncRecord, KeptAsideWorkStaysSmallAndFindable) {
    const std::string id = ok("create_project", {{"name", "Drifting"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "drifting.tolvan";
    write_text(dir / kDriftScene, "<p>Start.</p>");
    fs::create_directories(dir / "vectors");
    write_text(dir / "vectors" / "index.bin", std::string(200'000, 'v'));
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ok("open_project", {{"filePath", file.string()}});
        write_text(dir / kDriftScene, fmt::format("<p>Here {}.</p>", i));
        killed(id);
        copy_with_time(saved_elsewhere(id, fmt::format("<p>Elsewhere {}.</p>", i), "drift"), file);
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(i + 1));
        const json opened = ok("open_project", {{"filePath", file.string()}});
        ASSERT_TRUE(opened.contains("kept_aside"));
        const fs::path kept = opened["kept_aside"].get<std::string>();
        EXPECT_EQ(kept_files_below(kept), (std::vector<std::string>{"kept-aside.json", kDriftScene}));
        EXPECT_EQ(read_text(kept / kDriftScene), fmt::format("<p>Here {}.</p>", i));
        killed(id);
    }
    // The folder holds what the file holds: nothing is kept.
    copy_with_time(saved_elsewhere(id, "<p>Elsewhere 19.</p>", "same"), file);
    fs::last_write_time(file, fs::last_write_time(file) + 60s);
    EXPECT_FALSE(ok("open_project", {{"filePath", file.string()}}).contains("kept_aside"));

    const json listed = ok("list_kept_aside");
    ASSERT_EQ(listed.size(), 20u);
    for (const auto& kept : listed) {
        EXPECT_EQ(kept["project_id"], id);
        EXPECT_EQ(kept["name"], "Drifting");
        EXPECT_EQ(kept["scenes"], 1);
    }
    // Nothing else removes them; the writer can, one at a time, and only those.
    ok("cleanup_orphan_working_dirs");
    EXPECT_EQ(ok("list_kept_aside").size(), 20u);
    ok("delete_kept_aside", {{"folder", listed[0]["folder"]}});
    EXPECT_EQ(ok("list_kept_aside").size(), 19u);
    EXPECT_FALSE(error("delete_kept_aside", {{"folder", dir.string()}}).is_null());
    EXPECT_TRUE(fs::exists(dir));
}

// Folders that still carry only the stamp of earlier versions are read the
// safe way: the file counts as unchanged only while its time equals the
// stamp, and then the folder opens as it lies.
TEST_F(SyncRecord, FoldersWithTheOldStampOpenTheSafeWay) {
    const std::string id = ok("create_project", {{"name", "Old"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path file = files.path() / "old.tolvan";
    write_text(dir / kDriftScene, "<p>Saved.</p>");
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    killed(id);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch())
                            .count();
    fs::remove(dir / store::kSyncRecordFile);
    write_text(dir / store::kSyncStampFile, std::to_string(millis));
    write_text(dir / kDriftScene, "<p>Unsaved.</p>");
    EXPECT_FALSE(ok("open_project", {{"filePath", file.string()}}).contains("kept_aside"));
    EXPECT_EQ(read_text(dir / kDriftScene), "<p>Unsaved.</p>");
    killed(id);

    fs::remove(dir / store::kSyncRecordFile);
    write_text(dir / store::kSyncStampFile, std::to_string(millis - 1));
    const json opened = ok("open_project", {{"filePath", file.string()}});
    ASSERT_TRUE(opened.contains("kept_aside"));
    EXPECT_EQ(read_text(fs::path(opened["kept_aside"].get<std::string>()) / kDriftScene), "<p>Unsaved.</p>");
    EXPECT_EQ(read_text(dir / kDriftScene), "<p>Saved.</p>");
}

// The mark of an unpack not yet flushed stays on every record written after
// it (a save's) and goes only with the flush of that unpack: a flush of an
// earlier unpack clears nothing of a later one.
TEST(SyncRecordMark, StaysUntilTheFlushOfItsOwnUnpack) {
    TempDir dir;
    store::SyncRecord record;
    record.file.directory = "dir-of-mark-test";
    record.folder["manuscripts/mark.md"] = "4:0badf00d";
    record.unflushed = "unpack-one";
    ASSERT_TRUE(store::write_sync_record(dir.path(), record));
    ASSERT_EQ(store::read_sync_record(dir.path())->unflushed, "unpack-one");
    // Read as earlier releases read it: one more key.
    EXPECT_NE(read_text(dir.path() / ".tolvan_sync").find(R"("unflushed":"unpack-one")"), std::string::npos);

    store::SyncRecord saved = record;
    saved.unflushed.clear();
    saved.folder["manuscripts/mark.md"] = "5:0dec0ded";
    ASSERT_TRUE(store::write_sync_record(dir.path(), saved));
    auto now = store::read_sync_record(dir.path());
    EXPECT_EQ(now->unflushed, "unpack-one");
    EXPECT_EQ(now->folder["manuscripts/mark.md"], "5:0dec0ded");

    store::clear_unflushed_mark(dir.path(), "unpack-zero");
    EXPECT_EQ(store::read_sync_record(dir.path())->unflushed, "unpack-one");
    store::clear_unflushed_mark(dir.path(), "unpack-one");
    now = store::read_sync_record(dir.path());
    EXPECT_EQ(now->unflushed, "");
    EXPECT_EQ(now->folder["manuscripts/mark.md"], "5:0dec0ded");
    EXPECT_EQ(read_text(dir.path() / ".tolvan_sync").find("unflushed"), std::string::npos);
}

}  // namespace
}  // namespace tolvan::testing
