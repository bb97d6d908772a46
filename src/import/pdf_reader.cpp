#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <hunspell.hxx>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "import/pdf_text.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

std::optional<std::uint64_t> page_number_value(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool is_page_number(std::string_view text, std::size_t page_count) {
    const auto n = page_number_value(text);
    return n && *n >= 1 && *n <= page_count;
}

bool is_bold(const PdfSpan& s) { return s.weight > 599; }

bool is_italic_font(std::string_view font_name) {
    const std::string name = lower_ascii(font_name);
    return name.find("italic") != std::string::npos || name.find("oblique") != std::string::npos;
}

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

struct Line {
    double y = 0;
    std::vector<const PdfSpan*> spans;
};

// The larger of two sizes; a size that is not a number gives way to the other.
double larger(double a, double b) { return std::fmax(a, b); }

std::vector<Line> group_lines(const std::vector<const PdfSpan*>& spans) {
    std::vector<Line> lines;
    for (const auto* span : spans) {
        if (!lines.empty()) {
            Line& line = lines.back();
            const double size = larger(span->font_size, line.spans.back()->font_size);
            if (std::fabs(span->y - line.y) <= 0.5 * size) {
                line.spans.push_back(span);
                continue;
            }
        }
        lines.push_back(Line{span->y, {span}});
    }
    return lines;
}

// A line's left and right edges and its largest type size.
struct LineBox {
    double y = 0;
    double left = 0;
    double right = 0;
    double size = 0;
};

LineBox box_of(const Line& line) {
    LineBox box{line.y, line.spans.front()->x, line.spans.front()->x + line.spans.front()->width, 0};
    for (const auto* span : line.spans) {
        box.left = std::fmin(box.left, span->x);
        box.right = std::fmax(box.right, span->x + span->width);
        box.size = larger(box.size, span->font_size);
    }
    return box;
}

// How the document sets its body text, measured over all its pages: where
// a paragraph's lines stand apart by more than the usual gap (double
// spacing) the line pitch, so that only a wider gap breaks a paragraph; the
// first-line indent; and each page's left margin.
struct BodySetting {
    double size = 0;
    // Zero where a paragraph's lines stand at the usual distance.
    double pitch = 0;
    // Zero where first lines are not indented.
    double indent = 0;
    std::vector<double> margins;
    std::vector<double> right_edges;

    bool body_sized(double s) const { return size > 0 && std::fabs(s - size) <= 0.1 * size; }
    // Whether a line stands in from the page's margin by the document's indent.
    bool indented(const LineBox& box, std::size_t page) const {
        return indent > 0 && body_sized(box.size) && std::fabs(box.left - margins[page] - indent) <= 0.25 * size;
    }
    // Whether a line stands in the middle between the page's margins, well
    // in from both (a first line that happens to end as far from the right
    // margin as its indent is not).
    bool centred(const LineBox& box, std::size_t page) const {
        const double in_left = box.left - margins[page];
        const double in_right = right_edges[page] - box.right;
        return in_left > 2 * size && !indented(box, page) && std::fabs(in_left - in_right) <= size;
    }
};

// The most common of the counted values (keys in half points).
template <typename Counts>
std::pair<double, std::size_t> most_common(const Counts& counts) {
    if (counts.empty()) return {0, 0};
    const auto it = std::ranges::max_element(counts, {}, [](const auto& e) { return e.second; });
    return {static_cast<double>(it->first) / 2, it->second};
}

BodySetting body_setting(const std::vector<PdfPageContent>& pages) {
    BodySetting setting;
    setting.margins.assign(pages.size(), 0);
    std::vector<std::vector<LineBox>> boxes(pages.size());
    std::map<long long, std::size_t> sizes;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (!pages[p].spans) continue;
        const auto kept = keep_content_spans(*pages[p].spans);
        for (const auto& line : group_lines(kept)) {
            const LineBox box = box_of(line);
            boxes[p].push_back(box);
            for (const auto* span : line.spans) sizes[std::llround(box.size * 2)] += span->text.size();
        }
    }
    setting.size = most_common(sizes).first;
    if (!(setting.size > 0)) return setting;
    const double size = setting.size;
    // Each page's margin: the left edge of its body lines, or that of the
    // other pages of its side where all its lines stand in (a page of short
    // indented lines of dialogue).
    std::array<std::map<long long, std::size_t>, 2> side_margins;
    setting.right_edges.assign(pages.size(), 0);
    auto& right_edges = setting.right_edges;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        bool any = false;
        for (const auto& box : boxes[p]) {
            if (!setting.body_sized(box.size)) continue;
            setting.margins[p] = any ? std::fmin(setting.margins[p], box.left) : box.left;
            right_edges[p] = any ? std::fmax(right_edges[p], box.right) : box.right;
            any = true;
        }
        if (any) ++side_margins[p % 2][std::llround(setting.margins[p] * 2)];
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const double side = most_common(side_margins[p % 2]).first;
        if (side > 0 && setting.margins[p] > side) setting.margins[p] = side;
    }
    // Distances between body lines in a row, and the first lines standing in.
    std::map<long long, std::size_t> distances;
    std::map<long long, std::size_t> indents;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& page = boxes[p];
        for (std::size_t i = 0; i < page.size(); ++i) {
            if (!setting.body_sized(page[i].size)) continue;
            const double in = page[i].left - setting.margins[p];
            const bool next_at_margin = i + 1 < page.size() && setting.body_sized(page[i + 1].size) &&
                                        std::fabs(page[i + 1].left - setting.margins[p]) <= 0.25 * size;
            if (in >= 0.5 * size && in <= 8 * size && next_at_margin) ++indents[std::llround(in * 2)];
        }
    }
    const auto [indent, indented_lines] = most_common(indents);
    if (indented_lines >= 2) setting.indent = indent;
    // Double spacing: the most common distance between body lines is more
    // than the usual gap would break, hardly any lines stand closer, and
    // either first lines are indented or most of three or more lines at that
    // distance run to the right margin (inside a paragraph), as lines of
    // one-line paragraphs between blank lines do not. Lines only run to a
    // margin as wide as prose is set (a page of short one-line paragraphs has
    // its right edge where its longest line ends).
    std::size_t pairs = 0;
    std::size_t close = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& page = boxes[p];
        for (std::size_t i = 0; i + 1 < page.size(); ++i) {
            if (!setting.body_sized(page[i].size) || !setting.body_sized(page[i + 1].size)) continue;
            const double distance = page[i + 1].y - page[i].y;
            if (distance <= 0.2 * size || distance >= 4 * size) continue;
            ++pairs;
            if (distance < 1.8 * size) ++close;
            ++distances[std::llround(distance * 2)];
        }
    }
    const double pitch = most_common(distances).first;
    if (pitch > 1.8 * size && 10 * close <= pairs) {
        std::size_t at_pitch = 0;
        std::size_t full = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const auto& page = boxes[p];
            const double width = right_edges[p] - setting.margins[p];
            for (std::size_t i = 0; i + 1 < page.size(); ++i) {
                if (!setting.body_sized(page[i].size) || !setting.body_sized(page[i + 1].size)) continue;
                if (std::fabs(page[i + 1].y - page[i].y - pitch) > 0.25 * size) continue;
                ++at_pitch;
                if (width >= 25 * size && right_edges[p] - page[i].right <= 0.15 * width) ++full;
            }
        }
        if (setting.indent > 0 || (at_pitch >= 3 && 2 * full >= at_pitch)) setting.pitch = pitch;
    }
    return setting;
}

