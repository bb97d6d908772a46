// A writer's unsaved work against everything that could take it away: an open
// over a working folder newer than its project file, a second program on the
// same project, symbolic links planted where saves and recovery look, killed
// saves, and texts set aside by an interrupted batch.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "app/command_registry.hpp"
#include "lifecycle_fixture.hpp"
#include "shell/shell.hpp"
#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/project_lock.hpp"
#include "store/store.hpp"
#include "store/unpack_folder.hpp"
#include "util/atomic_file.hpp"
#include "util/uuid.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kScene = "manuscripts/0d9c1b7e-1111-4aaa-8bbb-000000000001.md";

// Every entry of a project file by name, with its bytes.
std::map<std::string, std::string> entries_of(const fs::path& file) {
    std::map<std::string, std::string> out;
    auto reader = zip::ZipReader::open(file);
    EXPECT_TRUE(reader);
    if (!reader) return out;
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        const std::string name = reader->entry(i)->name;
        auto bytes = reader->read_all(i);
        out[name] = bytes ? *bytes : std::string();
    }
    return out;
}

std::vector<std::string> temporaries_below(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (is_temporary_name(e.path().filename().string())) out.push_back(fs::relative(e.path(), folder).string());
    }
    return out;
}

// Runs `work` in a child process and answers its exit status.
template <class Work>
int in_child(const Work& work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Another copy of the program: a child process that runs `work` and then
// stays alive, holding whatever it took, until it is killed.
class SecondCopy {
public:
    template <class Work>
    explicit SecondCopy(const Work& work) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const char byte = work() ? '1' : '0';
            (void)::write(ready[1], &byte, 1);
            while (true) ::pause();
        }
        char byte = 0;
        started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == '1';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    SecondCopy(const SecondCopy&) = delete;
    SecondCopy& operator=(const SecondCopy&) = delete;
    ~SecondCopy() { kill(); }

    bool started() const { return started_; }
    // Killed, so only the system lets go of what it held.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

class OpenSafety : public LifecycleTest {
protected:
    OpenSafety() { register_all_states(states_); }
    const store::ManuscriptAccess& manuscript() const { return states_.get<store::ManuscriptAccess>(); }

    // A closed project with one saved scene and its project file.
    std::pair<std::string, fs::path> saved_project(const std::string& name) {
        const std::string id = ok("create_project", {{"name", name}})["project_id"];
        write_text(working_dir(id) / kScene, "<p>Saved.</p>");
        const fs::path file = files.path() / (name + ".tolvan");
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        // As the interface closes: a snapshot into the history, then the save.
        ok("commit_all_changes", {{"projectId", id}, {"message", "Auto-snapshot: project close"}});
        ok("close_project", {{"projectId", id}});
        return {id, file};
    }

    // Another machine saves a change into the project file.
    void change_file_elsewhere(const std::string& id, const fs::path& file) {
        const fs::path other = files.path() / ("elsewhere-" + id);
        fs::remove_all(other);
        copy_live_folder(working_dir(id), other);
        // Each change is new content: a file rewritten with the bytes it
        // already holds is no change at all.
        write_text(other / kScene, fmt::format("<p>Changed elsewhere{}.</p>", std::string(changes_[id]++, '!')));
        ASSERT_TRUE(store::write_archive(other, file));
    }
    std::map<std::string, std::size_t> changes_;

    ManagedStates states_;
};

// An open over a working folder: reused when the file has not changed since
// the folder's last sync, replaced by the file's content when the file
// changed, with the folder's work the file lacks kept aside, never deleted;
// a folder without a record counts its file as changed. The same in this
// process and in a second one.
TEST_F(OpenSafety, OpeningOverAWorkingFolderNeverLosesItsWork) {
    struct Case {
        std::string name;
        bool file_changed;
        bool folder_changed;
        bool record_lost;
        std::string scene_after;  // the scene in the working folder after the open
        bool kept_aside;
    };
    const std::vector<Case> cases = {
        {"nothing changed", false, false, false, "<p>Saved.</p>", false},
        {"unsaved work here", false, true, false, "<p>Unsaved here.</p>", false},
        {"changed elsewhere only", true, false, false, "<p>Changed elsewhere.</p>", false},
        {"changed in both places", true, true, false, "<p>Changed elsewhere.</p>", true},
        {"no sync record", false, false, true, "<p>Saved.</p>", false},
        {"no sync record, unsaved work here", false, true, true, "<p>Saved.</p>", true},
    };
    for (const bool second_process : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (second_process ? " (second process)" : ""));
            const auto [id, file] = saved_project("Work");
            const fs::path dir = working_dir(id);
            const fs::path aside = projects_dir() / ("_replaced-" + id);
            if (c.file_changed) change_file_elsewhere(id, file);
            // Past the file system's clock tick of the save.
            std::this_thread::sleep_for(20ms);
            if (c.folder_changed) {
                write_text(dir / kScene, "<p>Unsaved here.</p>");
                write_text(dir / "manuscripts" / "only-here.md", "<p>Only here.</p>");
            }
            if (c.record_lost) fs::remove(dir / ".tolvan_sync");

            if (second_process) {
                ASSERT_EQ(in_child([&] { return store::open_project(manuscript(), file.string()).has_value(); }), 0);
            } else {
                const json opened = ok("open_project", {{"filePath", file.string()}});
                if (c.kept_aside) {
                    EXPECT_EQ(opened["kept_aside"], aside.string());
                } else {
                    EXPECT_FALSE(opened.contains("kept_aside"));
                }
            }

            EXPECT_EQ(read_text(dir / kScene), c.scene_after);
            EXPECT_EQ(fs::exists(dir / "manuscripts" / "only-here.md"),
                      c.folder_changed && !c.file_changed && !c.record_lost);
            ASSERT_EQ(fs::exists(aside), c.kept_aside);
            if (c.kept_aside) {
                EXPECT_EQ(read_text(aside / kScene), c.folder_changed ? "<p>Unsaved here.</p>" : "<p>Saved.</p>");
                EXPECT_EQ(fs::exists(aside / "manuscripts" / "only-here.md"), c.folder_changed);
            }
            EXPECT_TRUE(unpack_folders().empty());
            // Whatever the open kept, a save then holds what the folder shows.
            if (!second_process) {
                ok("close_project", {{"projectId", id}});
                EXPECT_EQ(entries_of(file)[kScene], c.scene_after);
            }
        }
    }
}

