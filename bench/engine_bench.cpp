// One chat turn's context work outside the model on a large project: 150,000
// words in 300 scenes, 2,000 story-bible entries and an index of 50,000
// passages. Stages: project context, story-bible injection, retrieval scope
// and passages of the open scene's chapter, mention cards and entity index,
// scene position, tool offering and prompt assembly, and the opening and
// closing of the turn's project connection.
// Goal: the whole turn under 50 ms. The counters give each stage in ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "bench_mode.hpp"
#include "engine/context.hpp"
#include "engine/prompt.hpp"
#include "engine/retrieval.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "index/index.hpp"
#include "index/index_internal.hpp"
#include "settings/settings.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace {
using namespace tolvan;
using namespace tolvan::engine;

// Turns a failed step into an exception that names it, so a half-filled project stops the run
// instead of being timed as if it were the large one.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The constructor writes the whole project to disk: story-bible rows and scenes go into the
// project database, passages into a separate vector store. Rows refer to one another by the ids
// made here, so parents come first: the book before its chapters, a chapter before its scenes, the
// characters before relationships and scenes.
struct LargeProject {
    LargeProject() {
        project_id = new_uuid();
        dir = *project_dir(project_id);
        std::filesystem::create_directories(dir);
        auto conn = std::move(*store::open_project_db_by_id(project_id));
        // One transaction holds all the rows below. Without it each insert would commit on its
        // own, which would make the setup far slower.
        check(conn.exec("BEGIN").has_value(), "begin");
        group_id = new_uuid();
        check(conn.execute("INSERT INTO chat_groups (id, name) VALUES (?1, 'Bench')", group_id).has_value(), "group");
        book_id = new_uuid();
        check(conn.execute("INSERT INTO books (id, name, concept) VALUES (?1, 'Long Book', 'A long story.')", book_id)
                  .has_value(),
              "book");
        std::vector<std::string> characters;
        // The four loops of characters, locations, items and world entries add 1,200 + 400 + 300 +
        // 100 = 2,000 story-bible entries. The character ids are kept because relationships and
        // scenes point to them by position.
        for (int i = 0; i < 1200; ++i) {
            characters.push_back(new_uuid());
            check(conn.execute("INSERT INTO characters (id, name, role, description, personality) VALUES (?1, ?2, "
                               "'supporting', ?3, ?4)",
                               characters.back(), "Character " + std::to_string(i), std::string(400, 'd'),
                               std::string(200, 'p'))
                      .has_value(),
                  "character");
        }
        for (int i = 0; i < 400; ++i) {
            check(conn.execute("INSERT INTO locations (id, name, description) VALUES (?1, ?2, ?3)", new_uuid(),
                               "Place " + std::to_string(i), std::string(300, 'l'))
                      .has_value(),
                  "location");
        }
        for (int i = 0; i < 300; ++i) {
            check(conn.execute("INSERT INTO items (id, name, description) VALUES (?1, ?2, ?3)", new_uuid(),
                               "Item " + std::to_string(i), std::string(200, 'i'))
                      .has_value(),
                  "item");
        }
        // The remainder spreads the entries over seven categories, cat0 to cat6; entry 99, for
        // example, falls in cat1.
        for (int i = 0; i < 100; ++i) {
            check(conn.execute("INSERT INTO world_entries (id, name, category, content) VALUES (?1, ?2, ?3, ?4)",
                               new_uuid(), "Entry " + std::to_string(i), "cat" + std::to_string(i % 7),
                               std::string(500, 'w'))
                      .has_value(),
                  "world");
        }
        // Links each character to the next, from the pair 0 and 1 up to 599 and 600. The highest
        // index used, 600, stays well inside the 1,200 ids; characters 601 and up have no
        // relationship.
        for (int i = 0; i < 600; ++i) {
            check(conn.execute("INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES (?1, ?2, "
                               "?3, 'ally')",
                               new_uuid(), characters[i], characters[i + 1])
                      .has_value(),
                  "relationship");
        }
        auto store = index::open_vector_store(dir / "vectors");
        check(store.has_value(), "store");
        check(store->exec("BEGIN").has_value(), "begin store");
        // All passages share this one embedding, so vector similarity alone can't rank one above
        // another. Its length must agree with the 384 stored beside it in each row.
        const std::string blob = index::detail::f32_vec_to_blob(std::vector<float>(384, 0.5F));
        // Counts passages across all scenes, while k restarts in each. 300 scenes of 167 would
        // give 50,100, so the cap cuts the last scene short: 299 scenes take 49,933 and the last
        // gets 67.
        int chunk = 0;
        for (int c = 0; c < 30; ++c) {
            const auto chapter = new_uuid();
            check(conn.execute("INSERT INTO chapters (id, book_id, name, sort_order, summary) VALUES (?1, ?2, ?3, ?4, "
                               "'Things happen. Then more.')",
                               chapter, book_id, "Chapter " + std::to_string(c), c)
                      .has_value(),
                  "chapter");
            for (int s = 0; s < 10; ++s) {
                const auto scene = new_uuid();
                check(conn.execute("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, pov_character_id, "
                                   "manuscript_path) VALUES (?1, ?2, ?3, 'A scene.', ?4, ?5)",
                                   scene, chapter, s, characters[s], scene + ".md")
                          .has_value(),
                      "scene");
                // This scene is the fourth of the thirteenth chapter. Its point of view is
                // characters[3], the same "Character 3" that the message, the search query and the
                // mention name, and it comes early enough to have its full 167 passages.
                if (c == 12 && s == 3) open_scene = scene;
                // 500 words per scene in the manuscript; the index holds 50,000 passages in all.
                for (int k = 0; k < 167 && chunk < 50'000; ++k, ++chunk) {
                    // The indexes here count from one, while sort_order in the project database
                    // counts from zero: "Chapter 12" has sort_order 12 but chapter_index 13.
                    json metadata = {{"book_index", 1},
                                     {"book_name", "Long Book"},
                                     {"chapter_id", chapter},
                                     {"chapter_index", c + 1},
                                     {"chapter_name", "Chapter " + std::to_string(c)},
                                     {"scene_id", scene},
                                     {"scene_sort_order", s + 1}};
                    check(store
                              ->execute(index::detail::kInsertChunkSql, new_uuid(), "book:" + book_id,
                                        "manuscripts/" + scene + ".md", k, std::string(300, 'x'),
                                        index::detail::sorted_dump(metadata),
                                        store::Blob{std::as_bytes(std::span(blob.data(), blob.size()))},
                                        std::int64_t{384})
                              .has_value(),
                          "chunk");
                }
            }
        }
        // Both transactions must be committed before the turn opens its own connections, which
        // can't see uncommitted rows.
        check(store->exec("COMMIT").has_value(), "commit store");
        check(conn.exec("COMMIT").has_value(), "commit");
        // A project is opened again before its first turn, so the later schema
        // steps have run by then, as they have in any project a writer uses.
        check(store::open_project_db_by_id(project_id).has_value(), "reopen");
    }

