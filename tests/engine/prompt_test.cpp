/*
 * Checks how a chat turn becomes a prompt and then a provider request. Whole prompts and request
 * bodies are compared with golden files, while section choice, history trimming, the size guard
 * and trace timing are tested on small inputs built by hand. For the golden tests, gather turns
 * the project's rows into PromptInputs, assemble_prompt makes the messages from them, and a
 * scripted local server captures what each provider sends. A deliberate change of wording
 * therefore means regenerating the golden files as well.
 */
#include "engine/prompt.hpp"

#include <gtest/gtest.h>

#include "engine/context.hpp"
#include "engine/conversation.hpp"
#include "engine/prompt_texts.hpp"
#include "engine/router.hpp"
#include "engine/text_helpers.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "engine_fixture.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"

namespace tolvan::engine {
namespace {

using providers::ChatRole;
using providers::ProviderType;

using testing::expect_golden;
using testing::ScriptedAiServer;
namespace replies = testing::replies;

// Role headers go into the text so that a golden comparison also catches a message that changed
// role or place, not just changed content.
std::string render(const std::vector<ChatMessage>& messages) {
    std::string out;
    for (const auto& m : messages)
        out += "=== " + std::string(providers::role_text(m.role)) + " ===\n" + m.content + "\n";
    return out;
}

class PromptTest : public testing::EngineProject {
protected:
    // Everything a turn gathers before assembly, from the fixture project.
    PromptInputs gather(const std::string& message, const std::optional<std::string>& editor_book,
                        const std::optional<std::string>& scene, PipelineTrace& trace) {
        // The order matters: routing fills in.decision, whose tone then sets the card size and
        // which also guides the choice of tools. The story bible has to be in the context before
        // select_offered_tools looks at it.
        PromptInputs in;
        in.message = message;
        in.history = {{"user", "Who is Ada?"}, {"assistant", "<!--tool_entities:[\"Ada\"]-->\nAda leads the crew."}};
        std::optional<std::vector<std::string>> mentions = std::vector<std::string>{"Ada"};
        in.decision.title = "Heist";
        apply_routing_rules(in.decision, message, in.history, mentions, trace);
        auto context = build_project_context(conn, group_id, editor_book);
        EXPECT_TRUE(context);
        in.context = *context;
        inject_story_bible(in.context, kept_story_bible(conn), trace);
        const auto names = collect_mention_names(mentions, in.history);
        in.mention_names = names.all_resolved;
        in.canon = canon_text(*resolve_mentions(conn, names.all_resolved, compact_cards(in.decision.tone)),
                              build_entity_index(conn));
        const auto position = *build_scene_position_context(conn, editor_book, scene);
        in.editor_location = build_editor_location(position, std::string("editor"), trace);
        in.tools = select_offered_tools(settings, project_id, in.context, message, in.decision);
        in.summary = "The author planned the heist.";
        return in;
    }

    // One front matter chapter and three regular ones, so the scene total is three times
    // scenes_per_chapter. The scenes use ada as POV, so SetUp must have created her.
    void fixture_book(const std::string& book, int scenes_per_chapter) {
        add_chapter(book, "Pages", 0, "front_matter");
        for (int c = 1; c <= 3; ++c) {
            const auto ch = add_chapter(book, "Part " + std::to_string(c), c, "regular", "It begins. More follows.");
            for (int s = 0; s < scenes_per_chapter; ++s) add_scene(ch, s, "Scene synopsis", ada);
        }
    }

    void SetUp() override {
        ada = add_character("Ada", "protagonist", "Leader of the crew.");
        run("UPDATE characters SET personality = 'Calm', backstory = 'Orphan' WHERE id = ?1", ada);
        run("INSERT INTO locations (id, name) VALUES ('l1', 'Harbour')");
        run("INSERT INTO items (id, name, requires_resolution) VALUES ('i1', 'Moonstone', 1)");
    }

