// A project of 1,500 scenes (about 150,000 words) with 200 snapshots: save
// (pack), open (unpack, check, back up, reconcile) and the history of one
// scene. Save and open are printed as ratios against zip -r -6 and unzip of
// the same folder. Save also prints how much its peak memory grew against the
// size of the folder it packed: files stream into the archive, so the growth
// stays flat (goal: under a tenth of the project).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "shell/shell.hpp"
#include "store/store.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tolvan;

namespace {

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
        for (int i = 0; i < 1500; ++i) {
            scenes.push_back(made.dir / "manuscripts" / (std::to_string(100000 + i) + ".md"));
            write(scenes.back(), prose(rng, 100));
        }
        made.tracked_scene = "manuscripts/100042.md";
        (void)store::commit_all(made.dir, "Bulk");
        for (int c = 0; c < 199; ++c) {
            for (int k = 0; k < 5; ++k) write(scenes[(c * 37 + k * 101) % 1500], prose(rng, 100));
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

void BM_Save(benchmark::State& state) {
    Project& p = project();
    // The peak is measured from here (writing 5 resets the high-water mark).
    std::ofstream("/proc/self/clear_refs") << "5";
    const double resident = status_bytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!store::pack_project(p.id)) state.SkipWithError("pack failed");
    }
    const double growth = status_bytes("VmHWM") - resident;
    const double size = folder_bytes(p.dir);
    state.counters["peak_growth_MiB"] = growth / (1 << 20);
    state.counters["project_MiB"] = size / (1 << 20);
    state.counters["growth_vs_project"] = size > 0 ? growth / size : 0;
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    const fs::path ref = p.home->path() / "ref.zip";
    const double zip = seconds_of("cd '" + p.dir.string() + "' && rm -f '" + ref.string() + "' && zip -qr -6 '" +
                                  ref.string() + "' .");
    state.counters["zip_r_6_s"] = zip;
    state.counters["ratio_vs_zip"] = zip > 0 ? each / zip : 0;
}

void BM_Open(benchmark::State& state) {
    Project& p = project();
    // An open as the application makes it, scene reconciliation included.
    ManagedStates states;
    shell::register_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!store::open_project(manuscript, p.file.string())) state.SkipWithError("open failed");
    }
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    const fs::path out = p.home->path() / "unzipped";
    const double unzip =
        seconds_of("rm -rf '" + out.string() + "' && unzip -qo '" + p.file.string() + "' -d '" + out.string() + "'");
    state.counters["unzip_s"] = unzip;
    state.counters["ratio_vs_unzip"] = unzip > 0 ? each / unzip : 0;
}

void BM_SceneHistory(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        auto history = store::scene_history(p.dir, p.tracked_scene, 100);
        if (!history) state.SkipWithError("history failed");
        benchmark::DoNotOptimize(history);
    }
}

}  // namespace

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SceneHistory)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