// A folder kept aside earlier is the writer's work too: a later keeping,
// by an open or a re-import, takes a name of its own.
TEST_F(OpenSafety, EachKeptFolderKeepsItsOwnWork) {
    const auto [id, file] = saved_project("Twice");
    const fs::path dir = working_dir(id);
    const std::vector<std::pair<std::string, json>> keepings = {
        {"open_project", {{"filePath", file.string()}}},
        {"reload_from_archive", {{"projectId", id}}},
        {"open_project", {{"filePath", file.string()}}},
    };
    std::vector<fs::path> kept;
    for (std::size_t i = 0; i < keepings.size(); ++i) {
        const auto& [command, args] = keepings[i];
        SCOPED_TRACE(command + " " + std::to_string(i));
        change_file_elsewhere(id, file);
        std::this_thread::sleep_for(20ms);
        write_text(dir / kScene, fmt::format("<p>Unsaved draft {}.</p>", i));
        const json answer = ok(command, args);
        ASSERT_TRUE(answer.contains("kept_aside"));
        kept.emplace_back(answer["kept_aside"].get<std::string>());
        ok("close_project", {{"projectId", id}});
    }
    EXPECT_EQ(kept[0], projects_dir() / ("_replaced-" + id));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(read_text(kept[i] / kScene), fmt::format("<p>Unsaved draft {}.</p>", i));
    }
}

