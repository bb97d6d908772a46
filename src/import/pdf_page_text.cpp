// One PDF page's text: its lines in order, a paragraph break or a line
// break before each, spaces between the words that stand apart, and bold and
// italic words in their style markers.
#include <cmath>
#include <optional>

#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

namespace {

// Whether spans are italic; runs of spans in one font ask about its name once.
class ItalicFonts {
public:
    bool operator()(const PdfSpan& s) {
        if (s.italic) return true;
        if (!known_ || s.font_name != name_) {
            name_ = s.font_name;
            italic_ = is_italic_font(name_);
            known_ = true;
        }
        return italic_;
    }

private:
    std::string name_;
    bool italic_ = false;
    bool known_ = false;
};

// A heading's title wraps over a few lines; more is prose under it.
constexpr std::size_t kMaxHeadingLines = 3;

// The line that holds the page's number, one to a page: the lowest line
// when it is a number within the page count, else the highest. A number
// alone inside the page, or at its top over the page's number at its foot,
// is the text's own (a chapter numbered "2"), and so is any number on a page
// whose running head or foot holds its number ("Brennock / LEDGER / 3",
// its figures set apart with the running line).
std::optional<std::size_t> page_number_line(const std::vector<PdfSpan>& spans, const std::vector<Line>& lines,
                                            std::size_t page_count) {
    const auto has_figures = [](const PdfSpan& s) {
        return std::ranges::any_of(s.text, [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool numbered = std::ranges::any_of(spans, [&](const PdfSpan& s) { return s.artifact && has_figures(s); });
    if (lines.empty() || numbered) return std::nullopt;
    std::size_t top = 0;
    std::size_t foot = 0;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        if (lines[l].y < lines[top].y) top = l;
        if (lines[l].y > lines[foot].y) foot = l;
    }
    for (const std::size_t l : {foot, top}) {
        std::string joined;
        for (const auto* span : lines[l].spans) joined += trim(span->text);
        if (is_page_number(joined, page_count)) return l;
    }
    return std::nullopt;
}

// Whether a line is a numbered heading of its own ("CHAPTER I" under
// "BOOK TWO"), which no heading wraps onto.
bool opens_heading(const Line& line) {
    std::string words;
    for (const auto* span : line.spans) words += std::string(trim(span->text)) + " ";
    return sequence_heading_number(words).has_value();
}

}  // namespace

PageText page_text(const PdfPageContent& page, std::size_t page_count, const BodySetting& setting, std::size_t index) {
    PageText result;
    if (!page.spans) {
        if (page.plain_text) result.text = std::string(trim(*page.plain_text));
        return result;
    }
    const std::vector<const PdfSpan*> kept = keep_content_spans(*page.spans);
    if (kept.empty()) return result;
    std::string& text = result.text;
    std::optional<LineBox> previous;
    std::optional<LineBox> first;
    std::size_t lines_kept = 0;
    ItalicFonts is_italic;
    double margin = 0;
    // Lines of the numbered heading just written: one that wraps is one line.
    std::size_t heading_lines = 0;
    const std::vector<Line> lines = group_lines(kept);
    const std::optional<std::size_t> page_number = page_number_line(*page.spans, lines, page_count);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (l == page_number) continue;
        const Line& line = lines[l];
        const LineBox box = box_of(line);
        const bool wraps = heading_lines > 0 && heading_lines < kMaxHeadingLines &&
                           wraps_heading(setting, *previous, box, index) && !opens_heading(line);
        if (wraps) {
            text += ' ';
            ++heading_lines;
        } else if (previous) {
            // A wrapped heading stands apart from what follows it.
            const bool breaks = heading_lines > 1 || breaks_paragraph(setting, *previous, box, index);
            text += breaks ? "\n\n" : "\n";
            if (lines_kept == 1) result.first_alone = breaks;
            margin = std::fmin(margin, line.spans.front()->x);
        } else {
            margin = line.spans.front()->x;
            first = box;
        }
        const std::size_t line_start = text.size();
        for (std::size_t i = 0; i < line.spans.size(); ++i) {
            const PdfSpan& s = *line.spans[i];
            const std::string_view t = trim_end(s.text);
            if (i > 0 && (text.empty() || (!text.ends_with(' ') && !text.ends_with('\n')))) {
                const PdfSpan& p = *line.spans[i - 1];
                if (s.x - (p.x + p.width) > 0.1 * s.font_size) text += ' ';
            }
            const bool bold = is_bold(s);
            const bool italic = is_italic(s);
            if (bold) text += "{{b}}";
            if (italic) text += "{{i}}";
            text += t;
            if (italic) text += "{{/i}}";
            if (bold) text += "{{/b}}";
        }
        previous = box;
        if (!wraps) {
            heading_lines = sequence_heading_number(std::string_view(text).substr(line_start)) ? 1 : 0;
            ++lines_kept;
        }
    }
    result.text = std::string(trim(text));
    if (!first) return result;
    result.laid_out = true;
    result.first_size = first->size;
    result.first_indented = first->left - margin > 0.5 * first->size || setting.indented(*first, index);
    result.first_centred = setting.centred(*first, index);
    result.first_alone = result.first_alone || lines_kept == 1;
    result.last_size = previous->size;
    result.last_full = setting.full(*previous, index);
    result.indenting = setting.indent > 0;
    return result;
}

}  // namespace tolvan::importer::pdf
