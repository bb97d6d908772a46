#pragma once
// What the heading detectors share: the manuscript's lines, the headings they
// find, and the steps that turn headings into chapters. Each detector family
// lives in its own file (structure_keywords, structure_roman, structure_acts,
// structure_markdown); contents lists and divisions are structure_contents and
// structure_divisions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/limits.hpp"
#include "import/structure.hpp"
#include "import/text_util.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::detection {

using Failure = std::unexpected<std::string>;
using Lines = std::vector<std::string_view>;
using Attempt = std::expected<std::optional<ParsedManuscript>, std::string>;

// A title after a heading's number without a separator ("Part I of the
// plan") reads as prose unless the line stands apart and is short.
constexpr std::uint32_t kMaxLooseTitleWords = 12;
constexpr std::uint32_t kMaxSubtitleWords = 8;
// Front matter longer than a title page is prose.
constexpr std::uint32_t kTitleBlockWords = 150;

std::string ascii_upper(std::string_view text);
std::string capitalised(std::string_view word);
bool all_digits(std::string_view text);
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);
ParsedScene make_scene(std::string title, std::string content);
std::string joined_trimmed(const Lines& lines, std::size_t begin, std::size_t end);
// A heading line as the patterns see it: trimmed, and without the style
// markers a reader puts around bold or italic heading words.
std::string heading_text(std::string_view line);
bool is_scene_break(std::string_view line);
// Whether a line holds words: not blank, not a scene break, not page numbers.
bool has_words(std::string_view line);

// The manuscript's lines, with those inside fenced code blocks marked: they
// hold no headings. A fence never closed is ordinary text.
struct Text {
    explicit Text(std::string_view text);
    bool blank_before(std::size_t i) const { return i == 0 || is_blank(lines[i - 1]); }
    bool blank_after(std::size_t i) const { return i + 1 >= lines.size() || is_blank(lines[i + 1]); }

    Lines lines;
    std::vector<bool> fenced;
};

struct Budgets {
    ImportBudget headings{kMaxHeadings};
    ImportBudget scenes{kMaxScenes};
};

struct Heading {
    std::size_t line = 0;
    // Lines the heading takes: a title that wraps goes on to the next.
    std::size_t span = 1;
    std::string title;
    // What ranks the heading among others: its keyword ("chapter", "book")
    // or its Markdown level ("#1").
    std::string rank;
    // Book, part and volume headings, and Markdown level-1 headings over
    // level-2 chapters, may stand above chapters.
    bool can_parent = false;
    bool bare_number = false;
    // The value of number words alone on the line ("ONE"); 0 for other headings.
    std::uint32_t number_word = 0;
    // On a Markdown or Word heading line.
    bool marked = false;
    // A chapter named, not numbered ("Prologue"): titled as written, with no
    // division before its name.
    bool named = false;
    // Its keyword and the number's value ("chapter 4" for "CHAPTER IV" and
    // "Chapter Four"): a contents list repeats them, perhaps written otherwise.
    std::string key = {};
    // The first line of its text (after a subtitle line, which joins the title).
    std::size_t body = 0;
    bool prose = false;
    bool parent = false;
    // A division's one-paragraph description ("CONTAINING THE BIRTH OF THE
    // HERO."), which opens its first chapter.
    bool description = false;
    // An entry of a contents list: neither a chapter nor a chapter's end.
    bool contents = false;
};

// Keyword headings ("Chapter 3", "BOOK II. The Return", "12. The Storm").
std::expected<std::vector<Heading>, std::string> chapter_headings(const Text& text, Budgets& budgets);
bool is_chapter_heading(std::string_view line);

// Roman numerals standing alone ("IV").
std::expected<std::vector<Heading>, std::string> roman_headings(const Text& text, Budgets& budgets);
bool is_roman_numeral(std::string_view numeral);
int roman_value(std::string_view numeral);
// A heading's key: its keyword and the value of its number (digits, a roman
// numeral or number words); the number as written when it has no value.
std::string heading_key(std::string_view keyword, std::string_view number);

// "ACT ONE" over "Scene 1: Arrival".
Attempt acts_and_scenes(const Text& text, Budgets& budgets);

// Markdown and Word heading lines ("# Title", "## Chapter").
Attempt markdown_headings(const Text& text, Budgets& budgets);
bool is_markdown_subheading(std::string_view line);
// "Preface", "Dedication" and the like: pages before the first chapter.
bool is_front_matter_name(std::string_view title);

// A contents list at the front: headings listed together whose first entry
// comes again later, as the first chapter.
void mark_contents(std::vector<Heading>& headings, const Lines& lines);
// The lines of the contents list, from its "Contents" title to its last entry.
std::pair<std::size_t, std::size_t> contents_lines(const std::vector<Heading>& kept, const Lines& lines);
// A line of prose rather than of a title page: a sentence, or a long line.
bool prose_line(std::string_view line);

// Which headings are chapters: contents lists and catalogues set aside.
std::vector<Heading> arrange(std::vector<Heading> headings);
std::size_t chapter_count(const std::vector<Heading>& kept);

// A book, part or volume heading over one short paragraph and then its
// first chapter: the paragraph describes the division; it is no chapter.
void mark_descriptions(std::vector<Heading>& headings, const Lines& lines);
// Letters quoted inside a book divided into parts (or books, or volumes)
// that hold text of their own are part of that text, not chapters: the
// divisions win. Whether any was dropped.
bool drop_inset_letters(std::vector<Heading>& headings);

// Chapters from the kept headings, each titled with the divisions above it.
std::expected<ParsedManuscript, std::string> heading_chapters(const std::vector<Heading>& kept, const Lines& lines,
                                                              Budgets& budgets);

// Shared steps of the detectors.
void mark_bodies(std::vector<Heading>& headings, const Lines& lines, bool subtitles);
bool title_block(const Lines& lines, std::size_t begin, std::size_t end);
bool front_matter_is_prose(const Lines& lines, std::size_t end);
bool scene_heading_stands(const Lines& lines, std::size_t i, bool at_start, bool has_title);
std::expected<std::vector<ParsedScene>, std::string> scenes_of(const Lines& lines, Budgets& budgets);

}  // namespace tolvan::importer::detection
