// What a chapter's stored name says: the divisions an imported chapter stands
// in ("Book Two: The Education of a Personage, Chapter 1: The Debutante"),
// the number its title carries, and whether it is a named chapter (a
// Prologue, an Interlude, end matter) that takes no number.

#include <algorithm>
#include <array>
#include <span>

#include "export/export_internal.hpp"
#include "util/unicode.hpp"

namespace tolvan::exporter {

namespace {

constexpr std::array<std::string_view, 3> kDivisionWords{"book", "part", "volume"};
constexpr std::array<std::string_view, 7> kHeadingWords{"chapter", "book",    "part",  "volume",
                                                        "stave",   "episode", "letter"};
constexpr std::array<std::string_view, 16> kNamedWords{
    "prologue",         "prelude",         "interlude",  "epilogue",    "afterword", "coda",
    "preface",          "foreword",        "epigraph",   "dedication",  "appendix",  "glossary",
    "acknowledgements", "acknowledgments", "postscript", "introduction"};
constexpr std::array<std::string_view, 6> kNamedPhrases{
    "about the author", "author's note", "author\u2019s note", "a note from the author", "note on the text", "also by"};
constexpr std::array<std::string_view, 8> kOrdinals{"first", "second", "third", "fourth",
                                                    "fifth", "sixth",  "final", "last"};
constexpr std::array<std::string_view, 6> kSeparators{":", ".", "-", "\u2013", "\u2014", "|"};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading word (letters, digits and hyphens) and what follows it.
std::pair<std::string_view, std::string_view> leading_word(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && (is_ascii_letter(text[n]) || is_digit(text[n]) || text[n] == '-')) ++n;
    return {text.substr(0, n), text.substr(n)};
}

// A word ends where the text does, at a blank, or at a separator.
bool word_ends(std::string_view rest) {
    if (rest.empty() || rest.front() == ' ' || rest.front() == ',') return true;
    return std::ranges::any_of(kSeparators, [&](std::string_view s) { return rest.starts_with(s); });
}

// In one case throughout: "Dim" is a word, "DIM" and "dim" may be numerals.
bool is_roman(std::string_view word) {
    const auto in = [&](std::string_view letters) {
        return std::ranges::all_of(word, [&](char c) { return letters.find(c) != std::string_view::npos; });
    };
    return !word.empty() && (in("IVXLCDM") || in("ivxlcdm"));
}

bool is_number_word(std::string_view word) {
    const std::string lower = lower_ascii(word);
    static constexpr std::array<std::string_view, 27> words{
        "one",      "two",    "three",  "four",     "five",     "six",     "seven",   "eight",     "nine",
        "ten",      "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
        "nineteen", "twenty", "thirty", "forty",    "fifty",    "sixty",   "seventy", "eighty",    "ninety"};
    const std::string_view head = std::string_view(lower).substr(0, lower.find('-'));
    // "Part the First"
    return std::ranges::find(words, head) != words.end() || std::ranges::find(kOrdinals, lower) != kOrdinals.end() ||
           lower == "the";
}

// "Chapter 3", "BOOK II. The Return", "Part the First": a heading word, then a number.
bool starts_with_heading(std::string_view text, std::span<const std::string_view> keywords) {
    const auto [keyword, after] = leading_word(text);
    if (std::ranges::find(keywords, lower_ascii(keyword)) == keywords.end()) return false;
    if (!after.starts_with(' ')) return false;
    const auto [number, rest] = leading_word(trim_ascii_space(after));
    if (!word_ends(rest)) return false;
    return (!number.empty() && std::ranges::all_of(number, is_digit)) || is_roman(number) || is_number_word(number);
}

// A named chapter's word ends its title or comes before a separator:
// "Epilogue: Ten Years On", not "Epilogue for a Clerk".
bool title_ends(std::string_view rest) {
    rest = trim_ascii_space(rest);
    return rest.empty() || std::ranges::any_of(kSeparators, [&](std::string_view s) { return rest.starts_with(s); });
}

bool starts_with_phrase(std::string_view text, std::string_view phrase) {
    return starts_with_ascii_nocase(text, phrase) && title_ends(text.substr(phrase.size()));
}

}  // namespace

