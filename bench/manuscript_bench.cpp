// A project of 10 books, 300 chapters and 3,000 scenes (about 1.5 million
// words), made by this program. Goals: get_workspace_data median under 15 ms;
// search_manuscripts for a common word under 150 ms; write_manuscript of a
// 5,000-word scene under 2 ms; write_manuscript of a million nested elements
// under 2 s; reorder_scenes of 100 scenes under 10 ms.
// Side by side with a peer program: get_workspace_data within 2x of the sqlite3
// shell running its three SELECTs with JSON output; search_manuscripts of an
// absent word no slower than `grep -ril`.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "bench_mode.hpp"
#include "manuscript/manuscript.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace {
using namespace tolvan;
namespace fs = std::filesystem;

class NullBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

const std::vector<std::string> kWords = {
    "the",  "lantern", "river", "whispered", "across", "stone",  "quiet",  "harbour", "she",     "he",
    "and",  "window",  "night", "remember",  "sudden", "letter", "cold",   "through", "garden",  "old",
    "café", "naïve",   "ÉCOLE", "storm",     "bright", "walked", "silver", "door",    "between", "smoke",
};

std::string scene_text(std::mt19937& rng, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
    std::string text = "<p>";
    for (int i = 0; i < words; ++i) {
        if (i > 0 && i % 60 == 0) text += "</p><p>";
        // Mostly capitalised, so that the search has to fold case.
        std::string word = kWords[pick(rng)];
        if (word == "the" && rng() % 8 != 0) word = "The";
        text += word;
        text += ' ';
    }
    return text + "</p>";
}

struct Project {
    Project() : services{runtime, states, std::make_shared<NullBus>()} {
        manuscript::register_commands(table);
        project_id = new_uuid();
        dir = *project_dir(project_id);
        fs::create_directories(dir / "manuscripts");
        { auto first = store::open_project_db_by_id(project_id); }
        auto conn = *store::open_project_db_by_id(project_id);
        std::mt19937 rng(7);
        (void)conn.exec("BEGIN");
        for (int b = 0; b < 10; ++b) {
            auto book = *manuscript::append_book_row(conn, fmt::format("Book {}", b + 1));
            std::vector<std::string> chapters = {book.chapters[1].id};
            for (int c = 1; c < 30; ++c)
                chapters.push_back(manuscript::append_chapter_row(conn, book.book.id, "", "regular")->chapter.id);
            for (const auto& chapter : chapters) {
                for (int s = 0; s < 10; ++s) {
                    auto scene = (s == 0) ? manuscript::Scene{} : *manuscript::append_scene_row(conn, chapter);
                    if (s == 0) {
                        scene.manuscript_path = *conn.query_value<std::string>(
                            "SELECT manuscript_path FROM scenes WHERE chapter_id = ?1 AND sort_order = 0", chapter);
                    }
                    std::ofstream(dir / scene.manuscript_path) << scene_text(rng, 500);
                }
                if (reorder_chapter.empty()) reorder_chapter = chapter;
            }
        }
        // One chapter of 100 scenes for the reorder.
        for (int s = 0; s < 90; ++s) (void)manuscript::append_scene_row(conn, reorder_chapter);
        (void)conn.exec("COMMIT");
        reorder_ids = *conn.query_all(
            "SELECT id FROM scenes WHERE chapter_id = ?1 ORDER BY sort_order",
            [](const store::Row& row) { return row.text(0); }, reorder_chapter);
        write_path = *conn.query_value<std::string>("SELECT manuscript_path FROM scenes LIMIT 1");
        scenes = *conn.query_value<std::int64_t>("SELECT COUNT(*) FROM scenes");
    }

    json call(const std::string& command, json args) {
        args["projectId"] = project_id;
        Answer answer;
        Invocation invocation{command, std::move(args), "main", Resolver([&](Answer a) { answer = std::move(a); })};
        table.dispatch(invocation, services);
        if (!answer.ok) throw std::runtime_error(answer.value.dump());
        return std::move(answer.value);
    }

