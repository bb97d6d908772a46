// Kills a forced index_project with SIGKILL at random moments and checks what
// the store holds afterwards: every status row with exactly its chunk rows,
// and a normal (unforced) index_project that brings every scene back.
//
//   index_kill_runs [runs] [scenes]
//
// Not part of the suites: it takes minutes and reports counts, not a verdict
// per run. Each run's child is this program started again in "child" mode, so
// the kill lands in a process of its own while the parent keeps the scripted
// embeddings server.

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "index/index.hpp"
#include "manuscript/manuscript.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "shell/run_cancels.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

// Builds a project on disk, indexes it, times one undisturbed child, then repeats a cycle: start a
// child that force-indexes the same project, kill it after a random delay, wait for it, count the
// store's rows, index again in this process and count once more. Parent and child exchange nothing
// in memory; the child gets the project id and the environment, and the rest comes from disk. The
// wait must come before the count, so that no child is still writing while the rows are read.
extern char** environ;

namespace {
using namespace tolvan;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NullBus final : public WindowBus {
public:
    // Whatever a run sends to its window is dropped; the result comes back through the Resolver.
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

// Runs index_project in this process and answers its result.
json run_index(const std::string& project_id, bool force) {
    // Table, runtime and states are built anew for each call, so only what is on disk carries over
    // from one run to the next.
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    states.manage(std::make_shared<RunCancels>());
    Services services{runtime, states, std::make_shared<NullBus>()};
    index::register_commands(table);
    std::promise<Answer> answered;
    Invocation call{"index_project",
                    {{"projectId", project_id}, {"force", force}, {"onProgress", "__CHANNEL__:1"}},
                    "main",
                    Resolver([&answered](Answer a) { answered.set_value(std::move(a)); })};
    table.dispatch(call, services);
    // Blocks until the command answers, which also keeps `answered` alive for the lambda that
    // holds it by reference.
    Answer answer = answered.get_future().get();
    runtime.shutdown();
    // A failure becomes an object with an "error" key, which child_main tests for.
    return answer.ok ? answer.value : json{{"error", answer.value}};
}

// Takes raw generator output modulo the vocabulary size, so a given seed yields the same text on
// every run. A sentence ends after each 12th word and a paragraph after each 90th: 700 words make
// eight paragraphs.
std::string scene_html(std::mt19937& rng, int words) {
    static const std::vector<std::string> vocab = {"rain",  "harbour", "lantern", "letter", "garden", "storm",
                                                   "quiet", "silver",  "door",    "smoke",  "voice",  "night"};
    std::string text = "<p>";
    for (int i = 0; i < words; ++i) {
        text += vocab[rng() % vocab.size()];
        text += i % 12 == 11 ? ". " : " ";
        if (i % 90 == 89) text += "</p><p>";
    }
    return text + "</p>";
}

// The project: `scenes` scenes of about 700 words (a few chunks each).
std::vector<std::string> make_project(const std::string& project_id, int scenes) {
    const fs::path dir = *project_dir(project_id);
    fs::create_directories(dir / "manuscripts");
    { auto first = store::open_project_db_by_id(project_id); }
    auto conn = *store::open_project_db_by_id(project_id);
    auto book = *manuscript::append_book_row(conn, "Harbour");
    // The new book already brings scenes and chapters. Its first two scenes count towards the
    // total, so the loop starts at 2, and a `scenes` below 2 still gives two ids.
    std::vector<std::string> ids = {book.scenes[0].id, book.scenes[1].id};
    std::string chapter = book.chapters[1].id;
    for (int s = 2; s < scenes; ++s) {
        // Scenes 2 to 7 go into the book's second chapter; a new one starts at 8, 16 and so on, so
        // 60 scenes add seven chapters.
        if (s % 8 == 0) chapter = manuscript::append_chapter_row(conn, book.book.id, "", "regular")->chapter.id;
        ids.push_back(manuscript::append_scene_row(conn, chapter)->id);
    }
    std::mt19937 rng(17);
    // check_store looks for this same path, "manuscripts/<id>.md". Each temporary stream closes at
    // the end of its statement, so the text is written out before indexing starts.
    for (const auto& id : ids) std::ofstream(dir / "manuscripts" / (id + ".md")) << scene_html(rng, 700);
    return ids;
}

struct StoreCheck {
    // Compared with the number of scenes, this exposes status rows for sources that are not
    // scenes, which the other two counts would not show.
    int status_rows = 0;
    int half_applied = 0;  // a status row whose chunk rows are not exactly its count
    int missing = 0;       // a scene with no status row
};

StoreCheck check_store(const std::string& project_id, const std::vector<std::string>& scenes) {
    StoreCheck check;
    auto conn = *index::open_vector_store(*project_dir(project_id) / "vectors");
    auto rows = conn.query_all(
        "SELECT s.source_path, s.chunk_count, (SELECT COUNT(*) FROM chunks c WHERE c.source_path = s.source_path), "
        "(SELECT COALESCE(MAX(chunk_index), -1) FROM chunks c WHERE c.source_path = s.source_path) "
        "FROM index_status s",
        [](const store::Row& r) {
            return std::tuple{r.text(0), r.int64(1), r.int64(2), r.int64(3)};
        });
    std::set<std::string> indexed;
    for (const auto& [source, expected, found, last] : *rows) {
        ++check.status_rows;
        indexed.insert(source);
        // The highest index must fit the count too: chunks 0, 1 and 3 match an expected count of
        // 3, but 3 + 1 != 3 shows the gap. A source with no chunks passes, as COALESCE gives -1
        // and -1 + 1 = 0.
        if (expected != found || last + 1 != found) ++check.half_applied;
    }
    // Chunks without a status row count as half-applied, once per source. If the source is a
    // scene, it is counted as missing as well.
    auto orphans = conn.query_value<std::int64_t>(
        "SELECT COUNT(DISTINCT source_path) FROM chunks WHERE source_path NOT IN (SELECT source_path FROM "
        "index_status)");
    check.half_applied += static_cast<int>(*orphans);
    for (const auto& id : scenes) {
        if (!indexed.contains("manuscripts/" + id + ".md")) ++check.missing;
    }
    return check;
}

pid_t spawn_child(const std::string& project_id) {
    std::vector<std::string> args = {"/proc/self/exe", "child", project_id};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int child_main(const std::string& project_id) {
    settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
    // Forced, because the child starts from an indexed store, where a normal run could leave
    // unchanged scenes alone and end too soon to be killed midway.
    const json result = run_index(project_id, true);
    return result.contains("error") ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Two numeric arguments also make argc 3, so the word "child" decides.
    if (argc == 3 && std::string_view(argv[1]) == "child") return child_main(argv[2]);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    const int scenes = argc > 2 ? std::atoi(argv[2]) : 60;

    testing::TempHome home;
    settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
    testing::ScriptedAiServer server;
    // A short answer time spreads a run over long enough for kills to land anywhere in it.
    server.script("POST", "/api/embed", testing::replies::ollama_embed_each(64, std::chrono::milliseconds(3)));
    settings::Settings s = settings::default_settings();
    s.embedding_provider = settings::EmbeddingProviderType::Ollama;
    s.embedding_model = "nomic-embed-text";
    s.ollama_base_url = server.base_url();
    (void)settings::save_settings(s);

    const std::string project_id = new_uuid();
    const auto ids = make_project(project_id, scenes);
    (void)run_index(project_id, false);

    // One unkilled child run measures how long a forced run takes.
    const auto start = Clock::now();
    // The time includes the child's start-up, as do the kill delays below, so both are on the same
    // scale.
    const pid_t first = spawn_child(project_id);
    int status = 0;
    waitpid(first, &status, 0);
    const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    fmt::print("a forced run of {} scenes takes {} ms\n", scenes, full.count());

    // Seeded from the clock, so the kill moments differ between launches while the project text
    // stays the same.
    std::mt19937 rng(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    int killed = 0, half_after_kill = 0, missing_after_kill = 0, not_repaired = 0;
    for (int run = 1; run <= runs; ++run) {
        const pid_t child = spawn_child(project_id);
        // A measured 800 ms gives delays from 0 to 799 ms; the lower bound of 1 avoids a modulo by
        // zero.
        const auto delay = std::chrono::milliseconds(rng() % static_cast<unsigned>(std::max<long>(1, full.count())));
        std::this_thread::sleep_for(delay);
        const bool was_running = kill(child, SIGKILL) == 0;
        waitpid(child, &status, 0);
        // kill() also succeeds on a child that has exited but has not been waited for, so the wait
        // status decides whether the signal ended it.
        const bool died = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (was_running && died) ++killed;
        const auto after_kill = check_store(project_id, ids);
        if (after_kill.half_applied > 0) ++half_after_kill;
        if (after_kill.missing > 0) ++missing_after_kill;
        const json repaired = run_index(project_id, false);
        const auto after_repair = check_store(project_id, ids);
        const bool whole = after_repair.half_applied == 0 && after_repair.missing == 0 &&
                           after_repair.status_rows == static_cast<int>(ids.size());
        if (!whole) ++not_repaired;
        // Each run starts from a whole store, whatever the last one left.
        if (!whole) (void)run_index(project_id, true);
        fmt::print(
            "run {:2}: kill at {:4} ms{}: {} half-applied, {} missing; re-index {} indexed, {} unchanged -> {}\n", run,
            delay.count(), died ? "" : " (already done)", after_kill.half_applied, after_kill.missing,
            repaired.value("total_indexed", 0), repaired.value("total_unchanged", 0), whole ? "whole" : "NOT whole");
    }
    fmt::print(
        "runs {}, killed while indexing {}, half-applied after the kill {}, scenes missing after the kill {}, "
        "not whole after a normal re-index {}\n",
        runs, killed, half_after_kill, missing_after_kill, not_repaired);
    // Scenes missing right after a kill do not fail the bench, provided the normal re-index brings
    // them back; one half-applied source after a kill does.
    return not_repaired == 0 && half_after_kill == 0 ? 0 : 1;
}
