/*
 * Checks the exact request text that the body builders produce for four chat back ends, and how
 * tool calls in replies are read back. Small helpers put together a ChatRequest, and a table pairs
 * each request with a builder and the literal text it must yield once it has gone through
 * to_wire_text. Further tests hold that serializer against the JSON library's own dump, and show
 * that a cloned request shares no data with its source. Only the two constant tool fixtures are
 * shared between tests, so each test can run alone.
 */
#include <gtest/gtest.h>

#include "providers/formats.hpp"

namespace tolvan::providers {
namespace {

ChatMessage msg(ChatRole role, std::string text) { return new_chat_message(role, text); }

// The call list is always set, even when it is empty. That matters because a set but empty list is
// written as "tool_calls":[] in the Ollama body, while a plain message from msg has no such key.
ChatMessage assistant_calls(std::string text, std::vector<ToolCall> calls) {
    auto m = msg(ChatRole::Assistant, std::move(text));
    m.tool_calls = std::move(calls);
    return m;
}

// The id is optional because the back ends treat it differently: with no id the Anthropic body
// carries "tool_use_id":"", and the Ollama body leaves the id out even when one is given.
ChatMessage tool_result(std::string text, std::optional<std::string> id) {
    auto m = msg(ChatRole::Tool, std::move(text));
    m.tool_call_id = std::move(id);
    return m;
}

const ToolDefinition lookup{"lookup", "Find a name", {{"type", "object"}}};
// The id "c1" shows up in the OpenAI, Anthropic and subscription bodies but not in the Ollama one,
// so changing it means changing those expected texts as well.
const ToolCall call{"c1", "lookup", {{"q", "x"}}};

struct Golden {
    const char* name;
    ChatRequest request;
    std::function<json(const ChatRequest&)> build;
    const char* body;
};

// The default 0.4F is deliberate test data: widened directly to double it would print as
// 0.4000000059604645, whereas the bodies expect 0.4. A builder that skips the float conversion
// therefore fails nearly every row.
ChatRequest request(std::vector<ChatMessage> messages, float temperature = 0.4F) {
    ChatRequest r;
    r.model = "m";
    r.messages = std::move(messages);
    r.temperature = temperature;
    return r;
}

// Takes the request by value and edits that copy, so a request used as a base, such as sys_user,
// stays unchanged. The callback must take its argument by reference or its edits are lost.
template <class F>
ChatRequest with(ChatRequest r, F change) {
    change(r);
    return r;
}

// Key order counts as much as content here. The expected texts list keys in the order the builder
// inserts them, not alphabetically, so moving an insertion in a builder breaks rows even though
// the JSON means the same.
TEST(RequestFormats, BodiesAreExactBytes) {
    using OB = OllamaBody;
    // Each of these four returns a closure that holds its mode by value, so it stays valid inside
    // the table after the outer call has ended. For the three below, true selects the streamed
    // form.
    const auto ollama = [](OB kind) { return [kind](const ChatRequest& r) { return ollama_request_body(r, kind); }; };
    const auto openai = [](bool s) { return [s](const ChatRequest& r) { return openai_request_body(r, s); }; };
    const auto anthropic = [](bool s) { return [s](const ChatRequest& r) { return anthropic_request_body(r, s); }; };
    const auto sub = [](bool s) { return [s](const ChatRequest& r) { return subscription_request_body(r, s); }; };
    // The system message comes first so that the "/no_think\n" prefix has to find the first user
    // message rather than the first message. Only "A" gets it; the later user message "C" stays as
    // it is.
    const auto sys_user = request({msg(ChatRole::System, "S"), msg(ChatRole::User, "A"), msg(ChatRole::Assistant, "B"),
                                   msg(ChatRole::User, "C")});

    // In the Anthropic rows, system messages are joined by a blank line and cut at the marker:
    // "Stable" and "More" become one cached block, and "Dynamic" follows uncached. A tool result
    // is sent as a user turn, so with A, C and the result D, the turn before the newest is C and
    // takes the cache point. With a single user turn, that turn takes it. Unset max_tokens becomes
    // 16384, or 4096 when streamed.
    const std::vector<Golden>
        cases =
            {
                {"ollama think false without tools prefixes the first user message",
                 with(sys_user, [](auto& r) { r.think = false; }), ollama(OB::NonStreamed),
                 R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"/no_think\nA"},{"role":"assistant","content":"B"},{"role":"user","content":"C"}],"stream":false,"options":{"temperature":0.4},"think":false})"},
                {"ollama think false with tools: no prefix",
                 with(request({msg(ChatRole::User, "A")}),
                      [](auto& r) {
                          // With tools present, "think":false is still sent, but the message text
                          // is left without the prefix.
                          r.think = false;
                          r.tools = std::vector{lookup};
                      }),
                 ollama(OB::NonStreamed),
                 R"({"model":"m","messages":[{"role":"user","content":"A"}],"stream":false,"options":{"temperature":0.4},"tools":[{"type":"function","function":{"name":"lookup","description":"Find a name","parameters":{"type":"object"}}}],"think":false})"},
                {"ollama think true without tools sends no think; options and keep-alive",
                 with(request({msg(ChatRole::User, "A")}, 1.0F),
                      [](auto& r) {
                          // A true value adds no key at all. The limits go to different places:
                          // max_tokens becomes num_predict inside options, next to num_ctx, while
                          // keep_alive sits at the top level.
                          r.think = true;
                          r.max_tokens = 50;
                          r.num_ctx = 16384;
                          r.keep_alive = "30m";
                      }),
                 ollama(OB::NonStreamed),
                 R"({"model":"m","messages":[{"role":"user","content":"A"}],"stream":false,"options":{"temperature":1.0,"num_predict":50,"num_ctx":16384},"keep_alive":"30m"})"},
                {"ollama empty tool-call list and tool result",
                 request({assistant_calls("", {}), tool_result("R", "c1")}), ollama(OB::NonStreamed),
                 R"({"model":"m","messages":[{"role":"assistant","content":"","tool_calls":[]},{"role":"tool","content":"R"}],"stream":false,"options":{"temperature":0.4}})"},
                {"ollama streamed answer: no think, no prefix, no tools",
                 with(request({msg(ChatRole::User, "A"), assistant_calls("", {call})}),
                      [](auto& r) {
                          // Both settings are given so that the row proves they are dropped: the
                          // streamed answer has neither think nor tools, though the tool call
                          // already in the history is kept.
                          r.think = false;
                          r.tools = std::vector{lookup};
                      }),
                 ollama(OB::StreamedAnswer),
                 R"({"model":"m","messages":[{"role":"user","content":"A"},{"role":"assistant","content":"","tool_calls":[{"function":{"name":"lookup","arguments":{"q":"x"}}}]}],"stream":true,"options":{"temperature":0.4}})"},
                {"ollama streamed agent request keeps tools",
                 with(request({msg(ChatRole::User, "A")}),
                      [](auto& r) {
                          // An empty but set tool list must still be written as "tools":[], which
                          // tells it apart from a request with no list. The think setting leaves
                          // no trace here, neither as a key nor as a prefix.
                          r.think = false;
                          r.tools = std::vector<ToolDefinition>{};
                      }),
                 ollama(OB::StreamedAgent),
                 R"({"model":"m","messages":[{"role":"user","content":"A"}],"stream":true,"options":{"temperature":0.4},"tools":[]})"},
                {"openai messages, tool calls and tools",
                 with(request({msg(ChatRole::User, ""), assistant_calls("", {call, call}), assistant_calls("T", {call}),
                               tool_result("R", "c1")}),
                      [](auto& r) {
                          // OpenAI arguments travel as a string holding JSON, hence the escaped
                          // quotes. An assistant message with calls and empty text loses its
                          // content key, while an empty user message keeps "content":"".
                          r.tools = std::vector{lookup};
                          r.max_tokens = 9;
                      }),
                 openai(false),
                 R"({"model":"m","messages":[{"role":"user","content":""},{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"lookup","arguments":"{\"q\":\"x\"}"}},{"id":"c1","type":"function","function":{"name":"lookup","arguments":"{\"q\":\"x\"}"}}]},{"role":"assistant","content":"T","tool_calls":[{"id":"c1","type":"function","function":{"name":"lookup","arguments":"{\"q\":\"x\"}"}}]},{"role":"tool","content":"R","tool_call_id":"c1"}],"temperature":0.4,"stream":false,"max_tokens":9,"tools":[{"type":"function","function":{"name":"lookup","description":"Find a name","parameters":{"type":"object"}}}]})"},
                {"openai stream has no tools",
                 with(request({msg(ChatRole::User, "A")}), [](auto& r) { r.tools = std::vector{lookup}; }),
                 openai(true),
                 R"({"model":"m","messages":[{"role":"user","content":"A"}],"temperature":0.4,"stream":true})"},
                {"anthropic marker splits the system prompt; cache point on the user turn before the newest",
                 request({msg(ChatRole::System, "Stable"),
                          msg(ChatRole::System, std::string("More") + std::string(cache_marker) + "Dynamic"),
                          msg(ChatRole::User, "A"), msg(ChatRole::Assistant, "B"), msg(ChatRole::User, "C"),
                          assistant_calls("", {call}), tool_result("D", std::nullopt)}),
                 anthropic(false),
                 R"({"model":"m","max_tokens":16384,"system":[{"type":"text","text":"Stable\n\nMore","cache_control":{"type":"ephemeral"}},{"type":"text","text":"Dynamic"}],"messages":[{"role":"user","content":"A"},{"role":"assistant","content":"B"},{"role":"user","content":[{"type":"text","text":"C","cache_control":{"type":"ephemeral"}}]},{"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"lookup","input":{"q":"x"}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"","content":"D"}]}],"temperature":0.4})"},
                {"anthropic marker at the end, single user message, tool list",
                 with(request({msg(ChatRole::System, std::string("S") + std::string(cache_marker)),
                               msg(ChatRole::User, "A")}),
                      [](auto& r) { r.tools = std::vector{lookup}; }),
                 anthropic(false),
                 R"({"model":"m","max_tokens":16384,"system":[{"type":"text","text":"S","cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":[{"type":"text","text":"A","cache_control":{"type":"ephemeral"}}]}],"temperature":0.4,"tools":[{"name":"lookup","description":"Find a name","input_schema":{"type":"object"}}]})"},
                {"anthropic stream: 4096, stream flag, no tools, cache point on the tool result's array",
                 with(request({msg(ChatRole::User, "A"), assistant_calls("T", {call}), tool_result("R", "c1")}),
                      [](auto& r) { r.tools = std::vector{lookup}; }),
                 anthropic(true),
                 R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":[{"type":"text","text":"A","cache_control":{"type":"ephemeral"}}]},{"role":"assistant","content":[{"type":"text","text":"T"},{"type":"tool_use","id":"c1","name":"lookup","input":{"q":"x"}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"R"}]}],"temperature":0.4,"stream":true})"},
                {"subscription whole request",
                 with(request({assistant_calls("", {call}), tool_result("R", "c1")}),
                      [](auto& r) {
                          // Here arguments stay a JSON object and the empty assistant content is
                          // kept, unlike in the OpenAI body. No stream key is written in either
                          // mode; the streamed form differs by leaving out the tools.
                          r.tools = std::vector{lookup};
                          r.max_tokens = 7;
                      }),
                 sub(false),
                 R"({"messages":[{"role":"assistant","content":"","tool_calls":[{"id":"c1","name":"lookup","arguments":{"q":"x"}}]},{"role":"tool","content":"R","tool_call_id":"c1"}],"model":"m","temperature":0.4,"tools":[{"name":"lookup","description":"Find a name","parameters":{"type":"object"}}],"max_tokens":7})"},
                {"subscription stream has no tools",
                 with(request({msg(ChatRole::User, "A")}), [](auto& r) { r.tools = std::vector{lookup}; }), sub(true),
                 R"({"messages":[{"role":"user","content":"A"}],"model":"m","temperature":0.4})"},
                {"invalid UTF-8 in a message is replaced, not fatal",
                 request({msg(ChatRole::User,
                              "a\xFF"
                              "b")}),
                 sub(true),
                 "{\"messages\":[{\"role\":\"user\",\"content\":\"a\xEF\xBF\xBD"
                 "b\"}],\"model\":\"m\",\"temperature\":0.4}"},
            };
    // The last row splits its literals because a hex escape swallows every hex digit after it:
    // "\xFFb" would be read as one oversized escape instead of a byte and a letter.
    for (const auto& c : cases) {
        EXPECT_EQ(to_wire_text(c.build(c.request)), c.body) << c.name;
    }
}

