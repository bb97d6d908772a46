// Accepted proposals run as one batch: the process is killed at each step of
// the batch's commit, the project is opened again the way a restart opens it,
// and the rows and scene files hold either the whole batch or none of it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/tool_exec_fixture.hpp"
#include "manuscript/manuscript.hpp"
#include "store/store.hpp"

namespace tolvan::testing {
namespace {

namespace fs = std::filesystem;
using store::FileBatchStep;

// The tools wrap text written by the AI in this span, and the tests compare scene files with it
// literally.
const std::string kOpen = "<span data-ai-authored=\"true\">";
std::string mark(const std::string& s) { return kOpen + s + "</span>"; }

const std::string kOldArrival = "<p>The writer's own first draft.</p>";
// Result of two proposals on one scene: the replacement writes First and Last, then the insertion
// puts Mid between them. Each paragraph has a span of its own.
const std::string kNewArrival = "<p>" + mark("First.") + "</p><p>" + mark("Mid.") + "</p><p>" + mark("Last.") + "</p>";
const std::string kNewScene = "<p>" + mark("A new scene in the storm.") + "</p>";

// What a writer sees of the batch after the project is opened again.
struct Seen {
    // Counts just the characters the batch creates, found by their name prefix, so the project's
    // own characters do not matter.
    int characters = 0;
    std::string arrival_status;
    std::string arrival_text;
    std::vector<std::string> new_scene_texts;
    // Manuscript files whose name matches no scene row, as a half-finished batch could leave
    // behind.
    int files_without_scene = 0;
    bool staging_left = false;
    // Comparing whole snapshots means a mixed state, such as new rows with old prose, equals
    // neither expected value.
    bool operator==(const Seen&) const = default;
};

// GoogleTest uses this to print both snapshots when they differ.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    out << "{characters " << s.characters << ", arrival " << s.arrival_status << " " << s.arrival_text
        << ", new scenes";
    for (const auto& t : s.new_scene_texts) out << " [" << t << "]";
    return out << ", files without scene " << s.files_without_scene << ", staging left " << s.staging_left << "}";
}

// The state before the batch: the first draft with its draft status and no trace of new rows or
// files.
const Seen kNone{0, "draft", kOldArrival, {}, 0, false};
// The state after the full batch, which has to be reached even when the process dies between the
// commit and the last rename.
const Seen kWhole{3, "ai_updated", kNewArrival, {kNewScene}, 0, false};

struct Stop {
    std::string name;
    // The step and index at which the child is killed; empty lets the batch run to its end.
    std::optional<std::pair<FileBatchStep, std::size_t>> at;
    // True from the commit of the rows onwards, as that is the point where the batch counts as
    // stored.
    bool whole;
};

// GoogleTest finds this by argument type and shows the stop's name in place of raw bytes.
void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

// Runs one batch with a different stopping point for each parameter. run_in_child() executes it in
// a forked process, and seen() then gathers what the reopened project holds.
class BatchStop : public ToolProject, public ::testing::WithParamInterface<Stop> {
protected:
    BatchStop() {
        // The test later sends a command through call(), so the command table and its states have
        // to be set up first.
        store::register_commands(table);
        manuscript::register_states(states);
        arrival = scenes(arrival_id)[0];
        write_file(arrival.manuscript_path, kOldArrival);
        for (const auto& s : scenes(storm_id)) {
            write_file(s.manuscript_path, "<p>Storm.</p>");
            // Scene ids present before the batch; seen() treats any other scene of this chapter as
            // new.
            storm_before.push_back(s.id);
        }
    }

    // Three characters, a replaced scene, a passage inserted into that same
    // scene (read back from the batch) and a new scene: three staged files
    // for two targets.
    static std::vector<json> proposals() {
        std::vector<json> out;
        for (int i = 1; i <= 3; ++i) {
            out.push_back({{"tool_name", "create_character"},
                           {"arguments", {{"name", "Batch Person " + std::to_string(i)}, {"description", "x"}}}});
        }
        out.push_back(
            {{"tool_name", "replace_scene_content"},
             {"arguments", {{"chapter_name", "Arrival"}, {"scene_number", 1}, {"content", "First.\n\nLast."}}}});
        // Has to follow the replacement: the anchor text First. exists only in the content which
        // that proposal has staged, not in the file on disk.
        out.push_back(
            {{"tool_name", "insert_into_scene"},
             {"arguments",
              {{"chapter_name", "Arrival"}, {"scene_number", 1}, {"insert_after", "First."}, {"content", "Mid."}}}});
        out.push_back({{"tool_name", "write_scene"},
                       {"arguments", {{"chapter_name", "The Storm"}, {"content", "A new scene in the storm."}}}});
        return out;
    }