// One page's text and what the joining of pages asks about its edges.
struct PageText {
    std::string text;
    // From the spans: the first line's size and whether it stands further
    // in than the page's other lines; the last line's size.
    bool laid_out = false;
    bool first_indented = false;
    double first_size = 0;
    double last_size = 0;
};

PageText page_text(const PdfPageContent& page, std::size_t page_count, const BodySetting& setting, std::size_t index) {
    PageText result;
    if (!page.spans) {
        if (page.plain_text) result.text = std::string(trim(*page.plain_text));
        return result;
    }
    const std::vector<const PdfSpan*> kept = keep_content_spans(*page.spans);
    if (kept.empty()) return result;
    std::string& text = result.text;
    const Line* previous = nullptr;
    double previous_size = 0;
    LineBox previous_box;
    ItalicFonts is_italic;
    std::string joined;
    const auto lines = group_lines(kept);
    double margin = 0;
    double first_x = 0;
    std::optional<LineBox> first_box;
    for (const auto& line : lines) {
        joined.clear();
        for (const auto* span : line.spans) joined += trim(span->text);
        if (is_page_number(joined, page_count)) continue;
        double largest = 0;
        for (const auto* span : line.spans) largest = larger(largest, span->font_size);
        const LineBox box = box_of(line);
        if (previous) {
            const double gap = std::fabs(line.y - (previous->y + previous_size));
            bool breaks = gap > 0.8 * previous_size;
            // Double spacing: a paragraph's lines stand a pitch apart, and a
            // centred line (a heading typed in the body's type) stands alone.
            const double distance = line.y - previous->y;
            if (setting.pitch > 0 && setting.body_sized(box.size) && setting.body_sized(previous_size) &&
                distance > 0.2 * setting.size) {
                breaks = distance > setting.pitch + 0.5 * setting.size || setting.centred(box, index) ||
                         setting.centred(previous_box, index);
            }
            // A first line standing in opens a paragraph, however close.
            if (setting.indented(box, index)) breaks = true;
            text += breaks ? "\n\n" : "\n";
            margin = std::fmin(margin, line.spans.front()->x);
        } else {
            first_x = margin = line.spans.front()->x;
            first_box = box;
            result.first_size = largest;
        }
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
        previous = &line;
        previous_size = largest;
        previous_box = box;
    }
    result.text = std::string(trim(text));
    result.laid_out = previous != nullptr;
    result.first_indented =
        first_x - margin > 0.5 * result.first_size || (first_box && setting.indented(*first_box, index));
    result.last_size = previous_size;
    return result;
}

