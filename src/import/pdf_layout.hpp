#pragma once
// What the steps of the PDF reader share. pdf_text reads the words out of the
// file; pdf_running_heads marks the lines that repeat at the pages' edges;
// pdf_lines groups a page's words into lines; pdf_line_pitch measures how the
// body text is set (type size, margins, indent, line pitch page by page);
// pdf_paragraphs decides where paragraphs break, inside a page and over a
// page end, reading how lines end in pdf_line_ends; pdf_page_text writes a
// page's text; pdf_page_numbers and pdf_hyphens clean the joined text; and
// pdf_reader runs them in that order. pdf_headings asks the structure
// detection what a numbered heading is, for running heads and wrapped
// headings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/source_readers.hpp"

namespace tolvan::importer::pdf {

// ---- lines (pdf_lines.cpp) ----

bool is_page_number(std::string_view text, std::size_t page_count);
bool is_bold(const PdfSpan& s);
bool is_italic_font(std::string_view font_name);
// The larger of two sizes; a size that is not a number gives way to the other.
double larger(double a, double b);

struct Line {
    double y = 0;
    std::vector<const PdfSpan*> spans;
};
// A span joins the line before it when it stands at about the same height.
std::vector<Line> group_lines(const std::vector<const PdfSpan*>& spans);

// A line's left and right edges, its largest type size, the size most of
// its characters are set in (a drop cap aside), whether all its words are
// bold, and how wide its first word is.
struct LineBox {
    double y = 0;
    double left = 0;
    double right = 0;
    double size = 0;
    double text_size = 0;
    bool bold = false;
    double first_width = 0;
};
LineBox box_of(const Line& line);

// ---- numbered headings (pdf_headings.cpp) ----

// A numbered heading's rank and number ("chapter" and 3 for "CHAPTER III. The
// Inn", "Chapter 3" or "3. The Inn"), as the structure detection reads a
// heading; none for any other line.
struct HeadingNumber {
    std::string rank;
    std::uint32_t value = 0;
};
std::optional<HeadingNumber> sequence_heading_number(std::string_view line);

// ---- how the body is set (pdf_line_pitch.cpp) ----

// How the document sets its body text: the type size most of it is set in,
// the first-line indent, each page's left and right margins, and each page's
// line pitch where a paragraph's lines stand apart by more than the usual
// gap (double spacing), so that only a wider gap breaks a paragraph there.
struct BodySetting {
    double size = 0;
    // Zero where first lines are not indented.
    double indent = 0;
    std::vector<double> margins;
    std::vector<double> right_edges;
    // Per page; zero where a paragraph's lines stand at the usual distance.
    std::vector<double> pitches;

    bool body_sized(double s) const;
    // Whether a line stands in from the page's margin by the document's indent.
    bool indented(const LineBox& box, std::size_t page) const;
    // Whether a line stands in the middle between the page's margins, well in
    // from both.
    bool centred(const LineBox& box, std::size_t page) const;
    // Whether a line of body text runs to the page's right margin, as lines
    // inside a paragraph do, in text set as wide as prose is.
    bool full(const LineBox& box, std::size_t page) const;
};
BodySetting body_setting(const std::vector<PdfPageContent>& pages);

// ---- paragraphs (pdf_paragraphs.cpp) ----

// One page's text and what the joining of pages asks about its edges.
struct PageText {
    std::string text;
    // From the spans: whether the page has lines at all; whether its first
    // line stands in as a paragraph's first line does, stands centred, or
    // stands alone as a paragraph of one line; whether its last line runs to
    // the right margin; the first and last lines' sizes.
    bool laid_out = false;
    bool first_indented = false;
    bool first_centred = false;
    bool first_alone = false;
    bool last_full = false;
    double first_size = 0;
    double last_size = 0;
    // Whether the document indents its paragraphs' first lines.
    bool indenting = false;
};

// Whether a new paragraph starts with `line`, the line after `previous` on
// the page.
bool breaks_paragraph(const BodySetting& setting, const LineBox& previous, const LineBox& line, std::size_t page);
// Whether the paragraph at the foot of one page goes on at the top of the next.
bool continues_paragraph(const PageText& before, const PageText& after);
// Whether `line` goes on with the heading on the line before it: a heading
// that wraps.
bool wraps_heading(const BodySetting& setting, const LineBox& heading, const LineBox& line, std::size_t page);

// ---- a page's text (pdf_page_text.cpp) ----

PageText page_text(const PdfPageContent& page, std::size_t page_count, const BodySetting& setting, std::size_t index);

// ---- how lines end and open (pdf_line_ends.cpp) ----

// The line's text without the style markers at its end (or start).
std::string_view without_closing_markers(std::string_view line);
std::string_view without_opening_markers(std::string_view line);
// The last character of a text, decoded (0 for none).
char32_t last_character(std::string_view text);
bool is_pdf_letter(char32_t c);
bool is_pdf_lower(char32_t c);
// Whether a line breaks off inside a sentence: it ends in a lower-case
// letter, a comma, a semicolon, a hyphen or a dash (style markers aside).
bool ends_inside_sentence(std::string_view line);
// Whether a line ends in a sentence's closing mark: a full stop, an
// exclamation or question mark, a closing quote or parenthesis.
bool closes_sentence(std::string_view line);
// Whether the first word is written in capitals, as a chapter's opening
// words often are.
bool opens_in_capitals(std::string_view line);
// Whether a line opens with a lower-case letter (style markers and opening
// quotes aside): a sentence going on.
bool opens_in_lower_case(std::string_view line);

// ---- cleaning the joined text ----

// Running heads and feet of a document that does not mark its artifacts are
// marked as artifacts (pdf_running_heads.cpp).
void mark_running_lines(std::vector<std::vector<PdfSpan>>& pages, const std::vector<double>& heights);
// Page numbers that survived the page layout (pdf_page_numbers.cpp): glued
// to a sentence's end, and, on a page of plain text (`plain`), alone on its
// first or last line.
std::string drop_page_numbers(const std::string& text, std::size_t page_count, bool plain);
// Words cut by a hyphen at a line end made whole again, compounds kept
// (pdf_hyphens.cpp).
std::string rejoin_hyphenated_words(const std::string& text);

}  // namespace tolvan::importer::pdf
