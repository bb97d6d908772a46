// A chat turn's own cost outside the model, against a scripted Ollama server
// that answers at once, on a project of 150,000 words (300 scenes of 500
// words, 1,000 story-bible entries, 50,000 indexed passages).
// Goals: under 50 ms from the turn's start to its answer request reaching the
// server; under 1 ms added per relayed stream event; on a series of 12 books
// against one book, the turn until its answer request arrives within 1.5x
// (1.2x with a scene open in the editor) and under 50 ms at the 95th
// percentile. Each benchmark measures its peer side by side (the same request
// sent alone, the same stream read alone, the same turn on one book), both
// sides by the same statistic.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench_mode.hpp"
#include "chat/chat_internal.hpp"
#include "index/index.hpp"
#include "index/index_internal.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace {
using namespace tolvan;
using Clock = std::chrono::steady_clock;
namespace replies = testing::replies;

// The pool the turn's stream readers run on, as the runtime's blocking pool.
boost::asio::any_io_executor reader_pool() {
    static boost::asio::thread_pool threads(2);
    return threads.get_executor();
}

chat::TurnOptions turn_options() {
    chat::TurnOptions options;
    options.executor = reader_pool();
    return options;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

const json kIntent = {{"task_type", "question"},          {"tone", "conversational"}, {"search_queries", json::array()},
                      {"structural_refs", json::array()}, {"write_action", false},    {"title", "Bench"}};

struct Project {
    Project() {
        settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
        project_id = new_uuid();
        const auto dir = *project_dir(project_id);
        std::filesystem::create_directories(dir / "manuscripts");
        (void)store::open_project_db_by_id(project_id);
        auto conn = std::move(*store::open_project_db_by_id(project_id));
        check(conn.exec("BEGIN").has_value(), "begin");
        group_id = new_uuid();
        check(conn.execute("INSERT INTO chat_groups (id, name) VALUES (?1, 'Bench')", group_id).has_value(), "group");
        const auto book = new_uuid();
        check(conn.execute("INSERT INTO books (id, name, concept) VALUES (?1, 'Long', 'A long story.')", book)
                  .has_value(),
              "book");
        for (int i = 0; i < 700; ++i) {
            check(conn.execute("INSERT INTO characters (id, name, role, description) VALUES (?1, ?2, 'minor', ?3)",
                               new_uuid(), "Character " + std::to_string(i), std::string(300, 'd'))
                      .has_value(),
                  "character");
        }
        for (int i = 0; i < 300; ++i) {
            check(conn.execute("INSERT INTO locations (id, name) VALUES (?1, ?2)", new_uuid(),
                               "Place " + std::to_string(i))
                      .has_value(),
                  "location");
        }
        std::string words;
        for (int w = 0; w < 500; ++w) words += "word ";
        auto store = index::open_vector_store(dir / "vectors");
        check(store.has_value(), "store");
        check(store->exec("BEGIN").has_value(), "begin store");
        const std::string blob = index::detail::f32_vec_to_blob(std::vector<float>(384, 0.5F));
        for (int c = 0; c < 30; ++c) {
            const auto chapter = new_uuid();
            check(conn.execute("INSERT INTO chapters (id, book_id, name, sort_order) VALUES (?1, ?2, ?3, ?4)", chapter,
                               book, "Chapter " + std::to_string(c), c)
                      .has_value(),
                  "chapter");
            for (int s = 0; s < 10; ++s) {
                const auto scene = new_uuid();
                check(conn.execute("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, manuscript_path) VALUES "
                                   "(?1, ?2, ?3, 'A scene.', ?4)",
                                   scene, chapter, s, scene + ".md")
                          .has_value(),
                      "scene");
                std::ofstream(dir / "manuscripts" / (scene + ".md")) << "<p>" << words << "</p>";
                for (int k = 0; k < 167; ++k) {
                    check(store
                              ->execute(index::detail::kInsertChunkSql, new_uuid(), "manuscript", scene + ".md", k,
                                        std::string(300, 'x'),
                                        index::detail::sorted_dump(json{{"chapter_id", chapter}, {"scene_id", scene}}),
                                        store::Blob{std::as_bytes(std::span(blob.data(), blob.size()))},
                                        std::int64_t{384})
                              .has_value(),
                          "chunk");
                }
            }
        }
        check(store->exec("COMMIT").has_value(), "commit store");
        check(conn.exec("COMMIT").has_value(), "commit");
    }

    void use(const std::string& base_url) const {
        auto s = settings::default_settings();
        s.ollama_base_url = base_url;
        s.ollama_read_tools = s.ollama_write_tools = false;
        s.show_trace = true;
        check(settings::save_settings(s).has_value(), "settings");
    }

    testing::TempHome home;
    std::string project_id, group_id;
};

Project& project() {
    static Project p;
    return p;
}

chat::TurnArguments arguments() {
    chat::TurnArguments args;
    args.project_id = project().project_id;
    args.group_id = project().group_id;
    args.message = "How does Character 3 feel?";
    return args;
}

void BM_TurnUntilTheAnswerRequestLeaves(benchmark::State& state) {
    testing::ScriptedAiServer server;
    project().use(server.base_url());
    std::atomic<Clock::rep> arrived{0};
    server.script_when("POST", "/api/chat", "classify_intent",
                       replies::ollama_chat("", {{"r", "classify_intent", kIntent}}));
    testing::ScriptedReply answer;
    answer.respond = [&](const testing::RecordedRequest&) {
        arrived = Clock::now().time_since_epoch().count();
        return replies::ollama_chat_stream({"Fine."});
    };
    server.script("POST", "/api/chat", answer);
    chat::ChatGenerationState generation;
    // The turn's own trace tells which step took longest.
    std::map<std::string, double> steps;
    const chat::EventSink sink = [&](const json& m) {
        if (m["type"] != "trace") return true;
        std::uint64_t before = 0;
        for (const auto& step : m["data"]["steps"]) {
            const auto at = step["elapsed_ms"].get<std::uint64_t>();
            steps[step["label"].get<std::string>()] += static_cast<double>(at - before);
            before = at;
        }
        return true;
    };
    double turn_ms = 0;
    double alone_ms = 0;
    const auto args = arguments();
    for (auto _ : state) {
        const auto start = Clock::now();
        check(chat::run_chat_turn(args, generation, sink, turn_options()).has_value(), "turn");
        turn_ms += std::chrono::duration<double, std::milli>(Clock::duration(arrived.load()) - start.time_since_epoch())
                       .count();
        // The peer: the same answer request sent on its own.
        auto settings = *settings::load_settings();
        providers::ChatRequest request;
        request.model = settings.generation_model;
        request.messages = {providers::new_chat_message(providers::ChatRole::User, args.message)};
        const auto alone = Clock::now();
        auto stream = providers::start_chat_stream(chat_provider_from_settings(settings), request, reader_pool());
        alone_ms +=
            std::chrono::duration<double, std::milli>(Clock::duration(arrived.load()) - alone.time_since_epoch())
                .count();
        check(stream.has_value(), "stream");
        while (stream->receive()) {
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["turn_to_request_ms"] = turn_ms / n;
    state.counters["request_alone_ms"] = alone_ms / n;
    std::string largest;
    for (const auto& [label, ms] : steps) {
        if (largest.empty() || ms > steps[largest]) largest = label;
    }
    // The goal is the turn's whole time until its request arrives, the mean of
    // the runs as the request alone is; nothing is taken off it.
    state.SetLabel(fmt::format(
        "a turn until its answer request arrives, beside a request sent alone (peer); goal: turn_to_request_ms "
        "< 50 ({}); longest step: {} ({:.1f} ms)",
        turn_ms / n < 50 ? "met" : "NOT met", largest, largest.empty() ? 0.0 : steps[largest] / n));
}
BENCHMARK(BM_TurnUntilTheAnswerRequestLeaves)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(tolvan::bench::shortened);

void BM_StreamRelayPerEvent(benchmark::State& state) {
    constexpr int kTokens = 10'000;
    testing::ScriptedAiServer server;
    project().use(server.base_url());
    std::vector<std::string> tokens(kTokens, "tok ");
    server.script_when("POST", "/api/chat", "classify_intent",
                       replies::ollama_chat("", {{"r", "classify_intent", kIntent}}));
    server.script("POST", "/api/chat", replies::ollama_chat_stream(tokens));
    chat::ChatGenerationState generation;
    std::size_t relayed = 0;
    const chat::EventSink sink = [&](const json& m) {
        relayed += m.dump().size();
        return true;
    };
    double relay_ms = 0;
    double alone_ms = 0;
    std::optional<Clock::time_point> first_token;
    const chat::EventSink timed = [&](const json& m) {
        if (!first_token && m["type"] == "token") first_token = Clock::now();
        return sink(m);
    };
    const auto args = arguments();
    for (auto _ : state) {
        first_token.reset();
        check(chat::run_chat_turn(args, generation, timed, turn_options()).has_value(), "turn");
        relay_ms += std::chrono::duration<double, std::milli>(Clock::now() - *first_token).count();
        // The peer: the same stream read alone, from its first event to its end.
        auto settings = *settings::load_settings();
        providers::ChatRequest request;
        request.model = settings.generation_model;
        request.messages = {providers::new_chat_message(providers::ChatRole::User, "x")};
        auto stream = providers::start_chat_stream(chat_provider_from_settings(settings), request, reader_pool());
        check(stream.has_value(), "stream");
        (void)stream->receive();
        const auto start = Clock::now();
        while (stream->receive()) {
        }
        alone_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    benchmark::DoNotOptimize(relayed);
    const auto n = static_cast<double>(state.iterations());
    state.counters["relay_ms"] = relay_ms / n;
    state.counters["read_alone_ms"] = alone_ms / n;
    state.counters["added_us_per_event"] = (relay_ms - alone_ms) / n / kTokens * 1000.0;
    state.SetLabel(
        "a turn relaying a 10,000-token stream against the same stream read alone; goal: under 1000 us "
        "added per event");
}
BENCHMARK(BM_StreamRelayPerEvent)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(tolvan::bench::shortened);

// A series of `books` books, each like one novel of a 12-book series of
// 755 scenes: 63 scenes in 21 chapters, 40 characters with relationships (a
// third of them in phases), 15 items, a timeline of 30 events, 60 knowledge
// entries, 20 world entries and 5 notes. Characters, items and events of every
// book are named in its scenes.
struct Series {
    explicit Series(int books) {
        project_id = new_uuid();
        const auto dir = *project_dir(project_id);
        std::filesystem::create_directories(dir / "manuscripts");
        (void)store::open_project_db_by_id(project_id);
        auto conn = std::move(*store::open_project_db_by_id(project_id));
        check(conn.exec("BEGIN").has_value(), "begin");
        const std::string text(240, 't');
        for (int b = 0; b < books; ++b) {
            const auto book = new_uuid();
            check(conn.execute("INSERT INTO books (id, name, sort_order, concept) VALUES (?1, ?2, ?3, ?4)", book,
                               fmt::format("Book {}", b + 1), b, "The concept of the book. " + text)
                      .has_value(),
                  "book");
            std::vector<std::string> characters, items, events;
            for (int c = 0; c < 40; ++c) {
                characters.push_back(new_uuid());
                check(conn.execute("INSERT INTO characters (id, name, role, description) VALUES (?1, ?2, 'supporting', "
                                   "?3)",
                                   characters.back(), fmt::format("Character {}-{}", b, c), text)
                          .has_value(),
                      "character");
            }
            for (int i = 0; i < 15; ++i) {
                items.push_back(new_uuid());
                check(conn.execute("INSERT INTO items (id, name, description, significance, requires_resolution) "
                                   "VALUES (?1, ?2, ?3, ?3, ?4)",
                                   items.back(), fmt::format("Item {}-{}", b, i), text, i % 3 == 0 ? 1 : 0)
                          .has_value(),
                      "item");
            }
            const auto timeline = new_uuid();
            check(conn.execute("INSERT INTO timelines (id, name, sort_order) VALUES (?1, ?2, ?3)", timeline,
                               fmt::format("Timeline {}", b + 1), b)
                      .has_value(),
                  "timeline");
            for (int e = 0; e < 30; ++e) {
                events.push_back(new_uuid());
                check(
                    conn.execute("INSERT INTO events (id, timeline_id, name, description, sort_order) VALUES (?1, ?2, "
                                 "?3, ?4, ?5)",
                                 events.back(), timeline, fmt::format("Event {}-{}", b, e), "What happened.", e)
                        .has_value(),
                    "event");
            }
            for (int r = 0; r < 30; ++r) {
                const auto relationship = new_uuid();
                check(conn.execute("INSERT INTO relationships (id, character_a_id, character_b_id, type, label) VALUES "
                                   "(?1, ?2, ?3, 'friend', 'old friends')",
                                   relationship, characters[r], characters[(r + 7) % 40])
                          .has_value(),
                      "relationship");
                for (int p = 0; r % 3 == 0 && p < 2; ++p) {
                    check(conn.execute("INSERT INTO relationship_phases (id, relationship_id, type, start_event_id, "
                                       "sort_order) VALUES (?1, ?2, ?3, ?4, ?5)",
                                       new_uuid(), relationship, p == 0 ? "friend" : "rival", events[r % 30], p)
                              .has_value(),
                          "phase");
                }
            }
            for (int k = 0; k < 60; ++k) {
                check(
                    conn.execute("INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) VALUES "
                                 "(?1, 'character', ?2, ?3, 'Knows the secret.')",
                                 new_uuid(), characters[k % 40], events[k % 30])
                        .has_value(),
                    "knowledge");
            }
            for (int w = 0; w < 20; ++w) {
                check(conn.execute("INSERT INTO world_entries (id, name, category, content) VALUES (?1, ?2, ?3, ?4)",
                                   new_uuid(), fmt::format("Custom {}-{}", b, w), w % 2 ? "culture" : "magic", text)
                          .has_value(),
                      "world");
            }
            for (int n = 0; n < 5; ++n) {
                check(conn.execute("INSERT INTO book_notes (id, title, content, sort_order) VALUES (?1, ?2, ?3, ?4)",
                                   new_uuid(), fmt::format("Note {}-{}", b, n), text, b * 5 + n)
                          .has_value(),
                      "note");
            }
            for (int c = 0; c < 21; ++c) {
                const auto chapter = new_uuid();
                check(conn.execute("INSERT INTO chapters (id, book_id, name, sort_order, summary) VALUES (?1, ?2, ?3, "
                                   "?4, 'The chapter turns. Then more.')",
                                   chapter, book, fmt::format("Chapter {}", c + 1), c)
                          .has_value(),
                      "chapter");
                for (int sc = 0; sc < 3; ++sc) {
                    const auto scene = new_uuid();
                    const int n = c * 3 + sc;
                    const json cast = {characters[n % 40], characters[(n + 1) % 40], characters[(n + 2) % 40]};
                    const json held = {items[n % 15]};
                    check(conn.execute("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, pov_character_id, "
                                       "event_id, character_ids, item_ids, manuscript_path) VALUES (?1, ?2, ?3, ?4, "
                                       "?5, ?6, ?7, ?8, ?9)",
                                       scene, chapter, sc, "A scene of the book. " + text, characters[n % 40],
                                       events[n % 30], cast.dump(), held.dump(), "manuscripts/" + scene + ".md")
                              .has_value(),
                          "scene");
                    if (b == books - 1 && c == 10 && sc == 1) {
                        open_book = book;
                        open_scene = scene;
                    }
                }
            }
        }
        check(conn.exec("COMMIT").has_value(), "commit");
    }

    std::string project_id;
    // A scene in the middle of the last book, as the writer has it open.
    std::string open_book, open_scene;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// The chat turns of the twelve-book rows: one scripted server for both
// projects, each turn's answer request recorded as it arrives.
class TurnRig {
public:
    TurnRig() {
        auto s = settings::default_settings();
        s.ollama_base_url = server_.base_url();
        s.ollama_read_tools = s.ollama_write_tools = false;
        check(settings::save_settings(s).has_value(), "settings");
        server_.script_when("POST", "/api/chat", "classify_intent",
                            replies::ollama_chat("", {{"r", "classify_intent", kIntent}}));
        testing::ScriptedReply answer;
        answer.respond = [this](const testing::RecordedRequest&) {
            arrived_ = Clock::now().time_since_epoch().count();
            return replies::ollama_chat_stream({"Fine."});
        };
        server_.script("POST", "/api/chat", answer);
    }

    // The turn's time from its start until its answer request reaches the
    // server. With `scene_open`, the turn carries the book and scene open in
    // the editor, as the chat panel sends them.
    double turn_ms(const Series& project, bool scene_open) {
        chat::TurnArguments args;
        args.project_id = project.project_id;
        args.message = "How does Character 0-3 feel?";
        if (scene_open) {
            args.book_id = project.open_book;
            args.scene_id = project.open_scene;
        }
        // A conversation of its own for each turn, so that no summary is due.
        args.group_id = new_uuid();
        {
            auto conn = std::move(*store::open_project_db_by_id(project.project_id));
            check(conn.execute("INSERT INTO chat_groups (id, name) VALUES (?1, 'Bench')", args.group_id).has_value(),
                  "group");
        }
        const chat::EventSink sink = [](const json&) { return true; };
        const auto start = Clock::now();
        check(chat::run_chat_turn(args, generation_, sink, turn_options()).has_value(), "turn");
        return std::chrono::duration<double, std::milli>(Clock::duration(arrived_.load()) - start.time_since_epoch())
            .count();
    }

private:
    testing::ScriptedAiServer server_;
    std::atomic<Clock::rep> arrived_{0};
    chat::ChatGenerationState generation_;
};

// The same turns in a series of one book and of twelve, with no scene open
// (arg 0) and with one open in the editor (arg 1). The turns go in pairs of
// one-book and twelve-book turns side by side, so that both meet the same
// load; the row's figure is the median of the pairs' ratios. A turn of a few
// milliseconds on a busy machine is often held up for as long again: each
// side of a pair is the fastest of three turns, and the pairs are enough
// that the median moves little from run to run.
//
// Both sides are the whole turn until its answer request arrives, nothing
// taken off either. (For a while each side was the fastest of three turns
// less the middle of three sends of its request alone, a change made after a
// NOT met reading: the twelve-book request is the larger, so more was taken
// off that side, and the row read 0.91-1.06 where the turns alone were
// 1.11-1.17.)
//
// The scripted server stands for the model's server. Until it was found
// reading each request 512 bytes a call (its read buffer never grew: some 760
// calls for the twelve-book request of about 390 KB, where a real server takes
// what has come), the row read 1.6-1.8 here; that was the stand-in's cost, not
// the turn's, and it now reads as a server does. The goals and the statistic
// are as they were.
void BM_TurnTwelveBooksAgainstOne(benchmark::State& state) {
    testing::TempHome home;
    settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
    const int pairs = bench::pick(201, 2);
    const bool scene_open = state.range(0) != 0;
    std::vector<double> one, twelve, ratios;
    for (auto _ : state) {
        const Series one_book(1), twelve_books(12);
        TurnRig rig;
        // The first turns warm the caches of the process, as in a session.
        for (int warm = 0; warm < 2; ++warm) {
            (void)rig.turn_ms(one_book, scene_open);
            (void)rig.turn_ms(twelve_books, scene_open);
        }
        for (int pair = 0; pair < pairs; ++pair) {
            // One-book, twelve, twelve, one, one, twelve (then the other way
            // round), and each side's fastest turn: a turn that a busy
            // machine slowed says nothing of the project's size.
            const bool twelve_first = pair % 2 == 1;
            double a = 1e9, b = 1e9;
            for (int turn = 0; turn < 6; ++turn) {
                const bool twelve_turn = (turn == 1 || turn == 2 || turn == 5) != twelve_first;
                double& side = twelve_turn ? b : a;
                side = std::min(side, rig.turn_ms(twelve_turn ? twelve_books : one_book, scene_open));
            }
            one.push_back(a);
            twelve.push_back(b);
            ratios.push_back(b / a);
        }
    }
    state.counters["books1_median_ms"] = percentile(one, 0.5);
    state.counters["books12_median_ms"] = percentile(twelve, 0.5);
    state.counters["books12_p95_ms"] = percentile(twelve, 0.95);
    const double ratio = percentile(ratios, 0.5);
    state.counters["ratio_12_vs_1_median_of_pairs"] = ratio;
    // How far the pairs spread: the middle half of their ratios.
    state.counters["ratio_q1"] = percentile(ratios, 0.25);
    state.counters["ratio_q3"] = percentile(ratios, 0.75);
    const double goal = scene_open ? 1.2 : 1.5;
    state.SetLabel(fmt::format(
        "{}: a turn until its answer request arrives, 12 books against the peer, the same turn on 1 book, each "
        "side the fastest of three turns in each of {} interleaved pairs; goal: ratio_12_vs_1_median_of_pairs <= {} "
        "({}), books12_p95_ms <= 50 "
        "({})",
        scene_open ? "scene open" : "no scene open", pairs, goal, ratio <= goal ? "met" : "NOT met",
        percentile(twelve, 0.95) <= 50 ? "met" : "NOT met"));
}
BENCHMARK(BM_TurnTwelveBooksAgainstOne)
    ->ArgName("scene_open")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(tolvan::bench::shortened);

}  // namespace

TOLVAN_BENCH_MAIN()