bool is_named_chapter(std::string_view title) {
    std::string_view rest = trim_ascii_space(title);
    if (std::ranges::any_of(kNamedPhrases, [&](std::string_view p) { return starts_with_phrase(rest, p); })) {
        return true;
    }
    auto [word, after] = leading_word(rest);
    // "SECOND EPILOGUE"
    if (std::ranges::find(kOrdinals, lower_ascii(word)) != kOrdinals.end()) {
        std::tie(word, after) = leading_word(trim_ascii_space(after));
    }
    return std::ranges::find(kNamedWords, lower_ascii(word)) != kNamedWords.end() && title_ends(after);
}

std::optional<std::int64_t> chapter_number_in_title(std::string_view title) {
    const std::string_view whole = trim_ascii_space(title);
    std::string_view rest = whole;
    const bool keyword = starts_with_ascii_nocase(rest, "chapter ");
    if (keyword) rest = trim_ascii_space(rest.substr(8));
    const std::string_view word = leading_word(rest).first;
    if (word.empty()) return std::nullopt;
    std::vector<std::int64_t> candidates;
    if (std::ranges::all_of(word, is_digit)) {
        if (word.size() <= 6) candidates.push_back(std::stoll(std::string(word)));
    } else if (is_roman(word) && (keyword || word.front() != lower_ascii(word.front()))) {
        // Read by the subtractive rule; the check below refuses what it does not write back.
        static constexpr std::pair<char, int> values[] = {{'i', 1},   {'v', 5},   {'x', 10},  {'l', 50},
                                                          {'c', 100}, {'d', 500}, {'m', 1000}};
        std::int64_t total = 0;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const auto value = [&](char c) {
                for (const auto& [letter, v] : values) {
                    if (lower_ascii(c) == letter) return v;
                }
                return 0;
            };
            const int here = value(word[i]);
            const int next = i + 1 < word.size() ? value(word[i + 1]) : 0;
            total += here < next ? -here : here;
        }
        candidates.push_back(total);
    } else {
        // The longest words first: "Twenty-One" before "Twenty" and a hyphen.
        for (std::int64_t n = 99; n >= 1; --n) candidates.push_back(n);
    }
    for (const std::int64_t n : candidates) {
        if (n > 0 && chapter_title_after_label(whole, n) != whole) return n;
    }
    return std::nullopt;
}

namespace {

// An epilogue (or a prologue) that holds numbered chapters of its own
// ("FIRST EPILOGUE: 1813 - 20, Chapter VII"): where its name ends.
std::optional<std::size_t> named_division_end(std::string_view text) {
    const std::size_t at = text.find(", ");
    if (at == std::string_view::npos || !is_named_chapter(text.substr(0, at))) return std::nullopt;
    if (!starts_with_heading(text.substr(at + 2), kHeadingWords)) return std::nullopt;
    return at;
}

}  // namespace

ChapterName split_chapter_name(std::string_view name) {
    ChapterName out;
    std::string_view rest = trim_ascii_space(name);
    while (!rest.empty()) {
        std::optional<std::size_t> end = named_division_end(rest);
        if (!end && starts_with_heading(rest, kDivisionWords)) {
            // A book, part or volume is followed by ", " and the next heading;
            // a comma inside its own title is followed by words, not by a heading.
            std::size_t at = rest.find(", ");
            while (at != std::string_view::npos) {
                const std::string_view next = rest.substr(at + 2);
                if (starts_with_heading(next, kHeadingWords) || is_named_chapter(next) || named_division_end(next)) {
                    break;
                }
                at = rest.find(", ", at + 2);
            }
            if (at != std::string_view::npos) end = at;
        }
        if (!end) break;
        out.divisions.emplace_back(rest.substr(0, *end));
        rest = rest.substr(*end + 2);
    }
    out.title = std::string(rest);
    return out;
}

}  // namespace tolvan::exporter
