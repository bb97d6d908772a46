// JSON text written in runs must be dump()'s text, byte for byte, and fail
// where dump() fails, with the same error: the interface reads both hosts'
// answers and cannot tell which wrote them.

#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvan {
namespace {

std::string written(const json& value) {
    std::string out = "prefix:";
    append_json_text(out, value);
    return out;
}

TEST(JsonText, WritesWhatDumpWrites) {
    const std::string every_control = [] {
        std::string text;
        for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
        return text;
    }();
    struct Case {
        const char* name;
        json value;
    };
    const std::vector<Case> cases = {
        {"null", nullptr},
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -17},
        {"smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max()},
        {"whole float", 3.0},
        {"short float", 0.1},
        {"negative zero", -0.0},
        {"huge float", 1e300},
        {"empty string", ""},
        {"plain prose", "The rain had not stopped since Tuesday."},
        {"every control character", every_control},
        {"quotes, backslash and slash", "\"quoted\" \\ back / slash"},
        {"escape at both ends", "\nmiddle\t"},
        {"delete is not escaped",
         "a\x7f"
         "b"},
        {"multi-byte UTF-8", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"long scene", std::string(30 * 1024, 'w') + "\n\"end\"" + std::string(100, 'x')},
        {"empty object", json::object()},
        {"empty array", json::array()},
        {"members in their order",
         json{{"zeta", 1}, {"alpha", "a"}, {"key \"quoted\"\n", nullptr}, {"cl\xC3\xA9", json::array({1, 2.5})}}},
        {"nested", json{{"scenes", json::array({json{{"id", "s1"}, {"words", 12}, {"tags", json::array()}},
                                                json{{"id", "s2"}, {"body", "line\r\nline"}}})},
                        {"empty", json::object()}}},
        {"bytes", json::binary({0x00, 0xFF, 0x10}, 7)},
        {"bytes inside an object", json{{"data", json::binary({1, 2, 3})}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.value), "prefix:" + c.value.dump()) << c.name;
    }
}

// Every byte between two letters: written as dump() writes it, or refused
// with the error dump() gives (a lone byte of 0x80 and above is not UTF-8).
TEST(JsonText, EveryByteIsWrittenOrRefusedLikeDump) {
    for (int byte = 0; byte < 256; ++byte) {
        for (const bool as_key : {false, true}) {
            const std::string text = std::string("a") + static_cast<char>(byte) + "z";
            const json value = as_key ? json{{text, 1}} : json(text);
            std::string expected_error;
            std::string expected;
            try {
                expected = "prefix:" + value.dump();
            } catch (const json::type_error& e) {
                expected_error = e.what();
            }
            try {
                EXPECT_EQ(written(value), expected) << "byte " << byte << (as_key ? " in a key" : "");
                EXPECT_TRUE(expected_error.empty()) << "byte " << byte << " was written but dump() refuses it";
            } catch (const json::type_error& e) {
                EXPECT_EQ(e.what(), expected_error) << "byte " << byte << (as_key ? " in a key" : "");
            }
        }
    }
}

// With `Replace` the text is dump()'s with invalid sequences written as U+FFFD,
// in strings and keys alike, and nothing is refused.
TEST(JsonText, ReplacedUtf8IsDumpsReplacedText) {
    const auto replaced = [](const json& value) {
        return "prefix:" + value.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text = std::string("a") + static_cast<char>(byte) + "z";
        for (const json& value : {json(text), json{{text, json::array({text, 2.5})}}}) {
            std::string out = "prefix:";
            append_json_text(out, value, InvalidUtf8::Replace);
            EXPECT_EQ(out, replaced(value)) << "byte " << byte;
        }
    }
    for (const char* text : {"cut short \xE2\x82", "surrogate \xED\xA0\x80", "\xF4\x90\x80\x80 past the end"}) {
        const json value{{"ok", true}, {"value", json::array({"fine", text, -4})}};
        std::string out = "prefix:";
        append_json_text(out, value, InvalidUtf8::Replace);
        EXPECT_EQ(out, replaced(value)) << text;
    }
}

// Runs are found sixteen or eight bytes at a time: every byte at every place
// in and around two blocks of sixteen, the words and bytes after them, and
// two in one block, must still be found.
TEST(JsonText, EveryByteIsFoundWhereverItStands) {
    constexpr std::size_t kSize = 43;
    for (int byte = 0; byte < 0x100; ++byte) {
        const bool special = byte < 0x20 || byte == '"' || byte == '\\';
        for (std::size_t at = 0; at < kSize; ++at) {
            std::string text(kSize, 'x');
            text[at] = static_cast<char>(byte);
            EXPECT_EQ(plain_json_run(text), special ? at : text.size()) << "byte " << byte << " at " << at;
            if (byte >= 0x80) continue;  // a lone high byte is not UTF-8
            EXPECT_EQ(written(json(text)), "prefix:" + json(text).dump()) << "byte " << byte << " at " << at;
            text[(at + 3) % kSize] = '"';
            EXPECT_EQ(written(json(text)), "prefix:" + json(text).dump()) << "byte " << byte << " and a quote";
        }
    }
}

TEST(JsonText, IllFormedUtf8IsRefusedLikeDump) {
    const std::vector<std::string> texts = {
        "overlong \xC0\xAF",  "surrogate \xED\xA0\x80",   "past the last code point \xF4\x90\x80\x80",
        "cut short \xE2\x82", "lone continuation \x80 x", "good \xC3\xA9 then bad \xFF",
    };
    for (const auto& text : texts) {
        const json value{{"ok", true}, {"value", json::array({"fine", text})}};
        std::string expected_error;
        try {
            (void)value.dump();
        } catch (const json::type_error& e) {
            expected_error = e.what();
        }
        ASSERT_FALSE(expected_error.empty()) << text;
        try {
            (void)written(value);
            ADD_FAILURE() << "written without an error: " << text;
        } catch (const json::type_error& e) {
            EXPECT_EQ(e.what(), expected_error) << text;
        }
    }
}

}  // namespace
}  // namespace tolvan
