// A large accepted batch (300 create_character, 60 replace_scene_content, 20
// write_scene) run in a child process that is killed with SIGKILL at a random
// moment; the project is then opened again as a restart opens it and judged:
// the whole batch, none of it, or half (any other mix of rows and files).
// Two thirds of the runs aim at the batch's end, where rows commit and files land.
// Goal: no half runs. Usage: batch_kill_bench [runs] (default 30).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "bench_mode.hpp"
#include "engine/tool_execution.hpp"
#include "manuscript/manuscript.hpp"
#include "shell/managed_states.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "store/manuscript_access.hpp"
#include "store/project_lifecycle.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tolvan;

namespace {

constexpr int kCharacters = 300;
constexpr int kReplaced = 60;
constexpr int kWritten = 20;

struct Project {
    std::string id;
    fs::path dir;
    std::string book_id;
    std::vector<std::string> scene_ids;  // the scenes the batch replaces, in order
    std::string chapter_id;
};

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Project make_project() {
    auto info = store::create_project("Kill");
    if (!info) std::abort();
    Project p{info->project_id, info->working_directory, {}, {}, {}};
    auto conn = store::open_project_db_by_id(p.id);
    auto book = manuscript::append_book_row(*conn, "Kill Book");
    p.book_id = book->book.id;
    auto chapter = manuscript::append_chapter_row(*conn, p.book_id, "Kill Chapter", "regular");
    p.chapter_id = chapter->chapter.id;
    p.scene_ids.push_back(chapter->scene.id);
    for (int i = 1; i < kReplaced; ++i) p.scene_ids.push_back(manuscript::append_scene_row(*conn, p.chapter_id)->id);
    for (const auto& id : p.scene_ids) {
        std::ofstream(p.dir / "manuscripts" / (id + ".md"), std::ios::binary) << "<p>Old prose of " << id << ".</p>";
    }
    return p;
}

std::vector<json> proposals() {
    std::vector<json> out;
    const std::string long_text(600, 'w');
    for (int i = 0; i < kCharacters; ++i) {
        out.push_back({{"tool_name", "create_character"},
                       {"arguments", {{"name", "Kill Person " + std::to_string(i)}, {"description", long_text}}}});
    }
    for (int i = 1; i <= kReplaced; ++i) {
        out.push_back(
            {{"tool_name", "replace_scene_content"},
             {"arguments",
              {{"chapter_name", "Kill Chapter"}, {"scene_number", i}, {"content", "Replaced prose. " + long_text}}}});
    }
    for (int i = 0; i < kWritten; ++i) {
        out.push_back({{"tool_name", "write_scene"},
                       {"arguments", {{"chapter_name", "Kill Chapter"}, {"content", "Written prose. " + long_text}}}});
    }
    return out;
}

enum class Outcome { Whole, None, Half };

Outcome judge(const Project& p, std::string& detail) {
    auto conn = store::open_project_db_by_id(p.id);
    if (!conn) std::abort();
    const auto characters =
        *conn->query_value<std::int64_t>("SELECT count(*) FROM characters WHERE name LIKE 'Kill Person %'");
    int replaced_files = 0, replaced_rows = 0;
    for (const auto& id : p.scene_ids) {
        replaced_files += read(p.dir / "manuscripts" / (id + ".md")).find("Replaced prose.") != std::string::npos;
        replaced_rows += *conn->query_value<std::string>("SELECT status FROM scenes WHERE id = ?1", id) == "ai_updated";
    }
    auto scenes = *manuscript::query_all_scenes(*conn);
    int written_rows = 0, written_files = 0;
    for (const auto& s : scenes) {
        if (s.chapter_id != p.chapter_id || std::ranges::find(p.scene_ids, s.id) != p.scene_ids.end()) continue;
        ++written_rows;
        written_files += read(p.dir / s.manuscript_path).find("Written prose.") != std::string::npos;
    }
    int orphans = 0;
    for (const auto& e : fs::directory_iterator(p.dir / "manuscripts")) {
        const auto stem = e.path().stem().string();
        orphans += std::ranges::none_of(scenes, [&](const auto& s) { return s.id == stem; });
    }
    char text[200];
    std::snprintf(text, sizeof text, "characters %lld, replaced files %d rows %d, written rows %d files %d, orphans %d",
                  static_cast<long long>(characters), replaced_files, replaced_rows, written_rows, written_files,
                  orphans);
    detail = text;
    if (orphans == 0 && characters == kCharacters && replaced_files == kReplaced && replaced_rows == kReplaced &&
        written_rows == kWritten && written_files == kWritten) {
        return Outcome::Whole;
    }
    if (orphans == 0 && characters == 0 && replaced_files == 0 && replaced_rows == 0 && written_rows == 0) {
        return Outcome::None;
    }
    return Outcome::Half;
}

// True once a batch of the project has written its journal: its commit has begun.
bool journal_written(const Project& p) {
    std::error_code ec;
    for (fs::directory_iterator it(p.dir / "staging", ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::exists(it->path() / "journal.json", ec)) return true;
    }
    return false;
}

// Runs the batch in a child; kills it after `delay` (counted from the journal
// when `from_journal`) unless it ended first. Answers whether it was killed.
bool run_batch(const Project& p, std::chrono::microseconds delay, bool from_journal = false) {
    const auto batch = proposals();
    const pid_t child = ::fork();
    if (child == 0) {
        auto conn = store::open_project_db_by_id(p.id);
        if (!conn) ::_exit(2);
        auto done = engine::execute_accepted_batch(*conn, batch, p.book_id, std::nullopt, p.dir);
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    while (from_journal && !journal_written(p)) {
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : tolvan::bench::pick(30, 2);
    testing::TempHome home;
    ManagedStates states;
    manuscript::register_states(states);
    const auto& access = states.get<store::ManuscriptAccess>();

    // One run to its end gives the batch's length.
    const Project first = make_project();
    const auto start = std::chrono::steady_clock::now();
    run_batch(first, std::chrono::hours(1));
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::string detail;
    if (judge(first, detail) != Outcome::Whole) {
        std::printf("an uninterrupted batch did not land whole: %s\n", detail.c_str());
        return 1;
    }
    std::printf("uninterrupted batch: %.0f ms\n", static_cast<double>(length.count()) / 1000.0);

    std::mt19937 rng(20261216);
    int counts[3] = {0, 0, 0};
    int killed = 0;
    for (int run = 0; run < runs; ++run) {
        const Project p = make_project();
        // A third of the runs anywhere in the batch, a third in its last
        // fifth, and a third within 40 ms of its journal, where the rows
        // commit and the files land.
        const int kind = run % 3;
        std::uniform_real_distribution<double> at(kind == 0 ? 0.0 : 0.8, kind == 0 ? 1.0 : 1.05);
        std::uniform_int_distribution<std::int64_t> after_journal(0, 40'000);
        const auto delay = kind == 2 ? std::chrono::microseconds(after_journal(rng))
                                     : std::chrono::microseconds(static_cast<std::int64_t>(at(rng) * length.count()));
        const bool was_killed = run_batch(p, delay, kind == 2);
        killed += was_killed;
        if (auto opened = store::mark_project_open(access, p.id, nullptr); !opened) {
            std::printf("run %d: reopening failed: %s\n", run, opened.error().display().c_str());
            return 1;
        }
        const auto outcome = judge(p, detail);
        ++counts[static_cast<int>(outcome)];
        const char* verdict = outcome == Outcome::Whole ? "whole" : outcome == Outcome::None ? "none" : "HALF";
        std::printf("run %2d: %s %6.1f ms%s: %s (%s)\n", run, was_killed ? "killed after" : "ended before",
                    static_cast<double>(delay.count()) / 1000.0, kind == 2 ? " of the journal" : "", verdict,
                    detail.c_str());
    }
    std::printf("%d runs, %d killed mid-batch: whole %d, none %d, half %d\n", runs, killed, counts[0], counts[1],
                counts[2]);
    return counts[2] == 0 ? 0 : 1;
}