// A second program that opens a project another one holds is refused before
// anything of the working folder is touched; once the holder is gone (killed,
// so only the system released its lock) the project opens.
TEST_F(OpenSafety, ASecondProgramIsRefusedWhileTheFirstHoldsTheProject) {
    const auto [id, file] = saved_project("Shared");
    const fs::path dir = working_dir(id);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const bool opened = store::open_project(manuscript(), file.string()).has_value();
        const char byte = opened ? '1' : '0';
        (void)::write(ready[1], &byte, 1);
        while (true) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    std::this_thread::sleep_for(20ms);
    write_text(dir / kScene, "<p>The holder's unsaved work.</p>");

    const std::string refusal = "Invalid project: " + std::string(store::kOpenInAnotherProgram);
    const std::vector<std::pair<std::string, json>> attempts = {
        {"open_project", {{"filePath", file.string()}}},
        {"mark_project_open", {{"projectId", id}}},
        {"reload_from_archive", {{"projectId", id}}},
    };
    for (const auto& [command, args] : attempts) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error(command, args), (json{{"type", "invalid"}, {"message", refusal}}));
        EXPECT_EQ(read_text(dir / kScene), "<p>The holder's unsaved work.</p>");
        EXPECT_TRUE(unpack_folders().empty());
        EXPECT_FALSE(fs::exists(projects_dir() / ("_replaced-" + id)));
    }

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ok("open_project", {{"filePath", file.string()}});
    // The holder's work was newer than the file: it is still there.
    EXPECT_EQ(read_text(dir / kScene), "<p>The holder's unsaved work.</p>");
    // This process may open it again, from another window once the first let go.
    ok("open_project", {{"filePath", file.string()}});
    EXPECT_FALSE(store::locked_by_another_process(dir));
}

// Removing a project, or cleaning up at start-up the working folders no recent
// entry names, never takes a folder that a project has open in any copy of the
// program, nor one that holds work no project file has.
TEST_F(OpenSafety, RemovalLeavesFoldersThatAreOpenOrHoldUnsavedWork) {
    const auto [held_id, held_file] = saved_project("Held");
    SecondCopy other([&] { return store::open_project(manuscript(), held_file.string()).has_value(); });
    ASSERT_TRUE(other.started());
    write_text(working_dir(held_id) / kScene, "<p>The other copy's unsaved work.</p>");

    // Deleting it is refused and changes nothing, the recent entry included.
    const std::string refusal = "Invalid project: " + std::string(store::kRemoveInAnotherProgram);
    EXPECT_EQ(error("delete_project", {{"projectId", held_id}}), (json{{"type", "invalid"}, {"message", refusal}}));
    EXPECT_EQ(read_text(working_dir(held_id) / kScene), "<p>The other copy's unsaved work.</p>");
    EXPECT_EQ(ok("get_recent_projects").size(), 1u);

    struct Case {
        std::string name;
        std::function<std::string()> make;  // answers the project id
        bool removed;
    };
    const std::vector<Case> cases = {
        {"open in another copy", [&] { return held_id; }, false},
        {"open in this copy",
         [&] {
             const std::string id = saved_project("Here").first;
             ok("mark_project_open", {{"projectId", id}});
             return id;
         },
         false},
        {"changed since its last save",
         [&] {
             const std::string id = saved_project("Changed").first;
             std::this_thread::sleep_for(20ms);
             write_text(working_dir(id) / kScene, "<p>Unsaved.</p>");
             return id;
         },
         false},
        {"never saved to a file",
         [&] {
             const std::string id = ok("create_project", {{"name", "Unsaved"}})["project_id"];
             ok("close_project", {{"projectId", id}});
             return id;
         },
         false},
        {"saved, nothing since", [&] { return saved_project("Saved").first; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.make();
        const std::string before = read_text(working_dir(id) / kScene);
        ok("remove_recent_project", {{"projectId", id}});
        EXPECT_EQ(ok("cleanup_orphan_working_dirs"), c.removed ? 1 : 0);
        EXPECT_EQ(fs::exists(working_dir(id)), !c.removed);
        if (!c.removed) EXPECT_EQ(read_text(working_dir(id) / kScene), before);
    }

    // Once the other copy is gone, its project is removed like any other,
    // its unsaved work by the writer's choice.
    other.kill();
    EXPECT_EQ(error("delete_project", {{"projectId", held_id}})["type"], "refused");
    EXPECT_TRUE(ok("delete_project", {{"projectId", held_id}, {"unsaved", "discard"}}).is_null());
    EXPECT_FALSE(fs::exists(working_dir(held_id)));
}

// Two copies opening the same project at once: the one that finds, once it
// has unpacked, that the other has opened the project meanwhile is refused,
// and leaves the other's working folder as it was.
TEST_F(OpenSafety, AnOpenOvertakenByAnotherCopyIsRefused) {
    const auto [id, file] = saved_project("Race");
    change_file_elsewhere(id, file);
    std::optional<SecondCopy> other;
    int asked = 0;
    // Asked once before unpacking and once after: the other copy opens in between.
    const auto held_elsewhere = [&](const std::string&) {
        if (++asked == 2) other.emplace([&] { return store::open_project(manuscript(), file.string()).has_value(); });
        return false;
    };
    const auto opened = store::open_project(manuscript(), file.string(), nullptr, held_elsewhere);
    ASSERT_TRUE(other && other->started());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), store::open_in_another_program());
    EXPECT_TRUE(store::locked_by_another_process(working_dir(id)));
    EXPECT_EQ(read_text(working_dir(id) / kScene), "<p>Changed elsewhere.</p>");
    EXPECT_FALSE(fs::exists(projects_dir() / ("_replaced-" + id)));
    EXPECT_TRUE(unpack_folders().empty());
}

