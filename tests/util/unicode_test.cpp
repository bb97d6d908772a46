// The one UTF-8 module: decoding that refuses every ill-formed sequence,
// Unicode white space, trimming, words and lines, and ASCII letter case.

#include "util/unicode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolvan {
namespace {

using Strings = std::vector<std::string_view>;

// An ill-formed sequence must give U+FFFD with length 1, however many bytes it seems to span, so a
// caller can step on and look at the next byte afresh.
TEST(DecodeUtf8, ReadsWellFormedSequencesAndOneReplacementPerBadByte) {
    struct Case {
        const char* name;
        std::string bytes;
        char32_t code;
        std::size_t length;
    };
    // For C3 A9 the payload bits are 3 and 0x29, and 3 * 64 + 41 = 233, which is U+00E9. The
    // refused forms would decode to something if only the bit layout were checked: C0 AF gives
    // "/", ED A0 80 gives U+D800 and F4 90 80 80 gives U+110000.
    const std::vector<Case> cases = {
        {"ascii", "a", U'a', 1},
        {"two bytes", "\xC3\xA9", U'\u00E9', 2},
        {"three bytes", "\xE2\x80\x94", U'\u2014', 3},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"lone continuation byte", "\x80z", 0xFFFD, 1},
        {"lead byte without its continuation", "\xC3z", 0xFFFD, 1},
        {"sequence cut by the end", "\xE2\x80", 0xFFFD, 1},
        {"overlong two-byte slash", "\xC0\xAF", 0xFFFD, 1},
        {"overlong two-byte form of U+007F", "\xC1\xBF", 0xFFFD, 1},
        {"overlong three-byte form", "\xE0\x80\xAF", 0xFFFD, 1},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", 0xFFFD, 1},
        {"high surrogate", "\xED\xA0\x80", 0xFFFD, 1},
        {"low surrogate", "\xED\xBF\xBF", 0xFFFD, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1},
        {"lead byte F5", "\xF5\x80\x80\x80", 0xFFFD, 1},
        {"byte FF", "\xFF", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        const auto got = decode_utf8(c.bytes, 0);
        EXPECT_EQ(got.code, c.code) << c.name;
        EXPECT_EQ(got.length, c.length) << c.name;
    }
}

TEST(DecodeUtf8, AWalkOverAnyBytesVisitsEachByteOnce) {
    // The 13 bytes hold four good characters, a surrogate of three bytes and a dash cut to two.
    // Each bad byte yields its own replacement, so nine code points come out.
    const std::string bytes = "a\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80\xE2\x80z";
    std::u32string codes;
    std::size_t i = 0;
    // The loop ends only because a decoded length is never zero, even for a bad byte.
    while (i < bytes.size()) {
        const auto c = decode_utf8(bytes, i);
        codes.push_back(c.code);
        i += c.length;
    }
    // A length reaching past the end would leave the index beyond the size.
    EXPECT_EQ(i, bytes.size());
    EXPECT_EQ(codes, (std::u32string{U'a', U'\u00E9', 0xFFFD, 0xFFFD, 0xFFFD, U'\U0001F600', 0xFFFD, 0xFFFD, U'z'}));
}

// The ASCII run and the validity check skip blocks of sixteen and words of
// eight bytes: a sequence placed anywhere in and around two blocks, the words
// and the bytes after them, must still be seen where it stands.
TEST(AsciiRuns, EndAtTheFirstHighByteWhereverItStands) {
    // 43 is two blocks of 16, one word of 8 and 3 single bytes, so the sequence passes through
    // every stage of the scan and across the seams between them.
    constexpr std::size_t kSize = 43;
    struct Case {
        const char* name;
        std::string sequence;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"two-byte letter", "\xC3\xA9", true}, {"dash", "\xE2\x80\x94", true},
        {"emoji", "\xF0\x9F\x98\x80", true},   {"lone continuation", "\x80", false},
        {"cut-short dash", "\xE2\x80", false}, {"surrogate", "\xED\xA0\x80", false},
        {"byte 0xFF", "\xFF", false},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at + c.sequence.size() <= kSize; ++at) {
            std::string text(kSize, 'x');
            // As many bytes are replaced as are put in, so the text keeps its 43 bytes at every
            // position.
            text.replace(at, c.sequence.size(), c.sequence);
            // The filler is ASCII and each sequence opens with a high byte, so the run ends at the
            // sequence whether or not that is valid.
            EXPECT_EQ(ascii_prefix(text), at) << c.name << " at " << at;
            // At the last position a cut-short sequence meets the end of the text, elsewhere an
            // "x"; both must be refused.
            EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << " at " << at;
        }
    }
    // With no high byte the run is the whole text.
    EXPECT_EQ(ascii_prefix(std::string(kSize, 'x')), kSize);
    EXPECT_TRUE(is_valid_utf8(std::string(kSize, 'x')));
}

