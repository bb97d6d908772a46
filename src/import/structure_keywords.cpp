// Keyword headings: "Chapter 3", "BOOK II. The Return", "CHAPTER ONE",
// "PART the FIRST", a bare "12. The Storm" after a blank line, and the
// chapters that carry a name instead of a number ("Prologue", "Interlude",
// "SECOND EPILOGUE"), and divisions named after the book ("THE SALT ROAD
// PART 2").

#include <algorithm>
#include <array>
#include <map>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

// The words a heading's keyword may be: each row one convention.
struct Keyword {
    std::string_view word;
    // Books, parts and volumes may stand above chapters.
    bool can_parent;
};
constexpr std::array<Keyword, 7> kKeywords{{
    {"chapter", false},
    {"part", true},
    {"book", true},
    {"volume", true},
    {"stave", false},
    {"episode", false},
    {"letter", false},
}};

// Chapters named, not numbered, each titled as written. A named chapter
// with chapters of its own under it ("FIRST EPILOGUE" over "CHAPTER I")
// stands above them as a division does.
constexpr std::array<std::string_view, 6> kNamedChapters{"prologue", "prelude",   "interlude",
                                                         "epilogue", "afterword", "coda"};

struct KeywordPatterns {
    // A sentence going on inside what would be a title: "you? she asked".
    Regex running_sentence{"[.!?][\"'\u2019\u201D)]*\\s+[a-z]"};
    // Any sentence ending before more words ("She ran. The night"), but for
    // the titles before names.
    Regex two_sentences{"(?<!\\bMr)(?<!\\bMrs)(?<!\\bDr)(?<!\\bSt)[.!?][\"'\u2019\u201D)]*\\s+\\S"};
};

const KeywordPatterns& keyword_patterns() {
    static const KeywordPatterns p;
    return p;
}

// A title that goes on as a sentence, not a heading's own: a sentence
// running past a stop, another heading inside it, or (with text on the
// very next line) a line that breaks off mid-sentence.
bool title_runs_on(std::string_view title, bool next_line_blank) {
    if (title.empty()) return false;
    if (keyword_patterns().running_sentence.is_match(title)) return true;
    const std::string plain = plain_heading(title);
    for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
        if (i > 0 && plain[i - 1] != ' ') continue;
        const auto [word, after] = first_word(std::string_view(plain).substr(i));
        if (word.empty() || !heading_case(word)) continue;
        const std::string lower = lower_ascii(word);
        if (std::ranges::any_of(kKeywords, [&](const Keyword& k) { return k.word == lower; }) &&
            after.starts_with(' ') && leading_number(trim(after))) {
            return true;
        }
    }
    if (next_line_blank) return false;
    const char last = plain.empty() ? ' ' : plain.back();
    return last == ',' || last == ';' || last == '-' || (last >= 'a' && last <= 'z' && count_words(plain) > 3);
}

struct Found {
    std::string keyword;
    std::string number;
    std::string title;
    bool separated = false;
};

// "Keyword number[sep] [title]" with the keyword in heading case (any case
// on a Markdown heading line).
std::optional<Found> keyword_heading(std::string_view t, bool marked) {
    const auto [word, after] = first_word(t);
    if (word.empty() || !(marked || heading_case(word))) return std::nullopt;
    const std::string lower = lower_ascii(word);
    if (!std::ranges::any_of(kKeywords, [&](const Keyword& k) { return k.word == lower; })) return std::nullopt;
    if (after.empty() || !(after[0] == ' ' || after[0] == '\t')) return std::nullopt;
    const std::string_view rest = trim(after);
    const auto length = leading_number(rest);
    if (!length) return std::nullopt;
    Found found{lower, std::string(rest.substr(0, *length)), {}, false};
    std::string_view tail = trim(rest.substr(*length));
    if (is_separator(tail)) {
        found.separated = true;
        tail = skip_separators(tail);
    }
    found.title = std::string(tail);
    return found;
}

