// How a PDF sets its body text, measured from its lines: the type size most
// of it is set in, the first-line indent, each page's margins, and each
// page's line pitch. The pitch is decided page by page, so that a title page
// set single-spaced before a double-spaced manuscript, or a page of headings,
// decides nothing for the pages of prose.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "import/pdf_layout.hpp"

namespace tolvan::importer::pdf {

namespace {

using Counts = std::map<long long, std::size_t>;

long long half_points(double value) { return std::llround(value * 2); }

// The most common of the counted values (keys in half points), and how often it comes.
std::pair<double, std::size_t> most_common(const Counts& counts) {
    if (counts.empty()) return {0, 0};
    const auto it = std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; });
    return {static_cast<double>(it->first) / 2, it->second};
}

// The middle one of some values; zero for none.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::ranges::nth_element(values, middle);
    return *middle;
}

// The boxes of each page's lines, kept spans only; counts the characters
// set in each line's type size.
std::vector<std::vector<LineBox>> page_boxes(const std::vector<PdfPageContent>& pages, Counts& sizes) {
    std::vector<std::vector<LineBox>> boxes(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (!pages[p].spans) continue;
        for (const auto& line : group_lines(keep_content_spans(*pages[p].spans))) {
            const LineBox box = box_of(line);
            boxes[p].push_back(box);
            for (const auto* span : line.spans) sizes[half_points(box.size)] += span->text.size();
        }
    }
    return boxes;
}

// Each page's left margin: the left edge of its body lines, or that of the
// other pages of its side where all its lines stand in (a page of short
// indented lines of dialogue). Its right margin: where its body lines reach,
// or where those of the other pages of its side reach where its own lines
// all end short (the last page of a chapter).
void measure_margins(BodySetting& setting, const std::vector<std::vector<LineBox>>& boxes) {
    const std::size_t count = boxes.size();
    setting.margins.assign(count, 0);
    setting.right_edges.assign(count, 0);
    std::array<Counts, 2> side_margins;
    std::array<std::vector<double>, 2> side_rights;
    for (std::size_t p = 0; p < count; ++p) {
        bool any = false;
        for (const auto& box : boxes[p]) {
            if (!setting.body_sized(box.size)) continue;
            setting.margins[p] = any ? std::fmin(setting.margins[p], box.left) : box.left;
            setting.right_edges[p] = any ? std::fmax(setting.right_edges[p], box.right) : box.right;
            any = true;
        }
        if (!any) continue;
        ++side_margins[p % 2][half_points(setting.margins[p])];
        side_rights[p % 2].push_back(setting.right_edges[p]);
    }
    const std::array<double, 2> right{median(side_rights[0]), median(side_rights[1])};
    for (std::size_t p = 0; p < count; ++p) {
        const double side = most_common(side_margins[p % 2]).first;
        if (side > 0 && setting.margins[p] > side) setting.margins[p] = side;
        setting.right_edges[p] = std::fmax(setting.right_edges[p], right[p % 2]);
    }
}

// The most body lines in a row of a text that indents its paragraphs, per
// indented line: longer paragraphs than this are rare even in old novels.
constexpr std::size_t kLinesPerIndent = 50;

// The first-line indent: how far the first line of a paragraph most often
// stands in, where the line after it starts at the margin and the line
// before it does not stand in as far (the last line of an indented letter
// or verse is no paragraph's first). Paragraphs open often enough to tell:
// a few lines standing in over a long text (a letter's signature now and
// then) indent no paragraphs.
double measure_indent(const BodySetting& setting, const std::vector<std::vector<LineBox>>& boxes) {
    const double size = setting.size;
    Counts indents;
    std::size_t pairs = 0;
    for (std::size_t p = 0; p < boxes.size(); ++p) {
        const auto& page = boxes[p];
        for (std::size_t i = 0; i + 1 < page.size(); ++i) {
            if (!setting.body_sized(page[i].size) || !setting.body_sized(page[i + 1].size)) continue;
            ++pairs;
            const double in = page[i].left - setting.margins[p];
            const bool next_at_margin = std::fabs(page[i + 1].left - setting.margins[p]) <= 0.25 * size;
            const bool block = i > 0 && setting.body_sized(page[i - 1].size) &&
                               std::fabs(page[i - 1].left - page[i].left) <= 0.25 * size;
            if (in >= 0.5 * size && in <= 8 * size && next_at_margin && !block) ++indents[half_points(in)];
        }
    }
    const auto [indent, indented_lines] = most_common(indents);
    return indented_lines >= 2 && kLinesPerIndent * indented_lines >= pairs ? indent : 0;
}

