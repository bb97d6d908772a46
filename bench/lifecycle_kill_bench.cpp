// Saves, opens, reloads, overwrites and Add Back of a project (400 scenes, a
// database of a few MiB) run in a child process that is killed with SIGKILL at
// a random moment, then judged.
//
// Save and overwrite: the scene changed before is in the project file (whole),
// the file still holds the text before (none), or anything else: a file that
// does not open, a mix (half). The next save must leave no temporary file of
// the killed ones beside the project file or in the working folder. An
// overwrite writes over a file changed elsewhere, by the writer's choice.
//
// Open and reload: the project file changed elsewhere while the working folder
// holds work the file lacks. Whole: the file's content is in place and the
// folder's work the file lacks (and only that) kept aside; none: the working
// folder is as it was; half: anything else. A kept-aside folder that a run
// left beside a folder still as it was, once the next start has cleaned up,
// is needless.
//
// Add Back: a kept character row brought back into the project. Whole: the
// row is there once; none: it is not; half: anything else (two, a database
// that no longer opens).
//
// Goal: no half runs, no leftovers, no needless kept-aside copy. `make bench`
// runs 30 of each, `make test` 8; lifecycle_kill_bench [runs] for another count.

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "app/command_registry.hpp"
#include "bench_mode.hpp"
#include "shell/managed_states.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "store/database.hpp"
#include "store/kept_aside.hpp"
#include "store/manuscript_access.hpp"
#include "store/project_lifecycle.hpp"
#include "store/sync_record.hpp"
#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;
using namespace tolvan;

namespace {

constexpr int kScenes = 400;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::map<std::string, std::string> scenes_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".md") out[it->path().filename().string()] = read(it->path());
    }
    return out;
}

// The scene `name` as the project file holds it; nothing when the file does not open.
std::optional<std::string> scene_in_file(const fs::path& file, const std::string& name) {
    auto reader = zip::ZipReader::open(file);
    if (!reader) return std::nullopt;
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        auto entry = reader->entry(i);
        if (!entry) return std::nullopt;
        if (entry->name != "manuscripts/" + name) continue;
        auto bytes = reader->read_all(i);
        if (!bytes) return std::nullopt;
        return *bytes;
    }
    return std::string();
}

std::size_t temporaries_in(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        count += is_temporary_name(e.path().filename().string());
    }
    return count;
}

// Runs `work` in a child killed after `delay` unless it ended first.
template <class Work>
bool killed_during(const Work& work, std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    const bool ended = ::waitpid(child, nullptr, WNOHANG) == child;
    if (ended) return false;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return true;
}