    Settings settings = settings::default_settings();
    std::string ada;
};

TEST_F(PromptTest, WholePromptsOfTheThreeListingModes) {
    const auto single = add_book("Moonfall", 0, "A crew steals the moon.");
    fixture_book(single, 2);
    {
        PipelineTrace trace;
        const auto in = gather("Summarise chapter 2 for me", single, std::nullopt, trace);
        const auto prompt = assemble_prompt(in, settings, trace);
        expect_golden("prompt_detailed.txt", render(prompt.messages));
        EXPECT_EQ(prompt.context_usage["budget_chars"], 65536);
        EXPECT_EQ(prompt.context_usage["message_count"], 2);
    }
    // Scenes refer to chapters by id, so they go first. The book row stays, which keeps this a
    // one-book project for the next prompt.
    exec("DELETE FROM scenes");
    exec("DELETE FROM chapters");
    // 3 x 17 = 51 scenes take the book past the detailed listing, where 3 x 2 = 6 did not.
    fixture_book(single, 17);
    {
        PipelineTrace trace;
        const auto in = gather("What do you think of the pacing?", std::nullopt, std::nullopt, trace);
        expect_golden("prompt_short.txt", render(assemble_prompt(in, settings, trace).messages));
    }
    // A second book, open in the editor, makes Moonfall the closed one, whose chapters are then
    // listed by name on one line.
    const auto second = add_book("Sunrise", 1);
    fixture_book(second, 1);
    {
        PipelineTrace trace;
        const auto in = gather("Rewrite the opening of chapter 1", second, std::nullopt, trace);
        expect_golden("prompt_compact.txt", render(assemble_prompt(in, settings, trace).messages));
    }
}

TEST_F(PromptTest, TheRequestOfEachBackEnd) {
    const auto book = add_book("Moonfall", 0, "A crew steals the moon.");
    fixture_book(book, 1);
    PipelineTrace trace;
    const auto in = gather("Add a scene where Ada meets the harbour master", book, std::nullopt, trace);
    const auto prompt = assemble_prompt(in, settings, trace);
    ScriptedAiServer server;
    const struct {
        const char* name;
        ProviderType type;
        providers::ChatProvider provider;
        std::string path;
        testing::ScriptedReply reply;
    } cases[] = {
        {"ollama", ProviderType::Ollama, providers::new_ollama_provider(server.base_url()), "/api/chat",
         replies::ollama_chat("ok")},
        {"openai", ProviderType::OpenAi, providers::new_openai_provider("k", server.base_url()), "/v1/chat/completions",
         replies::openai_chat("ok")},
        {"anthropic", ProviderType::Anthropic, providers::new_anthropic_provider("k", server.base_url()),
         "/v1/messages", replies::anthropic_message("ok")},
        {"subscription", ProviderType::Subscription, providers::new_subscription_provider("k", server.base_url()),
         "/api/tester/chat", replies::subscription_chat("ok")},
    };
    for (const auto& c : cases) {
        // One server handles all four cases. Clearing it each time is what lets requests()[0] be
        // this provider's request and the count below be 1.
        server.reset();
        server.script("POST", c.path, c.reply);
        auto s = settings;
        s.provider_type = c.type;
        const auto request = build_generation_request(s, prompt, in.tools);
        ASSERT_TRUE(providers::send_chat_request(c.provider, request)) << c.name;
        ASSERT_EQ(server.requests().size(), 1U);
        // The body is parsed and dumped again with indentation, so the golden file does not depend
        // on the whitespace a provider sends.
        expect_golden(std::string("request_") + c.name + ".json", dump_json(server.requests()[0].body_json(), 2));
    }
}

TEST_F(PromptTest, SectionsFollowTheSituation) {
    PromptInputs in;
    in.message = "hi";
    PipelineTrace trace;
    const auto bare = assemble_system_prompt(in, false);
    // The smallest prompt: role, dynamic marker and voice. Sections without input leave no empty
    // heading or extra separator behind.
    EXPECT_EQ(bare, "YOUR ROLE:\n" + role_text() + "\n\n---\n\n---DYNAMIC---\n\n---\n\n" + conversational_voice());
    in.decision.write_action = true;
    EXPECT_EQ(assemble_system_prompt(in, false), bare);  // no tools, no action block
    in.tools = build_read_tool_definitions();
    EXPECT_NE(assemble_system_prompt(in, false).find(action_block()), std::string::npos);
    // With the second argument true, the rewrite block replaces the action block, although
    // write_action and the tools are still set.
    const auto rewrite = assemble_system_prompt(in, true);
    EXPECT_NE(rewrite.find(rewrite_block()), std::string::npos);
    EXPECT_EQ(rewrite.find(action_block()), std::string::npos);
    in.canon = "ENTITY INDEX (all entities in this project):\nItems: Key";
    in.mention_names = {"Ghost"};
    EXPECT_NE(assemble_system_prompt(in, false).find("IMPORTANT: Do NOT call read_entity for: Ghost."),
              std::string::npos);

    EXPECT_FALSE(build_editor_location(std::nullopt, std::nullopt, trace));
    EXPECT_EQ(build_editor_location(std::nullopt, std::string("workspace"), trace),
              "The user is currently on the workspace page." + workspace_note());
    EXPECT_EQ(build_editor_location(std::string("Book 1: \"B\""), std::string("bible"), trace),
              "Book 1: \"B\"\nThe user is currently on the bible page." + outline_tool_note());

    PromptInputs confirm;
    confirm.decision.task_type = TaskType::CanonEdit;
    confirm.decision.write_action = true;
    confirm.previous_answer = "I suggest...";
    // Length decides whether a message counts as confirming the previous answer: 79 characters get
    // the note, 80 pass unchanged.
    confirm.message = std::string(79, 'y');
    EXPECT_TRUE(build_user_text(confirm).starts_with(confirm.message + "\n\n[The user is confirming"));
    confirm.message = std::string(80, 'y');
    EXPECT_EQ(build_user_text(confirm), confirm.message);
    EXPECT_TRUE(build_user_block("Q", "passage").starts_with("[REFERENCE MATERIAL — "));
    EXPECT_TRUE(build_user_block("Q", "passage").ends_with("passage\n\n---\n[END OF REFERENCE MATERIAL]\n\nQ"));
}

TEST_F(PromptTest, HistoryWindowAndLimits) {
    std::vector<MessageInput> history;
    // Even positions are the user's. A window of 16 drops the first two, so messages[k] is
    // history[k + 2] and odd k are the assistant's.
    for (int i = 0; i < 18; ++i) {
        history.push_back({i % 2 ? "assistant" : "user", std::string(5000, static_cast<char>('a' + i % 26))});
    }
    PipelineTrace trace;
    const auto messages = build_history_messages(history, 16, true, trace);
    ASSERT_EQ(messages.size(), 16U);
    EXPECT_EQ(
        trace.find("history_trimmed")->data,
        json({{"dropped", 2}, {"has_summary", true}, {"original_messages", 18}, {"trimmed_to", 16}, {"window", 16}}));
    // Older answers are cut to 1600 bytes and recent ones to 4000, each with 3 bytes added by the
    // cut. The change falls between 11 and 13, so the larger limit covers the answers among the
    // last four messages.
    EXPECT_EQ(messages[1].content.size(), 1600U + 3);
    EXPECT_EQ(messages[11].content.size(), 1600U + 3);
    EXPECT_EQ(messages[13].content.size(), 4000U + 3);
    EXPECT_EQ(messages[15].content.size(), 4000U + 3);
    EXPECT_EQ(messages[14].content.size(), 5000U);  // user messages pass unchanged
    EXPECT_TRUE(build_history_messages(history, 0, false, trace).empty());
}

TEST_F(PromptTest, SizeGuardDropsHistoryThenCutsReference) {
    const std::string system(1000, 's');
    std::vector<ChatMessage> history;
    // 3 x 60,000 bytes plus the system text come to about 181,000, over the budget. Dropping one
    // message leaves about 121,000, which fits, so the guard must stop there.
    for (int i = 0; i < 3; ++i)
        history.push_back(providers::new_chat_message(ChatRole::User, std::string(60'000, 'h')));
    std::string reference;
    PipelineTrace trace;
    auto result = apply_size_guard(system, history, reference, "q", trace);
    EXPECT_EQ(result.dropped, 1U);
    EXPECT_EQ(history.size(), 2U);
    EXPECT_EQ(trace.find("size_guard_trimmed")->data["remaining_history"], 2);

    // A 400 KB reference taken by id: history goes first, then passages from the end.
    std::string big;
    // 100 passages of 4000 bytes and 99 separators of 7 make 400,693. Each passage repeats one
    // letter, different from its neighbour's, so a passage cut in the middle would show.
    for (int i = 0; i < 100; ++i) big += (i ? "\n\n---\n\n" : "") + std::string(4000, static_cast<char>('a' + i % 26));
    ASSERT_GT(big.size(), 400'000U);
    std::vector<ChatMessage> two{providers::new_chat_message(ChatRole::User, "a"),
                                 providers::new_chat_message(ChatRole::Assistant, "b"),
                                 providers::new_chat_message(ChatRole::User, "c")};
    PipelineTrace cut;
    result = apply_size_guard(system, two, big, "Where is Ada?", cut);
    // History stops shrinking at two messages even though the prompt is still far too long; the
    // reference has to give up the rest.
    EXPECT_EQ(two.size(), 2U);
    EXPECT_LE(result.total_after, kPromptBudgetBytes);
    EXPECT_GT(result.reference_cut, 0U);
    EXPECT_TRUE(big.ends_with(std::string(4000, big.back())));  // whole passages kept
    // The 2 stands for the two one-letter messages left. The total counts the wrapped user block,
    // so the reference markers and the question use up budget too.
    EXPECT_EQ(system.size() + 2 + build_user_block("Where is Ada?", big).size(), result.total_after);
    EXPECT_TRUE(cut.find("reference_trimmed"));

    // About 128,000 bytes still fit, so nothing is dropped and no trace step is recorded.
    std::vector<ChatMessage> small{providers::new_chat_message(ChatRole::User, std::string(127'000, 'x'))};
    std::string none;
    PipelineTrace untouched;
    EXPECT_EQ(apply_size_guard(system, small, none, "q", untouched).dropped, 0U);
    EXPECT_TRUE(untouched.steps().empty());
}

TEST(PipelineTraceTest, ElapsedTimesRoundDown) {
    // The trace reads time through this lambda, which captures now by reference: moving the
    // variable moves the clock, and no test has to sleep.
    auto now = std::chrono::steady_clock::time_point{};
    PipelineTrace trace([&] { return now; });
    // 2999.9 ms must be reported as 2999. Five more make 3004.9, reported as 3004, where rounding
    // to nearest would give 3000 and 3005.
    now += std::chrono::microseconds(2'999'900);
    record_trace_step(trace, "router", {{"b", 1}, {"a", 2}});
    record_trace_step(trace, "router", "text");
    now += std::chrono::milliseconds(5);
    const auto out = serialize_trace_step(trace);
    EXPECT_EQ(out["steps"][0]["elapsed_ms"], 2999);
    EXPECT_EQ(out["steps"][1]["data"], "text");
    EXPECT_EQ(out["total_ms"], 3004);
    // The keys went in as b, a and come out sorted, which keeps dumped text stable for comparison.
    EXPECT_EQ(dump_json(out["steps"][0]["data"]), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace tolvan::engine
