// A project of 1,500 scenes (about 150,000 words) with 200 snapshots: save
// (pack), open (unpack, check, back up, reconcile) and the history of one
// scene. Save also prints how much its peak memory grew against the size of
// the folder it packed: files stream into the archive, so the growth stays
// flat (goal: under a tenth of the project).
//
// A series of 12 books (755 scenes, about 1.49 million words), and its first
// book alone: a save after a one-scene change, and one with nothing changed,
// against `zip -qr -6` of the working folder (goal: at most 0.1x at both
// sizes; the one-scene save also as `save_project` invoked over the browser
// host's WebSocket bridge, from the invoke to its answer, as the interface
// sees it), and an open of a machine without a working folder against `unzip -qo`
// into an empty folder (goal: at most 0.5x): both unpack the whole file.
// Reopening with the working folder in step unpacks nothing, so no unpacking
// peer does its work: those rows print their time alone, with no ratio.
// Ours and the peer run alternately in pairs; the ratios print as min, median
// and max over the pairs, beside the goal. Both sides are timed alike: what
// a run starts from (no folder) is prepared outside the timing for ours and
// for the peer. Each row's label says what it times and against what.
//
// The program's runtime runs throughout, as in the application: packing and
// unpacking spread their work over its blocking pool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "app/command_registry.hpp"
#include "bench_mode.hpp"
#include "manuscript/manuscript.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "store/store.hpp"
#include "support/bridge_host.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tolvan;