    // Declared first, so it is constructed before the constructor body asks for the project's
    // folder and destroyed after the other members.
    testing::TempHome home;
    std::string project_id, group_id, book_id, open_scene;
    std::filesystem::path dir;
};

void BM_ContextAndPromptForOneTurn(benchmark::State& state) {
    // Static, so the costly setup runs once, on the first call, and stays outside both the
    // measured loop and the stage times.
    static LargeProject project;
    auto settings = settings::default_settings();
    const auto embedder = embedding_provider_from_settings(settings);
    const std::string message = "How does Character 3 feel in this scene?";
    std::map<std::string, double> stages;
    // Adds the body's wall time to its stage's sum. A stage's entry starts at zero on first use,
    // and the sums run over all iterations, so they are divided by the iteration count at the end.
    // Bodies hand on their results through captured variables.
    auto timed = [&](const char* stage, auto&& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        stages[stage] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        PipelineTrace trace;
        // Fresh for each turn and filled stage by stage, so the order matters: the story bible
        // works on the context made before it, and assembly reads what all the earlier stages left
        // here.
        PromptInputs in;
        in.message = message;
        // The decision is set by hand, so every turn searches for the same thing and the time to
        // reach a decision isn't part of any stage.
        in.decision.search_queries = {"Character 3"};
        in.decision.title = "Feelings";
        const std::optional<std::vector<std::string>> mentions = std::vector<std::string>{"Character 3"};
        // One project connection for the whole turn, as a chat turn holds one.
        std::optional<Connection> conn;
        timed("open_db", [&] { conn = std::move(*store::open_project_db_by_id(project.project_id)); });
        timed("project_context", [&] {
            auto context = build_project_context(*conn, project.group_id, project.book_id);
            if (context) in.context = *context;
        });
        timed("story_bible", [&] { inject_story_bible(in.context, kept_story_bible(*conn), trace); });
        timed("retrieval", [&] {
            // Holds plain pointers to the decision, settings, embedder and connection, all of
            // which outlive this stage. The open scene's chapter has 10 x 167 = 1,670 of the
            // 50,000 passages.
            RetrievalInputs r;
            r.decision = &in.decision;
            r.message = message;
            r.project_id = project.project_id;
            r.editor_book_id = project.book_id;
            r.editor_scene_id = project.open_scene;
            r.settings = &settings;
            r.embedding_provider = &embedder;
            r.vectors_folder = project.dir / "vectors";
            r.project_db = &*conn;
            const auto chunks = gather_reference_material(r, trace, {});
            in.reference = format_retrieved_chunks(chunks);
            in.chunk_count = chunks.size();
        });
        timed("mentions", [&] {
            const auto names = collect_mention_names(mentions, in.history);
            in.mention_names = names.all_resolved;
            auto cards = resolve_mentions(*conn, names.all_resolved, true);
            // The cards are an optional inside a result, so a failed lookup and one without cards
            // both reach canon_text as an empty optional. The scene position below is unwrapped
            // the same way.
            in.canon = canon_text(cards ? *cards : std::nullopt, build_entity_index(*conn));
        });
        timed("scene_position", [&] {
            auto position = build_scene_position_context(*conn, project.book_id, project.open_scene);
            in.editor_location = build_editor_location(position ? *position : std::nullopt, std::nullopt, trace);
        });
        timed("assembly", [&] {
            in.tools = select_offered_tools(settings, project.project_id, in.context, message, in.decision);
            auto prompt = assemble_prompt(in, settings, trace);
            // Keeps the compiler from dropping the work on a prompt that nothing else reads.
            benchmark::DoNotOptimize(prompt);
        });
        // Closes the connection here rather than at the end of the scope, so that the cost of
        // closing counts as a stage of its own.
        timed("close_db", [&] { conn.reset(); });
    }
    double total = 0;
    std::string largest;
    for (const auto& [stage, ms] : stages) {
        state.counters[stage + "_ms"] = ms / static_cast<double>(state.iterations());
        total += ms;
        // The empty test lets the first stage in and keeps the lookup from adding an empty key to
        // the map while it is being walked. On a tie the earlier name stays.
        if (largest.empty() || ms > stages[largest]) largest = stage;
    }
    // Sums the timed stages only; the small setup between them shows up in the library's own time
    // instead. The next line reads this counter back, so it must be set first: 40 ms gives 0.8.
    state.counters["turn_ms"] = total / static_cast<double>(state.iterations());
    state.counters["of_goal"] = state.counters["turn_ms"] / 50.0;  // below 1 meets the 50 ms goal
    state.SetLabel("one turn's context and prompt work outside the model, alone; largest stage: " + largest +
                   " (goal: turn under 50 ms)");
}
BENCHMARK(BM_ContextAndPromptForOneTurn)->Unit(benchmark::kMillisecond)->Iterations(5)->Apply(tolvan::bench::shortened);

}  // namespace

TOLVAN_BENCH_MAIN()
