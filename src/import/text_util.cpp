/*
 * Stateless helpers for imported text; those that build text return a new string and leave their
 * input as it was.
 */
#include "import/text_util.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace tolvan::importer {

bool is_upper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

// `end` may lie past the last line, where the loop just stops, and a `begin` at or after `end`
// gives an empty string. Line feeds go between lines, with none after the last.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end && i < lines.size(); ++i) {
        if (i > begin) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

std::string squeeze_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (const char c : text) {
        if (c == '\n') {
            // Four line feeds in a row keep their first two. Any other character restarts the
            // count, a space or carriage return included, so lines holding only those are not
            // squeezed.
            if (++run <= 2) out.push_back(c);
        } else {
            run = 0;
            out.push_back(c);
        }
    }
    return out;
}

// `from` must not be empty: it would be found at pos each time and the loop would never move on.
// The search resumes behind the match in the source, so text brought in by `to` is not searched
// again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t found = text.find(from, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.append(to);
        pos = found + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string protect_literal_markers(std::string_view text) { return replace_all(text, "{{", kLiteralBraces); }

bool ends_with_title_abbreviation(std::string_view line) {
    // Titles that stand before a name, never at a sentence's end.
    static constexpr std::array<std::string_view, 19> abbreviations{
        "Mr.",  "Mrs.", "Ms.",  "Dr.",  "St.",     "Mt.",  "Prof.", "Rev.", "Capt.", "Col.",
        "Gen.", "Lt.",  "Sgt.", "Hon.", "Messrs.", "Mme.", "Mlle.", "Gov.", "Fr."};
    line = trim_end(line);
    const auto space = line.find_last_of(" \t\n");
    std::string_view word = space == std::string_view::npos ? line : line.substr(space + 1);
    // Opening quotes and dashes before the word are not part of it.
    for (bool stripped = true; stripped && !word.empty();) {
        // Removing one mark can uncover another, so passes repeat until one strips nothing: a
        // parenthesis and a quote before "Dr." both go.
        stripped = false;
        for (const std::string_view lead : {"(", "\"", "'", "\u2018", "\u201C", "\u2014"}) {
            if (word.starts_with(lead)) {
                word.remove_prefix(lead.size());
                stripped = true;
            }
        }
    }
    if (std::ranges::find(abbreviations, word) != abbreviations.end()) return true;
    // An initial ("George R. R.") but not the pronoun ("so did I.").
    return word.size() == 2 && word[0] >= 'A' && word[0] <= 'Z' && word[0] != 'I' && word[1] == '.';
}

}  // namespace tolvan::importer