TEST(Utf8Boundaries, CutsLandBetweenCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x80\x94z";  // a é — z at bytes 0, 1, 3, 6
    // The index is the asked position. Position 2 lies inside é, so the cut moves back to 1 or on
    // to 3; 4 and 5 lie inside the dash and go to 3 or 6. Position 8 is past the 7 bytes and is
    // held to 7.
    const std::vector<std::size_t> before = {0, 1, 1, 3, 3, 3, 6, 7, 7};
    const std::vector<std::size_t> after = {0, 1, 3, 3, 6, 6, 6, 7, 7};
    for (std::size_t pos = 0; pos < before.size(); ++pos) {
        EXPECT_EQ(utf8_boundary_before(text, pos), before[pos]) << pos;
        EXPECT_EQ(utf8_boundary_after(text, pos), after[pos]) << pos;
    }
    // Two bytes would split é, so the prefix gives up a byte rather than exceed the limit.
    EXPECT_EQ(utf8_prefix(text, 2), "a");
    EXPECT_EQ(utf8_prefix(text, 5), "a\xC3\xA9");
    EXPECT_EQ(utf8_prefix(text, 100), text);
}

TEST(WhiteSpace, IsTheUnicodeWhiteSpaceProperty) {
    const std::u32string white = U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000";
    // The cast makes a failure print the code point as a hex number.
    for (const char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Look-alikes that are not white space: zero-width space and joiner,
    // the BOM, the Mongolian vowel separator (no longer white space), controls.
    const std::u32string not_white = U"a\u200B\u200D\uFEFF\u180E\u0000\u001C\u00AD\uFFFD";
    for (const char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Trim, CutsUnicodeWhiteSpaceAtTheEndsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string both;
        std::string start;
        std::string end;
    };
    // The columns after the text are the results of trim, trim_start and trim_end. E2 80 could
    // begin a space such as U+2003 (E2 80 83), but without its third byte it is not one, so the
    // backward scan must leave it.
    const std::vector<Case> cases = {
        {"ascii", " \t a b \n", "a b", "a b \n", " \t a b"},
        {"no-break and ideographic spaces", "\u00A0\u3000word\u2003", "word", "word\u2003", "\u00A0\u3000word"},
        {"inner space kept", "\u2028a\u00A0b\u2029", "a\u00A0b", "a\u00A0b\u2029", "\u2028a\u00A0b"},
        {"only white space", " \u00A0\n", "", "", ""},
        {"empty", "", "", "", ""},
        {"invalid byte is not space", " \xFF ", "\xFF", "\xFF ", " \xFF"},
        {"cut sequence at the end stays", "a \xE2\x80", "a \xE2\x80", "a \xE2\x80", "a \xE2\x80"},
        {"zero-width space stays", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.both) << c.name;
        EXPECT_EQ(trim_start(c.text), c.start) << c.name;
        EXPECT_EQ(trim_end(c.text), c.end) << c.name;
        // A text is blank exactly when trimming leaves nothing, and that includes the empty text.
        EXPECT_EQ(is_blank(c.text), c.both.empty()) << c.name;
    }
}

TEST(Trim, AsciiSpaceOnlyCutsTheGivenBytes) {
    EXPECT_EQ(trim_ascii_space(" \t\r\n\f\vx y\v "), "x y");
    // The no-break space is the bytes C2 A0 here, neither of which is an ASCII space, so both
    // stay.
    EXPECT_EQ(trim_ascii_space("\u00A0x\u00A0"), "\u00A0x\u00A0");
    EXPECT_EQ(trim_ascii_space(" \n "), "");
    // A given set replaces the default one. The line feed is not in it, so the cut from the end
    // stops at once and the space before the line feed stays as well.
    EXPECT_EQ(trim_ascii_space("\t a=b \n", " \t"), "a=b \n");
}

TEST(Words, AreRunsBetweenUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::string text;
        Strings words;
    };
    // Only white space parts words: punctuation, ill-formed bytes and controls such as 1F and 7F
    // stay in the word they touch.
    const std::vector<Case> cases = {
        {"spaces of every kind", "one\u00A0two\u2003three\nfour\tfive", {"one", "two", "three", "four", "five"}},
        {"runs and ends", "  a   b  ", {"a", "b"}},
        {"punctuation belongs to its word", "\"Yes,\" she said.", {"\"Yes,\"", "she", "said."}},
        {"zero-width space joins", "a\u200Bb c", {"a\u200Bb", "c"}},
        {"invalid bytes are word characters", "a \xFF\xFE b", {"a", "\xFF\xFE", "b"}},
        {"ASCII controls", "a\vb\fc\rd\x1F\x7F", {"a", "b", "c", "d\x1F\x7F"}},
        {"only white space", " \u3000 ", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_words(c.text), c.words) << c.name;
        // Counting and splitting must agree on what a word is, so one table checks both.
        EXPECT_EQ(count_words(c.text), c.words.size()) << c.name;
    }
}

