// A project of 10 books, 300 chapters and 3,000 scenes (about 1.5 million
// words), made by this program. Goals: get_workspace_data median under 15 ms;
// search_manuscripts for a common word under 150 ms (its ratio to `grep -ril`
// over the same files is printed as a counter); write_manuscript of a
// 5,000-word scene under 2 ms; reorder_scenes of 100 scenes under 10 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "manuscript/manuscript.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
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
}
BENCHMARK(BM_GetWorkspaceData)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
}
BENCHMARK(BM_WorkspaceParts)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

double grep_seconds(const Project& p, const std::string& word) {
    const std::string command = fmt::format("grep -ril '{}' '{}' > /dev/null", word, (p.dir / "manuscripts").string());
    const auto start = std::chrono::steady_clock::now();
    (void)std::system(command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void search(benchmark::State& state, const std::string& word) {
    auto& p = project();
    std::size_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) hits = p.call("search_manuscripts", {{"query", word}}).size();
    const double per_call =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    const double grep = grep_seconds(p, word);
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["grep_ms"] = grep * 1000;
    state.counters["ratio_to_grep"] = per_call / grep;
}

void BM_SearchCommonWord(benchmark::State& state) { search(state, "the"); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Every file read and no early stop: the worst case.
void BM_SearchAbsentWord(benchmark::State& state) { search(state, "zeppelin"); }
BENCHMARK(BM_SearchAbsentWord)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_WriteManuscript5000Words(benchmark::State& state) {
    auto& p = project();
    std::mt19937 rng(11);
    const json args = {{"manuscriptPath", p.write_path}, {"content", scene_text(rng, 5000)}};
    for (auto _ : state) p.call("write_manuscript", args);
}
BENCHMARK(BM_WriteManuscript5000Words)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Reorder100Scenes(benchmark::State& state) {
    auto& p = project();
    auto ids = p.reorder_ids;
    for (auto _ : state) {
        std::reverse(ids.begin(), ids.end());
        p.call("reorder_scenes", {{"sceneIds", ids}});
    }
    state.counters["scenes"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_Reorder100Scenes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The project is made before any figure is taken.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    project();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
