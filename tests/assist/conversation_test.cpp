/*
 * Checks what is sent to the model and what comes back when a stored chat is distilled into memory
 * text and when a brainstorm turn runs with tools. Each server test queues its replies first,
 * calls the command, and then reads the recorded request bodies; the brainstorm tests also read
 * the events posted on the bus. Replies are used in the order they were queued, so that order
 * decides which round of a turn gets which answer. The last two tests need no server and cover the
 * cancel flag and the tool definitions.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "assist/assist.hpp"
#include "assist/assist_fixture.hpp"
#include "scripted/scripted_replies.hpp"
#include "support/golden.hpp"

namespace tolvan::assist {
namespace {

namespace replies = testing::replies;
using testing::expect_golden;
using Strings = std::vector<std::string>;

// Removes the switch only where it opens the text, so comparisons hold whether or not it was sent.
// Its length is 10 bytes: nine characters and the newline.
std::string without_no_think(std::string text) {
    if (text.starts_with("/no_think\n")) text.erase(0, 10);
    return text;
}

// Two groups: the test fills g1 with messages, while g2 stays empty to show what an empty
// conversation sends.
class Distillation : public test::AssistProject {
protected:
    Distillation() {
        use_scripted_ollama("sum-model");
        run("INSERT INTO chat_groups (id, name) VALUES ('g1', 'Plot')");
        run("INSERT INTO chat_groups (id, name) VALUES ('g2', 'Empty')");
    }
};

TEST_F(Distillation, SendsTheWholeConversationAndReturnsTheTrimmedAnswer) {
    const struct {
        const char* role;
        const char* content;
    } stored[] = {{"system", "You are helpful"},
                  {"user", "Ada should be left-handed."},
                  {"assistant", "<!--thinking:hm-->\nAgreed: left-handed."}};
    // Numbers the messages m0 to m2 and sets them one second apart, which makes their order by
    // time definite.
    int second = 0;
    for (const auto& m : stored) {
        run("INSERT INTO chat_messages (id, group_id, role, content, created_at) VALUES (?1, 'g1', ?2, ?3, ?4)",
            fmt::format("m{}", second), m.role, m.content, fmt::format("2026-01-01T00:00:{:02}.000Z", second));
        ++second;
    }
    // The one queued reply serves both calls below, which is why they expect the same text.
    server.script("POST", "/api/chat", replies::ollama_chat("\n## Decisions\n- Ada is left-handed\n\n"));

    EXPECT_EQ(ok("generate_memory_from_chat", {{"projectId", project_id}, {"groupId", "g1"}}),
              "## Decisions\n- Ada is left-handed");
    EXPECT_EQ(ok("generate_memory_from_chat", {{"projectId", project_id}, {"groupId", "g2"}}),
              "## Decisions\n- Ada is left-handed");

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["model"], "sum-model");
    // A keep_alive of 0 asks Ollama to unload the model after the answer, as a digest is a single
    // request with no next turn to wait for.
    EXPECT_EQ(sent[0]["keep_alive"], "0");
    EXPECT_EQ(sent[0]["options"]["num_predict"], 2048);
    EXPECT_EQ(sent[0]["options"]["num_ctx"], 8192);
    EXPECT_FALSE(sent[0].contains("tools"));
    const auto& messages = sent[0]["messages"];
    ASSERT_EQ(messages.size(), 2u);
    expect_golden("assist", "distil_system.txt", messages[0]["content"].get<std::string>());
    // The stored system message is left out, the user's role becomes "Author", and a blank line
    // parts the messages. The thinking marker stays in the text.
    EXPECT_EQ(without_no_think(messages[1]["content"]),
              "CONVERSATION TO DISTIL:\nAuthor: Ada should be left-handed.\n\nAssistant: <!--thinking:hm-->\nAgreed: "
              "left-handed.");
    // A group without messages is no failure: the request still goes out with the heading alone.
    EXPECT_EQ(without_no_think(sent[1]["messages"][1]["content"]), "CONVERSATION TO DISTIL:\n");
    // Nothing is stored.
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM project_memories"), 0);
}

// Sends a turn through the command and reads its outcome from the bus, since the command itself
// returns null and the reply arrives only as events.
class Brainstorm : public test::AssistProject {
protected:
    Brainstorm() { use_scripted_ollama("gen-model"); }

    // The trailing underscore is needed because "concept" is a keyword in C++20. The channel is
    // passed as a string that ends in its number.
    json send(json messages, json concept_, int channel = 3) {
        return ok("brainstorm_send_message", {{"messages", std::move(messages)},
                                              {"extractedData", std::move(concept_)},
                                              {"onEvent", fmt::format("__CHANNEL__:{}", channel)}});
    }
    Strings tokens() const {
        Strings out;
        for (const auto& m : bus->messages()) {
            if (m["type"] == "token") out.push_back(m["data"]);
        }
        return out;
    }
    // Needs at least one posted message, as back() on an empty list is undefined.
    json done() const { return bus->messages().back(); }
};

TEST_F(Brainstorm, FourRequestsWithToolsThenTheReplyAsTokens) {
    const replies::ToolCallSpec concept_call{"", "update_book_concept", {{"genre", "mystery"}}};
    // The rounds cover four kinds of text: a first text, the same text again, a blank one, and a
    // new one without calls. The repeated and blank texts add nothing, so the final reply joins
    // only the first and the last with a blank line.
    server.script("POST", "/api/chat", replies::ollama_chat("Oh, lovely!", {concept_call}));
    server.script("POST", "/api/chat", replies::ollama_chat("Oh, lovely!", {{"", "Ready_To_Create", json::object()}}));
    server.script("POST", "/api/chat", replies::ollama_chat(" ", {{"", "ready_to_create", {{"chapter_count", 9}}}}));
    server.script("POST", "/api/chat", replies::ollama_chat("Who is the villain?"));

    const json concept_ = {{"genre", "mystery"}, {"characters", json::array({{{"role", "mentor"}, {"name", "Ben"}}})}};
    EXPECT_TRUE(send(json::array({{{"role", "user"}, {"content", "A detective in Paris"}},
                                  {{"role", "assistant"}, {"content", "Tell me more?"}},
                                  {{"role", "User"}, {"content", "She is blind"}}}),
                     concept_)
                    .is_null());

    // Three calls, one for each round with tools, come before any token, so the text is sent only
    // once all rounds are over. The extra parentheses keep the commas in the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(bus->types(),
              (Strings{"tool_call", "tool_call", "tool_call", "token", "token", "token", "token", "token", "done"}));
    EXPECT_EQ(bus->messages()[0]["data"],
              json({{"name", "update_book_concept"}, {"arguments", {{"genre", "mystery"}}}}));
    // The text is cut after each space and not at newlines, so "lovely!", the blank line and "Who
    // " travel as one token. Joined in order, the five tokens give exactly the content of the done
    // event.
    EXPECT_EQ(tokens(), (Strings{"Oh, ", "lovely!\n\nWho ", "is ", "the ", "villain?"}));
    EXPECT_EQ(done()["data"]["content"], "Oh, lovely!\n\nWho is the villain?");

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(sent[i].contains("tools")) << i;
        EXPECT_EQ(sent[i]["tools"][0]["function"]["name"], "update_book_concept");
        EXPECT_EQ(sent[i]["tools"][1]["function"]["name"], "ready_to_create");
    }
    // After three rounds with calls the fourth request offers no tools, which bounds the turn and
    // leaves the model only text to answer with.
    EXPECT_FALSE(sent[3].contains("tools"));
    EXPECT_EQ(sent[0]["model"], "gen-model");
    // Unlike the digest, the model is kept loaded for 30 minutes, so the next turn need not load
    // it again.
    EXPECT_EQ(sent[0]["keep_alive"], "30m");
    EXPECT_EQ(sent[0]["options"]["num_ctx"], 8192);
    EXPECT_FALSE(sent[0]["options"].contains("num_predict"));

    const auto& first = sent[0]["messages"];
    ASSERT_EQ(first.size(), 4u);
    // The last message came in with the role "User" and is sent in lower case.
    EXPECT_EQ(Strings({first[1]["role"], first[2]["role"], first[3]["role"]}), (Strings{"user", "assistant", "user"}));
    const std::string system = first[0]["content"];
    EXPECT_TRUE(system.starts_with("You are a friendly book development assistant."));
    // The concept is printed with two-space indents and its keys in ascending order, so
    // "characters" precedes "genre" and "name" precedes "role", although both were given the other
    // way round.
    EXPECT_NE(system.find("your last sentence must be a question (?).\n\nCurrent book concept gathered so far:\n{\n"
                          "  \"characters\": [\n    {\n      \"name\": \"Ben\",\n      \"role\": \"mentor\"\n    }\n"
                          "  ],\n  \"genre\": \"mystery\"\n}\n\nDo not ask for information already captured above."),
              std::string::npos);
    EXPECT_TRUE(system.ends_with("Check your response before finishing \u2014 does it end with a question?"));

    // Each response with calls comes back as the assistant's message and one answer per call.
    const auto& last = sent[3]["messages"];
    // The system message and three chat messages take places 0 to 3, and each of the three rounds
    // adds two more: 4 + 3 * 2 = 10. The assistant's messages are therefore at 4, 6 and 8, and the
    // tool answers at 5, 7 and 9.
    ASSERT_EQ(last.size(), 10u);
    EXPECT_EQ(last[4]["role"], "assistant");
    EXPECT_EQ(last[5]["role"], "tool");
    EXPECT_TRUE(last[5]["content"].get<std::string>().starts_with("Book concept updated."));
    EXPECT_EQ(last[7]["content"], "Tool executed.");  // names compare exactly
    EXPECT_TRUE(last[9]["content"].get<std::string>().starts_with("Ready to create \u2014"));
}

TEST_F(Brainstorm, FirstVisitAndAFailureMidTurn) {
    server.script("POST", "/api/chat", replies::ollama_chat("Nice.", {{"", "update_book_concept", json::object()}}));
    server.script("POST", "/api/chat", testing::ScriptedReply::json(500, {{"error", "boom"}}));
    // The helper expects success, so this also shows that a model failure in the middle of a turn
    // does not reject the command.
    send(json::array(), json::object());

    const auto messages = bus->messages();
    // The error is posted as an event, and the text from the first round is still delivered as a
    // token and in the done event.
    EXPECT_EQ(bus->types(), (Strings{"tool_call", "error", "token", "done"}));
    EXPECT_TRUE(messages[1]["data"].is_string());
    EXPECT_EQ(tokens(), Strings{"Nice."});
    EXPECT_EQ(done()["data"]["content"], "Nice.");

    const auto first = bodies()[0]["messages"];
    // With no history to send, a bracketed user message follows the system text, so the model
    // still has something to reply to.
    ASSERT_EQ(first.size(), 2u);
    const std::string system = first[0]["content"];
    EXPECT_NE(system.find("(?).\n\nNo information gathered yet. The user just arrived."), std::string::npos);
    expect_golden("assist", "brainstorm_first_visit_system.txt", system);
    EXPECT_TRUE(first[1]["content"].get<std::string>().starts_with("[The user just opened the new book brainstorm."));
}

TEST_F(Brainstorm, RejectsOnlyForSettingsAndBadArguments) {
    // The byte FF can start no UTF-8 sequence, so the settings cannot be read as text. Opening the
    // file this way also empties what it held before.
    std::ofstream(home.data_dir() / "settings.json", std::ios::binary) << "\xFF\xFE";
    EXPECT_EQ(error("brainstorm_send_message",
                    {{"messages", json::array()}, {"extractedData", nullptr}, {"onEvent", "__CHANNEL__:1"}}),
              "Invalid project: Settings error: IO error: stream did not contain valid UTF-8");
    // The settings are still unreadable here, yet the argument error is the one reported:
    // arguments are parsed before the command's own work begins.
    EXPECT_EQ(error("brainstorm_send_message", {{"messages", json::array({{{"role", "user"}}})},
                                                {"extractedData", nullptr},
                                                {"onEvent", "__CHANNEL__:1"}}),
              "invalid args `messages` for command `brainstorm_send_message`: missing field `content`");
    // A rejected command reports through its error alone and posts nothing on the channel.
    EXPECT_TRUE(bus->messages().empty());
    EXPECT_TRUE(ok("brainstorm_cancel").is_null());
}

TEST(BrainstormState, ATurnClearsOnlyItsOwnFlag) {
    BrainstormGenerationState state;
    state.cancel();  // nothing running: nothing happens
    // The second turn's flag replaces the first as the current one. Finishing the first turn must
    // leave that flag in place, or a late finish would make the running turn impossible to cancel.
    // The cancel then sets only the second flag.
    const auto first = state.start_turn();
    const auto second = state.start_turn();
    state.finish(first);
    EXPECT_TRUE(state.has_flag());
    state.cancel();
    EXPECT_TRUE(second->load());
    EXPECT_FALSE(first->load());
    state.finish(second);
    EXPECT_FALSE(state.has_flag());
}

TEST(BrainstormTools, NamesOrderAndEnumerations) {
    const auto tools = brainstorm_tools();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "update_book_concept");
    EXPECT_EQ(tools[1].name, "ready_to_create");
    expect_golden("assist", "brainstorm_tool_update_book_concept.txt", tools[0].description);
    expect_golden("assist", "brainstorm_tool_ready_to_create.txt", tools[1].description);
    EXPECT_FALSE(tools[0].parameters.contains("required"));
    // The list tells the model what to send and does not gate the call: in the turn above, a call
    // with only chapter_count is still answered as ready to create.
    EXPECT_EQ(tools[1].parameters["required"],
              json({"suggested_title", "chapter_count", "summary", "characters", "chapters"}));
    // The sizes are pinned, so adding a role or a relationship type to the tools means changing
    // the number here too.
    EXPECT_EQ(tools[0].parameters["properties"]["characters"]["items"]["properties"]["role"]["enum"].size(), 7u);
    const auto& types = tools[1].parameters["properties"]["relationships"]["items"]["properties"]["type"]["enum"];
    EXPECT_EQ(types.size(), 15u);
    EXPECT_EQ(types.back(), "custom");
    // Keys on the wire in ascending byte order.
    EXPECT_TRUE(tools[0].parameters.dump().starts_with("{\"properties\":{\"book_count\":{\"description\":"));
}

}  // namespace
}  // namespace tolvan::assist
