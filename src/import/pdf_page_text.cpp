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
    std::string joined;
    double margin = 0;
    // Lines of the numbered heading just written: one that wraps is one line.
    std::size_t heading_lines = 0;
    for (const auto& line : group_lines(kept)) {
        joined.clear();
        for (const auto* span : line.spans) joined += trim(span->text);
        if (is_page_number(joined, page_count)) continue;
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