template <class Work>
std::chrono::microseconds time_of(const Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

struct Counts {
    int whole = 0, none = 0, half = 0, killed = 0;
};

void print(const char* what, int runs, const Counts& c) {
    std::printf("%s: %d runs, %d killed: whole %d, none %d, half %d\n", what, runs, c.killed, c.whole, c.none, c.half);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : tolvan::bench::pick(30, 8);
    testing::TempHome home;
    Runtime runtime;
    ManagedStates states;
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();

    auto info = store::create_project("Kill");
    if (!info) return 1;
    const std::string id = info->project_id;
    const fs::path dir = info->working_directory;
    const fs::path scenes = dir / "manuscripts";
    std::mt19937 rng(103);
    for (int i = 0; i < kScenes; ++i)
        write(scenes / ("s" + std::to_string(i) + ".md"), std::string(3000, 'a' + i % 26));
    {
        auto conn = store::open_project_database(dir / "database.sqlite");
        (void)conn->exec("CREATE TABLE filler (x BLOB)");
        for (int i = 0; i < 48; ++i) (void)conn->exec("INSERT INTO filler VALUES (randomblob(65536))");
    }
    const fs::path synced = home.path() / "synced";
    fs::create_directories(synced);
    const fs::path file = synced / "Kill.tolvan";
    if (!store::save_project_as(id, file.string())) return 1;

    // ---- Save and overwrite ----
    // `overwrite`: the folder's record is gone, so the file counts as changed
    // elsewhere and only the writer's choice writes over it.
    const auto killed_saves = [&](const char* what, bool overwrite) {
        // Timed on a change, as every run packs one.
        write(scenes / "s7.md", fmt::format("<p>Timing the {}.</p>", what));
        if (overwrite) fs::remove(dir / store::kSyncRecordFile);
        const auto pack_time = time_of([&] { (void)store::pack_project(id, overwrite); });
        Counts c;
        for (int run = 0; run < runs; ++run) {
            const std::string before = scene_in_file(file, "s7.md").value_or("");
            const std::string after = fmt::format("<p>Run {} of the {}.</p>", run, what);
            if (overwrite) fs::remove(dir / store::kSyncRecordFile);
            write(scenes / "s7.md", after);
            const auto delay = std::chrono::microseconds(rng() % (pack_time.count() * 3 + 1));
            c.killed += killed_during([&] { (void)store::pack_project(id, overwrite); }, delay);
            const auto held = scene_in_file(file, "s7.md");
            const char* verdict = "half";
            if (held && *held == after) {
                ++c.whole;
                verdict = "whole";
            } else if (held && *held == before) {
                ++c.none;
                verdict = "none";
            } else {
                ++c.half;
            }
            std::printf("%s run %2d after %6.1f ms: %s\n", what, run, delay.count() / 1000.0, verdict);
        }
        return c;
    };
    const Counts save = killed_saves("save", false);
    const Counts overwrite = killed_saves("overwrite", true);
    const std::size_t left_before = temporaries_in(synced) + temporaries_in(dir);
    (void)store::pack_project(id, true);
    const std::size_t left_after = temporaries_in(synced) + temporaries_in(dir);
    print("killed saves", runs, save);
    print("killed overwrites", runs, overwrite);
    std::printf("temporaries after the kills: %zu, after the next save: %zu\n", left_before, left_after);

    // ---- Open and reload ----
    (void)store::close_project(id);
    const auto saved = scenes_below(scenes);
    const fs::path aside = dir.parent_path() / ("_replaced-" + id);
    auto make_earlier = [&] {
        // The file counts as changed elsewhere (the folder has no record of
        // it); the folder holds work it lacks. Each run judges one kept folder.
        fs::remove_all(aside);
        fs::remove(dir / store::kSyncRecordFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        write(scenes / "s5.md", std::string(3000, '!'));
        write(scenes / "stray.md", "never saved");
    };
    make_earlier();
    const auto earlier = scenes_below(scenes);
    const std::map<std::string, std::string> kept = {{"s5.md", earlier.at("s5.md")},
                                                     {"stray.md", earlier.at("stray.md")}};
    int needless = 0;
    const auto killed_replacements = [&](const char* what, const std::function<void()>& replace) {
        make_earlier();
        const auto replace_time = time_of(replace);
        Counts c;
        for (int run = 0; run < runs; ++run) {
            make_earlier();
            const auto delay = std::chrono::microseconds(rng() % (replace_time.count() * 3 + 1));
            c.killed += killed_during(replace, delay);
            // Judged as the next start finds it, after its clean-up.
            store::clean_up_at_start();
            const auto now = scenes_below(scenes);
            const char* verdict = "half";
            if (now == saved && scenes_below(aside / "manuscripts") == kept) {
                ++c.whole;
                verdict = "whole";
            } else if (now == earlier) {
                ++c.none;
                verdict = "none";
                if (fs::exists(aside)) {
                    ++needless;
                    verdict = "none, with a needless kept copy";
                }
            } else {
                ++c.half;
            }
            std::printf("%s run %2d after %6.1f ms: %s\n", what, run, delay.count() / 1000.0, verdict);
        }
        return c;
    };
    const Counts open = killed_replacements("open", [&] { (void)store::open_project(manuscript, file.string()); });
    const Counts reload = killed_replacements("reload", [&] { (void)store::reload_from_archive(manuscript, id); });
    print("killed opens", runs, open);
    print("killed reloads", runs, reload);
    std::printf("needless kept-aside copies: %d\n", needless);

    // ---- Add Back ----
    // A character the file lacks, kept aside by an open.
    make_earlier();
    std::string person;
    {
        auto conn = store::open_project_database(dir / "database.sqlite");
        person = "kill-person-row";
        (void)conn->execute("INSERT INTO characters (id, name) VALUES (?1, 'Kept Person')", person);
    }
    store::OpenReport report;
    (void)store::open_project(manuscript, file.string(), &report);
    const std::string folder = report.kept_aside.string();
    const auto copies_of_person = [&]() -> std::optional<std::int64_t> {
        auto conn = store::open_project_database(dir / "database.sqlite");
        if (!conn) return std::nullopt;
        auto intact = conn->query_value<std::string>("PRAGMA integrity_check");
        if (!intact || *intact != "ok") return std::nullopt;
        auto count = conn->query_value<std::int64_t>("SELECT count(*) FROM characters WHERE name LIKE 'Kept Person%'");
        if (!count) return std::nullopt;
        return *count;
    };
    const auto forget_person = [&] {
        auto conn = store::open_project_database(dir / "database.sqlite");
        (void)conn->exec("DELETE FROM characters WHERE name LIKE 'Kept Person%'");
    };
    const auto add_back = [&] { (void)store::add_back_kept_aside_row(id, folder, "character", person); };
    forget_person();
    const auto add_time = time_of(add_back);
    Counts added;
    for (int run = 0; run < runs && !folder.empty(); ++run) {
        forget_person();
        const auto delay = std::chrono::microseconds(rng() % (add_time.count() * 3 + 1));
        added.killed += killed_during(add_back, delay);
        const auto copies = copies_of_person();
        const char* verdict = "half";
        if (copies && *copies == 1) {
            ++added.whole;
            verdict = "whole";
        } else if (copies && *copies == 0) {
            ++added.none;
            verdict = "none";
        } else {
            ++added.half;
        }
        std::printf("add back run %2d after %6.3f ms: %s\n", run, delay.count() / 1000.0, verdict);
    }
    if (folder.empty()) std::printf("add back: the open kept nothing aside to add back\n");
    print("killed Add Backs", runs, added);

    const bool met = !folder.empty() && save.half == 0 && overwrite.half == 0 && open.half == 0 && reload.half == 0 &&
                     added.half == 0 && left_after == 0 && needless == 0;
    std::printf("goal: no half runs, no leftovers, no needless kept copy: %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