// Each open unpacks into a folder of its own: an open in another copy that is
// still unpacking keeps its folder through this copy's opens and start-up
// clean-up; once that copy is gone, the folder it left goes at the next start-up.
TEST_F(OpenSafety, OpensInTwoCopiesUnpackApartAndLeftoversGoAtStartUp) {
    const auto [id, file] = saved_project("Apart");
    const fs::path projects = projects_dir();
    SecondCopy unpacking([&] {
        static std::optional<store::UnpackFolder> folder;
        auto made = store::UnpackFolder::make(projects);
        if (!made) return false;
        folder.emplace(std::move(*made));
        write_text(folder->path() / "workspace.json", "{}");
        return true;
    });
    ASSERT_TRUE(unpacking.started());
    const auto theirs = unpack_folders();
    ASSERT_EQ(theirs.size(), 1u);

    for (int round = 0; round < 2; ++round) {
        ok("open_project", {{"filePath", file.string()}});
        ok("close_project", {{"projectId", id}});
        ok("cleanup_orphan_working_dirs");
    }
    EXPECT_EQ(unpack_folders(), theirs);
    EXPECT_EQ(read_text(projects / theirs[0] / "workspace.json"), "{}");

    unpacking.kill();
    ok("cleanup_orphan_working_dirs");
    EXPECT_TRUE(unpack_folders().empty());
    EXPECT_EQ(read_text(working_dir(id) / kScene), "<p>Saved.</p>");
}

