// The one regular expression wrapper: Unicode classes, groups, every match
// in order, replacement, and what it does with text that is not UTF-8.

#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvan {
namespace {

// Copies each match out by its byte offsets, so expected results can be plain strings. An empty
// match becomes an empty string and still counts.
std::vector<std::string> all_matches(const Regex& regex, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : regex.find_all(text)) out.emplace_back(text.substr(m.start, m.end - m.start));
    return out;
}

TEST(RegexFindAll, FindsEveryMatchInOrder) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string text;
        std::vector<std::string> matches;
    };
    // In the "x*" case the text takes 5 bytes, é two and the dash three, so empty matches belong
    // at offsets 0, 2 and 5. A step of one byte would give six, some inside a character.
    const std::vector<Case> cases = {
        {"words of any script", R"(\w+)", "Ærø café — Œuvre", {"Ærø", "café", "Œuvre"}},
        {"Unicode white space", R"(\s+)", "a\u00A0b\u3000c", {"\u00A0", "\u3000"}},
        {"word boundary after a non-ASCII letter", R"(é\b)", "café cafés", {"é"}},
        {"case-insensitive beyond ASCII", "(?i)éclair", "ÉCLAIR éclair eclair", {"ÉCLAIR", "éclair"}},
        {"lazy repetition", R"(<.*?>)", "<a><b>", {"<a>", "<b>"}},
        {"empty matches step over whole characters", "x*", "é—", {"", "", ""}},
        {"empty pattern at every boundary", "", "ab", {"", "", ""}},
        {"no match", "z", "abc", {}},
        {"not UTF-8: no match at all",
         "a",
         "a\xFF"
         "a",
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_matches(Regex(c.pattern), c.text), c.matches) << c.name;
}

TEST(RegexFindAll, StopsAtTheLimitAndReportsGroups) {
    // The digits are optional, so "b=" still matches, with group 2 taking no part.
    const Regex pair(R"((\w+)=(\d+)?)");
    const std::string text = "a=1 b= c=3";
    // "c=3" would match too, but the limit of 2 ends the search first.
    const auto matches = pair.find_all(text, 2);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].group_or_empty(text, 0), "a=1");
    EXPECT_EQ(matches[0].group(text, 1), "a");
    EXPECT_EQ(matches[0].group(text, 2), "1");
    EXPECT_EQ(matches[1].group(text, 1), "b");
    // A group that took no part and a group number the pattern lacks both give nullopt;
    // group_or_empty turns the former into "".
    EXPECT_EQ(matches[1].group(text, 2), std::nullopt);
    EXPECT_EQ(matches[1].group_or_empty(text, 2), "");
    EXPECT_EQ(matches[1].group(text, 9), std::nullopt);
}

TEST(RegexFindAll, WalksALongTextOnce) {
    // Half a million matches in a 1.5 MB subject: checking the whole subject
    // again at every match would take hours here, past the test's time-out.
    std::string text;
    for (int i = 0; i < 500'000; ++i) text += "é b";
    // Each round adds one b, so matches and rounds are equal in number.
    const Regex b("b");
    EXPECT_EQ(b.find_all(text).size(), 500'000u);
}

TEST(RegexFind, StartsWhereAskedAndRefusesBadText) {
    const Regex digits(R"(\d+)");
    const std::string text = "12 ab 345";
    ASSERT_TRUE(digits.find(text, 3));
    // The search starts at the "a" at offset 3, but offsets in the match still count from the
    // start of the whole text.
    EXPECT_EQ(digits.find(text, 3)->group_or_empty(text, 0), "345");
    EXPECT_FALSE(digits.find(text, 100));
    // The leading 1 would match on its own; the ill-formed bytes after it rule out the whole text.
    EXPECT_FALSE(digits.find("1\xC0\xAF"));
    EXPECT_TRUE(digits.is_match("x7"));
    EXPECT_FALSE(digits.is_match("x"));
}

TEST(RegexReplace, SubstitutesGroupsAndRemoves) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string text;
        std::string replacement;
        std::string result;
    };
    // $0 is the whole match. For "x" group 1 is unset and becomes nothing, giving "[x|]"; for "xy"
    // it is "y", giving "[xy|y]".
    const std::vector<Case> cases = {
        {"groups", R"(\*(\w+)\*)", "a *b* c *d*", "<i>$1</i>", "a <i>b</i> c <i>d</i>"},
        {"whole match and a group that took no part", R"(x(y)?)", "x xy", "[$0|$1]", "[x|] [xy|y]"},
        {"dollar without a digit stays", "a", "a", "$x$", "$x$"},
        {"no match leaves the text", "q", "abc", "Z", "abc"},
        {"not UTF-8 is left alone", "a", "a\xFF", "b", "a\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).replace_all(c.text, c.replacement), c.result) << c.name;
    // The pattern takes the white space before the bracket too, so no space is left before the
    // comma.
    EXPECT_EQ(Regex(R"(\s*\(id: \d+\))").remove_all("Anna (id: 1), Bo (id: 2)"), "Anna, Bo");
}

TEST(RegexCompile, ABadPatternIsNoneWhenBuiltAtRunTime) {
    // compile answers a bad pattern with an empty result that the caller can test, and a pattern
    // that is not UTF-8 counts as bad.
    EXPECT_FALSE(Regex::compile("(unclosed"));
    EXPECT_FALSE(Regex::compile("\xFF"));
    auto ok = Regex::compile("(?i)chapter\\s+(\\d+)");
    ASSERT_TRUE(ok);
    const std::string text = "see CHAPTER 12";
    EXPECT_EQ(ok->find(text)->group_or_empty(text, 1), "12");
}

}  // namespace
}  // namespace tolvan
