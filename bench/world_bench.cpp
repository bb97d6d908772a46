// The story-world reads on a large bible: 2,000 characters, 500 locations, 500
// items, 200 world entries, 5,000 knowledge entries, 3,000 relationships with
// two phases each and 2,000 events on 4 timelines. Each command runs through
// the command table with its own database open, as the interface calls it.
// Goals: every get_all_* list and get_timeline_data at most 20 ms,
// suggest_canon_entities at most 10 ms; each row prints its median and
// whether the goal is met.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include "bench_mode.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"
#include "world/world.hpp"

namespace {
using namespace tolvan;

// Stands in for the real windows: every text sent is dropped, and the one label it reports,
// "main", is the label that call() puts on its invocations.
class SilentBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

// Owns the seeded project and all that a command needs to run. Members are built in the order they
// are declared, before the constructor body runs, so the temporary home exists before project_dir
// is asked for a folder, and services can be built from runtime, states and bus. Keep home first
// and services last.
struct Bible {
    Bible() {
        world::register_commands(table);
        project_id = new_uuid();
        std::filesystem::create_directories(*project_dir(project_id));
        // The seeding connection belongs to the constructor and goes out of scope with it, so the
        // timed commands do not share it.
        auto conn = store::open_project_db_by_id(project_id);
        if (!conn) throw std::runtime_error(conn.error().display());
        fill(*conn);
    }

    // Turns a failed insert into an exception, so a half-filled database ends the seeding instead
    // of giving flattering times.
    static void check(const Result<int>& r) {
        if (!r) throw std::runtime_error(r.error().display());
    }

    // All the inserts, some 20,000 rows, share one transaction; without it SQLite would commit
    // each row by itself and seeding would take far longer. Characters and events go in before the
    // rows that point at them, since their ids are collected on the way.
    void fill(store::Connection& conn) {
        (void)conn.exec("BEGIN");
        std::vector<std::string> characters, events;
        for (int i = 0; i < 2000; ++i) {
            characters.push_back(new_uuid());
            // The aliases column holds a JSON array as text, so character 7 gets ["Alias 7"].
            check(conn.execute("INSERT INTO characters (id, name, aliases, description) VALUES (?1, ?2, ?3, ?4)",
                               characters.back(), "Character " + std::to_string(i),
                               "[\"Alias " + std::to_string(i) + "\"]", std::string(300, 'd')));
        }
        for (int i = 0; i < 500; ++i) {
            check(conn.execute("INSERT INTO locations (id, name, description) VALUES (?1, ?2, ?3)", new_uuid(),
                               "Location " + std::to_string(i), std::string(300, 'd')));
            check(conn.execute("INSERT INTO items (id, name, description) VALUES (?1, ?2, ?3)", new_uuid(),
                               "Item " + std::to_string(i), std::string(300, 'd')));
        }
        for (int i = 0; i < 200; ++i) {
            check(conn.execute("INSERT INTO world_entries (id, name, content) VALUES (?1, ?2, ?3)", new_uuid(),
                               "Lore " + std::to_string(i), std::string(1000, 'c')));
        }
        // The ids of all timelines land in one vector, so an event's number is also its index
        // there, while sort_order starts again at 0 on each timeline. With t = 2 and i = 3 the row
        // is "Event 1003" with sort_order 3.
        for (int t = 0; t < 4; ++t) {
            const auto timeline = new_uuid();
            check(conn.execute("INSERT INTO timelines (id, name, sort_order) VALUES (?1, ?2, ?3)", timeline,
                               "Timeline " + std::to_string(t), t));
            for (int i = 0; i < 500; ++i) {
                events.push_back(new_uuid());
                check(conn.execute("INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, ?3, ?4)",
                                   events.back(), timeline, "Event " + std::to_string(t * 500 + i), i));
            }
        }
        // There are 2,000 characters and 2,000 events, so both indexes wrap together and character
        // k is always paired with event k. The first 1,000 characters get three entries, the
        // others two.
        for (int i = 0; i < 5000; ++i) {
            check(
                conn.execute("INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) "
                             "VALUES (?1, 'character', ?2, ?3, 'knows')",
                             new_uuid(), characters[i % characters.size()], events[i % events.size()]));
        }
        // The second index can never equal the first: that would need 6i + 1 to be a multiple of
        // 2,000, and it is odd. For i = 300 the pair is 300 and 101. From i = 2000 the pairs
        // repeat, 0 and 1 coming back as at i = 0, so the table has to accept the same pair twice.
        for (int i = 0; i < 3000; ++i) {
            const auto rel = new_uuid();
            check(conn.execute(
                "INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES (?1, ?2, ?3, 'friend')",
                rel, characters[i % 2000], characters[(i * 7 + 1) % 2000]));
            // The two phases start at neighbouring events; the remainder keeps the index in range,
            // as i = 1999 with p = 1 gives 2000 and wraps to event 0.
            for (int p = 0; p < 2; ++p) {
                check(conn.execute(
                    "INSERT INTO relationship_phases (id, relationship_id, type, sort_order, start_event_id) "
                    "VALUES (?1, ?2, 'friend', ?3, ?4)",
                    new_uuid(), rel, p, events[(i + p) % events.size()]));
            }
        }
        // Joins each event of the first half to the one 1,000 places on, so timeline 0 is linked
        // with 2 and 1 with 3, and every event has exactly one link. The min and max store the
        // lesser id string first, whichever event it belongs to.
        for (int i = 0; i < 1000; ++i) {
            check(conn.execute("INSERT INTO event_links (event_id_a, event_id_b) VALUES (?1, ?2)",
                               std::min(events[i], events[i + 1000]), std::max(events[i], events[i + 1000])));
        }
        (void)conn.exec("COMMIT");
    }