    testing::TempHome home;
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    Services services;
    std::string project_id;
    fs::path dir;
    std::string reorder_chapter;
    std::vector<std::string> reorder_ids;
    std::string write_path;
    std::int64_t scenes = 0;
};

Project& project() {
    static Project p;
    return p;
}

void BM_GetWorkspaceData(benchmark::State& state) {
    auto& p = project();
    for (auto _ : state) benchmark::DoNotOptimize(p.call("get_workspace_data", json::object()));
    state.counters["scenes"] = static_cast<double>(p.scenes);
    state.SetLabel("get_workspace_data of 3,000 scenes, alone; goal: median under 15 ms");
}
BENCHMARK(BM_GetWorkspaceData)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

// The parts of get_workspace_data: the per-command open, the three queries,
// the JSON answer.
void BM_WorkspaceParts(benchmark::State& state) {
    auto& p = project();
    for (auto _ : state) {
        if (state.range(0) == 3) {
            benchmark::DoNotOptimize(p.call("get_workspace_data", json::object()));
            continue;
        }
        auto conn = store::open_project_db_by_id(p.project_id);
        if (state.range(0) == 0) continue;
        auto data = manuscript::load_outline(*conn);
        if (state.range(0) == 1) continue;
        benchmark::DoNotOptimize(json(*data));
    }
    static constexpr const char* kParts[] = {"database open", "open and the three queries",
                                             "open, queries and the JSON answer", "the whole command"};
    state.SetLabel(std::string(kParts[state.range(0)]) + " of get_workspace_data, alone; no goal (its parts)");
}
BENCHMARK(BM_WorkspaceParts)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Apply(tolvan::bench::shortened);

// Medians of our call and of a peer program given the same work, run in turn
// so that both meet the same load on a shared machine. The peer's time
// includes starting its process.
struct SideBySide {
    double ours = 0;
    double peer = 0;
};

template <class F>
SideBySide side_by_side(F&& ours, const std::string& peer_command, int rounds = 7) {
    const auto seconds = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> our_times, peer_times;
    for (int i = 0; i < rounds; ++i) {
        our_times.push_back(seconds(ours));
        peer_times.push_back(seconds([&] {
            if (std::system(peer_command.c_str()) != 0) throw std::runtime_error("failed: " + peer_command);
        }));
    }
    const auto median = [](std::vector<double>& v) {
        std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
        return v[v.size() / 2];
    };
    return {median(our_times), median(peer_times)};
}

// The row's figures and its label: what it measures against its peer, and
// each goal (a bound on ours in ms, or on the ratio to the peer) met or not.
struct Goal {
    double ours_ms = 0;  // none when 0
    double ratio = 0;    // none when 0
};

void report(benchmark::State& state, const SideBySide& times, const std::string& peer, const std::string& what,
            Goal goal) {
    const double ratio = times.ours / times.peer;
    state.counters["ours_ms"] = times.ours * 1000;
    state.counters[peer + "_ms"] = times.peer * 1000;
    state.counters["ratio_to_" + peer] = ratio;
    std::string goals;
    if (goal.ours_ms > 0) {
        goals = fmt::format("under {} ms ({})", goal.ours_ms, times.ours * 1000 < goal.ours_ms ? "met" : "NOT met");
    }
    if (goal.ratio > 0) {
        goals += fmt::format("{}ratio_to_{} <= {} ({})", goals.empty() ? "" : ", ", peer, goal.ratio,
                             ratio <= goal.ratio ? "met" : "NOT met");
    }
    state.SetLabel(fmt::format("{} against {} (peer); goal: {}", what, peer, goals));
}