bool ends_sentence_mark(std::string_view text) {
    for (const std::string_view mark : {".", "!", "?", "\"", "'", ")", "\u201D", "\u2019"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

// Page numbers that survived the page layout: alone on a line at a page's
// edge, or glued to the end of a sentence.
std::string drop_page_numbers(const std::string& text, std::size_t page_count) {
    const auto lines = split_lines(text);
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (is_page_number(trim(line), page_count)) {
            const bool edge = i == 0 || i + 1 == lines.size() || is_blank(lines[i - 1]) || is_blank(lines[i + 1]);
            if (edge) continue;
        } else if (const auto space = line.rfind(' '); space != std::string_view::npos) {
            const std::string_view after = trim(line.substr(space + 1));
            const std::string_view before = trim_end(line.substr(0, space));
            if (is_page_number(after, page_count) && ends_sentence_mark(before)) line = before;
        }
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

// The letters of a line near the top or bottom edge, lower-cased, spaces
// left out, and each number written as its distance from the page's index:
// a page number moves with the page, so "12 The House" on one page and
// "14 The House" two pages on give one key, while "Chapter 1" and
// "Chapter 2" stay apart. Empty when the line has no letters.
std::string running_key(const std::vector<PdfSpan>& spans, const std::vector<std::size_t>& members, std::size_t page) {
    std::string key;
    bool letters = false;
    for (const auto m : members) {
        const std::string& text = spans[m].text;
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                std::size_t end = i;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
                if (end - i <= 9) {
                    const long long number = std::stoll(text.substr(i, end - i));
                    key += fmt::format("#{}#", number - static_cast<long long>(page));
                } else {
                    key.append(text, i, end - i);
                }
                i = end;
                continue;
            }
            ++i;
            if (c == ' ' || c == '\t') continue;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
                letters = true;
            }
            key.push_back(lower_ascii(c));
        }
    }
    return letters ? key : std::string();
}

// One line of a page as the running-line search sees it.
struct EdgeLine {
    std::vector<std::size_t> members;
    // 1 near the top edge, 2 near the bottom, 0 between.
    int band = 0;
    // Its running key (empty for a line without letters or away from the edges).
    std::string key;
    double size = 0;
    bool bold = false;
    bool letters = false;
    double left = 0;
    double right = 0;
};

std::vector<EdgeLine> edge_lines(const std::vector<PdfSpan>& spans, double height, std::size_t page) {
    std::vector<EdgeLine> lines;
    std::size_t i = 0;
    while (i < spans.size()) {
        EdgeLine line;
        line.members.push_back(i);
        std::size_t j = i + 1;
        while (j < spans.size() &&
               std::fabs(spans[j].y - spans[i].y) <= 0.5 * larger(spans[j].font_size, spans[j - 1].font_size)) {
            line.members.push_back(j++);
        }
        const double y = spans[i].y;
        line.band = y < 0.1 * height ? 1 : (y > 0.9 * height ? 2 : 0);
        line.left = spans[i].x;
        line.right = spans[i].x + spans[i].width;
        bool any = false;
        bool bold = true;
        for (const auto m : line.members) {
            const PdfSpan& s = spans[m];
            if (is_blank(s.text)) continue;
            any = true;
            line.size = larger(line.size, s.font_size);
            bold = bold && is_bold(s);
            line.left = std::fmin(line.left, s.x);
            line.right = std::fmax(line.right, s.x + s.width);
            line.letters =
                line.letters || std::ranges::any_of(s.text, [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
                });
        }
        line.bold = any && bold;
        if (line.band != 0) line.key = running_key(spans, line.members, page);
        lines.push_back(std::move(line));
        i = j;
    }
    return lines;
}

// The body text's look over the whole document: the type size and weight
// most of its characters are set in, and how far its lines reach left and
// right.
struct BodyLook {
    double size = 0;
    bool bold = false;
    double left = 0;
    double right = 0;
};

BodyLook body_look(const std::vector<std::vector<PdfSpan>>& pages, const std::vector<std::vector<EdgeLine>>& lines) {
    std::map<long long, std::size_t> sizes;
    std::size_t bold = 0;
    std::size_t all = 0;
    // Lines away from the edges only: a running head may well hold more
    // characters than a short page's text.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (const auto& line : lines[p]) {
            if (line.band != 0) continue;
            for (const auto m : line.members) {
                const PdfSpan& s = pages[p][m];
                if (s.artifact || !(s.font_size > 0)) continue;
                const std::size_t n = trim(s.text).size();
                sizes[std::llround(s.font_size * 2)] += n;
                if (is_bold(s)) bold += n;
                all += n;
            }
        }
    }
    BodyLook look;
    if (sizes.empty()) return look;
    look.size =
        static_cast<double>(std::ranges::max_element(sizes, {}, [](const auto& e) { return e.second; })->first) / 2;
    look.bold = 2 * bold > all;
    bool first = true;
    for (const auto& page : lines) {
        for (const auto& line : page) {
            if (line.band != 0 || !line.letters || line.size > 1.15 * look.size) continue;
            look.left = first ? line.left : std::fmin(look.left, line.left);
            look.right = first ? line.right : std::fmax(look.right, line.right);
            first = false;
        }
    }
    return look;
}

