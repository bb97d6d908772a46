/*
 * Runs the conversation summariser against a scripted AI server and a project database, then
 * checks the Markdown debug dumps written for requests, loop iterations and responses. A
 * summariser test puts chat rows into the database, scripts the server's reply and calls
 * summarise(), then reads the outcome from the returned summary, the tables, the recorded request
 * and the trace. The reply must be scripted before the call, and tests that loop over cases clear
 * both tables and server between them. The dump tests write into the project folder and read the
 * files back twice: as plain text for exact wording, and through pandoc for what a Markdown reader
 * would see.
 */
#include "engine/summariser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/debug_dump.hpp"
#include "engine/text_helpers.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "engine_fixture.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"

namespace tolvan::engine {
namespace {

using providers::ChatRole;

using testing::ScriptedAiServer;
namespace replies = testing::replies;

TEST(SummarySections, ParsesTheThreeSections) {
    // The reply mixes good and malformed lines. A bold SUMMARY without hash marks is ordinary text
    // and stays in the summary, while a NONE entry and a line without a dash are dropped from the
    // lists. The unknown category idea and the item without a category both become note. An item
    // whose bracket never closes, or whose text is blank, yields no memory, so seven lines under
    // the last heading leave three.
    const auto s = parse_summary_sections(
        "## SUMMARY:\n\nThe author discussed the heist.\n**SUMMARY**\n\n## THREAD_CONTEXT\n- NONE\n- Working on ch 5\n"
        "not an item\n## PROJECT_MEMORIES\nNONE\n- [Decision] Present tense\n- [idea] Maybe\n- plain note\n"
        "- [broken item\n- [note]   \n");
    EXPECT_EQ(s.summary, "The author discussed the heist.\n**SUMMARY**");
    EXPECT_EQ(s.thread_context, std::vector<std::string>{"Working on ch 5"});
    EXPECT_EQ(s.memories,
              (std::vector<SummaryMemory>{{"decision", "Present tense"}, {"note", "Maybe"}, {"note", "plain note"}}));
    // A reply without any heading is taken whole as the summary, with outer white space trimmed.
    EXPECT_EQ(parse_summary_sections("  Just prose.\n").summary, "Just prose.");
    // The text is 300 characters long and is cut just after its first full stop, which leaves 150.
    // The 200 characters tested below have no sentence end and come back unchanged.
    const auto memory = std::string(149, 'a') + ". " + std::string(149, 'b');
    EXPECT_EQ(shorten_memory_text(memory), std::string(149, 'a') + ".");
    EXPECT_EQ(shorten_memory_text(std::string(200, 'c')), std::string(200, 'c'));
}

class SummariserTest : public testing::EngineProject {
protected:
    // Even numbers become user messages and odd ones assistant messages. The number is also the
    // seconds of the timestamp, padded to two digits so that text order equals time order; it has
    // to stay below 60 to remain a valid time.
    void add_messages(int count, int from = 0) {
        for (int i = from; i < from + count; ++i) {
            run("INSERT INTO chat_messages (id, group_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                new_uuid(), group_id, i % 2 ? "assistant" : "user", "message " + std::to_string(i),
                fmt::format("2026-01-01T00:00:{:02}.000Z", i));
        }
    }
    // Settings are read at the time of the call, so a test changes them beforehand. The result is
    // a new summary, the stored one when no new one is made, or nothing when neither exists.
    std::optional<std::string> summarise(PipelineTrace& trace) {
        return summarise_conversation(settings, providers::new_ollama_provider(server.base_url()), conn, group_id,
                                      trace);
    }