// The same three SELECTs as get_workspace_data, in the sqlite3 shell writing JSON.
void BM_WorkspaceDataVsSqliteShell(benchmark::State& state) {
    auto& p = project();
    const std::string queries =
        "SELECT id, name, sort_order, status, synopsis, concept, blurb, word_count, cover_image FROM books ORDER BY "
        "sort_order; "
        "SELECT c.id, c.book_id, c.name, c.sort_order, c.chapter_type, c.summary, c.word_count FROM chapters c JOIN "
        "books b ON c.book_id = b.id ORDER BY b.sort_order, c.sort_order; "
        "SELECT id, chapter_id, sort_order, status, synopsis, outline_notes, pov_character_id, location_id, "
        "event_id, event_position, scene_type, character_ids, item_ids, tags, word_count, manuscript_path, "
        "synopsis_stale FROM scenes WHERE deleted_at IS NULL ORDER BY chapter_id, sort_order;";
    const std::string shell = fmt::format("sqlite3 -cmd '.mode json' '{}' \"{}\" > /dev/null",
                                          project_paths(p.dir).database.string(), queries);
    SideBySide times;
    for (auto _ : state) {
        times = side_by_side([&] { benchmark::DoNotOptimize(p.call("get_workspace_data", json::object())); }, shell);
    }
    report(state, times, "sqlite3", "get_workspace_data, the sqlite3 shell's same three SELECTs as JSON", {.ratio = 2});
}
BENCHMARK(BM_WorkspaceDataVsSqliteShell)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply(tolvan::bench::shortened);

void search(benchmark::State& state, const std::string& word, Goal goal) {
    auto& p = project();
    std::size_t hits = 0;
    const std::string grep =
        fmt::format("grep -ril '{}' '{}' > /dev/null; true", word, (p.dir / "manuscripts").string());
    SideBySide times;
    for (auto _ : state) {
        times = side_by_side([&] { hits = p.call("search_manuscripts", {{"query", word}}).size(); }, grep);
    }
    state.counters["hits"] = static_cast<double>(hits);
    report(state, times, "grep", fmt::format("search_manuscripts for \"{}\" in 3,000 scenes, grep -ril", word), goal);
}

void BM_SearchCommonWord(benchmark::State& state) { search(state, "the", {.ours_ms = 150}); }
BENCHMARK(BM_SearchCommonWord)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply(tolvan::bench::shortened);

// Every file read and no early stop: the worst case.
void BM_SearchAbsentWord(benchmark::State& state) { search(state, "zeppelin", {.ratio = 1}); }
BENCHMARK(BM_SearchAbsentWord)->Iterations(1)->Unit(benchmark::kMillisecond)->Apply(tolvan::bench::shortened);

void BM_WriteManuscript5000Words(benchmark::State& state) {
    auto& p = project();
    std::mt19937 rng(11);
    const json args = {{"manuscriptPath", p.write_path}, {"content", scene_text(rng, 5000)}};
    for (auto _ : state) p.call("write_manuscript", args);
    state.SetLabel("write_manuscript of an unchanged 5,000-word scene, alone; goal: under 2 ms");
}
BENCHMARK(BM_WriteManuscript5000Words)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