// How much a line looks like a heading: set larger than the body or bold
// where the body is not (plainly), or only centred over the body's lines.
enum class HeadingLook { None, Centred, Set };

HeadingLook heading_look(const EdgeLine& line, const BodyLook& body) {
    if (!(body.size > 0)) return HeadingLook::None;
    if (line.size > 1.15 * body.size || (line.bold && !body.bold)) return HeadingLook::Set;
    const double width = body.right - body.left;
    if (!(width > 0)) return HeadingLook::None;
    const double off_centre = std::fabs((line.left + line.right) / 2 - (body.left + body.right) / 2);
    const bool centred = off_centre <= std::fmax(0.05 * width, body.size) && line.right - line.left < 0.8 * width;
    return centred ? HeadingLook::Centred : HeadingLook::None;
}

bool ends_inside_sentence(std::string_view line);

// Running heads and feet of a document that does not mark its artifacts: a
// line near the top or bottom edge whose key repeats on three pages or more.
// A heading that opens a chapter at a page's top is no running head, though
// a book that starts its chapter numbers again in each part repeats it: it
// opens the page's text (only running lines or its book's heading above
// it), body text follows it, it is set as a heading, and it comes on fewer
// pages than a running head does: fewer than half of them, and a third once
// it comes more than three times, as a head set on every other page does (a
// quarter when only centring sets it apart, as running heads often are
// centred too), or its number differs from page to page, as chapters that
// each fill a page do.
void mark_running_lines(std::vector<std::vector<PdfSpan>>& pages, const std::vector<double>& heights) {
    std::vector<std::vector<EdgeLine>> lines(pages.size());
    std::map<std::pair<int, std::string>, std::set<std::size_t>> seen;
    // The numbers each key's lines are written with.
    std::map<std::pair<int, std::string>, std::set<std::string>> written;
    std::size_t text_pages = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (!pages[p].empty()) ++text_pages;
        const double height = heights[p];
        if (!(height > 0)) continue;
        lines[p] = edge_lines(pages[p], height, p);
        for (const auto& line : lines[p]) {
            if (line.key.empty()) continue;
            seen[{line.band, line.key}].insert(p);
            if (line.key.find('#') == std::string::npos) continue;
            std::string digits;
            for (const auto m : line.members) {
                for (const char c : pages[p][m].text) {
                    if (c >= '0' && c <= '9') digits.push_back(c);
                }
                digits.push_back(' ');
            }
            written[{line.band, line.key}].insert(std::move(digits));
        }
    }
    // Whether the text of a page breaks off inside a sentence (its last
    // line away from the edges).
    const auto breaks_off = [&](std::size_t p) {
        for (auto line = lines[p].rbegin(); line != lines[p].rend(); ++line) {
            if (line->band != 0 || !line->letters) continue;
            std::string text;
            for (const auto m : line->members) text += pages[p][m].text + " ";
            return ends_inside_sentence(text);
        }
        return false;
    };
    // Lines of one key whose numbers differ from page to page: page numbers
    // in a running head, or the numbers of chapters that each open a page.
    // Chapters follow a page whose text ends a sentence, where the text
    // under a running head mostly runs on from page to page.
    const auto numbered_chapters = [&](const EdgeLine& line) {
        const auto it = written.find({line.band, line.key});
        if (it == written.end() || it->second.size() < 2) return false;
        const auto& on = seen.at({line.band, line.key});
        const auto run_on = std::ranges::count_if(on, [&](std::size_t p) { return p > 0 && breaks_off(p - 1); });
        return 3 * static_cast<std::size_t>(run_on) < on.size();
    };
    const auto repeats = [&](const EdgeLine& line) -> std::size_t {
        if (line.key.empty()) return 0;
        const auto it = seen.find({line.band, line.key});
        return it == seen.end() ? 0 : it->second.size();
    };
    const BodyLook body = body_look(pages, lines);
    const auto opens_chapter = [&](const std::vector<EdgeLine>& page, std::size_t at) {
        const EdgeLine& line = page[at];
        if (line.band != 1) return false;
        const HeadingLook look = heading_look(line, body);
        const std::size_t times = repeats(line);
        // A heading whose number differs on every page it opens, each after
        // a page that ends a sentence, is no running head however often it
        // comes (a chapter to a page).
        const bool few = look == HeadingLook::Set ? 2 * times < text_pages && (times <= 3 || 3 * times < text_pages)
                                                  : look == HeadingLook::Centred && 4 * times <= text_pages;
        if (!few && !(look != HeadingLook::None && numbered_chapters(line))) return false;
        // Above it only running lines, or the heading of the book it opens.
        for (std::size_t i = 0; i < at; ++i) {
            const EdgeLine& above = page[i];
            if (above.band != 1) return false;
            if (above.letters && repeats(above) < 3 && heading_look(above, body) != HeadingLook::Set) return false;
        }
        for (std::size_t i = at + 1; i < page.size(); ++i) {
            const EdgeLine& after = page[i];
            if (after.letters && after.size <= 1.15 * body.size && (after.band == 0 || repeats(after) < 3)) return true;
        }
        return false;
    };
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (std::size_t i = 0; i < lines[p].size(); ++i) {
            const EdgeLine& line = lines[p][i];
            if (repeats(line) < 3 || opens_chapter(lines[p], i)) continue;
            for (const auto m : line.members) pages[p][m].artifact = true;
        }
    }
}