// Saves and recovery take regular files only: a symbolic link planted as a
// scene or inside a folder refuses the save, and one planted as a staged file
// is skipped; none is ever followed.
TEST_F(OpenSafety, LinksAreNeverFollowedBySavesOrRecovery) {
    const fs::path outside = files.path() / "outside";
    fs::create_directories(outside / "folder");
    write_text(outside / "secret.txt", "SECRET BYTES");
    write_text(outside / "folder" / "inner.txt", "SECRET BYTES");

    struct Link {
        std::string name;
        std::string at;  // relative to the working folder
        fs::path to;
    };
    const std::vector<Link> links = {
        {"a scene", kScene, outside / "secret.txt"},
        {"an asset", "assets/cover.png", outside / "secret.txt"},
        {"a folder", "assets/linked", outside / "folder"},
        {"a dangling link", "manuscripts/gone.md", outside / "missing.md"},
    };
    const auto [id, file] = saved_project("Links");
    const fs::path dir = working_dir(id);
    ok("mark_project_open", {{"projectId", id}});
    for (const auto& link : links) {
        fs::remove(dir / link.at);
        fs::create_directories((dir / link.at).parent_path());
        fs::create_symlink(link.to, dir / link.at);
    }
    // The save is refused and names a link; the file keeps what it held.
    const json refused = error("save_project", {{"projectId", id}});
    EXPECT_EQ(refused["type"], "refused");
    EXPECT_TRUE(std::any_of(links.begin(), links.end(), [&](const Link& link) {
        return refused["message"].get<std::string>().find((dir / link.at).string()) != std::string::npos;
    })) << refused.dump();
    const auto entries = entries_of(file);
    EXPECT_EQ(entries.at(kScene), "<p>Saved.</p>");
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        if (link.at != kScene) EXPECT_FALSE(entries.contains(link.at));
        EXPECT_FALSE(entries.contains(link.at + "/"));
    }
    for (const auto& [name, bytes] : entries) EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << name;
    EXPECT_TRUE(entries.contains("workspace.json"));
    // Nor does a copy made by Save As to another path, nor its project file.
    const fs::path copy_file = files.path() / "Copy.tolvan";
    const std::string copy_id =
        ok("save_project_as", {{"projectId", id}, {"filePath", copy_file.string()}})["project_id"];
    for (const auto& [name, bytes] : entries_of(copy_file)) EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << name;
    for (const auto& link : links)
        EXPECT_FALSE(fs::exists(fs::symlink_status(working_dir(copy_id) / link.at))) << link.at;
    ok("close_project", {{"projectId", copy_id}});
    ok("mark_project_open", {{"projectId", id}});

    // Staged files that are links, of a batch that committed and of one that did not.
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed batch" : "batch that never committed");
        const std::string batch = new_uuid();
        const fs::path staging = dir / "staging" / batch;
        fs::create_directories(staging);
        fs::create_symlink(outside / "secret.txt", staging / "0.staged");
        const std::string target =
            "manuscripts/0d9c1b7e-1111-4aaa-8bbb-00000000000" + std::to_string(committed + 2) + ".md";
        write_text(
            staging / "journal.json",
            json{{"batch", batch}, {"files", json::array({{{"target", target}, {"staged", "0.staged"}}})}}.dump());
        if (committed) {
            auto conn = store::open_project_database(dir / "database.sqlite");
            ASSERT_TRUE(conn);
            ASSERT_TRUE(
                conn->execute("INSERT INTO schema_meta (key, value) VALUES (?1, 'committed')", "file_batch:" + batch));
        }
        const json told = ok("mark_project_open", {{"projectId", id}});
        EXPECT_TRUE(told.is_null()) << told.dump();
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / target)));
        EXPECT_FALSE(fs::exists(dir / "recovered" / batch));
        EXPECT_FALSE(fs::exists(dir / "staging"));
        EXPECT_EQ(read_text(outside / "secret.txt"), "SECRET BYTES");
    }
}

