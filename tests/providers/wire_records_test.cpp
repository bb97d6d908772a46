/*
 * Checks which reply bodies the wire readers accept and what values they give. A reader takes a
 * whole body as text and returns either a record or an error; the first test looks only at that
 * choice, the second at the fields. Ollama embeddings have two routes, a quick scan that gives up
 * on unusual input and a strict JSON reader, and a table holds both to the same answer bit by bit.
 * The last tests cover the model id filter and the text taken from an Anthropic stream error.
 */
#include "providers/wire_records.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "providers/embed_reply_scan.hpp"
#include "providers/strict_json.hpp"

namespace tolvan::providers::wire {
namespace {

// For example, nested(2) is "[[]]". Placed inside an object it adds to that object's own level, so
// nested(126) makes 127 levels, the deepest accepted, and nested(127) makes 128.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Missing and null are separate cases, and each field has its own rule: a null Ollama message
// passes, null OpenAI choices do not. Counts must be written as plain non-negative integers, so
// 12.0 and 1e3 are refused although their values are whole. A repeated key is refused where the
// reader uses it, including inside tool arguments, but passes in members that it skips.
TEST(WireRecords, StrictReaderAcceptsAndRefuses) {
    const struct {
        const char* name;
        // Reduces each reader's result to a yes or no, so that readers with different record types
        // fit into one table.
        std::function<bool(std::string_view)> reads;
        std::string body;
        bool accepted;
    } cases[] = {
        {"ollama done only", [](auto b) { return read_ollama_chat_resp(b).has_value(); }, R"({"done":true})", true},
        {"ollama error without done", [](auto b) { return read_ollama_chat_resp(b).has_value(); }, R"({"error":"x"})",
         false},
        {"ollama null message", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"message":null,"done":false})", true},
        {"ollama negative count", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"eval_count":-1})", false},
        {"ollama fractional count", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"eval_count":12.0})", false},
        {"ollama exponent count", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"eval_count":1e3})", false},
        {"ollama tool call without function", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"message":{"tool_calls":[{}]}})", false},
        {"ollama function without arguments", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"message":{"tool_calls":[{"function":{"name":"t"}}]}})", false},
        {"ollama null arguments", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"message":{"tool_calls":[{"function":{"name":"t","arguments":null}}]}})", true},
        {"two objects in one body", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true} {"done":true})", false},
        {"trailing white space", [](auto b) { return read_ollama_chat_resp(b).has_value(); }, "{\"done\":true}\n  ",
         true},
        {"listed key twice", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"done":true})", false},
        {"unlisted key twice", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"x":1,"x":{"y":2}})", true},
        {"unlisted nested key skipped", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"extra":{"a":[1,{"b":null}]}})", true},
        {"nesting of 127 levels", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"x":)" + nested(126) + "}", true},
        {"nesting past 127 levels", [](auto b) { return read_ollama_chat_resp(b).has_value(); },
         R"({"done":true,"x":)" + nested(127) + "}", false},
        {"tags null models", [](auto b) { return read_ollama_tags_resp(b).has_value(); }, R"({"models":null})", true},
        {"tags entry without name", [](auto b) { return read_ollama_tags_resp(b).has_value(); }, R"({"models":[{}]})",
         false},
        {"show without capabilities", [](auto b) { return read_ollama_show_resp(b).has_value(); }, R"({"error":"x"})",
         true},
        {"show null capabilities", [](auto b) { return read_ollama_show_resp(b).has_value(); },
         R"({"capabilities":null})", false},
        {"embed null in vector", [](auto b) { return read_ollama_embed_resp(b).has_value(); },
         R"({"embeddings":[[1,null]]})", false},
        {"openai without choices", [](auto b) { return read_openai_chat_resp(b).has_value(); }, R"({})", false},
        {"openai null choices", [](auto b) { return read_openai_chat_resp(b).has_value(); }, R"({"choices":null})",
         false},
        {"openai content as parts", [](auto b) { return read_openai_chat_resp(b).has_value(); },
         R"({"choices":[{"message":{"content":[{"type":"text"}]}}]})", false},
        {"openai object arguments", [](auto b) { return read_openai_chat_resp(b).has_value(); },
         R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"t","arguments":{}}}]}}]})", false},
        {"openai error as string", [](auto b) { return read_openai_error_resp(b).has_value(); }, R"({"error":"x"})",
         false},
        {"openai empty error body", [](auto b) { return read_openai_error_resp(b).has_value(); }, "", false},
        {"anthropic null content", [](auto b) { return read_anthropic_chat_resp(b).has_value(); },
         R"({"content":null})", false},
        {"anthropic block without type", [](auto b) { return read_anthropic_chat_resp(b).has_value(); },
         R"({"content":[{}]})", false},
        {"anthropic usage 2.5", [](auto b) { return read_anthropic_chat_resp(b).has_value(); },
         R"({"content":[],"usage":{"input_tokens":2.5}})", false},
        {"proxy empty", [](auto b) { return read_proxy_chat_resp(b).has_value(); }, R"({})", true},
        {"proxy tool call without id", [](auto b) { return read_proxy_chat_resp(b).has_value(); },
         R"({"tool_calls":[{"name":"t","arguments":{}}]})", false},
        {"proxy cost as string", [](auto b) { return read_proxy_chat_resp(b).has_value(); },
         R"({"cost_credits":"0.25"})", false},
        {"proxy cost negative", [](auto b) { return read_proxy_chat_resp(b).has_value(); }, R"({"cost_credits":-1})",
         true},
        {"proxy models missing", [](auto b) { return read_proxy_models_resp(b).has_value(); }, R"({})", false},
        {"proxy model without tier", [](auto b) { return read_proxy_models_resp(b).has_value(); },
         R"({"models":[{"id":"a","name":"b"}]})", false},
        {"balance empty", [](auto b) { return read_balance_resp(b).has_value(); }, R"({})", true},
        {"balance as string", [](auto b) { return read_balance_resp(b).has_value(); }, R"({"budget_credits":"1"})",
         false},
        {"duplicate inside arguments", [](auto b) { return read_proxy_chat_resp(b).has_value(); },
         R"({"tool_calls":[{"id":"i","name":"t","arguments":{"a":1,"a":2}}]})", false},
    };
    // A body that is accepted against expectation fails here as well, so loosening a reader shows
    // up just like tightening it.
    for (const auto& c : cases) EXPECT_EQ(c.reads(c.body), c.accepted) << c.name;
}