// The scene's words counted, as every write of it does: the reading of its
// HTML alone, without the file and the database.
void BM_CountWords5000WordScene(benchmark::State& state) {
    std::mt19937 rng(11);
    const std::string html = scene_text(rng, 5000);
    for (auto _ : state) benchmark::DoNotOptimize(manuscript::count_manuscript_words(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.SetLabel("word count of a 5,000-word scene's HTML, alone; no goal (a part of the write)");
}
BENCHMARK(BM_CountWords5000WordScene)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

// Every write changes the scene's word count, so each one also commits it.
void BM_WriteManuscript5000WordsNewCount(benchmark::State& state) {
    auto& p = project();
    std::mt19937 rng(12);
    const json texts[] = {{{"manuscriptPath", p.write_path}, {"content", scene_text(rng, 5000)}},
                          {{"manuscriptPath", p.write_path}, {"content", scene_text(rng, 5001)}}};
    std::size_t round = 0;
    for (auto _ : state) p.call("write_manuscript", texts[round++ % 2]);
    state.SetLabel("write_manuscript of a 5,000-word scene whose count changes, alone; goal: under 2 ms");
}
BENCHMARK(BM_WriteManuscript5000WordsNewCount)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

// write_manuscript of a 5,000-word scene whose count changes at every write,
// against its peer: a Python writer doing the same work for each write (open
// the database, the lock check, the text written aside, flushed and renamed,
// the count stored in one transaction; bench/manuscript_write_peer.py). Both
// write the same two texts in turn, in blocks that alternate; each side's
// median write.
void BM_WriteManuscriptAgainstPythonWriter(benchmark::State& state) {
    auto& p = project();
    std::mt19937 rng(13);
    const std::string texts[] = {scene_text(rng, 5000), scene_text(rng, 5001)};
    const fs::path work = p.home.path() / "writer-peer";
    fs::create_directories(work);
    for (int i = 0; i < 2; ++i) std::ofstream(work / fmt::format("text{}.html", i), std::ios::binary) << texts[i];
    const int rounds = bench::pick(40, 2);
    const std::string command = fmt::format(
        "/usr/bin/python3 {}/bench/manuscript_write_peer.py '{}' '{}' '{}' '{}' '{}' {} > '{}'", TOLVAN_SOURCE_DIR,
        project_paths(p.dir).database.string(), p.dir.string(), p.write_path, (work / "text0.html").string(),
        (work / "text1.html").string(), rounds, (work / "peer.out").string());
    std::vector<double> ours, peers;
    for (auto _ : state) {
        for (int block = 0; block < bench::pick(3, 1); ++block) {
            for (int i = 0; i < rounds; ++i) {
                const json args = {{"manuscriptPath", p.write_path}, {"content", texts[i % 2]}};
                const auto start = std::chrono::steady_clock::now();
                p.call("write_manuscript", args);
                ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            if (std::system(command.c_str()) != 0) {
                state.SkipWithError("the Python writer failed");
                return;
            }
            std::ifstream out(work / "peer.out");
            double seconds = 0;
            out >> seconds;
            peers.push_back(seconds);
        }
    }
    const auto median = [](std::vector<double> v) {
        std::ranges::sort(v);
        return v[v.size() / 2];
    };
    const double ours_ms = median(ours) * 1000, peer_ms = median(peers) * 1000;
    state.counters["ours_ms"] = ours_ms;
    state.counters["python_writer_ms"] = peer_ms;
    state.counters["ratio_to_python_writer"] = ours_ms / peer_ms;
    state.SetLabel(
        fmt::format("write_manuscript of a 5,000-word scene whose count changes against a Python writer doing the same "
                    "flushes and one-row update (peer); goal: ratio_to_python_writer <= 2 ({})",
                    ours_ms <= 2 * peer_ms ? "met" : "NOT met"));
}
BENCHMARK(BM_WriteManuscriptAgainstPythonWriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);

// write_manuscript of a scene nested state.range(0) elements deep, a word at
// every level: the reader's time grows with the scene, not with its depth
// squared. Goal: a million levels under 2 s.
void BM_WriteManuscriptNestedElements(benchmark::State& state) {
    auto& p = project();
    const auto levels = static_cast<std::size_t>(state.range(0));
    std::string html;
    html.reserve(levels * 13);
    for (std::size_t i = 0; i < levels; ++i) html += "<div>w ";
    for (std::size_t i = 0; i < levels; ++i) html += "</div>";
    const json args = {{"manuscriptPath", p.write_path}, {"content", html}};
    for (auto _ : state) p.call("write_manuscript", args);
    state.counters["levels"] = static_cast<double>(levels);
}
BENCHMARK(BM_WriteManuscriptNestedElements)
    ->Arg(400'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(tolvan::bench::shortened);

void BM_Reorder100Scenes(benchmark::State& state) {
    auto& p = project();
    auto ids = p.reorder_ids;
    for (auto _ : state) {
        std::reverse(ids.begin(), ids.end());
        p.call("reorder_scenes", {{"sceneIds", ids}});
    }
    state.counters["scenes"] = static_cast<double>(ids.size());
    state.SetLabel("reorder_scenes of 100 scenes, alone; goal: under 10 ms");
}
BENCHMARK(BM_Reorder100Scenes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Apply(tolvan::bench::shortened);

}  // namespace

// The project is made before any figure is taken.
int main(int argc, char** argv) {
    return tolvan::bench::run_benchmarks(argc, argv, [] { project(); });
}