// Saves killed at random instants leave temporaries; the next save removes
// every one of them, beside the project file and in the working folder, also
// those earlier versions left (a database snapshot beside the project file).
TEST_F(OpenSafety, TheNextSaveRemovesWhatKilledSavesLeft) {
    const std::string id = ok("create_project", {{"name", "Killed"}})["project_id"];
    const fs::path dir = working_dir(id);
    {
        auto conn = store::open_project_database(dir / "database.sqlite");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("CREATE TABLE filler (x BLOB)"));
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(conn->exec("INSERT INTO filler VALUES (randomblob(65536))"));
    }
    const fs::path folder = files.path() / "synced";
    fs::create_directories(folder);
    const fs::path file = folder / "Killed.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(store::pack_project(id));
    const auto pack_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::mt19937 rng(48);
    for (int run = 0; run < 12; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)store::pack_project(id);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (pack_us + 1)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // What earlier versions left beside the project file and what a killed
    // snapshot leaves in the working folder.
    const std::string hex = "0123456789ab";
    const std::vector<fs::path> planted = {
        folder / ("..Killed.tolvan." + hex + ".tmp." + hex + ".tmp"),
        folder / ("..Killed.tolvan." + hex + ".tmp." + hex + ".tmp-wal"),
        folder / ("..Killed.tolvan." + hex + ".tmp." + hex + ".tmp-shm"),
        folder / (".Killed.tolvan." + hex + ".tmp"),
        dir / (".database.sqlite." + hex + ".tmp"),
        dir / ("..database.sqlite." + hex + ".tmp." + hex + ".tmp-wal"),
        dir / ("..database.sqlite." + hex + ".tmp." + hex + ".tmp-journal"),
    };
    for (const auto& path : planted) write_text(path, "left by a killed save");
    write_text(folder / ".Other.tolvan.0123456789ab.tmp", "another project's save in progress");

    ok("save_project", {{"projectId", id}});
    EXPECT_EQ(temporaries_below(folder), std::vector<std::string>{".Other.tolvan.0123456789ab.tmp"});
    EXPECT_TRUE(temporaries_below(dir).empty()) << ::testing::PrintToString(temporaries_below(dir));
    ok("close_project", {{"projectId", id}});
    ok("open_project", {{"filePath", file.string()}});
}

// Staged texts of an interrupted batch are set aside in the working folder,
// never packed into the project file, and the opening that set them aside
// says how many and where, once.
TEST_F(OpenSafety, SetAsideTextsStayHomeAndTheWriterIsToldOnce) {
    const auto [id, file] = saved_project("Aside");
    const fs::path dir = working_dir(id);
    auto plant_batch = [&](int texts) {
        const std::string batch = new_uuid();
        const fs::path staging = dir / "staging" / batch;
        json files_list = json::array();
        for (int i = 0; i < texts; ++i) {
            const std::string staged = std::to_string(i) + ".staged";
            write_text(staging / staged, "<p>Proposed text " + std::to_string(i) + ".</p>");
            files_list.push_back({{"target", "manuscripts/" + new_uuid() + ".md"}, {"staged", staged}});
        }
        write_text(staging / "journal.json", json{{"batch", batch}, {"files", files_list}}.dump());
        return batch;
    };
    const std::string recovered = (dir / "recovered").string();

    struct Case {
        std::string name;
        int texts;
        std::function<json()> open;
    };
    const std::vector<Case> cases = {
        {"session restore", 2,
         [&] {
             return ok("mark_project_open", {{"projectId", id}});
         }},
        {"open from the file", 1,
         [&] {
             return ok("open_project", {{"filePath", file.string()}});
         }},
        {"reload from the file", 3,
         [&] {
             // The batch reaches the file (a pack from before the fix) and is
             // settled in the unpacked folder.
             ok("save_project", {{"projectId", id}});
             fs::remove_all(dir / "staging");
             fs::last_write_time(file, fs::last_write_time(file) + 5s);
             return ok("reload_from_archive", {{"projectId", id}});
         }},
    };
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plant_batch(c.texts);
        const json told = c.open();
        ASSERT_TRUE(told.is_object()) << told.dump();
        EXPECT_EQ(told["set_aside"], (json{{"count", c.texts}, {"folder", recovered}}));
        total += static_cast<std::size_t>(c.texts);
        std::size_t kept = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "recovered")) kept += e.is_regular_file();
        EXPECT_EQ(kept, total);
        // Told once: the next opening has nothing to say.
        EXPECT_TRUE(ok("mark_project_open", {{"projectId", id}}).is_null());
        ok("save_project", {{"projectId", id}});
        for (const auto& [name, bytes] : entries_of(file)) {
            EXPECT_FALSE(name.starts_with("recovered")) << name;
            EXPECT_EQ(bytes.find("Proposed text"), std::string::npos) << name;
        }
    }
}