    // Makes the dispatch synchronous: the resolver fulfils the promise and the future waits for
    // it. The promise is captured by reference, so this frame has to last until the answer
    // arrives, and a command that never answers would hang the benchmark here.
    Answer call(const std::string& command, json args) {
        args["projectId"] = project_id;
        std::promise<Answer> promise;
        auto future = promise.get_future();
        Invocation invocation{command, std::move(args), "main",
                              Resolver([&promise](Answer a) { promise.set_value(std::move(a)); })};
        table.dispatch(invocation, services);
        return future.get();
    }

    testing::TempHome home;
    std::string project_id;
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    std::shared_ptr<SilentBus> bus = std::make_shared<SilentBus>();
    Services services{runtime, states, bus};
};

// Seeds on first use and then serves every row from the same data. Callers fetch it before their
// timing loop, so seeding is never measured. If the constructor throws, the next call tries again.
Bible& bible() {
    static Bible b;
    return b;
}

// The median time of one call and whether it is within the goal, as the row's label.
class Timed {
public:
    template <class F>
    void time(F&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        ms_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    void report(benchmark::State& state, const std::string& what, double goal_ms) {
        // Sorting in place loses the order of the runs, which nothing needs afterwards. With an
        // even count the upper of the two middle values is taken: 1, 2, 3, 4 gives 3. With no
        // samples the median shows as 0, yet the label says the goal is not met.
        std::ranges::sort(ms_);
        const double median = ms_.empty() ? 0.0 : ms_[ms_.size() / 2];
        state.counters["median_ms"] = median;
        state.SetLabel(fmt::format("{}; goal: at most {} ms ({})", what, goal_ms,
                                   !ms_.empty() && median <= goal_ms ? "met" : "NOT met"));
    }

private:
    std::vector<double> ms_;
};

// Times one command over the benchmark's iterations. The failure is kept outside the lambda
// because a return in there leaves only the lambda; the loop then reports it and skips the
// summary.
void run(benchmark::State& state, const std::string& command, json args) {
    auto& b = bible();
    std::size_t size = 0;
    Timed timed;
    std::optional<std::string> failure;
    for (auto _ : state) {
        // The answer is let go inside the timing: the bridge pays for that too.
        timed.time([&] {
            // The arguments are copied on each call, so the projectId added by call() never
            // reaches the next iteration's copy, and that copying is part of the measured time.
            auto answer = b.call(command, args);
            if (!answer.ok) {
                failure = answer.value.dump();
                return;
            }
            // A list counts its elements; an object counts its "events" array.
            size = answer.value.is_array() ? answer.value.size() : answer.value["events"].size();
            benchmark::DoNotOptimize(answer);
        });
        if (failure) {
            state.SkipWithError(failure->c_str());
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(size);
    timed.report(state, command + " through the command table, alone",
                 command == "suggest_canon_entities" ? 10.0 : 20.0);
}

void BM_GetAll(benchmark::State& state, const char* command) { run(state, command, json::object()); }
void BM_Suggest(benchmark::State& state, const char* query) {
    run(state, "suggest_canon_entities", {{"query", query}});
}

// The data functions alone, on a connection held open, as the AI subsystems
// call them; a part of get_all_*, so held to its goal too.
template <auto Query>
void BM_Data(benchmark::State& state) {
    // Opened once, before the loop, so only the query and the release of its rows are timed.
    auto conn = store::open_project_db_by_id(bible().project_id);
    Timed timed;
    for (auto _ : state) {
        timed.time([&] {
            auto rows = Query(*conn);
            if (!rows) state.SkipWithError(rows.error().display().c_str());
            benchmark::DoNotOptimize(rows);
        });
    }
    timed.report(state, "the rows alone on an open connection, as the AI reads them (a part of get_all_*)", 20.0);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Data, world::query_all_characters)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Data, world::query_all_relationships)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Data, world::query_all_relationship_phases)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, characters, "get_all_characters")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, locations, "get_all_locations")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, items, "get_all_items")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, world_entries, "get_all_world_entries")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, relationships, "get_all_relationships")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, relationship_phases, "get_all_relationship_phases")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAll, timeline_data, "get_timeline_data")->Unit(benchmark::kMillisecond);
// The two queries are opposite extremes: the letter a occurs in every character and location name,
// while "Character 1999" is the full name of the last character alone.
BENCHMARK_CAPTURE(BM_Suggest, common, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Suggest, rare, "Character 1999")->Unit(benchmark::kMillisecond);

TOLVAN_BENCH_MAIN()
