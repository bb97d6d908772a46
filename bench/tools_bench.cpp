// The assistant's tools on a large project: 2,000 story-bible entries (1,000
// characters, 500 locations, 500 items) and 3,000 scenes (one book of 30
// chapters of 100 scenes each, every scene with a synopsis).
// Goals: read_story_bible and read_outline under 20 ms each, read_story_bible
// also when nothing of it is kept from an earlier read (cold); a batch of 50
// accepted writes through execute_batch under 100 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <future>

#include "bench_mode.hpp"
#include "engine/tool_execution.hpp"
#include "manuscript/manuscript.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace {
using namespace tolvan;

// Lets commands run without a window: texts sent to it are dropped. The one label it reports is
// the same "main" that Project::call names as the sender.
class SilentBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

// Turns a failed statement into an exception, so no benchmark runs on a half-filled project. The
// number in a successful result is not used.
void check(const Result<int>& r) {
    if (!r) throw std::runtime_error(r.error().display());
}

// The shared fixture: a filled project database, and what is needed to dispatch commands against
// it. The members are initialised before the constructor body runs, so the body can already use
// the table and the temporary home.
struct Project {
    Project() {
        engine::register_commands(table);
        project_id = new_uuid();
        // Only the folder is made. The scenes below name manuscript files in it, but none is
        // written.
        std::filesystem::create_directories(*project_dir(project_id) / "manuscripts");
        { auto first = store::open_project_db_by_id(project_id); }
        auto conn = store::open_project_db_by_id(project_id);
        if (!conn) throw std::runtime_error(conn.error().display());
        (void)conn->exec("BEGIN");
        // The inserts from here to COMMIT, 5,031 in all, share one transaction, so they cost one
        // commit and not one each.
        for (int i = 0; i < 1000; ++i) {
            // Aliases are stored as JSON text, so character 7 gets ["Alias 7"]. The benchmarks
            // find characters by these numbered names, so a change here has to be made there too.
            check(
                conn->execute("INSERT INTO characters (id, name, aliases, role, description) VALUES (?1, ?2, ?3, "
                              "'supporting', ?4)",
                              new_uuid(), "Character " + std::to_string(i), "[\"Alias " + std::to_string(i) + "\"]",
                              std::string(300, 'd')));
        }
        for (int i = 0; i < 500; ++i) {
            check(conn->execute("INSERT INTO locations (id, name, description) VALUES (?1, ?2, ?3)", new_uuid(),
                                "Location " + std::to_string(i), std::string(300, 'd')));
            check(conn->execute("INSERT INTO items (id, name, description) VALUES (?1, ?2, ?3)", new_uuid(),
                                "Item " + std::to_string(i), std::string(300, 'd')));
        }
        // Kept in a member because the read tools and the batch both pass it on.
        book_id = new_uuid();
        check(conn->execute("INSERT INTO books (id, name, sort_order) VALUES (?1, 'Saga', 0)", book_id));
        for (int c = 0; c < 30; ++c) {
            const auto chapter = new_uuid();
            // Names count from 1 and sort orders from 0: the first chapter is "Chapter 1" at
            // position 0.
            check(conn->execute(
                "INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES (?1, ?2, ?3, ?4, 'regular')",
                chapter, book_id, "Chapter " + std::to_string(c + 1), c));
            for (int s = 0; s < 100; ++s) {
                // The id is made before the insert because the manuscript path contains it as
                // well.
                const auto id = new_uuid();
                check(
                    conn->execute("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, manuscript_path) VALUES "
                                  "(?1, ?2, ?3, ?4, ?5)",
                                  id, chapter, s, std::string(120, 's'), "manuscripts/" + id + ".md"));
            }
        }
        (void)conn->exec("COMMIT");
    }

    // Sends a command through the table and waits for its answer, which makes an asynchronous call
    // look like a plain one. The arguments are taken by value, so adding the project id leaves the
    // caller's copy as it was.
    Answer call(const std::string& command, json args) {
        args["projectId"] = project_id;
        std::promise<Answer> promise;
        auto future = promise.get_future();
        // The resolver refers to the local promise, so this function must not return before the
        // answer is there. The get() below blocks until then, and a command that never answered
        // would hang the benchmark.
        Invocation invocation{command, std::move(args), "main",
                              Resolver([&promise](Answer a) { promise.set_value(std::move(a)); })};
        table.dispatch(invocation, services);
        return future.get();
    }