namespace {

// The application's runtime and commands behind its bridge, for as long as
// the bench runs: most rows call the store directly on its runtime, the
// bridge rows invoke the command as the interface does.
testing::BridgeHost& host() {
    static testing::BridgeHost instance;
    return instance;
}

struct Project {
    std::unique_ptr<testing::TempHome> home;
    std::string id;
    fs::path dir;
    fs::path file;
    std::string tracked_scene;
};

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string prose(std::mt19937& rng, int words) {
    static const char* vocabulary[] = {"storm", "the", "river", "light", "she",      "waited", "under", "old",
                                       "house", "and", "cold",  "wind",  "answered", "nobody", "slept", "again"};
    std::string out = "<p>";
    for (int i = 0; i < words; ++i) {
        out += vocabulary[rng() % 16];
        out += (i % 17 == 16) ? ".</p><p>" : " ";
    }
    return out + "</p>";
}

Project& project() {
    (void)host();
    static Project p = [] {
        Project made;
        made.home = std::make_unique<testing::TempHome>();
        auto info = store::create_project("Bench");
        if (!info) std::abort();
        made.id = info->project_id;
        made.dir = info->working_directory;
        made.file = made.home->path() / "Bench.tolvan";
        std::mt19937 rng(7);
        std::vector<fs::path> scenes;
        const int count = bench::pick(1500, 150);
        for (int i = 0; i < count; ++i) {
            scenes.push_back(made.dir / "manuscripts" / (std::to_string(100000 + i) + ".md"));
            write(scenes.back(), prose(rng, 100));
        }
        made.tracked_scene = "manuscripts/100042.md";
        (void)store::commit_all(made.dir, "Bulk");
        for (int c = 0; c < bench::pick(199, 20); ++c) {
            for (int k = 0; k < 5; ++k) write(scenes[(c * 37 + k * 101) % scenes.size()], prose(rng, 100));
            if (c % 20 == 0) write(made.dir / made.tracked_scene, prose(rng, 100));
            (void)store::commit_all(made.dir, "Auto-snapshot");
        }
        if (!store::save_project_as(made.id, made.file.string())) std::abort();
        return made;
    }();
    return p;
}

double seconds_of(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A "VmRSS" or "VmHWM" line of /proc/self/status, in bytes.
double status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

double folder_bytes(const fs::path& dir) {
    double total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) total += static_cast<double>(e.file_size());
    }
    return total;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

template <class Ours>
double seconds_of_call(const Ours& ours) {
    const auto start = std::chrono::steady_clock::now();
    ours();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and the peer alternately, the peer first in every other pair. `what`
// names the work both do.
template <class Ours, class Before>
void pairs(benchmark::State& state, const Before& before, const Ours& ours, const std::string& peer,
           const std::string& label, double goal, const std::string& what) {
    const int kPairs = bench::pick(7, 1);
    std::vector<double> mine, theirs, ratios;
    for (int i = 0; i < kPairs; ++i) {
        double a = 0, b = 0;
        before(i);
        if (i % 2 == 0) {
            a = seconds_of_call(ours);
            b = seconds_of(peer);
        } else {
            b = seconds_of(peer);
            a = seconds_of_call(ours);
        }
        mine.push_back(a);
        theirs.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    const Spread r = spread(ratios);
    state.counters["ours_ms"] = spread(mine).median * 1000;
    state.counters[label + "_ms"] = spread(theirs).median * 1000;
    state.counters["ratio_min"] = r.min;
    state.counters["ratio_median"] = r.median;
    state.counters["ratio_max"] = r.max;
    state.counters["goal_ratio"] = goal;
    state.SetLabel(fmt::format("{} against {}; goal: ratio_median <= {} ({})", what, label, goal,
                               r.median <= goal ? "met" : "NOT met"));
}

// Ours alone, where no peer does the same work: the median of as many runs.
template <class Ours>
void alone(benchmark::State& state, const Ours& ours, const std::string& what) {
    std::vector<double> mine;
    for (int i = 0; i < 7; ++i) mine.push_back(seconds_of_call(ours));
    const Spread s = spread(mine);
    state.counters["ours_ms"] = s.median * 1000;
    state.counters["ours_min_ms"] = s.min * 1000;
    state.counters["ours_max_ms"] = s.max * 1000;
    state.SetLabel(what + "; no peer does this work: time alone, no ratio");
}

void BM_SaveAgainstZip(benchmark::State& state) {
    Project& p = project();
    // The peak is measured from here (writing 5 resets the high-water mark).
    std::ofstream("/proc/self/clear_refs") << "5";
    const double resident = status_bytes("VmRSS");
    for (auto _ : state) {
        if (!store::pack_project(p.id)) state.SkipWithError("pack failed");
    }
    const double growth = status_bytes("VmHWM") - resident;
    const double size = folder_bytes(p.dir);
    state.counters["peak_growth_MiB"] = growth / (1 << 20);
    state.counters["project_MiB"] = size / (1 << 20);
    state.counters["growth_vs_project"] = size > 0 ? growth / size : 0;
    const fs::path ref = p.home->path() / "ref.zip";
    const std::string zip =
        "cd '" + p.dir.string() + "' && rm -f '" + ref.string() + "' && zip -qr -6 '" + ref.string() + "' .";
    pairs(
        state,
        [&](int i) {
            std::mt19937 rng(i);
            write(p.dir / p.tracked_scene, prose(rng, 100));
        },
        [&] { (void)store::pack_project(p.id); }, zip, "zip_r_6", 0.1,
        "save (pack) of 1,500 scenes after one changed, with 200 snapshots");
}

// An open as the application makes it, scene reconciliation included, of a
// machine without a working folder (the whole file unpacked) against unzip
// into an empty folder.
// `built` is a Project or a Series: its data folder, working folder and file.
template <class Built>
void open_without_folder_against_unzip(benchmark::State& state, const Built& built, const char* what) {
    ManagedStates states;
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    const fs::path out = built.home->path() / "unzipped";
    const std::string unzip = "unzip -qo '" + built.file.string() + "' -d '" + out.string() + "'";
    for (auto _ : state) {
        pairs(
            state,
            [&](int) {
                // Another machine has no working folder yet, nor the peer an
                // extraction. The last open's flush may still write the folder.
                testing::remove_folder(built.dir);
                fs::remove_all(out);
            },
            [&] {
                if (!store::open_project(manuscript, built.file.string())) state.SkipWithError("open failed");
            },
            unzip, "unzip", 0.5, what);
    }
}

void BM_OpenWithoutFolderAgainstUnzip(benchmark::State& state) {
    open_without_folder_against_unzip(state, project(), "open of 1,500 scenes with no working folder (all unpacked)");
}

// A reopen over the working folder the run before left, in step with the
// file: nothing to unpack, so no unpacking peer compares.
void BM_ReopenFolderInStepAlone(benchmark::State& state) {
    Project& p = project();
    ManagedStates states;
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    for (auto _ : state) {
        alone(
            state,
            [&] {
                if (!store::open_project(manuscript, p.file.string())) state.SkipWithError("open failed");
            },
            "reopen of 1,500 scenes with the working folder in step (nothing unpacked)");
    }
}

void BM_SceneHistoryAlone(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        auto history = store::scene_history(p.dir, p.tracked_scene, 100);
        if (!history) state.SkipWithError("history failed");
        benchmark::DoNotOptimize(history);
    }
    state.SetLabel("the last 100 versions of one scene among 200 snapshots; no peer: time alone");
}

struct Series {
    std::unique_ptr<testing::TempHome> home;
    std::string id;
    fs::path dir;
    fs::path file;
    std::vector<fs::path> scenes;
};

constexpr int kBooks = 12;
const int kSeriesScenes = bench::pick(755, 48);
const int kSeriesWords = bench::pick(1'490'000, 48'000);

// A series of `books` books at the same words per scene: 12 is the whole one.
Series make_series(int books) {
    (void)host();
    {
        Series made;
        made.home = std::make_unique<testing::TempHome>();
        auto info = store::create_project("Series");
        if (!info) std::abort();
        made.id = info->project_id;
        made.dir = info->working_directory;
        made.file = made.home->path() / "Series.tolvan";
        std::mt19937 rng(12);
        auto conn = store::open_project_database(made.dir / "database.sqlite");
        if (!conn) std::abort();
        (void)conn->exec("BEGIN");
        for (int b = 0; b < books; ++b) {
            auto book = manuscript::append_book_row(*conn, "Book " + std::to_string(b + 1));
            if (!book) std::abort();
            const int scenes = kSeriesScenes / kBooks + (b < kSeriesScenes % kBooks ? 1 : 0);
            std::string chapter;
            for (int i = 0; i < scenes; ++i) {
                if (i % 4 == 0)
                    chapter = manuscript::append_chapter_row(*conn, book->book.id, "", "regular")->chapter.id;
                auto scene = manuscript::append_scene_row(*conn, chapter);
                if (!scene) std::abort();
                made.scenes.push_back(made.dir / scene->manuscript_path);
                write(made.scenes.back(), prose(rng, kSeriesWords / kSeriesScenes));
            }
        }
        (void)conn->exec("COMMIT");
        (void)store::commit_all(made.dir, "Import");
        if (!store::save_project_as(made.id, made.file.string())) std::abort();
        return made;
    }
}

Series& series() {
    static Series s = make_series(kBooks);
    return s;
}

Series& one_book() {
    static Series s = make_series(1);
    return s;
}

// One scene rewritten as the editor does: the file and the scene's row.
void change_one_scene(Series& s, int round) {
    std::mt19937 rng(round);
    const fs::path& scene = s.scenes[static_cast<std::size_t>(round * 97) % s.scenes.size()];
    write(scene, prose(rng, kSeriesWords / kSeriesScenes));
    auto conn = store::open_project_db_by_id(s.id);
    if (!conn) std::abort();
    (void)conn->execute("UPDATE scenes SET word_count = word_count + 1 WHERE manuscript_path = ?1",
                        "manuscripts/" + scene.filename().string());
}

// `through_bridge`: the save is invoked over the browser host's WebSocket, from
// the invoke until its answer arrives, as the interface sees it.
void save_after_one_scene_change(benchmark::State& state, Series& s, const char* what, bool through_bridge = false) {
    // Each series lives in a data folder of its own.
    const testing::ScopedEnv home("HOME", s.home->path().string());
    const fs::path ref = s.home->path() / "ref.zip";
    const std::string zip =
        "cd '" + s.dir.string() + "' && rm -f '" + ref.string() + "' && zip -qr -6 '" + ref.string() + "' .";
    for (auto _ : state) {
        pairs(
            state, [&](int i) { change_one_scene(s, i); },
            [&] {
                if (through_bridge) {
                    if (!host().invoke("save_project", {{"projectId", s.id}})["ok"].get<bool>()) {
                        state.SkipWithError("save_project failed");
                    }
                } else if (!store::pack_project(s.id)) {
                    state.SkipWithError("pack failed");
                }
            },
            zip, "zip_r_6", 0.1, what);
    }
}

void BM_SeriesSaveAfterOneSceneChangeAgainstZip(benchmark::State& state) {
    save_after_one_scene_change(state, series(), "save (pack) of a 12-book series after one changed scene");
}

// The same save at one book of the series: the cost stays flat with the books.
void BM_OneBookSaveAfterOneSceneChangeAgainstZip(benchmark::State& state) {
    save_after_one_scene_change(state, one_book(), "save (pack) of one book of the series after one changed scene");
}

void BM_SeriesSaveThroughBridgeAgainstZip(benchmark::State& state) {
    save_after_one_scene_change(state, series(),
                                "save_project over the bridge of a 12-book series after one changed scene", true);
}

void BM_OneBookSaveThroughBridgeAgainstZip(benchmark::State& state) {
    save_after_one_scene_change(state, one_book(),
                                "save_project over the bridge of one book of the series after one changed scene", true);
}

// A save with nothing changed since the last one writes nothing: it reads
// only what tells it so (the record, the files' stamps, the tables' change
// stamps). Against the same zip as the saves above; the goal is the same
// 0.1x at one book and at twelve.
void save_unchanged(benchmark::State& state, Series& s, const char* what) {
    const testing::ScopedEnv home("HOME", s.home->path().string());
    const fs::path ref = s.home->path() / "ref.zip";
    const std::string zip =
        "cd '" + s.dir.string() + "' && rm -f '" + ref.string() + "' && zip -qr -6 '" + ref.string() + "' .";
    (void)store::pack_project(s.id);
    for (auto _ : state) {
        pairs(
            state, [](int) {},
            [&] {
                if (!store::pack_project(s.id)) state.SkipWithError("pack failed");
            },
            zip, "zip_r_6", 0.1, what);
    }
}

void BM_SeriesSaveUnchangedAgainstZip(benchmark::State& state) {
    save_unchanged(state, series(), "save of a 12-book series with nothing changed (the file left as it is)");
}

void BM_OneBookSaveUnchangedAgainstZip(benchmark::State& state) {
    save_unchanged(state, one_book(), "save of one book of the series with nothing changed (the file left as it is)");
}

void BM_SeriesOpenWithoutFolderAgainstUnzip(benchmark::State& state) {
    Series& s = series();
    (void)store::pack_project(s.id);
    open_without_folder_against_unzip(state, s, "open of a 12-book series with no working folder (all unpacked)");
}

void BM_SeriesReopenFolderInStepAlone(benchmark::State& state) {
    Series& s = series();
    (void)store::pack_project(s.id);
    ManagedStates states;
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    for (auto _ : state) {
        alone(
            state,
            [&] {
                if (!store::open_project(manuscript, s.file.string())) state.SkipWithError("open failed");
            },
            "reopen of a 12-book series with the working folder in step (nothing unpacked)");
    }
}

}  // namespace

BENCHMARK(BM_OneBookSaveAfterOneSceneChangeAgainstZip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SeriesSaveAfterOneSceneChangeAgainstZip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SeriesSaveThroughBridgeAgainstZip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_OneBookSaveThroughBridgeAgainstZip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_OneBookSaveUnchangedAgainstZip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SeriesSaveUnchangedAgainstZip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SeriesOpenWithoutFolderAgainstUnzip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SeriesReopenFolderInStepAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SaveAgainstZip)->Unit(benchmark::kMillisecond)->Iterations(5)->Apply(tolvan::bench::shortened);
BENCHMARK(BM_OpenWithoutFolderAgainstUnzip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);
BENCHMARK(BM_ReopenFolderInStepAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(tolvan::bench::shortened);
BENCHMARK(BM_SceneHistoryAlone)->Unit(benchmark::kMillisecond)->Iterations(10)->Apply(tolvan::bench::shortened);
TOLVAN_BENCH_MAIN()
