// Chapters numbered by a roman numeral on a line of its own.

#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer::detection {

namespace {

// Picks out lines made only of these letters, in either case. It does not check their order, so
// "IIII" matches here and is turned away by kRomanCheck.
constexpr std::string_view kRomanLine = R"((?i)^([IVXLCDM]+)\s*$)";
constexpr std::string_view kRomanCheck = R"(^M{0,3}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})$)";

struct RomanPatterns {
    Regex line{kRomanLine};
    Regex check{kRomanCheck};
};

// The patterns are compiled once, on the first call, and shared by later ones.
const RomanPatterns& roman_patterns() {
    static const RomanPatterns p;
    return p;
}

}  // namespace

int roman_value(std::string_view numeral) {
    const auto digit = [](char c) {
        switch (c) {
            case 'I': return 1;
            case 'V': return 5;
            case 'X': return 10;
            case 'L': return 50;
            case 'C': return 100;
            case 'D': return 500;
            case 'M': return 1000;
            default: return 0;
        }
    };
    const std::string upper = ascii_upper(numeral);
    int total = 0;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const int v = digit(upper[i]);
        total += i + 1 < upper.size() && v < digit(upper[i + 1]) ? -v : v;
    }
    return total;
}

bool is_roman_numeral(std::string_view numeral) { return roman_patterns().check.is_match(ascii_upper(numeral)); }

// Returns the headings in line order, and an empty list, not an error, when there are none. A
// numeral counts only with blank lines around it and outside a fenced block.
std::expected<std::vector<Heading>, std::string> roman_headings(const Text& text, Budgets& budgets) {
    const auto& p = roman_patterns();
    std::vector<Heading> headings;
    int last = 0;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (text.fenced[i] || !text.blank_before(i) || !text.blank_after(i)) continue;
        const std::string line = heading_text(text.lines[i]);
        // The match and the numeral are views into this string, so it has to live until the
        // heading is stored.
        const std::string_view t = line;
        if (t.empty()) continue;
        const auto m = p.line.find(t);
        if (!m) continue;
        const auto numeral = m->group_or_empty(t, 1);
        if (!is_roman_numeral(numeral)) continue;
        // Chapters count up one by one (or start again); a lone letter such
        // as "C" or "D" between other numerals is not a chapter.
        const int value = roman_value(numeral);
        // The count must open with 1, and 1 is accepted again at any point. Otherwise a step of
        // one or two is allowed: after "II", "IV" passes, but "V" and a second "II" do not. A
        // skipped line leaves last as it was, so a "C" after "II" (100 - 2 = 98) does not disturb
        // the "III" that follows.
        if (value != 1 && (last == 0 || value <= last || value - last > 2)) continue;
        // Only accepted headings use up the budget, and running out drops the whole result.
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        last = value;
        headings.push_back({.line = i,
                            .title = "Chapter " + std::string(numeral),
                            .rank = "chapter",
                            .key = heading_key("chapter", numeral)});
    }
    return headings;
}

}  // namespace tolvan::importer::detection