// An unpack's files reach the disk some time after the open that wrote them;
// its record says so until a flush in the background has taken them there.
// What a power cut leaves meanwhile (the record, and scenes empty or cut
// short) is not trusted: the words come back from the project file, and
// nothing the writer did not write is kept aside. A folder whose record no
// longer carries the mark opens as it lies.
TEST_F(OpenSafety, AFolderLeftUnflushedByAPowerCutIsUnpackedAgain) {
    enum class Damage { None, Emptied, CutShort, Database, TypedSince };
    struct Case {
        std::string name;
        Damage damage;
        bool marked;              // the cut came before the flush cleared the mark
        bool unpacked_again;      // the open took the file's content again
        std::string scene_after;  // "" : the words the project file holds
        bool kept_aside;
    };
    const std::vector<Case> cases = {
        {"marked, whole", Damage::None, true, false, "", false},
        {"marked, scene emptied", Damage::Emptied, true, true, "", false},
        {"marked, scene cut short", Damage::CutShort, true, true, "", false},
        {"marked, database cut short", Damage::Database, true, true, "", false},
        {"marked, typed since the open", Damage::TypedSince, true, false, "<p>Typed here.</p>", false},
        {"flushed, typed since the open", Damage::TypedSince, false, false, "<p>Typed here.</p>", false},
    };
    int row = 0;
    for (const bool restore : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (restore ? " (session restore)" : " (open)"));
            const std::string words = fmt::format("<p>Words of row {} that only the file holds.</p>", row++);
            const std::string id = ok("create_project", {{"name", fmt::format("Cut {}", row)}})["project_id"];
            const fs::path dir = working_dir(id);
            write_text(dir / kScene, words);
            const fs::path file = files.path() / fmt::format("cut-{}.tolvan", row);
            ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
            ok("close_project", {{"projectId", id}});
            // Opened where no folder is: unpacked, marked, then flushed apart.
            fs::remove_all(dir);
            ok("open_project", {{"filePath", file.string()}});
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (store::read_sync_record(dir)->unflushed != "" && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_EQ(store::read_sync_record(dir)->unflushed, "");
            ok("close_project", {{"projectId", id}});

            // The disk after the cut.
            auto record = store::read_sync_record(dir);
            ASSERT_TRUE(record);
            if (c.damage == Damage::Emptied) fs::resize_file(dir / kScene, 0);
            if (c.damage == Damage::CutShort) fs::resize_file(dir / kScene, words.size() / 2);
            if (c.damage == Damage::Database) fs::resize_file(dir / "database.sqlite", 4096);
            if (c.marked) {
                // The time the unpack finished, after its files were written.
                std::this_thread::sleep_for(20ms);
                record->unflushed = fmt::format("{}", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count());
                ASSERT_TRUE(store::write_sync_record(dir, *record));
            }
            const std::string synced_at = store::read_sync_record(dir)->synced_at;
            if (c.damage == Damage::TypedSince) {
                std::this_thread::sleep_for(20ms);
                write_text(dir / kScene, "<p>Typed here.</p>");
            }

            const json opened = restore ? ok("mark_project_open", {{"projectId", id}})
                                        : ok("open_project", {{"filePath", file.string()}});
            const std::string expected = c.scene_after.empty() ? words : c.scene_after;
            EXPECT_EQ(read_text(dir / kScene), expected);
            EXPECT_EQ(store::read_sync_record(dir)->synced_at != synced_at, c.unpacked_again);
            const fs::path aside = projects_dir() / ("_replaced-" + id);
            EXPECT_EQ(opened.contains("kept_aside"), c.kept_aside);
            EXPECT_EQ(fs::exists(aside), c.kept_aside);
            if (c.kept_aside) EXPECT_EQ(read_text(aside / kScene), "<p>Typed here.</p>");
            // The next save packs what the folder shows: never the cut's leftovers.
            ok("close_project", {{"projectId", id}});
            EXPECT_EQ(entries_of(file)[kScene], expected);
        }
    }
}

}  // namespace
}  // namespace tolvan::testing