// ---- paragraphs across pages, words across lines ----

// The line's text without the style markers at its end (or start).
std::string_view without_closing_markers(std::string_view line) {
    while (line.ends_with("{{/i}}") || line.ends_with("{{/b}}")) line.remove_suffix(6);
    return line;
}
std::string_view without_opening_markers(std::string_view line) {
    while (line.starts_with("{{i}}") || line.starts_with("{{b}}")) line.remove_prefix(5);
    return line;
}

// The last character of a text, decoded (0 for none).
char32_t last_character(std::string_view text) {
    if (text.empty()) return 0;
    return decode_utf8(text, utf8_boundary_before(text, text.size() - 1)).code;
}

bool is_pdf_letter(char32_t c) { return c != 0 && u_isalpha(static_cast<UChar32>(c)); }
bool is_pdf_lower(char32_t c) { return c != 0 && u_islower(static_cast<UChar32>(c)); }

// Whether a line breaks off inside a sentence: it ends in a lower-case
// letter, a comma, a semicolon, a hyphen or a dash (style markers aside).
bool ends_inside_sentence(std::string_view line) {
    const char32_t c = last_character(trim_end(without_closing_markers(trim_end(line))));
    return is_pdf_lower(c) || c == U',' || c == U';' || c == U'-' || c == 0x2010 || c == 0x2011 || c == 0xAD ||
           c == 0x2013 || c == 0x2014;
}