// Mostly about keeping "absent" apart from "empty" or zero, since code that uses these records may
// have to treat them differently.
TEST(WireRecords, ValuesAsRead) {
    auto ollama = read_ollama_chat_resp(
        R"({"done":true,"message":{"thinking":"","tool_calls":[{"function":{"name":"t","arguments":"s"}}]},"prompt_eval_count":12})");
    ASSERT_TRUE(ollama);
    // An empty string that was sent stays a present, empty value.
    EXPECT_EQ(ollama->message->thinking, "");
    // Arguments are kept as the JSON value that came, here a string and not an object; this reader
    // does not insist on a type.
    EXPECT_EQ((*ollama->message->tool_calls)[0].function.arguments, "s");
    EXPECT_EQ(ollama->prompt_eval_count, 12U);
    // A count that was not sent stays empty and does not become 0.
    EXPECT_FALSE(ollama->eval_count);

    auto embed = read_openai_embed_resp(R"({"data":[{"index":1,"embedding":[1,0,-2]},{"index":0,"embedding":[0.5]}]})");
    ASSERT_TRUE(embed);
    // The vectors keep the order of the array in the body. The entry with index 1 comes first
    // there and also in the result, so the index is not used for sorting.
    EXPECT_EQ(embed->embeddings, (std::vector<std::vector<float>>{{1.0F, 0.0F, -2.0F}, {0.5F}}));

    auto anthropic = read_anthropic_chat_resp(
        R"({"content":[{"type":"thinking","thinking":"x","signature":"s"},{"type":"tool_use","name":"t","input":null}],"stop_reason":null})");
    ASSERT_TRUE(anthropic);
    // For these two fields null reads the same as a missing key.
    EXPECT_FALSE(anthropic->content[1].input);
    EXPECT_FALSE(anthropic->stop_reason);

    auto balance = read_balance_resp(R"({"budget_credits":100,"spent_credits":12.5,"remaining_credits":87.5})");
    ASSERT_TRUE(balance);
    // Written as the integer 100 in the body: credits accept whole and fractional numbers alike,
    // unlike the token counts above.
    EXPECT_EQ(balance->budget_credits, 100.0);
    EXPECT_EQ(balance->remaining_credits, 87.5);

    auto error = read_openai_error_resp(R"({"error":{"code":"x"}})");
    ASSERT_TRUE(error);
    // An error object without a message is still a valid record; only the message is empty.
    EXPECT_FALSE(error->message);
}

