// The answer request a turn sends, byte for byte, on a small series with the
// story bible injected: for each place the writer may be (a scene open, a
// book open, nowhere), and again once the turn's readings are kept.

#include "chat_fixture.hpp"
#include "support/golden.hpp"

namespace tolvan::chat::test {
namespace {

// One fixed decision without searches or references. The router then adds nothing that differs
// between the cases, and what changes in the prompt comes from the open place.
const json kSeriesIntent = {{"task_type", "question"},         {"tone", "conversational"},
                            {"search_queries", json::array()}, {"structural_refs", json::array()},
                            {"write_action", false},           {"title", "Series"}};

class TurnPrompt : public TurnRun {
protected:
    TurnPrompt() {
        // Fixed ids: every listing of the series reads the same from run to run.
        auto conn = db();
        // An ASSERT returns from the function around it, which a constructor does not allow;
        // inside this lambda it can be used.
        const auto run = [&](const std::string& sql) { ASSERT_TRUE(conn.exec(sql)) << sql << conn.last_error(); };
        run("INSERT INTO timelines (id, name, sort_order) VALUES ('t1', 'Main', 0)");
        run("INSERT INTO world_entries (id, name, category, content) VALUES ('w1', 'Tidecraft', 'magic', 'Sea.')");
        run("INSERT INTO book_notes (id, title, content, sort_order) VALUES ('n1', 'Ending', 'The wolves win.', 0)");
        // Three books of two chapters with two scenes each make twelve scenes. The digits of an id
        // are its place: s212 is book 2, chapter 1, scene 2, and its hero, foe, item and event are
        // those of book 2.
        for (int b = 1; b <= 3; ++b) {
            run(
                fmt::format("INSERT INTO books (id, name, sort_order, concept) VALUES ('b{0}', 'Book {0}', {1}, "
                            "'Concept {0}.')",
                            b, b - 1));
            // The hero's description spans two lines, so the listings also have to cope with a
            // line break inside a field.
            run(
                fmt::format("INSERT INTO characters (id, name, role, description) VALUES ('h{0}', 'Hero {0}', "
                            "'protagonist', 'Brave.\nAnd kind.'), ('v{0}', 'Foe {0}', 'antagonist', 'Cold.')",
                            b));
            run(
                fmt::format("INSERT INTO relationships (id, character_a_id, character_b_id, type, label) VALUES "
                            "('r{0}', 'h{0}', 'v{0}', 'rival', 'old feud')",
                            b));
            run(
                fmt::format("INSERT INTO items (id, name, description, significance, requires_resolution) VALUES "
                            "('i{0}', 'Key {0}', 'Iron.', 'Opens the gate.', 1)",
                            b));
            run(
                fmt::format("INSERT INTO events (id, timeline_id, name, description, sort_order) VALUES ('e{0}', "
                            "'t1', 'Storm {0}', 'Wind.', {0})",
                            b));
            run(
                fmt::format("INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) VALUES "
                            "('k{0}', 'character', 'h{0}', 'e{0}', 'Knows the way.')",
                            b));
            for (int c = 1; c <= 2; ++c) {
                run(
                    fmt::format("INSERT INTO chapters (id, book_id, name, sort_order, summary) VALUES ('c{0}{1}', "
                                "'b{0}', 'Part {1}', {1}, 'It turns. Then more.')",
                                b, c));
                for (int s = 1; s <= 2; ++s) {
                    run(
                        fmt::format("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, pov_character_id, "
                                    "event_id, character_ids, item_ids, manuscript_path) VALUES ('s{0}{1}{2}', "
                                    "'c{0}{1}', {2}, 'Scene {0}.{1}.{2} — a long synopsis that runs on past eighty "
                                    "bytes of text.', 'h{0}', 'e{0}', '[\"h{0}\",\"v{0}\"]', '[\"i{0}\"]', "
                                    "'manuscripts/s{0}{1}{2}.md')",
                                    b, c, s));
                }
            }
        }
        use(providers::ProviderType::Ollama);
        // Router and answer requests go to the same path. The one that mentions `classify_intent`
        // gets the decision, the other the streamed answer.
        server.script_when("POST", "/api/chat", "classify_intent",
                           replies::ollama_chat("", {{"r", "classify_intent", kSeriesIntent}}));
        server.script("POST", "/api/chat", replies::ollama_chat_stream({"Fine."}));
    }