    // Members are destroyed in reverse order, so the temporary home, declared first, outlasts
    // everything that may still use its files.
    testing::TempHome home;
    std::string project_id, book_id;
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    std::shared_ptr<SilentBus> bus = std::make_shared<SilentBus>();
    // Has to stay below runtime, states and bus, since members are initialised in the order they
    // are declared.
    Services services{runtime, states, bus};
};

// Filled on the first call and then shared by all benchmarks here, so what one of them writes is
// seen by those that run later. Each benchmark calls it before its loop, which keeps the filling
// out of the timing.
Project& project() {
    static Project p;
    return p;
}

// A read tool timed warm (what an earlier read kept serves it) or cold: a
// story-bible write between reads (untimed) makes every timed read compose the
// overview afresh, as the first read after the writer changed the story does.
void read_tool(benchmark::State& state, const char* tool, const char* scope, bool cold) {
    auto conn = store::open_project_db_by_id(project().project_id);
    const providers::ToolCall call{"1", tool, {{"scope", scope}}};
    std::size_t bytes = 0;
    int edit = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // The counter makes every value new ("goal 1", "goal 2"), so each write really changes
            // the story and never repeats what is stored.
            check(conn->execute("UPDATE characters SET goals = ?1 WHERE name = 'Character 0'",
                                "goal " + std::to_string(++edit)));
            state.ResumeTiming();
        }
        auto result = engine::execute_read_tool(*conn, std::nullopt, call, project().book_id);
        if (!result.success) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        // Overwritten in every pass, so the counter shows the size of the last answer.
        bytes = result.message.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(fmt::format("{} on 2,000 entries and 3,000 scenes{}, alone; goal: under 20 ms", tool,
                               cold ? ", cold: composed afresh" : ""));
}

void BM_ReadTool(benchmark::State& state, const char* tool, const char* scope) { read_tool(state, tool, scope, false); }
void BM_ReadToolCold(benchmark::State& state, const char* tool, const char* scope) {
    read_tool(state, tool, scope, true);
}

// 50 accepted proposals: profile updates and scene links, run in priority order.
void BM_AcceptedBatch(benchmark::State& state) {
    // Each round adds two proposals, 50 in all. Round 3 sets the goals of Character 3 and links
    // that character to scene 1 of chapter "4". The numbers stay within the fixture: 25 of its 30
    // chapters and of its 1,000 characters are used.
    json proposals = json::array();
    for (int i = 0; i < 25; ++i) {
        proposals.push_back({{"tool_name", "update_character"},
                             {"arguments", {{"name", "Character " + std::to_string(i)}, {"goals", "home"}}}});
        proposals.push_back({{"tool_name", "link_entities_to_scene"},
                             {"arguments",
                              {{"chapter_name", std::to_string(i + 1)},
                               {"scene_number", 1},
                               {"characters", json::array({"Character " + std::to_string(i)})}}}});
    }
    const json args = {{"proposals", proposals}, {"bookId", project().book_id}};
    for (auto _ : state) {
        // Every pass sends the same proposals, so from the second one on the values written are
        // already in place. Copying the arguments is part of the time.
        auto answer = project().call("execute_batch", args);
        // The size is tested before element 0 is read, so an empty answer is reported as an error
        // and not indexed.
        if (!answer.ok || answer.value.size() != 50 || !answer.value[0]["success"].get<bool>()) {
            state.SkipWithError(answer.value.dump().c_str());
            return;
        }
    }
    state.SetLabel("execute_batch of 50 accepted proposals, alone; goal: under 100 ms");
}

}  // namespace

// The second argument becomes part of the benchmark's name; the two after it are the tool and its
// scope.
BENCHMARK_CAPTURE(BM_ReadTool, read_story_bible, "read_story_bible", "full")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadToolCold, read_story_bible, "read_story_bible", "full")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTool, read_outline, "read_outline", "")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcceptedBatch)->Unit(benchmark::kMillisecond)->Apply(tolvan::bench::shortened);

TOLVAN_BENCH_MAIN()