// The strict reader's own answer to an Ollama embedding reply.
std::expected<std::vector<std::vector<float>>, std::string> strict_embeddings(std::string_view body) {
    // Goes to the JSON reader directly and so bypasses the quick scan, which makes it the
    // reference for the comparison below. It has to apply the same rules as the strict route of
    // read_ollama_embed_resp: a required "embeddings" array whose entries are arrays of numbers.
    return decode<std::vector<std::vector<float>>>(body, [](const json& v) {
        return read_array<std::vector<float>>(required_member(object(v, "OllamaEmbedResp"), "embeddings"), "embeddings",
                                              [](const json& e) { return as_vector(e, "embeddings"); });
    });
}

// Bit patterns, so that -0 and 0 differ.
std::vector<std::vector<std::uint32_t>> bits(const std::vector<std::vector<float>>& vectors) {
    // Keeps the shape of the input, one row for each vector, so a difference in the number or
    // length of vectors shows as well.
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto& v : vectors) {
        // The row is added before its numbers are read, so an empty vector still counts as one.
        auto& row = out.emplace_back();
        for (float f : v) row.push_back(std::bit_cast<std::uint32_t>(f));
    }
    return out;
}

// Each body is read three ways: by the quick scan, by the strict reader and by the function that
// callers use. The scan may give up on a body that the strict reader accepts, such as one with an
// escaped key or text beyond ASCII; that costs time but must not change the result.
TEST(WireRecords, QuickEmbeddingReaderAgreesWithTheStrictOne) {
    // Numbers must be rounded to double first and then to float. 1.0000000596046448 lies just
    // above the middle between 1 and the next float, so a direct conversion would round up. As a
    // double it becomes exactly that middle, 1 + 2^-24, and the second step rounds to the even
    // neighbour, 1. The integer -0 becomes plain 0, whereas -0.0 keeps its sign.
    const struct {
        const char* name;
        std::string body;
        bool quick;  // read by the quick path; otherwise left to the strict reader
    } cases[] = {
        {"a reply as Ollama writes it",
         R"({"model":"m","embeddings":[[0.1,-2.5e-3,3],[1E2,0]],"total_duration":12,"load_duration":0,"prompt_eval_count":8})",
         true},
        {"white space everywhere", "{ \"embeddings\" : [ [ 1 , 2 ] , [ ] ] }\n", true},
        {"zeros: the integer -0 is 0", R"({"embeddings":[[-0,-0.0,0e0,-0e1]]})", true},
        {"integers past 2^53 and 2^64",
         R"({"embeddings":[[9007199254740993,18446744073709551617,-9223372036854775809]]})", true},
        {"rounded to double, then to float", R"({"embeddings":[[0.30000000000000004,1.0000000596046448,1e-310]]})",
         true},
        {"no vectors", R"({"embeddings":[]})", true},
        {"literal members", R"({"done":true,"x":null,"y":false,"embeddings":[[1]]})", true},
        {"no embeddings member", R"({"model":"m"})", false},
        {"null embeddings", R"({"embeddings":null})", false},
        {"key given twice", R"({"embeddings":[[1]],"embeddings":[[2]]})", false},
        {"other key given twice", R"({"a":1,"a":2,"embeddings":[[2]]})", false},
        {"escaped key", R"({"embe\u0064dings":[[1]]})", false},
        {"text beyond ASCII", R"({"model":"modèle","embeddings":[[1]]})", false},
        {"a nested member", R"({"options":{"a":1},"embeddings":[[1]]})", false},
        {"leading zero", R"({"embeddings":[[01]]})", false},
        {"bare point", R"({"embeddings":[[1.]]})", false},
        {"point first", R"({"embeddings":[[.5]]})", false},
        {"plus sign", R"({"embeddings":[[+1]]})", false},
        {"not a number", R"({"embeddings":[[NaN]]})", false},
        {"too large", R"({"embeddings":[[1e400]]})", false},
        {"too small", R"({"embeddings":[[1e-400]]})", false},
        {"null in a vector", R"({"embeddings":[[1,null]]})", false},
        {"a number for a vector", R"({"embeddings":[1]})", false},
        {"trailing comma", R"({"embeddings":[[1],]})", false},
        {"text after the object", R"({"embeddings":[[1]]} x)", false},
        {"cut short", R"({"embeddings":[[1,2)", false},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure in this round, including those from the checks
        // without a message.
        SCOPED_TRACE(c.name);
        const auto quick = scan_ollama_embeddings(c.body);
        // Checks the route as well as the result: if the scan gave up on ordinary replies, the
        // values would still be right and nothing else here would show it.
        EXPECT_EQ(quick.has_value(), c.quick);
        const auto strict = strict_embeddings(c.body);
        const auto read = read_ollama_embed_resp(c.body);
        // Both must accept or both refuse, also where the scan gave up. An ASSERT, since the
        // strict result is dereferenced below; its error text is printed if there is one.
        ASSERT_EQ(read.has_value(), strict.has_value()) << (strict ? "" : strict.error());
        if (read) {
            EXPECT_EQ(bits(read->embeddings), bits(*strict));
        }
        if (quick) {
            // The scan's own result is compared too, so that a wrong value is pinned on the scan
            // itself and not only on the function that calls it.
            EXPECT_EQ(bits(*quick), bits(*strict));
        }
    }
}

