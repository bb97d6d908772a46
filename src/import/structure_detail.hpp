#pragma once
// What the heading detectors share: the manuscript's lines, the headings they
// find, and the steps that turn headings into chapters. Each detector family
// lives in its own file (structure_keywords, structure_sequence,
// structure_acts, structure_markdown) over the numbers they count in
// (structure_numbers) and the running text (structure_text,
// structure_scenes); headings become
// chapters in structure_chapters, with contents lists (structure_contents)
// and divisions (structure_divisions) set apart; end matter and the book's
// title are structure_end_matter and structure_title.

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
bool is_scene_heading(std::string_view line);
// Whether a line holds words: not blank, not a scene break, not page numbers.
bool has_words(std::string_view line);
// A line of prose rather than of a title page: a sentence, or a long line.
bool prose_line(std::string_view line);
// A chapter's or a book's title on a line of its own: a few words in title
// case or capitals, no sentence.
bool title_paragraph(std::string_view line);
// The line that names the chapter under a number alone on its line ("I.",
// "2"), from `from` (the line after the number) to `end`: the next line, or
// the one after a blank line, read as a title (a few words, no sentence),
// with the chapter's text still to come; where that text follows with no
// blank line, it opens a sentence.
std::optional<std::size_t> title_under_number(const Lines& lines, std::size_t from, std::size_t end);

// Numbers: digits, roman numerals and number words.
bool is_letter(char c);
// The leading word of `text` (its letters) and what follows it.
std::pair<std::string_view, std::string_view> first_word(std::string_view text);
// Written capitalised ("Chapter") or in capitals ("CHAPTER"), as a heading's
// keyword is; "chapter" inside a sentence is prose.
bool heading_case(std::string_view word);
bool is_ordinal(std::string_view word);
// A separator after a heading's number: ".", ":", a hyphen or a dash.
bool is_separator(std::string_view text);
std::string_view skip_separators(std::string_view text);
// Number words at the start of `text` ("Twenty-One", "the FIRST"): their length.
std::optional<std::size_t> number_word_length(std::string_view text);
// Digits or a roman numeral at the start of `text`: their length.
std::optional<std::size_t> numeral_length(std::string_view text);
// A heading's number at the start of `text`: digits, a roman numeral or number words.
std::optional<std::size_t> leading_number(std::string_view text);
// The value of number words ("Twenty-One", "the FIRST", "ninety nine").
std::optional<std::uint32_t> number_words_value(std::string_view text);
// The value of a heading's number: digits, a roman numeral or number words.
std::optional<std::uint32_t> number_value(std::string_view number);
std::string capitalised_words(std::string_view text);
// The number as a title shows it: numerals as written, words capitalised
// ("TWENTY-ONE" gives "Twenty-One"; "the FIRST" gives "the First").
std::string number_title(std::string_view number);
// A line that is number words alone ("ONE", "Twenty-One"), in heading case
// (any case on a Markdown heading line): its value.
std::optional<std::uint32_t> lone_number_word(std::string_view t, bool marked);

// The manuscript's lines, with those inside fenced code blocks marked: they
// hold no headings. A fence never closed is ordinary text.
struct Text {
    explicit Text(std::string_view text);
    // A page break (a form feed, as pdftotext writes between pages) parts
    // lines as a blank line does.
    bool blank_before(std::size_t i) const { return i == 0 || is_blank(lines[i - 1]) || opens_page(lines[i]); }
    bool blank_after(std::size_t i) const {
        return i + 1 >= lines.size() || is_blank(lines[i + 1]) || opens_page(lines[i + 1]);
    }
    static bool opens_page(std::string_view line) {
        const auto first = line.find_first_not_of(" \t");
        return first != std::string_view::npos && line[first] == '\f';
    }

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
    // On a Markdown or Word heading line.
    bool marked = false;
    // A chapter named, not numbered ("Prologue"): titled as written.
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
    // A division's line printed again under its half-title: the division
    // once, and the line no text of it.
    bool repeat = false;
    // A number standing first ("IV. The Ferry", "ONE"): its value, and how it
    // is written ('1' digits, 'I' or 'i' a roman numeral, 'w' words), which
    // its sequence keeps.
    std::uint32_t number = 0;
    char numbering = 0;
    // Figures alone on their line ("7"), which a page's number may be too.
    bool figures_alone = false;
};

// "12. The Storm", "IV. THE FERRY", "I.": a number standing first, digits or
// a roman numeral in one case, then a separator and perhaps a title.
struct BareNumber {
    std::string_view number;
    std::string_view title;
    char numbering = '1';
    // Figures alone, with the chapter's text under them and no title line.
    bool figures_alone = false;
};
std::optional<BareNumber> bare_number(std::string_view line);
// A number alone on its line: a roman numeral in one case ("IV"), or number
// words in heading case ("ONE", "Twenty-One"; any case on a heading line).
std::optional<BareNumber> lone_number(std::string_view line, bool marked);
// A heading or two may be missing from a sequence (a line the reader lost).
constexpr std::uint32_t kMaxNumberStep = 2;
// Numbers standing first head chapters where they continue a sequence
// through the body, starting again under each division: the others go.
// Whether any went.
bool keep_numbered_sequence(std::vector<Heading>& headings, const Lines& lines);
// Numbered lines are lists, not chapters, where the chapters have keywords:
// those numbers, taken out of `headings` (none where no heading has a keyword).
std::vector<Heading> take_listed_numbers(std::vector<Heading>& headings);
// A division's half-title (its line, a few short lines, its line again): the
// second line is marked a repeat.
void mark_half_titles(std::vector<Heading>& headings, const Lines& lines);