// The last line of a text and the first of another.
std::string_view last_line_of(std::string_view text) {
    const auto newline = text.rfind('\n');
    return newline == std::string_view::npos ? text : text.substr(newline + 1);
}
std::string_view first_line_of(std::string_view text) { return text.substr(0, text.find('\n')); }

// Whether the first word is written in capitals, as a chapter's opening
// words often are.
bool opens_in_capitals(std::string_view line) {
    line = without_opening_markers(trim_start(line));
    std::size_t letters = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = decode_utf8(line, i);
        if (!is_pdf_letter(c.code)) break;
        if (!u_isupper(static_cast<UChar32>(c.code))) return false;
        ++letters;
        i += c.length;
    }
    return letters >= 2;
}

// Whether a line opens with a lower-case letter (style markers and opening
// quotes aside): a sentence going on.
bool opens_in_lower_case(std::string_view line) {
    line = without_opening_markers(trim_start(line));
    for (std::size_t i = 0; i < line.size();) {
        const auto c = decode_utf8(line, i);
        if (is_pdf_letter(c.code)) return is_pdf_lower(c.code);
        if (c.code != U'"' && c.code != U'\'' && c.code != 0x2018 && c.code != 0x201C) return false;
        i += c.length;
    }
    return false;
}

// A page break inside a paragraph: the next page's first line, in the same
// type size, does not stand in as a paragraph's first line does, and either
// the page before breaks off inside a sentence and the next does not open in
// capitals, or it breaks off after a word without a full stop ("When I") or
// after a title before a name ("Mr.") and the next goes on in lower case.
bool continues_paragraph(const PageText& before, const PageText& after) {
    if (!before.laid_out || !after.laid_out || after.first_indented) return false;
    const double size = std::fmax(before.last_size, after.first_size);
    if (!(size > 0) || std::fabs(before.last_size - after.first_size) > 0.15 * size) return false;
    const std::string_view end = last_line_of(before.text);
    const std::string_view start = first_line_of(after.text);
    if (is_blank(end) || is_blank(start)) return false;
    if (ends_inside_sentence(end)) return !opens_in_capitals(start);
    const std::string_view bare_end = trim_end(without_closing_markers(trim_end(end)));
    const char32_t last = last_character(bare_end);
    const bool no_stop = is_pdf_letter(last) || (last >= U'0' && last <= U'9');
    if (ends_with_title_abbreviation(bare_end)) return !opens_in_capitals(start);
    return no_stop && opens_in_lower_case(start);
}

// The letters right before a position, and right after one.
std::string_view letters_before(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0) {
        const std::size_t i = utf8_boundary_before(text, start - 1);
        if (!is_pdf_letter(decode_utf8(text, i).code)) break;
        start = i;
    }
    return text.substr(start);
}
std::string_view letters_after(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const auto c = decode_utf8(text, end);
        if (!is_pdf_letter(c.code)) break;
        end += c.length;
    }
    return text.substr(0, end);
}