// "The SECOND PART.", "The THIRD and Last PART": an ordinal before its
// keyword, with "and Last" or "and Final" between. The title as written,
// each word capitalised but the small ones.
std::optional<Found> ordinal_division(std::string_view t, bool marked) {
    std::string_view rest = t;
    std::string title;
    const auto take = [&](std::string_view word) {
        if (!title.empty()) title += ' ';
        const std::string lower = lower_ascii(word);
        title += !title.empty() && (lower == "the" || lower == "and") ? lower : capitalised_words(word);
        rest = trim(rest.substr(word.size()));
    };
    if (const auto the = first_word(rest).first; lower_ascii(the) == "the") take(the);
    const auto ordinal = first_word(rest).first;
    if (!is_ordinal(ordinal)) return std::nullopt;
    if (!marked && !heading_case(ordinal)) return std::nullopt;
    take(ordinal);
    if (const auto [conj, after] = first_word(rest); lower_ascii(conj) == "and") {
        const auto last = lower_ascii(first_word(trim(after)).first);
        if (last != "last" && last != "final") return std::nullopt;
        take(conj);
        take(first_word(rest).first);
    }
    const auto [word, after] = first_word(rest);
    const std::string lower = lower_ascii(word);
    if (!(marked || heading_case(word)) ||
        !std::ranges::any_of(kKeywords, [&](const Keyword& k) { return k.word == lower; })) {
        return std::nullopt;
    }
    take(word);
    Found found{lower, std::string(ordinal), {}, false};
    if (!rest.empty()) {
        if (!is_separator(rest)) return std::nullopt;
        found.separated = true;
        found.title = std::string(skip_separators(rest));
    }
    found.number = title;
    return found;
}

// "THE SALT ROAD PART 2", "The Salt Road, Book Two": a division named after
// the book's title, the keyword and its number ending the line, the title
// words in the keyword's own case.
constexpr std::uint32_t kMaxTitleBeforeDivision = 8;

std::optional<Found> titled_division(std::string_view t) {
    for (std::size_t at = t.rfind(' '); at != std::string_view::npos && at > 0; at = t.rfind(' ', at - 1)) {
        const std::string_view rest = t.substr(at + 1);
        const auto [word, after] = first_word(rest);
        const std::string lower = lower_ascii(word);
        const auto keyword = std::ranges::find_if(kKeywords, [&](const Keyword& k) { return k.word == lower; });
        if (keyword == kKeywords.end() || !keyword->can_parent || !heading_case(word)) continue;
        const std::string_view number = trim(after);
        const auto length = leading_number(number);
        if (!length || trim(skip_separators(number.substr(*length))) != "") return std::nullopt;
        std::string_view before = trim(t.substr(0, at));
        while (!before.empty() && (before.back() == ',' || is_separator(before.substr(before.size() - 1)))) {
            before = trim(before.substr(0, before.size() - 1));
        }
        const bool capitals = std::ranges::none_of(word, [](char c) { return c >= 'a' && c <= 'z'; });
        std::uint32_t words = 0;
        for (std::size_t i = 0; i < before.size();) {
            const auto [w, next] = first_word(before.substr(i));
            if (w.empty()) {
                // Letters and the marks of a title only: no sentence ends inside it.
                if (std::string_view(".!?;").find(before[i]) != std::string_view::npos) return std::nullopt;
                ++i;
                continue;
            }
            const bool small = w.size() <= 3 && !capitals;
            const bool same_case = capitals ? std::ranges::none_of(w, [](char c) { return c >= 'a' && c <= 'z'; })
                                            : heading_case(w) || small;
            if (!same_case) return std::nullopt;
            ++words;
            i += w.size();
        }
        if (words == 0 || words > kMaxTitleBeforeDivision) return std::nullopt;
        return Found{lower, std::string(number.substr(0, *length)), {}, false};
    }
    return std::nullopt;
}

}  // namespace

