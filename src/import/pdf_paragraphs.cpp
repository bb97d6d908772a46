// Where a PDF's paragraphs break: between two lines of a page, by the page's
// line pitch, the first-line indent and centring; and over a page end, by how
// the one page ends and the next begins.
#include <cmath>

#include "import/pdf_layout.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer::pdf {

namespace {

// The last line of a text and the first of another.
std::string_view last_line_of(std::string_view text) {
    const auto newline = text.rfind('\n');
    return newline == std::string_view::npos ? text : text.substr(newline + 1);
}
std::string_view first_line_of(std::string_view text) { return text.substr(0, text.find('\n')); }

// A paragraph is set in one type size: a line in another size than the one
// before it, where either is larger than the body's (a heading over the
// next heading, a title over its byline), opens a paragraph of its own.
// Type a little smaller than the body's (a first line in small capitals)
// may still open a paragraph that goes on in the body's.
bool changes_size(const BodySetting& setting, const LineBox& previous, const LineBox& line) {
    const double a = previous.text_size;
    const double b = line.text_size;
    const double size = std::fmax(a, b);
    if (!(size > 0) || std::fabs(a - b) <= 0.1 * size) return false;
    return !(setting.size > 0) || size > setting.size * 1.1;
}

}  // namespace

// Lines set single-spaced break where the gap between them is wider than
// most of a line. Where the page is double-spaced a paragraph's lines stand
// a pitch apart, and a centred line (a heading typed in the body's type)
// stands alone. A first line standing in opens a paragraph, however close.
bool breaks_paragraph(const BodySetting& setting, const LineBox& previous, const LineBox& line, std::size_t page) {
    const double gap = std::fabs(line.y - (previous.y + previous.size));
    bool breaks = gap > 0.8 * previous.size;
    const double pitch = setting.pitches[page];
    const double distance = line.y - previous.y;
    if (pitch > 0 && setting.body_sized(line.size) && setting.body_sized(previous.size) &&
        distance > 0.2 * setting.size) {
        breaks =
            distance > pitch + 0.5 * setting.size || setting.centred(line, page) || setting.centred(previous, page);
    }
    return breaks || setting.indented(line, page) || changes_size(setting, previous, line);
}

// A page break inside a paragraph: the next page's first line, in the same
// type size, neither stands in as a paragraph's first line does nor stands
// centred, and
// - in a document that indents its paragraphs, the page before ends in a
//   line that runs to the right margin, however its sentence ends; unless
//   the next page's first line stands alone and reads as a heading (it does
//   not close a sentence, or opens in capitals);
// - or the page before breaks off inside a sentence and the next does not
//   open in capitals;
// - or it breaks off after a word without a full stop ("When I") or after a
//   title before a name ("Mr.") and the next goes on in lower case.
bool continues_paragraph(const PageText& before, const PageText& after) {
    if (!before.laid_out || !after.laid_out || after.first_indented || after.first_centred) return false;
    const double size = std::fmax(before.last_size, after.first_size);
    if (!(size > 0) || std::fabs(before.last_size - after.first_size) > 0.15 * size) return false;
    const std::string_view end = last_line_of(before.text);
    const std::string_view start = first_line_of(after.text);
    if (is_blank(end) || is_blank(start)) return false;
    if (before.indenting && before.last_full) {
        const bool heading = after.first_alone && (!closes_sentence(start) || opens_in_capitals(start));
        if (!heading || opens_in_lower_case(start)) return true;
    }
    if (ends_inside_sentence(end)) return !opens_in_capitals(start);
    const std::string_view bare_end = trim_end(without_closing_markers(trim_end(end)));
    const char32_t last = last_character(bare_end);
    const bool no_stop = is_pdf_letter(last) || (last >= U'0' && last <= U'9');
    if (ends_with_title_abbreviation(bare_end)) return !opens_in_capitals(start);
    return no_stop && opens_in_lower_case(start);
}

// The next line is set like the heading (the same type, as close as a
// paragraph's lines stand, flush with it or centred under it), and its first word did not fit in the room the heading's
// line left: the heading wrapped there. A title a writer put on a line of its own under a short heading ("CHAPTER ONE"
// over "The Net Shed") stays apart.
bool wraps_heading(const BodySetting& setting, const LineBox& heading, const LineBox& line, std::size_t page) {
    const double size = heading.size;
    if (!(size > 0) || std::fabs(line.size - size) > 0.1 * size || line.bold != heading.bold) return false;
    const double distance = line.y - heading.y;
    // Double-spaced, as a manuscript sets its headings in the body's type.
    if (distance <= 0.2 * size || distance > std::fmax(2.5 * size, setting.pitches[page] + 0.5 * setting.size)) {
        return false;
    }
    const bool flush = std::fabs(line.left - heading.left) <= 0.5 * size;
    const bool centred = std::fabs(line.left + line.right - heading.left - heading.right) <= size;
    if (!flush && !centred) return false;
    // Only where lines run as wide as prose does is the room known.
    const double room = setting.right_edges[page] - setting.margins[page];
    return room >= 20 * setting.size && heading.right - heading.left + 0.25 * size + line.first_width > room;
}

}  // namespace tolvan::importer::pdf