// The hyphens a compound is written with: the hyphen-minus, the Unicode
// hyphens, and the soft hyphen, which some typesetters give their drawn
// hyphen as (an invisible one is never drawn, so never extracted).
constexpr std::array<std::string_view, 4> kHyphens{"-", "\u2010", "\u2011", "\u00AD"};

// The hyphenated pairs of letters written inside a line ("well-known" gives
// "well-known"; "mother-in-law" gives "mother-in" and "in-law"), each written
// with the hyphen-minus.
std::set<std::string> hyphenated_pairs(std::string_view text) {
    std::set<std::string> pairs;
    for (const std::string_view mark : kHyphens) {
        for (std::size_t hyphen = text.find(mark); hyphen != std::string_view::npos;
             hyphen = text.find(mark, hyphen + 1)) {
            const std::string_view left = letters_before(text.substr(0, hyphen));
            const std::string_view right = letters_after(text.substr(hyphen + mark.size()));
            if (!left.empty() && !right.empty()) pairs.insert(to_lower_full(left) + "-" + to_lower_full(right));
        }
    }
    return pairs;
}

// The style markers at the end of a line and at the start of the next close
// and open the same styles: the word they cut can go without them.
bool mirrored(std::string_view closers, std::string_view openers) {
    while (!closers.empty() && !openers.empty()) {
        const std::string_view close = closers.substr(closers.size() - 6);
        const std::string_view open = openers.substr(0, 5);
        if (close.substr(3) != open.substr(2)) return false;
        closers.remove_suffix(6);
        openers.remove_prefix(5);
    }
    return closers.empty() && openers.empty();
}

// The system's English spelling dictionary, loaded on first use and kept;
// without one installed every word is unknown to it.
class Dictionary {
public:
    static Dictionary& shared() {
        static Dictionary instance;
        return instance;
    }

    // Whether the word is spelled right; none without a dictionary.
    std::optional<bool> knows(const std::string& word) {
        std::lock_guard lock(mutex_);
        if (!loaded_) {
            loaded_ = true;
            for (const char* name : {"en_US", "en_GB", "en_CA", "en_AU"}) {
                for (const char* folder :
                     {"/usr/share/hunspell/", "/usr/share/myspell/", "/usr/share/myspell/dicts/"}) {
                    const std::string base = std::string(folder) + name;
                    std::error_code ec;
                    if (!std::filesystem::exists(base + ".dic", ec) || !std::filesystem::exists(base + ".aff", ec))
                        continue;
                    speller_ = std::make_unique<Hunspell>((base + ".aff").c_str(), (base + ".dic").c_str());
                    break;
                }
                if (speller_) break;
            }
        }
        if (!speller_) return std::nullopt;
        return speller_->spell(word);
    }

private:
    std::mutex mutex_;
    bool loaded_ = false;
    std::unique_ptr<Hunspell> speller_;
};

// Whether a hyphen at a line end belongs to the compound it cuts: the two
// halves, as written, are words and joined they are none ("self-command",
// "sitting-room"); a word cut between its syllables ("care-fully") or whose
// halves are no words ("exam-ple") is whole again.
bool compound_by_dictionary(std::string_view head, std::string_view tail) {
    auto& dictionary = Dictionary::shared();
    const auto joined = dictionary.knows(std::string(head) + std::string(tail));
    if (!joined || *joined) return false;
    return dictionary.knows(std::string(head)).value_or(false) && dictionary.knows(std::string(tail)).value_or(false);
}

