// A PDF page's words grouped into lines, and what a line or word says by
// itself: a page number, bold or italic type.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

namespace {

// Groups a page's spans into lines and measures them for the layout rules. group_lines takes the
// spans in the order given and gathers neighbours of like height, then box_of turns a line into
// the extents, sizes and weight that the paragraph and heading rules compare. The tests for page
// numbers, bold and italic type each judge one value and keep no state.
std::optional<std::uint64_t> page_number_value(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Nineteen digits stay below 2^64, so n cannot wrap; a twentieth could.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

bool is_page_number(std::string_view text, std::size_t page_count) {
    const auto n = page_number_value(text);
    return n && *n >= 1 && *n <= page_count;
}

bool is_bold(const PdfSpan& s) { return s.weight > 599; }

bool is_italic_font(std::string_view font_name) {
    const std::string name = lower_ascii(font_name);
    return name.find("italic") != std::string::npos || name.find("oblique") != std::string::npos;
}

double larger(double a, double b) { return std::fmax(a, b); }

std::vector<Line> group_lines(const std::vector<const PdfSpan*>& spans) {
    std::vector<Line> lines;
    for (const auto* span : spans) {
        if (!lines.empty()) {
            Line& line = lines.back();
            const double size = larger(span->font_size, line.spans.back()->font_size);
            // Height is measured from the line's first span, so small shifts cannot add up along
            // the line. Beside a span of size 12, one of size 10 joins up to 6 away.
            if (std::fabs(span->y - line.y) <= 0.5 * size) {
                line.spans.push_back(span);
                continue;
            }
        }
        lines.push_back(Line{span->y, {span}});
    }
    return lines;
}

LineBox box_of(const Line& line) {
    const PdfSpan& first = *line.spans.front();
    LineBox box{line.y, first.x, first.x + first.width, 0, 0, true, first.width};
    // Characters per size, in the order the sizes first appear.
    std::vector<std::pair<double, std::size_t>> sizes;
    for (const auto* span : line.spans) {
        box.left = std::fmin(box.left, span->x);
        box.right = std::fmax(box.right, span->x + span->width);
        box.size = larger(box.size, span->font_size);
        box.bold = box.bold && is_bold(*span);
        auto at = std::ranges::find(sizes, span->font_size, &std::pair<double, std::size_t>::first);
        if (at == sizes.end()) at = sizes.insert(sizes.end(), {span->font_size, 0});
        at->second += span->text.size();
    }
    // Sizes are weighed in bytes and a tie goes to the one met first. One byte at 18 before forty
    // at 12 gives a text_size of 12, while size stays 18.
    box.text_size = std::ranges::max(sizes, {}, &std::pair<double, std::size_t>::second).first;
    return box;
}

}  // namespace tolvan::importer::pdf