std::optional<BareNumber> bare_number(std::string_view t) {
    std::size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    const bool digits = n > 0;
    if (!digits) n = first_word(t).first.size();
    if (n == 0) return std::nullopt;
    const std::string_view number = t.substr(0, n);
    const bool upper = std::ranges::all_of(number, [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool lower = std::ranges::all_of(number, [](char c) { return c >= 'a' && c <= 'z'; });
    if (!digits && (!(upper || lower) || !is_roman_numeral(number))) return std::nullopt;

    // A separator, then the end or a space: "7.5 per cent" and "I've" are no headings.
    std::string_view rest = trim(t.substr(n));
    if (!is_separator(rest)) return std::nullopt;
    while (is_separator(rest))
        rest.remove_prefix(std::string_view(".:-").find(rest[0]) != std::string_view::npos ? 1 : 3);
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
    BareNumber bare{number, trim(rest), digits ? '1' : upper ? 'I' : 'i'};
    // "C." or "D." alone is a letter, a grade or an initial, not the number of a chapter.
    const bool small = std::string_view("IVXivx").find(number[0]) != std::string_view::npos;
    if (!digits && n == 1 && !small && bare.title.empty()) return std::nullopt;
    // A roman numeral before a sentence or an initial ("I. M. Reid wrote") is no heading.
    const bool initial = bare.title.size() >= 2 && bare.title[1] == '.' && is_letter(bare.title[0]);
    if (!digits && (prose_line(bare.title) || initial)) return std::nullopt;
    return bare;
}

std::optional<BareNumber> lone_number(std::string_view t, bool marked) {
    const bool upper = std::ranges::all_of(t, [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool lower = std::ranges::all_of(t, [](char c) { return c >= 'a' && c <= 'z'; });
    if (!t.empty() && (upper || lower) && is_roman_numeral(t)) return BareNumber{t, {}, upper ? 'I' : 'i'};
    if (lone_number_word(t, marked)) return BareNumber{t, {}, 'w'};
    return std::nullopt;
}

bool is_heading_keyword(std::string_view word) {
    const std::string lower = lower_ascii(word);
    return std::ranges::any_of(kKeywords, [&](const Keyword& k) { return k.word == lower; });
}

bool is_chapter_heading(std::string_view line) {
    std::string_view t = trim(line);
    bool marked = false;
    if (t.starts_with('#')) {
        while (t.starts_with('#')) t.remove_prefix(1);
        t = trim(t);
        marked = true;
    }
    return keyword_heading(t, marked).has_value() || bare_number(t).has_value() || (marked && leading_number(t));
}

}  // namespace detection

std::optional<HeadingNumber> heading_number(std::string_view line) {
    using namespace detection;
    const std::string text = heading_text(line);
    std::string_view t = text;
    while (t.starts_with('#')) t = trim(t.substr(1));
    if (const auto found = keyword_heading(t, false)) {
        const auto value = number_value(found->number);
        if (!value) return std::nullopt;
        return HeadingNumber{found->keyword, *value, plain_heading(found->title)};
    }
    if (const auto bare = bare_number(t)) {
        const auto value = number_value(bare->number);
        if (!value) return std::nullopt;
        return HeadingNumber{{}, *value, plain_heading(bare->title)};
    }
    return std::nullopt;
}

namespace detection {

namespace {

// The last line before a heading ends a sentence (or there is none), so the
// heading begins a line of its own rather than continuing one.
bool after_a_stop(const Text& text, std::size_t i) {
    if (text.blank_before(i)) return true;
    const std::string before = plain_heading(text.lines[i - 1]);
    return !before.empty() && std::string_view(".!?\"')").find(before.back()) != std::string_view::npos;
}

// Letters all in capitals, and some letters.
bool all_capitals(std::string_view text) {
    return std::ranges::any_of(text, is_letter) &&
           std::ranges::none_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A separated title that wraps onto the next line or two of its paragraph
// ("CHAPTER 2. Of the Less Erroneous Charts of Harbours, and the True" over
// "Charts of Harbour Towns."): the whole title and the lines it takes, when
// the paragraph stands apart and reads as a title, not as prose.
struct Wrapped {
    std::string title;
    std::size_t span = 1;
};
constexpr std::size_t kMaxTitleLines = 3;
constexpr std::uint32_t kMaxWrappedTitleWords = 30;

std::optional<Wrapped> wrapped_title(const Text& text, std::size_t i, std::string_view title) {
    if (!text.blank_before(i)) return std::nullopt;
    Wrapped wrapped{std::string(title), 1};
    std::size_t j = i + 1;
    for (; j < text.lines.size() && !is_blank(text.lines[j]); ++j) {
        if (j - i >= kMaxTitleLines || text.fenced[j]) return std::nullopt;
        wrapped.title += ' ';
        wrapped.title += heading_text(text.lines[j]);
    }
    wrapped.span = j - i;
    const std::string plain = plain_heading(wrapped.title);
    if (plain.empty() || count_words(plain) > kMaxWrappedTitleWords || title_runs_on(plain, true) ||
        keyword_patterns().two_sentences.is_match(plain)) {
        return std::nullopt;
    }
    if (std::string_view(",;-").find(plain.back()) != std::string_view::npos) return std::nullopt;
    return wrapped;
}

// "Prologue", "INTERLUDE: Years Later", "SECOND EPILOGUE", titled as written:
// its rank ("epilogue") and its name ("second epilogue"), which a contents
// list repeats whatever follows it there.
struct Named {
    std::string rank;
    std::string name;
};

std::optional<Named> named_chapter(std::string_view t) {
    std::string_view rest = t;
    if (const auto ordinal = number_word_length(rest)) {
        const auto [word, after] = first_word(rest);
        if (!is_ordinal(word) && lower_ascii(word) != "the") {
            return std::nullopt;
        }
        rest = trim(rest.substr(*ordinal));
    }
    const auto [word, after] = first_word(rest);
    if (!heading_case(word)) return std::nullopt;
    const std::string lower = lower_ascii(word);
    if (std::ranges::find(kNamedChapters, lower) == kNamedChapters.end()) return std::nullopt;
    const std::string_view tail = trim(after);
    if (!tail.empty() && !is_separator(tail)) return std::nullopt;
    if (count_words(tail) > kMaxSubtitleWords) return std::nullopt;
    return Named{lower, lower_ascii(trim(t.substr(0, t.size() - after.size())))};
}

// Figures alone on a line apart where a chapter may open: the text before
// them ends a sentence (a page turns in mid-sentence as often as not) or is
// a heading or a title (a part's), and no page break stands beside them
// (pdftotext writes a page's number at its foot or its top). The first
// chapter follows a title page or a contents list.
bool figures_open_chapter(const Text& text, std::size_t i, std::uint32_t value) {
    if (!text.blank_after(i) || Text::opens_page(text.lines[i])) return false;
    std::size_t next = i + 1;
    while (next < text.lines.size() && is_blank(text.lines[next])) ++next;
    if (next < text.lines.size() && Text::opens_page(text.lines[next])) return false;
    std::size_t before = i;
    while (before > 0 && is_blank(text.lines[before - 1])) --before;
    if (before == 0 || value == 1) return true;
    const std::string last = plain_heading(heading_text(text.lines[before - 1]));
    if (is_chapter_heading(last) || title_paragraph(last)) return true;
    std::string_view end = trim_end(last);
    for (const std::string_view close : {"\"", "'", ")", "\u2019", "\u201D"}) {
        if (end.ends_with(close)) end.remove_suffix(close.size());
    }
    return !end.empty() && std::string_view(".!?").find(end.back()) != std::string_view::npos;
}

// A number standing first where a heading can stand: alone on a line apart
// from the text ("IV", "ONE", "7") or over its chapter's title ("2" over "The
// Long Road"), or before a separator first or after a blank line ("IV. The
// Ferry"). Digits alone may as well be a page's number: over a running head
// (`furniture`, the lines of page numbers) they are one, and alone they
// head chapters only where a chapter may open.
std::optional<BareNumber> standing_number(const Text& text, std::size_t i, std::string_view t, bool marked,
                                          const std::vector<std::size_t>& furniture) {
    if (marked) return lone_number(t, marked);
    if (!text.blank_before(i) || std::ranges::binary_search(furniture, i)) return std::nullopt;
    const bool digits = all_digits(t);
    auto lone = digits ? std::optional(BareNumber{t, {}, '1'}) : lone_number(t, marked);
    if (lone && ((text.blank_after(i) && !digits) || title_under_number(text.lines, i + 1, text.lines.size()))) {
        return lone;
    }
    if (digits && figures_open_chapter(text, i, number_value(t).value_or(0))) {
        lone->figures_alone = true;
        return lone;
    }
    return bare_number(t);
}

// A number alone after a blank line, with a title line under it: the page
// numbers of a book's text taken from its pages stand so, over the page's
// running head. A line under most of the numbers of one way of writing, or
// under several in a row (or every other one, a left-hand page's head
// beside a right-hand page's), is a running head and no chapter's title
// when the numbers over it stand a page apart; the numbers over it are
// pages (the lines of those numbers, in order). Chapters named by a
// narrator turn about ("MARY", "JOHN") run to more than a page.
constexpr std::size_t kRunningHeadRepeats = 3;
// The words of a page set small and close; chapters run longer.
constexpr std::uint64_t kMaxPageWords = 1000;
// Longer than "Twenty-Seven." is no number alone.
constexpr std::size_t kMaxNumberBytes = 24;

std::vector<std::size_t> page_furniture(const Text& text) {
    struct Under {
        std::size_t line;
        std::string title;
    };
    std::map<char, std::vector<Under>> numbers;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (text.fenced[i] || !text.blank_before(i) || trim(text.lines[i]).size() > kMaxNumberBytes) continue;
        const std::string line = heading_text(text.lines[i]);
        const std::string_view t = line;
        if (t.empty()) continue;
        auto number = all_digits(t) ? std::optional(BareNumber{t, {}, '1'}) : lone_number(t, false);
        if (!number) number = bare_number(t);
        if (!number || !number->title.empty()) continue;
        const auto title = title_under_number(text.lines, i + 1, text.lines.size());
        if (!title) continue;
        numbers[number->numbering].push_back({i, lower_ascii(plain_heading(heading_text(text.lines[*title])))});
    }
    // The words before each line, counted only for a book with a repeated line.
    std::vector<std::uint64_t> words_before;
    const auto words_between = [&](std::size_t from, std::size_t to) {
        if (words_before.empty()) {
            words_before.assign(text.lines.size() + 1, 0);
            for (std::size_t i = 0; i < text.lines.size(); ++i) {
                words_before[i + 1] = words_before[i] + count_words(text.lines[i]);
            }
        }
        return words_before[to] - words_before[from];
    };
    std::vector<std::size_t> out;
    for (const auto& [numbering, under] : numbers) {
        // Where each line stands among the numbers.
        std::map<std::string_view, std::vector<std::size_t>> at;
        for (std::size_t k = 0; k < under.size(); ++k) at[under[k].title].push_back(k);
        for (const auto& [title, places] : at) {
            if (places.size() < kRunningHeadRepeats) continue;
            std::size_t run = 1;
            std::size_t longest = 1;
            for (std::size_t j = 1; j < places.size(); ++j) {
                run = places[j] - places[j - 1] <= 2 ? run + 1 : 1;
                longest = std::max(longest, run);
            }
            if (longest < kRunningHeadRepeats && 2 * places.size() <= under.size()) continue;
            const std::size_t pages = places.back() - places.front();
            if (words_between(under[places.front()].line, under[places.back()].line) > kMaxPageWords * pages) continue;
            for (const std::size_t k : places) out.push_back(under[k].line);
        }
    }
    std::ranges::sort(out);
    return out;
}

}  // namespace

bool is_named_chapter(std::string_view line) { return named_chapter(trim(line)).has_value(); }

std::expected<std::vector<Heading>, std::string> chapter_headings(const Text& text, Budgets& budgets) {
    std::vector<Heading> headings;
    std::size_t unnumbered_level2 = 0;
    // The last number alone on its line, per way of writing.
    std::map<char, std::uint32_t> last_alone;
    const std::vector<std::size_t> furniture = page_furniture(text);
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (text.fenced[i]) continue;
        const std::string line = heading_text(text.lines[i]);
        std::string_view t = line;
        if (t.empty()) continue;
        // A Markdown or Word heading line of level 1 or 2.
        bool marked = false;
        std::size_t marks = 0;
        if (t.starts_with('#')) {
            marks = t.find_first_not_of('#');
            if (marks == std::string_view::npos || marks > 2 || (t[marks] != ' ' && t[marks] != '\t')) continue;
            t = trim(t.substr(marks));
            marked = true;
        }
        Heading heading;
        heading.line = i;
        heading.marked = marked;
        if (auto found = keyword_heading(t, marked)) {
            if (!found->title.empty()) {
                // Without a separator the title is a capitalised few words on a
                // line of their own; "Part two of the plan was" goes on as a sentence.
                const bool lower_start = found->title[0] >= 'a' && found->title[0] <= 'z';
                if (!found->separated &&
                    (!text.blank_before(i) || lower_start || count_words(found->title) > kMaxLooseTitleWords)) {
                    continue;
                }
                // A title in capitals goes on in capitals on the lines under it;
                // a heading under it (a contents list's next entry) is no part of it.
                const bool capitals_go_on = !text.blank_after(i) && all_capitals(found->title) &&
                                            all_capitals(heading_text(text.lines[i + 1])) &&
                                            !is_chapter_heading(text.lines[i + 1]);
                if (capitals_go_on || title_runs_on(found->title, text.blank_after(i))) {
                    const auto wrapped = found->separated ? wrapped_title(text, i, found->title) : std::nullopt;
                    if (!wrapped) continue;
                    found->title = wrapped->title;
                    heading.span = wrapped->span;
                }
            }
            const auto keyword =
                std::ranges::find_if(kKeywords, [&](const Keyword& k) { return k.word == found->keyword; });
            heading.rank = found->keyword;
            heading.can_parent = keyword->can_parent;
            heading.key = heading_key(found->keyword, found->number);
            heading.title = capitalised(found->keyword) + " " + number_title(found->number);
            if (const std::string plain = plain_heading(found->title); !plain.empty()) heading.title += ": " + plain;
        } else if (const auto number = marked ? numeral_length(t) : std::nullopt) {
            // "## 3 The Storm"
            const std::string_view title_text = skip_separators(t.substr(*number));
            heading.rank = "chapter";
            heading.key = heading_key("chapter", t.substr(0, *number));
            heading.title = "Chapter " + number_title(t.substr(0, *number));
            if (const std::string plain = plain_heading(title_text); !plain.empty()) heading.title += ": " + plain;
        } else if (const auto named = (marked || after_a_stop(text, i)) ? named_chapter(t) : std::nullopt) {
            heading.rank = named->rank;
            heading.can_parent = true;
            heading.named = true;
            heading.key = named->name;
            heading.title = plain_heading(t);
        } else if (auto ordinal = (marked || text.blank_before(i)) ? ordinal_division(t, marked) : std::nullopt) {
            const auto keyword =
                std::ranges::find_if(kKeywords, [&](const Keyword& k) { return k.word == ordinal->keyword; });
            heading.rank = ordinal->keyword;
            heading.can_parent = keyword->can_parent;
            heading.key = heading_key(ordinal->keyword, ordinal->number);
            heading.title = ordinal->number;
            if (const std::string plain = plain_heading(ordinal->title); !plain.empty()) heading.title += ": " + plain;
        } else if (auto titled =
                       (marked || (text.blank_before(i) && text.blank_after(i))) ? titled_division(t) : std::nullopt) {
            // Titled by its keyword and number alone: the book's title is the book's.
            heading.rank = titled->keyword;
            heading.can_parent = true;
            heading.key = heading_key(titled->keyword, titled->number);
            heading.title = capitalised(titled->keyword) + " " + number_title(titled->number);
        } else if (const auto bare = standing_number(text, i, t, marked, furniture)) {
            // Numbers alone on their lines count up from one: a stray "x"
            // between lines of verse is none, and a text holds few such lines.
            const auto value = number_value(bare->number).value_or(0);
            if (bare->number.size() == t.size()) {
                std::uint32_t& last = last_alone[bare->numbering];
                if (value != 1 && (last == 0 || value <= last || value > last + kMaxNumberStep)) continue;
                last = value;
            }
            // A number standing first, where a heading can stand (first or after a
            // blank line; alone, apart from the text): kept where it continues a sequence.
            heading.rank = "chapter";
            heading.bare_number = true;
            heading.figures_alone = bare->figures_alone;
            heading.numbering = bare->numbering;
            heading.number = value;
            heading.key = heading_key("chapter", bare->number);
            heading.title = "Chapter " + number_title(bare->number);
            if (const std::string plain = plain_heading(bare->title); !plain.empty()) heading.title += ": " + plain;
        } else {
            unnumbered_level2 += marks == 2 ? 1 : 0;
            continue;
        }
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        headings.push_back(std::move(heading));
    }
    // Level-2 headings without numbers are the chapters, and the numbered
    // level-1 headings ("# Part One") the divisions over them: the Markdown
    // convention's to arrange.
    if (unnumbered_level2 >= 2) std::erase_if(headings, [](const Heading& h) { return h.marked; });
    return headings;
}

}  // namespace detection

}  // namespace tolvan::importer