TEST(WireRecords, ChatModelFilter) {
    // The filter lets through more than chat models: omni-moderation-latest passes as well.
    for (const char* id : {"gpt-4o", "gpt-4.1-mini", "o3-mini", "omni-moderation-latest"})
        EXPECT_TRUE(is_openai_chat_model(id)) << id;
    // Case and the hyphen both count, so GPT-4o and gpt4 are refused although gpt-4o passes. An
    // empty id is refused too.
    for (const char* id : {"text-embedding-3-small", "GPT-4o", "gpt4", "", "dall-e-3", "whisper-1"}) {
        EXPECT_FALSE(is_openai_chat_model(id)) << id;
    }
}

// Works in two steps: parse_anthropic_error looks for error.message, and unknown_anthropic_error
// puts the fixed text in its place if none was found.
TEST(WireRecords, AnthropicStreamError) {
    EXPECT_EQ(unknown_anthropic_error(parse_anthropic_error(tolvan::json{{"error", {{"message", "boom"}}}})), "boom");
    // A message that is a number counts as missing and is not turned into text.
    EXPECT_EQ(unknown_anthropic_error(parse_anthropic_error(tolvan::json{{"error", {{"message", 5}}}})),
              "Unknown Anthropic error");
    // An empty optional is for the case that there is no JSON value at all; it must lead to the
    // same fixed text and not to a failure.
    EXPECT_EQ(unknown_anthropic_error(parse_anthropic_error(std::nullopt)), "Unknown Anthropic error");
}

}  // namespace
}  // namespace tolvan::providers::wire