    // Runs the batch in a child process that is killed at the stop, if any;
    // answers whether the child was killed.
    bool run_in_child(const std::optional<std::pair<FileBatchStep, std::size_t>>& stop) {
        conn = store::Connection{};  // nothing of this process's database handle crosses the fork
        // Killing a forked child leaves the test process alive to inspect what the batch left on
        // disk.
        const pid_t child = ::fork();
        if (child == 0) {
            auto own = store::open_project_db_by_id(project_id);
            // Exit code 2 means the database did not open and 1 that the batch failed. _exit
            // leaves out the exit handlers and buffered output copied from the parent.
            if (!own) ::_exit(2);
            auto probe = [&](FileBatchStep step, std::size_t index) {
                // SIGKILL cannot be caught, so no destructor or cleanup code runs, just as in a
                // sudden crash.
                if (stop && stop->first == step && stop->second == index) ::kill(::getpid(), SIGKILL);
            };
            auto done = engine::execute_accepted_batch(*own, proposals(), book_id, std::nullopt, dir, probe);
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Reopened whether or not the child was killed, since the later checks read through this
        // connection.
        conn = std::move(*store::open_project_db_by_id(project_id));
        // Death by the probe's own signal counts as the planned stop; another signal does not.
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return false;
    }

    Seen seen() {
        Seen s;
        s.characters = static_cast<int>(count("SELECT count(*) FROM characters WHERE name LIKE 'Batch Person %'"));
        s.arrival_status = text("SELECT status FROM scenes WHERE id = ?1", arrival.id);
        s.arrival_text = read_file(arrival.manuscript_path);
        for (const auto& scene : scenes(storm_id)) {
            if (std::ranges::find(storm_before, scene.id) == storm_before.end()) {
                s.new_scene_texts.push_back(read_file(scene.manuscript_path));
            }
        }
        auto all = manuscript::query_all_scenes(conn);
        for (const auto& e : fs::directory_iterator(dir / "manuscripts")) {
            // A manuscript file is named after its scene's id, so the name without extension is
            // enough to look for the owner.
            const auto stem = e.path().stem().string();
            if (std::ranges::none_of(*all, [&](const auto& scene) { return scene.id == stem; })) {
                ++s.files_without_scene;
            }
        }
        s.staging_left = fs::exists(dir / "staging");
        return s;
    }

    manuscript::Scene arrival;
    std::vector<std::string> storm_before;
};

TEST_P(BatchStop, ReopeningShowsTheWholeBatchOrNoneOfIt) {
    const auto& stop = GetParam();
    // Proves that the stop was really reached. If the batch never reported that step, the child
    // would exit normally and the case would test nothing.
    EXPECT_EQ(run_in_child(stop.at), stop.at.has_value());
    // Has to come before seen(), so that the snapshot is taken of a project that has been opened
    // as after a restart.
    auto opened = call("mark_project_open", json::object());
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    EXPECT_EQ(seen(), stop.whole ? kWhole : kNone);
    // Prose of a batch that never got stored is kept aside, never as a scene.
    if (!stop.whole && stop.at && stop.at->first == FileBatchStep::Journaled) {
        std::size_t kept = 0;
        // The search goes through subfolders, and folders themselves add 0 to the count.
        for (const auto& e : fs::recursive_directory_iterator(dir / "recovered")) kept += e.is_regular_file();
        // Three files were staged, but two of them belong to the Arrival scene, so one text per
        // target is kept.
        EXPECT_EQ(kept, 2u);
    }
}

// Indexes start at 0: three staged files give 0 to 2, and two targets give renames 0 and 1. The
// stops surround the commit, where the expected result changes from none to whole.
INSTANTIATE_TEST_SUITE_P(EachStep, BatchStop,
                         ::testing::Values(Stop{"FirstFileStaged", std::pair{FileBatchStep::Staged, 0}, false},
                                           Stop{"LastFileStaged", std::pair{FileBatchStep::Staged, 2}, false},
                                           Stop{"JournalWritten", std::pair{FileBatchStep::Journaled, 0}, false},
                                           Stop{"RowsCommitted", std::pair{FileBatchStep::Committed, 0}, true},
                                           Stop{"FirstRename", std::pair{FileBatchStep::Renamed, 0}, true},
                                           Stop{"LastRename", std::pair{FileBatchStep::Renamed, 1}, true},
                                           Stop{"NoStop", std::nullopt, true}),
                         [](const ::testing::TestParamInfo<Stop>& info) { return info.param.name; });

class Batch : public ToolProject {};

TEST_F(Batch, ProposalsMustBeAList) {
    // An object, a string and a number are each refused. An object matters most here, as it can be
    // iterated like a list.
    for (const json& wrong : {json{{"a", 1}}, json("create_character"), json(7)}) {
        auto answer = call("execute_batch", {{"proposals", wrong}});
        EXPECT_FALSE(answer.ok) << wrong.dump();
        EXPECT_NE(answer.value.dump().find("expected a sequence"), std::string::npos) << answer.value.dump();
    }
    // An empty list is valid and answers with an empty list of results.
    auto empty = call("execute_batch", {{"proposals", json::array()}});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, json::array());
}

// A call of its own (an accepted card, or the agent loop) stores its rows and
// its file as one change too, and leaves no staging behind.
TEST_F(Batch, SingleCallsLandWhole) {
    auto r = call("execute_tool_call",
                  {{"toolName", "write_scene"}, {"arguments", {{"chapter_name", "The Storm"}, {"content", "Alone."}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_TRUE(r.value["success"].get<bool>()) << r.value.dump();
    EXPECT_EQ(read_file(r.value["data"]["manuscript_path"]), "<p>" + mark("Alone.") + "</p>");
    EXPECT_FALSE(fs::exists(dir / "staging"));
    // No row with this prefix may outlive the call.
    EXPECT_EQ(count("SELECT count(*) FROM schema_meta WHERE key LIKE 'file_batch:%'"), 0);
}

// A failed call in a batch takes its staged file with it; the others land.
TEST_F(Batch, AFailedCallDropsItsOwnFileOnly) {
    const auto target = scenes(arrival_id)[0];
    write_file(target.manuscript_path, "<p>Kept.</p>");
    // Both calls aim at the same scene. The second looks for text that the first one's content
    // does not contain, so it fails after a good file has already been staged for that target.
    std::vector<json> proposals = {
        {{"tool_name", "replace_scene_content"},
         {"arguments", {{"chapter_name", "Arrival"}, {"scene_number", 1}, {"content", "New."}}}},
        {{"tool_name", "insert_into_scene"},
         {"arguments",
          {{"chapter_name", "Arrival"}, {"scene_number", 1}, {"insert_after", "nowhere"}, {"content", "Lost."}}}},
    };
    auto results = engine::execute_accepted_batch(conn, proposals, book_id, std::nullopt, dir);
    // One failed call does not fail the batch. The results keep the order of the proposals, and
    // each has its own success flag.
    ASSERT_TRUE(results);
    EXPECT_TRUE((*results)[0]["success"].get<bool>());
    EXPECT_FALSE((*results)[1]["success"].get<bool>());
    EXPECT_EQ(read_file(target.manuscript_path), "<p>" + mark("New.") + "</p>");
    EXPECT_FALSE(fs::exists(dir / "staging"));
}

TEST_F(Batch, NamesWithANulAreRefused) {
    // The length is given because a plain C string would end at the NUL and leave just Anna; four
    // letters, the NUL and four more make 9.
    const std::string nul("Anna\0Evil", 9);
    // The message names the argument at fault. In the last case one bad entry in the list refuses
    // the whole call, although the other name is fine.
    const std::tuple<std::string, json, std::string> cases[] = {
        {"create_character", {{"name", nul}}, "Invalid name: a text may not contain a NUL character"},
        {"create_location",
         {{"name", "Port"}, {"description", nul}},
         "Invalid description: a text may not contain a NUL character"},
        {"create_book", {{"title", nul}}, "Invalid title: a text may not contain a NUL character"},
        {"write_scene",
         {{"chapter_name", "The Storm"}, {"content", "x"}, {"characters", json::array({"Anna", nul})}},
         "Invalid characters: a text may not contain a NUL character"},
    };
    // Taken before the calls, so the test can show that a refusal writes no rows.
    const auto characters = count("SELECT count(*) FROM characters");
    const auto books = count("SELECT count(*) FROM books");
    for (const auto& [tool, args, message] : cases) {
        auto r = write(tool, args, storm_id);
        EXPECT_FALSE(r.success) << tool;
        EXPECT_EQ(r.message, message) << tool;
    }
    EXPECT_EQ(count("SELECT count(*) FROM characters"), characters);
    EXPECT_EQ(count("SELECT count(*) FROM books"), books);
    EXPECT_EQ(count("SELECT count(*) FROM characters WHERE instr(name, char(0)) > 0"), 0);
}

}  // namespace
}  // namespace tolvan::testing