    ScriptedAiServer server;
    // Tests that leave these defaults alone rely on 19 messages being enough to start a summary.
    Settings settings = settings::default_settings();
};

// A summary is due when the message count exceeds summarise_after and messages have fallen out of
// the conversation window. If a summary is already stored, enough of those older messages must
// also be newer than it.
TEST_F(SummariserTest, TriggerTable) {
    const struct {
        int messages;
        std::uint32_t after, window;
        std::optional<std::string> stored_at;  // a stored summary's time
        bool summarised;
        std::size_t new_messages;
    } cases[] = {
        {18, 18, 16, std::nullopt, false, 0},
        {19, 18, 16, std::nullopt, true, 3},
        {30, 18, 16, std::string("2026-01-01T00:00:09.500Z"), false, 0},  // 4 newer in the older part
        {30, 18, 16, std::string("2026-01-01T00:00:08.500Z"), true, 5},
        {19, 10, 20, std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM chat_messages; DELETE FROM chat_memories;");
        // Requests are counted per case, so those of the previous case must be forgotten here.
        server.reset();
        // Scripted for the quiet cases too, so that an unwanted request would get a normal answer
        // and show up in the count.
        server.script("POST", "/api/chat", replies::ollama_chat("## SUMMARY\nNew summary"));
        add_messages(c.messages);
        if (c.stored_at) {
            run("INSERT INTO chat_memories (id, group_id, summary, created_at) VALUES ('old', ?1, 'Old summary', ?2)",
                group_id, *c.stored_at);
        }
        settings.summarise_after = c.after;
        settings.conversation_window = c.window;
        PipelineTrace trace;
        const auto summary = summarise(trace);
        EXPECT_EQ(server.request_count(), c.summarised ? 1U : 0U) << c.messages << " " << c.after;
        if (c.summarised) {
            EXPECT_EQ(summary, "New summary");
            EXPECT_EQ(trace.find("summarisation_started")->data["new_messages_to_summarise"], c.new_messages);
        } else {
            // Without a new summary the caller still gets the stored one, and an empty result when
            // the group has none.
            EXPECT_EQ(summary, c.stored_at ? std::optional<std::string>("Old summary") : std::nullopt);
        }
    }
}

TEST_F(SummariserTest, StoresSummaryFactsAndMemories) {
    add_messages(19);
    // Ten facts, all older than anything the reply can add, fill the pinned context to its limit.
    for (int i = 0; i < 10; ++i) {
        run("INSERT INTO chat_pinned_context (id, group_id, content, created_at) VALUES (?1, ?2, 'old fact', ?3)",
            new_uuid(), group_id, fmt::format("2025-01-01T00:00:{:02}.000Z", i));
    }
    // Nearly the same sentence comes back in the reply with a different category, which makes it a
    // repeat of this memory and not a new one.
    run("INSERT INTO project_memories (id, category, content) VALUES ('m1', 'note', 'The magic system uses "
        "willpower')");
    server.script("POST", "/api/chat",
                  replies::ollama_chat("## SUMMARY\nThey planned.\n## THREAD_CONTEXT\n- Fact one\n- Fact two\n"
                                       "## PROJECT_MEMORIES\n- [decision] The magic system uses willpower as fuel\n"
                                       "- [constraint] No dragons"));
    PipelineTrace trace;
    EXPECT_EQ(summarise(trace), "They planned.");
    const auto body = server.requests()[0].body_json();
    // The second message of the request carries the transcript. Known memories come first so the
    // model can avoid them, then the messages not yet summarised, with the user shown as Author.
    const auto transcript = body["messages"][1]["content"].get<std::string>();
    EXPECT_NE(transcript.find("EXISTING PROJECT MEMORIES (do NOT repeat these):\n- The magic system uses willpower\n\n"
                              "NEW MESSAGES TO INCORPORATE:\nAuthor: message 0\n\nAssistant: message 1\n\nAuthor: "
                              "message 2"),
              std::string::npos);
    // A keep_alive of zero makes Ollama unload the model once it has answered.
    EXPECT_EQ(body["keep_alive"], "0");
    // Still ten after two additions: both new facts are present, so two old ones had to give way.
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM chat_pinned_context"), 10);
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM chat_pinned_context WHERE content LIKE 'Fact%'"),
              2);
    // The repeat updates the stored row, which keeps its id and takes the category of the reply.
    EXPECT_EQ(*conn.query_value<std::string>("SELECT category FROM project_memories WHERE id = 'm1'"), "decision");
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM project_memories"), 2);
    // The count covers the updated memory as well as the inserted one, which is why it is 2
    // although just one row was added.
    EXPECT_EQ(trace.find("summarisation_complete")->data["project_memories_extracted"], 2);
}

// Memories that share no word, so none is taken for a repeat of another.
std::string distinct_memory(int i) { return fmt::format("rule{0}a rule{0}b rule{0}c", i); }

TEST_F(SummariserTest, OneAnswerNeverTakesTheProjectPastTwentyMemories) {
    const struct {
        int stored;
        int offered;        // new memories in the answer
        bool repeat_first;  // the answer opens with a repeat of a stored memory
        // The smaller of 20 and stored plus offered, since a repeat adds no row: 5 and 3 give 8,
        // while 18 and 3 give 20.
        int expected;
    } cases[] = {
        {19, 2, false, 20},                                          // the first is kept, the second dropped
        {0, 100, false, 20}, {18, 3, false, 20}, {20, 0, true, 20},  // a repeat still updates its memory at the limit
        {20, 5, false, 20},  {5, 3, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} stored, {} offered", c.stored, c.offered));
        exec("DELETE FROM chat_messages; DELETE FROM chat_memories; DELETE FROM project_memories;");
        server.reset();
        for (int i = 0; i < c.stored; ++i) {
            run("INSERT INTO project_memories (id, category, content) VALUES (?1, 'note', ?2)", new_uuid(),
                distinct_memory(i));
        }
        std::string answer = "## SUMMARY\nSummary.\n## PROJECT_MEMORIES\n";
        // The extra word makes this a close match and not an identical text. The category differs
        // from the stored note, so the update can be seen.
        if (c.repeat_first) answer += "- [constraint] " + distinct_memory(0) + " always\n";
        // Numbering from 1000 keeps the offered memories free of words used by the stored ones;
        // otherwise they could be taken for repeats and would not test the limit.
        for (int i = 0; i < c.offered; ++i) answer += "- [decision] " + distinct_memory(1000 + i) + "\n";
        server.script("POST", "/api/chat", replies::ollama_chat(answer));
        add_messages(19);
        PipelineTrace trace;
        EXPECT_EQ(summarise(trace), "Summary.");
        EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM project_memories"), c.expected);
        // The pattern ends in a wildcard, so it finds the memory whether or not the update also
        // replaced its text.
        if (c.repeat_first) {
            EXPECT_EQ(*conn.query_value<std::string>(
                          "SELECT category FROM project_memories WHERE content LIKE 'rule0a rule0b rule0c%'"),
                      "constraint");
        }
        // With 20 memories stored there is no room for a new one, so this check is limited to the
        // cases that start below the limit.
        if (c.stored < 20 && c.offered > 0) {
            // The ones kept are the first of the answer, in its order.
            EXPECT_EQ(*conn.query_value<std::int64_t>(
                          "SELECT COUNT(*) FROM project_memories WHERE content = 'rule1000a rule1000b rule1000c'"),
                      1);
        }
    }
}

TEST_F(SummariserTest, AFailedRequestKeepsTheStoredSummary) {
    add_messages(25);
    // Dated before all the messages, so the stored summary cannot be the reason for skipping the
    // request.
    run("INSERT INTO chat_memories (id, group_id, summary, created_at) VALUES ('old', ?1, 'Old', '2020-01-01')",
        group_id);
    server.script("POST", "/api/chat", testing::ScriptedReply::text(500, "down"));
    PipelineTrace trace;
    // A failed request does not surface as an error to the caller; it gets the previous summary,
    // and the failure is found in the trace.
    EXPECT_EQ(summarise(trace), "Old");
    const auto error = trace.find("summarisation_error")->data["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("Invalid project: Summarisation failed: ")) << error;
    // The old row is neither removed nor joined by a second one.
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM chat_memories"), 1);
}

class DebugDumpTest : public testing::EngineProject {};

// Fences must pair up so a Markdown reader sees every block closed.
void expect_balanced_fences(const std::string& markdown) {
    // Holds the fence of the block being read, so it has at most one entry: inside an open block,
    // a fence that does not close it is plain text.
    std::vector<std::string> open;
    std::size_t pos = 0;
    while (pos < markdown.size()) {
        auto end = markdown.find('\n', pos);
        if (end == std::string::npos) end = markdown.size();
        // Leading spaces are skipped so that fences indented under a list item are counted too.
        auto line = std::string_view(markdown).substr(pos, end - pos);
        while (line.starts_with(' ')) line.remove_prefix(1);
        std::size_t ticks = 0;
        while (ticks < line.size() && line[ticks] == '`') ++ticks;
        if (ticks >= 3) {
            // A closing fence is at least as long as the opening one and has nothing after it.
            // Four backticks are therefore not closed by three, nor by a fence that names a
            // language.
            if (!open.empty() && ticks >= open.back().size() && line.find_first_not_of('`') == std::string_view::npos) {
                open.pop_back();
            } else if (open.empty()) {
                open.emplace_back(ticks, '`');
            }
        }
        pos = end + 1;
    }
    EXPECT_TRUE(open.empty()) << markdown;
}

// The code blocks and third-level headings of a Markdown file as a CommonMark
// reader (pandoc) sees them.
struct MarkdownOutline {
    // Filled from top-level blocks and from blocks directly inside bullet items, in document
    // order. Deeper nesting is not searched.
    std::vector<std::string> code;
    std::vector<std::string> headings;
};

// Joins pandoc's inline elements into plain text. Words, spaces and code spans are kept and other
// kinds add nothing, so a heading with a tool name in backticks compares as the bare name.
void collect_inlines(const json& inlines, std::string& out) {
    for (const auto& i : inlines) {
        if (i["t"] == "Str") out += i["c"].get<std::string>();
        if (i["t"] == "Space") out += ' ';
        if (i["t"] == "Code") out += i["c"][1].get<std::string>();
    }
}

// Lets pandoc write its JSON syntax tree next to the file, then reads and deletes it. The tests
// need pandoc on the search path.
MarkdownOutline read_markdown(const std::filesystem::path& file) {
    const auto ast = file.string() + ".ast.json";
    // The quotes keep the path in one piece for the shell, as dump folder names can contain
    // spaces.
    const auto command = "pandoc -f commonmark -t json -o '" + ast + "' '" + file.string() + "'";
    MarkdownOutline outline;
    // ASSERT macros work only in functions returning void, so the failure is recorded by hand and
    // an empty outline is returned.
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return outline;
    }
    const auto doc = json::parse(testing::read_text(ast));
    std::filesystem::remove(ast);
    for (const auto& block : doc["blocks"]) {
        // Pandoc stores a code block as its attributes followed by its text, hence index 1.
        if (block["t"] == "CodeBlock") outline.code.push_back(block["c"][1].get<std::string>());
        // A header holds its level, its attributes and then its inline content. The new, still
        // empty string is filled in place.
        if (block["t"] == "Header" && block["c"][0] == 3)
            collect_inlines(block["c"][2], outline.headings.emplace_back());
        if (block["t"] == "BulletList") {
            for (const auto& item : block["c"]) {
                for (const auto& inner : item) {
                    if (inner["t"] == "CodeBlock") outline.code.push_back(inner["c"][1].get<std::string>());
                }
            }
        }
    }
    return outline;
}

TEST_F(DebugDumpTest, RequestLoopAndResponseFiles) {
    ChatRequest request;
    request.model = "gemma3:12b";
    // A float cannot hold 0.4 exactly; widened to double it would print as 0.4000000059604645,
    // while the dump has to show 0.4.
    request.temperature = 0.4F;
    request.messages = {providers::new_chat_message(ChatRole::System, "line one\nline two"),
                        providers::new_chat_message(ChatRole::User, "Hello")};
    request.tools = build_prose_tool_definitions();
    // The slash, colon and question mark in the group's name become underscores in the folder
    // name, and spaces stay.
    const auto folder = write_request_debug_dump(dir, debug_group_tag("Plot/ideas: act 2?"), "Ollama", request);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->filename().string().ends_with("_Plot_ideas_ act 2_"));
    EXPECT_EQ(folder->parent_path().parent_path(), dir / "debug");
    const auto text = testing::read_text(*folder / "request.md");
    EXPECT_NE(text.find("| Temperature | 0.4 |\n| Max tokens | default |\n| Tools | 3 |\n| Messages | 2 |\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("### Message 2 — user\n\nHello\n\n---\n\n"), std::string::npos);
    EXPECT_NE(text.find("### `write_scene`\n\n"), std::string::npos);
    expect_balanced_fences(text);
    const auto request_md = read_markdown(*folder / "request.md");
    EXPECT_EQ(request_md.headings, (std::vector<std::string>{"Message 1 — system", "Message 2 — user", "write_scene",
                                                             "replace_scene_content", "insert_into_scene"}));
    // One block for the system message and one for the parameters of each of the three tools. The
    // user's message is written as plain text and adds none.
    ASSERT_EQ(request_md.code.size(), 4U);
    EXPECT_EQ(request_md.code[0], "line one\nline two");
    EXPECT_EQ(json::parse(request_md.code[1]), sorted_keys(request.tools->front().parameters));

    ChatResponse answer;
    answer.content = "Thinking about it";
    // Arguments in the model's own key order are written sorted, nested objects too.
    answer.tool_calls = {
        {"c1", "write_scene", json::parse(R"({"content":"```\ncode\n```","chapter_name":"1","z":{"b":1,"a":2}})")}};
    // The 2 is the size of the initial request. The section reports messages beyond it as new,
    // here 2 less 2, so 0.
    append_loop_debug_section(*folder, 1, request.messages, 2, answer);
    EXPECT_NE(
        testing::read_text(*folder / "loop.md")
            .find("  {\n    \"chapter_name\": \"1\",\n    \"content\": \"```\\ncode\\n```\",\n    \"z\": {\n      "
                  "\"a\": 2,\n      \"b\": 1\n    }\n  }"),
        std::string::npos)
        << testing::read_text(*folder / "loop.md");
    // A third message against the same initial size of 2 gives the 1 new message expected for the
    // second iteration.
    auto more = request.messages;
    more.push_back(providers::new_chat_message(ChatRole::Tool, "Queued"));
    // The missing second value has to appear as a dash in the table. The first iteration had no
    // usage at all and gets a sentence instead.
    answer.usage = TokenUsage{10, std::nullopt, 12, std::nullopt, std::nullopt};
    append_loop_debug_section(*folder, 2, more, 2, answer);
    const auto loop = testing::read_text(*folder / "loop.md");
    // The file's title stands once at the top, and the second call adds its section below the
    // first.
    EXPECT_TRUE(loop.starts_with("# Agent Loop Iterations\n\n## Iteration 1\n\n*Total messages: 2 (0 new"));
    EXPECT_NE(loop.find("## Iteration 2\n\n*Total messages: 3 (1 new since initial request)*\n\n### New messages"),
              std::string::npos);
    EXPECT_NE(loop.find("| Completion tokens | — |"), std::string::npos);
    EXPECT_NE(loop.find("No usage data returned by provider.\n"), std::string::npos);
    expect_balanced_fences(loop);
    // A fence inside an argument stays inside its block.
    const auto loop_md = read_markdown(*folder / "loop.md");
    std::size_t argument_blocks = 0;
    for (const auto& block : loop_md.code) {
        // Message texts are code blocks as well; an opening brace marks the ones that hold tool
        // arguments.
        if (!block.starts_with("{")) continue;
        ++argument_blocks;
        EXPECT_EQ(json::parse(block)["content"], "```\ncode\n```");
    }
    // The same answer was logged in both iterations, so its single tool call appears twice.
    EXPECT_EQ(argument_blocks, 2U);

    // With no iterations, no usage and an empty response, the file keeps all its sections and an
    // empty fenced block.
    write_response_debug_dump(*folder, 1200, 0, std::nullopt, "");
    EXPECT_EQ(
        testing::read_text(*folder / "response.md"),
        "# AI Response\n\n## Metadata\n\n| Key | Value |\n|-----|-------|\n| Elapsed | 1200ms |\n"
        "| Agent iterations | 0 |\n\n## Token Usage\n\nNo usage data returned by provider.\n\n## Full Response\n\n"
        "````markdown\n\n````\n");
    // Without a project folder there is nowhere to write, and the result is empty.
    EXPECT_FALSE(write_request_debug_dump(std::nullopt, "x", "Ollama", request));
    // Outer spaces are trimmed and letters beyond ASCII are kept.
    EXPECT_EQ(debug_group_tag("  Глава 1 "), "Глава 1");

    // A request with no tool list leaves the tools section out, while an empty list still gets the
    // heading and a count of 0.
    ChatRequest bare;
    EXPECT_EQ(request_debug_text(bare, "None", "t").find("## Tool Definitions"), std::string::npos);
    bare.tools = std::vector<ToolDefinition>{};
    EXPECT_NE(request_debug_text(bare, "None", "t").find("| Tools | 0 |"), std::string::npos);
    EXPECT_NE(request_debug_text(bare, "None", "t").find("## Tool Definitions\n\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvan::engine