// A line ending in a word cut by a hyphen, joined with the next line; none
// when the line does not end so. A compound the document writes with a
// hyphen elsewhere keeps one, and so does one the dictionary knows by its
// halves; otherwise the word is whole again when the next line goes on in
// lower case or the hyphen is a soft one. Where the hyphen stays only the
// line break goes, so no space opens inside the word.
std::optional<std::string> join_cut_word(std::string_view line, std::string_view next,
                                         const std::set<std::string>& compounds) {
    const std::string_view body = without_closing_markers(line);
    const auto mark = std::ranges::find_if(kHyphens, [&](std::string_view h) { return body.ends_with(h); });
    if (mark == kHyphens.end()) return std::nullopt;
    const bool soft = *mark == "\u00AD";
    const std::string_view next_body = without_opening_markers(next);
    const std::string_view stem = body.substr(0, body.size() - mark->size());
    const std::string_view head = letters_before(stem);
    const std::string_view tail = letters_after(next_body);
    if (head.empty() || tail.empty()) return std::nullopt;
    const bool lower = is_pdf_lower(decode_utf8(tail, 0).code);
    const bool known = compounds.contains(to_lower_full(head) + "-" + to_lower_full(tail)) ||
                       (!soft && lower && compound_by_dictionary(head, tail));
    const bool cut = !known && (soft || lower);
    std::string joined(cut ? stem : body);
    if (known && soft) joined = std::string(stem) + "-";
    const std::string_view closers = line.substr(body.size());
    const std::string_view openers = next.substr(0, next.size() - next_body.size());
    if (mirrored(closers, openers)) {
        joined += next_body;
    } else {
        joined += closers;
        joined += next;
    }
    return joined;
}

std::string rejoin_hyphenated_words(const std::string& text) {
    const bool cut_at_a_line_end = std::ranges::any_of(kHyphens, [&](std::string_view mark) {
        return text.find(std::string(mark) + "\n") != std::string::npos ||
               text.find(std::string(mark) + "{{/") != std::string::npos;
    });
    if (!cut_at_a_line_end) return text;
    const std::set<std::string> compounds = hyphenated_pairs(text);
    const auto lines = split_lines(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(lines[i]);
        // The joined line may end in a cut word again.
        while (i + 1 < lines.size()) {
            auto joined = join_cut_word(line, lines[i + 1], compounds);
            if (!joined) break;
            line = std::move(*joined);
            ++i;
        }
        out += line;
        out += '\n';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

ReadResult read_pdf_file(const std::filesystem::path& path, const ReadControl& control) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to open PDF: {}", ec.message()));
    if (size > kMaxPdfFileBytes) {
        return std::unexpected(
            fmt::format("Failed to open PDF: the file is larger than the {} MiB import limit", kMaxPdfFileBytes >> 20));
    }
    auto extracted = extract_pdf_text(path, control);
    if (!extracted) return std::unexpected(std::move(extracted.error()));
    if (!extracted->marks_artifacts) mark_running_lines(extracted->spans, extracted->heights);
    std::vector<PdfPageContent> pages(extracted->spans.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!extracted->spans[i].empty()) {
            pages[i].spans = std::move(extracted->spans[i]);
        } else {
            pages[i].plain_text = std::move(extracted->plain_texts[i]);
        }
    }
    return layout_pdf_pages(pages);
}

}  // namespace

std::vector<const PdfSpan*> keep_content_spans(const std::vector<PdfSpan>& spans) {
    std::vector<const PdfSpan*> kept;
    kept.reserve(spans.size());
    for (const auto& span : spans) {
        if (!span.artifact && !is_blank(span.text)) kept.push_back(&span);
    }
    return kept;
}

ReadResult layout_pdf_pages(const std::vector<PdfPageContent>& pages) {
    if (pages.empty()) return std::unexpected("PDF has no pages");
    std::string joined;
    std::optional<PageText> previous;
    const BodySetting setting = body_setting(pages);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        PageText text = page_text(page, pages.size(), setting, i);
        if (text.text.empty()) continue;
        if (pages.size() > 1) text.text = drop_page_numbers(text.text, pages.size());
        if (previous) joined += continues_paragraph(*previous, text) ? "\n" : "\n\n";
        joined += text.text;
        previous = std::move(text);
    }
    if (!previous) return std::unexpected("No text could be extracted from PDF");
    std::string text = rejoin_hyphenated_words(joined);
    // A soft hyphen left is one the page draws: a typesetter's hyphen.
    if (text.find("\u00AD") != std::string::npos) text = replace_all(text, "\u00AD", "-");
    return squeeze_blank_lines(trim(text));
}

ReadResult read_pdf_document(const std::filesystem::path& path, const ReadControl& control) {
    try {
        return read_pdf_file(path, control);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Failed to open PDF: {}", e.what()));
    } catch (...) {
        return std::unexpected("Failed to open PDF: the reader failed on this document");
    }
}

}  // namespace tolvan::importer
