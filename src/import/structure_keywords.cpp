// Keyword headings: "Chapter 3", "BOOK II. The Return", "Letter IV", and a
// bare "12. The Storm" after a blank line; and the number words.

#include <algorithm>
#include <array>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

// Groups: 1 keyword, 2 number, 3 title | 4 number, 5 title | 6 keyword, 7 number, 8 title.
constexpr std::string_view kChapterHeading =
    "(?ix)^(?:"
    "(chapter|part|book|volume|stave|episode|letter)\\s+(\\d+|[IVXLCDM]+)(?:\\s*[.:\\-\u2013\u2014])?(?:\\s+(.+))?"
    "|(\\d+)\\s*[.:\\-\u2013\u2014]\\s+(.+)"
    "|\\#{1,2}\\s+(?:(chapter|part|book|volume|stave|episode|letter)\\s+)?(\\d+|[IVXLCDM]+)(?:\\s*[.:\\-\u2013\u2014])?"
    "(?:\\s+(.+))?"
    ")\\s*$";

const Regex& chapter_heading_pattern() {
    static const Regex pattern{kChapterHeading};
    return pattern;
}

}  // namespace

bool is_chapter_heading(std::string_view line) { return chapter_heading_pattern().is_match(line); }

std::expected<std::vector<Heading>, std::string> chapter_headings(const Text& text, Budgets& budgets) {
    std::vector<Heading> headings;
    bool keyword_found = false;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (text.fenced[i]) continue;
        const std::string line = heading_text(text.lines[i]);
        const std::string_view t = line;
        if (t.empty()) continue;
        const auto m = chapter_heading_pattern().find(t);
        if (!m) continue;
        const bool bare = m->group(t, 4).has_value();
        // A bare number counts only where a heading can stand: first or after a blank line.
        if (bare && !text.blank_before(i)) continue;
        std::size_t number_group = 0;
        for (const std::size_t g : {2, 4, 7}) {
            if (m->groups[g]) {
                number_group = g;
                break;
            }
        }
        const std::string_view number = m->group_or_empty(t, number_group);
        const std::size_t title_group = number_group + 1;
        const std::string_view title_text = trim(m->group_or_empty(t, title_group));
        if (!bare) {
            if (!all_digits(number) && !is_roman_numeral(number)) continue;
            if (!title_text.empty() && number_group == 2) {
                const auto between = t.substr(m->groups[number_group]->second,
                                              m->groups[title_group]->first - m->groups[number_group]->second);
                const bool separated = between.find_first_of(".:-") != std::string_view::npos ||
                                       between.find("\u2013") != std::string_view::npos ||
                                       between.find("\u2014") != std::string_view::npos;
                if (!separated && (!text.blank_before(i) || count_words(title_text) > kMaxLooseTitleWords)) continue;
            }
        }
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        std::string_view keyword;
        if (auto k = m->group(t, 1)) {
            keyword = *k;
        } else if (auto k6 = m->group(t, 6)) {
            keyword = *k6;
        }
        Heading heading;
        heading.line = i;
        heading.rank = keyword.empty() ? "chapter" : ascii_lower(keyword);
        heading.can_parent = heading.rank == "book" || heading.rank == "part" || heading.rank == "volume";
        heading.bare_number = bare;
        heading.title = (keyword.empty() ? std::string("Chapter") : capitalised(keyword)) + " " + std::string(number);
        if (const std::string plain = plain_heading(title_text); !plain.empty()) heading.title += ": " + plain;
        keyword_found = keyword_found || !bare;
        headings.push_back(std::move(heading));
    }
    // Numbered lines are lists, not chapters, where the chapters have keywords.
    if (keyword_found) std::erase_if(headings, [](const Heading& h) { return h.bare_number; });
    return headings;
}

}  // namespace detection

std::optional<std::uint32_t> act_number_word(std::string_view token) {
    static constexpr std::array<std::string_view, 10> words{"one", "two",   "three", "four", "five",
                                                            "six", "seven", "eight", "nine", "ten"};
    const std::string lower = detection::ascii_lower(token);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (lower == words[i]) return static_cast<std::uint32_t>(i + 1);
    }
    return std::nullopt;
}

}  // namespace tolvan::importer