TEST(RequestFormats, CloneIsIndependent) {
    auto original = request({assistant_calls("x", {ToolCall{"c", "t", {{"deep", {{"a", 1}}}}}})});
    original.tools = std::vector{lookup};
    // The edits that follow reach into nested arguments and a tool's schema. A clone that copied
    // only the outer structs and shared the JSON below would let them show in the original.
    auto copy = clone_chat_request(original);
    (*copy.messages[0].tool_calls)[0].arguments["deep"]["a"] = 2;
    (*copy.tools)[0].parameters["type"] = "array";
    EXPECT_EQ((*original.messages[0].tool_calls)[0].arguments["deep"]["a"], 1);
    EXPECT_EQ((*original.tools)[0].parameters["type"], "object");
}

TEST(RequestFormats, WireTextIsTheLibrarysCompactText) {
    // The wire text is written without the library's dump, so it is held
    // against that dump (invalid UTF-8 replaced) for every kind of value.
    using tolvan::json;
    // Strings with an inner NUL need the explicit length, since construction from a plain literal
    // stops at the first NUL. The largest 64-bit unsigned value is included because it does not
    // fit a signed integer.
    const std::vector<std::pair<const char*, json>> cases = {
        {"plain text", "A quiet harbour."},
        {"empty string", ""},
        {"quotes, backslashes and slashes", "say \"hi\" \\ a/b"},
        {"short escapes", "\b\t\n\f\r"},
        {"other control characters", std::string("\x01\x1f\x7f\0", 4) + "end"},
        {"multi-byte text", "café naïve — “quoted” 😀 \u2028"},
        {"lone continuation byte", std::string("a\x80") + "b"},
        {"truncated sequence at the end", "ok \xE2\x82"},
        {"truncated sequence before text", "\xE2\x82 then \xF0\x9F\x98"},
        {"overlong form", "\xC0\xAF and \xE0\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"invalid byte with control character", "\xFF\n\xFE"},
        {"numbers and literals",
         json{{"i", -3}, {"u", 18446744073709551615ULL}, {"f", 0.4}, {"g", 1e300}, {"t", true}, {"n", nullptr}}},
        {"float from a 32-bit value", json{{"temperature", wire_float(0.7F)}}},
        {"empty containers", json{{"o", json::object()}, {"a", json::array()}}},
        {"keys that need escapes", json{{"k\"ey\n", 1}, {"bad\xC3", 2}}},
        {"nested request", json{{"model", "m"},
                                {"messages", json::array({json{{"role", "user"}, {"content", "x\x02\xF0"}}})},
                                {"options", json{{"num_ctx", 8192}}}}},
    };
    // Text is passed over eight bytes at a time: each byte that needs an
    // escape, and a clean byte next to it, at every place in and across those
    // runs, between plain and multi-byte text.
    json runs = json::array();
    // Besides bytes that need an escape, the list has their clean neighbours: space follows 0x1f,
    // '!' and '#' surround the quote, '[' and ']' surround the backslash. An off-by-one in a range
    // check shows up there. 0x7f must pass through unescaped.
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f', ' ', '!', '#', '[', ']', '\x7f'}) {
        for (std::size_t at = 0; at < 18; ++at) {
            // With at = 7 the special byte is the last of the first eight and the two-byte letter
            // opens the next run. The tail varies from 0 to 8 bytes, so the text also ends at
            // different places.
            runs.push_back(std::string(at, 'a') + special + "é" + std::string(at % 9, 'b'));
            // Leading tabs all need escapes, so output grows faster than input. Total input length
            // stays 18 bytes: at, plus one, plus 17 - at.
            runs.push_back(std::string(at, '\t') + special + std::string(17 - at, 'c'));
        }
    }
    std::vector<std::pair<const char*, json>> all = cases;
    all.emplace_back("escapes at every place of an eight-byte run", std::move(runs));
    for (const auto& [name, value] : all) {
        // An indent of -1 gives compact text, false keeps multi-byte characters as they are, and
        // the replace handler writes U+FFFD for invalid bytes where the default handler would
        // throw.
        EXPECT_EQ(to_wire_text(value), value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)) << name;
    }
}

TEST(RequestFormats, ReplyToolCallIds) {
    // Ollama sends no ids: each call gets its own, a repeated one too.
    const std::vector<wire::OllamaToolCall> repeated{{{"t", tolvan::json::object()}}, {{"t", tolvan::json::object()}}};
    const auto calls = parse_ollama_tool_calls(repeated);
    // Stops the test on a wrong count, since the lines below index both elements.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].id.size(), 36U);
    EXPECT_NE(calls[0].id, calls[1].id);

    // The first call has no id and its argument text is cut off after the colon. It gets a
    // generated id and null arguments, and does not spoil the second call, which keeps "given" and
    // its parsed object.
    const auto openai = parse_openai_tool_calls({{std::nullopt, {"t", R"({"a":)"}}, {"given", {"t", R"({"a":1})"}}});
    EXPECT_EQ(openai[0].id.size(), 36U);
    EXPECT_TRUE(openai[0].arguments.is_null());
    EXPECT_EQ(openai[1].id, "given");
    EXPECT_EQ(openai[1].arguments, (tolvan::json{{"a", 1}}));
}

}  // namespace
}  // namespace tolvan::providers