// A word may run across pieces; a break between pieces ends it.
TEST(Words, CountedInPiecesWithBreaks) {
    // A piece "|" stands for a call to add_break. Two breaks in a row add nothing, and white space
    // alone never starts a word.
    const std::vector<std::pair<Strings, std::size_t>> cases = {
        {{"wo", "rd"}, 1},
        {{"wo", "|", "rd"}, 2},
        {{"one ", "two", "|", "|", " three"}, 3},
        {{"caf\xC3", "\xA9 x"}, 2},  // bytes of a split character stay in their word
        {{"\u00A0", "|", "\u3000"}, 0},
        {{}, 0},
    };
    for (const auto& [pieces, words] : cases) {
        // The counter remembers between pieces whether it is inside a word, so each case needs a
        // new one.
        WordCounter counter;
        for (const auto& piece : pieces) piece == "|" ? counter.add_break() : counter.add(piece);
        EXPECT_EQ(counter.count(), words) << ::testing::PrintToString(pieces);
    }
}

TEST(Lines, SplitAtLineFeedsAndDropOneCarriageReturn) {
    struct Case {
        const char* name;
        std::string text;
        Strings lines;
    };
    // A line feed ends a line rather than parting two: "\n\na\n\n" has four of them and gives four
    // lines, with no fifth after the last.
    const std::vector<Case> cases = {
        {"plain", "a\nb", {"a", "b"}},
        {"final line feed starts no line", "a\nb\n", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"only one carriage return dropped", "a\r\r\nb", {"a\r", "b"}},
        {"lone carriage return is not a break", "a\rb", {"a\rb"}},
        {"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
        {"one empty line", "\n", {""}},
        {"empty text has no lines", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.name;
}

TEST(AsciiCase, OnlyTheLettersAToZChange) {
    // The bytes next to A and Z, and UTF-8 that a locale might lower, stay.
    EXPECT_EQ(lower_ascii(std::string_view("@AZ[`az{ \xC3\x89t\xC3\xA9 \x80\xFF")),
              "@az[`az{ \xC3\x89t\xC3\xA9 \x80\xFF");
    EXPECT_EQ(lower_ascii(std::string_view("")), "");
    // "@" and "`", "[" and "{", and the last bytes of É and é (89 and A9) differ by 0x20, just as
    // "A" and "a" do. A comparison that merely ignored that bit would call them equal.
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        {"Content-Type", "content-type", true},
        {"LOCALHOST", "localhost", true},
        {"file", "files", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false},
        {"", "", true},
    };
    // Both orders are tried because equality must not depend on which side holds the capitals.
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(iequals_ascii(a, b), equal) << a << " ~ " << b;
        EXPECT_EQ(iequals_ascii(b, a), equal) << b << " ~ " << a;
    }
    EXPECT_TRUE(starts_with_ascii_nocase("HTTPS://x", "https://"));
    EXPECT_FALSE(starts_with_ascii_nocase("http:", "https://"));
    // A text shorter than the prefix cannot start with it, even if all its letters agree.
    EXPECT_FALSE(starts_with_ascii_nocase("mailto", "mailto:"));
}

}  // namespace
}  // namespace tolvan