    // The body of the turn's answer request, in a conversation of its own.
    std::string answer_request(const std::optional<std::string>& book, const std::optional<std::string>& scene) {
        TurnArguments args;
        args.project_id = project_id;
        // A new conversation for each request has no history, so two requests for the same place
        // can be equal byte for byte.
        args.group_id = new_uuid();
        exec("INSERT INTO chat_groups (id, name) VALUES ('" + args.group_id + "', 'Talk')");
        args.message = "How does @Hero 2 feel about Foe 2?";
        args.mentions = Strings{"Hero 2"};
        args.book_id = book;
        args.scene_id = scene;
        const EventSink sink = [this](const json& m) {
            // Keeps the latest trace; it stays null until a turn sends one.
            if (m["type"] == "trace") trace = m["data"];
            return true;
        };
        EXPECT_TRUE(run_chat_turn(args, state, sink, options));
        const auto requests = server.requests();
        // Taking the last of no requests would be undefined, so an empty text is returned and the
        // caller checks for it.
        if (requests.empty()) return {};
        // The router is asked first, so the last request is the one for the answer.
        return requests.back().body;
    }

    json trace;
};

TEST_F(TurnPrompt, TheAnswerRequestIsTheSameWhereverItsPartsWereRead) {
    // The question names Hero 2 in each case, while the open place moves from a scene of book 2 to
    // book 3 and then to nothing.
    const struct {
        const char* golden;
        std::optional<std::string> book, scene;
    } cases[] = {
        {"request_scene_open.json", "b2", "s212"},
        {"request_book_open.json", "b3", std::nullopt},
        {"request_nothing_open.json", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        const auto first = answer_request(c.book, c.scene);
        ASSERT_FALSE(first.empty());
        // The body is parsed and indented so that a difference from the golden file can be read
        // line by line. The exact bytes are compared between the two turns instead.
        testing::expect_golden("chat", c.golden, json::parse(first).dump(2) + "\n");
        // The second turn finds what the first one read already kept.
        EXPECT_EQ(answer_request(c.book, c.scene), first);
    }
    // Each case once more after the others, so no reading of one place shows in another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        // Compares with the file on disk rather than the earlier body, in the same indented form
        // in which that body was checked.
        EXPECT_EQ(json::parse(answer_request(c.book, c.scene)).dump(2) + "\n", testing::read_golden("chat", c.golden));
    }
}

TEST_F(TurnPrompt, AShownTraceHoldsThePromptAsSent) {
    // Saves the settings again with the trace on; the replies scripted in the constructor still
    // hold.
    use(providers::ProviderType::Ollama, [](settings::Settings& s) { s.show_trace = true; });
    const auto body = json::parse(answer_request("b2", "s212"));
    // Stays null if no step carries the label, and then the check below prints the whole trace.
    json final_prompt;
    for (const auto& step : trace["steps"]) {
        if (step["label"] == "final_prompt") final_prompt = step["data"];
    }
    ASSERT_TRUE(final_prompt.is_object()) << trace.dump(2);
    // The first message sent is the system prompt and the last the writer's block. Both must equal
    // the trace, so what is shown is the prompt sent and not a rebuilt one.
    EXPECT_EQ(final_prompt["system_prompt"], body["messages"].front()["content"]);
    EXPECT_EQ(final_prompt["user_block"], body["messages"].back()["content"]);
}

}  // namespace
}  // namespace tolvan::chat::test