// Keyword headings ("Chapter 3", "BOOK II. The Return", "12. The Storm").
std::expected<std::vector<Heading>, std::string> chapter_headings(const Text& text, Budgets& budgets);
bool is_chapter_heading(std::string_view line);
// "Prologue", "SECOND EPILOGUE", "Interlude: Years Later": a chapter named, not numbered.
bool is_named_chapter(std::string_view line);
// "chapter", "part", "book" and the other keywords, in any case.
bool is_heading_keyword(std::string_view word);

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

// Lines [begin, end) of the text.
struct LineRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Contents lists found by what they anticipate: runs of short lines that
// name, in order, headings the body has later (headings with text after
// them, or divisions), whatever their spacing, leaders, page numbers or wrapping.
std::vector<LineRange> anticipated_contents(const Lines& lines, const std::vector<Heading>& headings);
// Contents lists: runs of headings that come again, in the same order, as
// the body's headings, and the lists found by anticipation. Their entries
// are marked and are no chapters.
void mark_contents(std::vector<Heading>& headings, const Lines& lines);
// The lines of each marked list, from its "Contents" title to its last entry.
std::vector<LineRange> contents_ranges(const std::vector<Heading>& headings, const Lines& lines);
// The lines of a contents list in the front matter whose entries are no
// headings ("I. The Storm ..... 14"), found by the chapters they name in order.
std::vector<LineRange> front_contents(const Lines& lines, const std::vector<ParsedChapter>& chapters);
// The front matter without its contents list decides whether it is prose.
void set_apart_front_contents(ParsedManuscript& parsed);
// Lines [begin, end) without those in `ranges`, one blank line where a range stood.
Lines lines_outside(const Lines& lines, std::size_t begin, std::size_t end, const std::vector<LineRange>& ranges);

// Which headings are chapters: contents lists and catalogues set aside.
std::vector<Heading> arrange(std::vector<Heading> headings);
std::size_t chapter_count(const std::vector<Heading>& kept);

// A book, part or volume heading over its own short pages and then its
// first chapter: the pages open that chapter; the division is no chapter.
void mark_descriptions(std::vector<Heading>& headings, const Lines& lines, const std::vector<LineRange>& contents);
// Letters quoted inside a book divided into parts (or books, or volumes)
// that hold text of their own are part of that text, not chapters: the
// divisions win. Whether any was dropped.
bool drop_inset_letters(std::vector<Heading>& headings);

// Chapters from the kept headings, each titled with the divisions above it.
std::expected<ParsedManuscript, std::string> heading_chapters(const std::vector<Heading>& kept, const Lines& lines,
                                                              Budgets& budgets);
// Chapters from headings, when any heading is a chapter.
Attempt from_headings(std::vector<Heading> headings, const Lines& lines, Budgets& budgets);

// Shared steps of the detectors.
void mark_bodies(std::vector<Heading>& headings, const Lines& lines, bool subtitles);
bool title_block(const Lines& lines, std::size_t begin, std::size_t end);
bool front_matter_is_prose(const Lines& lines, std::size_t end);
bool scene_heading_stands(const Lines& lines, std::size_t i, bool at_start, bool has_title);
std::expected<std::vector<ParsedScene>, std::string> split_scenes(const Lines& lines, const Regex& scene_break,
                                                                  const Regex& scene_heading, Budgets* budgets);
std::expected<std::vector<ParsedScene>, std::string> scenes_of(const Lines& lines, Budgets& budgets);
// The scenes of a text already within the budgets (a chapter cut shorter).
std::vector<ParsedScene> scenes_of(const Lines& lines);

// The page type a line names when it is an end-matter heading ("About the
// Author", "# Acknowledgements", "AUTHOR'S NOTE.", "Transcriber's Notes").
std::optional<std::string_view> end_matter_type(std::string_view line);
// The pages after the story, cut from the last chapters into the end matter.
void set_apart_end_matter(ParsedManuscript& parsed);

// An e-book producer's credit or an address ("Produced by ...", "www..."):
// never the book's title.
bool producer_credit(std::string_view line);
// A line opening an e-book producer's credit ("Produced by ..."): its
// paragraph is no page of the book.
bool producer_credit_line(std::string_view line);
// The book's title where the front matter names it; empty when it does not.
std::string title_before_chapters(const ParsedManuscript& parsed);

}  // namespace tolvan::importer::detection