enum class Spacing { Unknown, Single, Double };

struct PagePitch {
    Spacing spacing = Spacing::Unknown;
    double pitch = 0;
};

// Lines in a row a page needs before its spacing tells anything.
constexpr std::size_t kPairsToTell = 3;

// One page's spacing. Double spacing: the distance most body lines in a row
// stand apart is more than the usual gap would break; at least three pairs
// of lines stand so, twice as many as stand closer (a single-spaced letter
// or verse inside the page aside); and either first lines are indented or
// most of the lines at that distance run to the right margin (inside a
// paragraph), as the last lines of paragraphs apart by a blank line do not.
PagePitch page_pitch(const BodySetting& setting, const std::vector<LineBox>& page, std::size_t p) {
    const double size = setting.size;
    Counts wide;
    std::size_t pairs = 0;
    std::size_t close = 0;
    for (std::size_t i = 0; i + 1 < page.size(); ++i) {
        if (!setting.body_sized(page[i].size) || !setting.body_sized(page[i + 1].size)) continue;
        const double distance = page[i + 1].y - page[i].y;
        if (distance <= 0.2 * size || distance >= 4 * size) continue;
        ++pairs;
        if (distance < 1.8 * size) {
            ++close;
        } else {
            ++wide[half_points(distance)];
        }
    }
    if (pairs < kPairsToTell) return {};
    const double pitch = most_common(wide).first;
    std::size_t at_pitch = 0;
    std::size_t full = 0;
    for (std::size_t i = 0; pitch > 0 && i + 1 < page.size(); ++i) {
        if (!setting.body_sized(page[i].size) || !setting.body_sized(page[i + 1].size)) continue;
        if (std::fabs(page[i + 1].y - page[i].y - pitch) > 0.25 * size) continue;
        ++at_pitch;
        if (setting.full(page[i], p)) ++full;
    }
    const bool spaced = at_pitch >= kPairsToTell && 2 * close <= at_pitch;
    if (spaced && (setting.indent > 0 || 2 * full >= at_pitch)) return {Spacing::Double, pitch};
    return {Spacing::Single, 0};
}

}  // namespace

bool BodySetting::body_sized(double s) const { return size > 0 && std::fabs(s - size) <= 0.1 * size; }

bool BodySetting::indented(const LineBox& box, std::size_t page) const {
    return indent > 0 && body_sized(box.size) && std::fabs(box.left - margins[page] - indent) <= 0.25 * size;
}

// A first line that happens to end as far from the right margin as its
// indent is not centred.
bool BodySetting::centred(const LineBox& box, std::size_t page) const {
    const double in_left = box.left - margins[page];
    const double in_right = right_edges[page] - box.right;
    return in_left > 2 * size && !indented(box, page) && std::fabs(in_left - in_right) <= size;
}

// Lines only run to a margin as wide as prose is set: a page of short
// one-line paragraphs has its right edge where its longest line ends.
bool BodySetting::full(const LineBox& box, std::size_t page) const {
    const double width = right_edges[page] - margins[page];
    return body_sized(box.size) && width >= 25 * size && right_edges[page] - box.right <= 0.15 * width;
}

BodySetting body_setting(const std::vector<PdfPageContent>& pages) {
    BodySetting setting;
    setting.pitches.assign(pages.size(), 0);
    Counts sizes;
    const auto boxes = page_boxes(pages, sizes);
    // The type size most of the text is set in.
    setting.size = most_common(sizes).first;
    measure_margins(setting, boxes);
    if (!(setting.size > 0)) return setting;
    setting.indent = measure_indent(setting, boxes);
    // A page with too few lines to tell is spaced as most lines of the pages
    // that tell are, at the pitch most of the double-spaced ones have.
    std::vector<PagePitch> measured(pages.size());
    std::size_t single = 0;
    std::size_t spaced = 0;
    Counts pitches;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        measured[p] = page_pitch(setting, boxes[p], p);
        if (measured[p].spacing == Spacing::Single) single += boxes[p].size();
        if (measured[p].spacing == Spacing::Double) {
            spaced += boxes[p].size();
            pitches[half_points(measured[p].pitch)] += boxes[p].size();
        }
    }
    const double usual = spaced > single ? most_common(pitches).first : 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        setting.pitches[p] = measured[p].spacing == Spacing::Unknown ? usual : measured[p].pitch;
    }
    return setting;
}

}  // namespace tolvan::importer::pdf
