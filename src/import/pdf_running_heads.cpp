// Running heads and feet of a PDF that does not mark its artifacts: lines
// at a page's top or bottom edge that repeat from page to page, told from
// the chapter headings that open pages.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

namespace {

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
    // Where its first word stands down the page.
    double y = 0;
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
        line.y = y;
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

// How far from its place a running line may stand, in points: the same
// line in the same type stands at the same place to a fraction of a point.
constexpr double kSamePlace = 1.0;

// The place most of some lines stand at (within kSamePlace of it).
double common_place(std::vector<double> ys) {
    std::ranges::sort(ys);
    double place = ys.empty() ? 0 : ys.front();
    std::size_t most = 0;
    for (std::size_t i = 0, j = 0; i < ys.size(); ++i) {
        while (ys[i] - ys[j] > 2 * kSamePlace) ++j;
        if (i - j + 1 > most) {
            most = i - j + 1;
            place = (ys[i] + ys[j]) / 2;
        }
    }
    return place;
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

}  // namespace

// Running heads and feet of a document that does not mark its artifacts: a
// line near the top or bottom edge whose key repeats on three pages or more,
// most of them a page or two apart, unless it goes on with the document's
// numbered headings.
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
    // A running line stands at one place, to the point, on most pages where
    // it runs: on every page or every other one, but for pages chapters
    // open; on a third of them at least. The same words at a page's top a
    // few times over a book ("No.", said on pages far apart, a line higher or
    // lower) are the story's.
    std::map<std::pair<int, std::string>, std::vector<double>> heights_of;
    for (const auto& page : lines) {
        for (const auto& line : page) {
            if (!line.key.empty()) heights_of[{line.band, line.key}].push_back(line.y);
        }
    }
    std::map<std::pair<int, std::string>, double> places;
    for (auto& [key, ys] : heights_of) places[key] = common_place(std::move(ys));
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (auto& line : lines[p]) {
            if (line.key.empty()) continue;
            const std::pair<int, std::string> key{line.band, line.key};
            if (std::fabs(line.y - places.at(key)) > kSamePlace) {
                seen[key].erase(p);
                line.key.clear();
            }
        }
    }
    std::erase_if(seen, [](const auto& entry) {
        const std::set<std::size_t>& on = entry.second;
        return on.size() < 3 || 3 * on.size() < *on.rbegin() - *on.begin() + 1;
    });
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
    // Keys whose every line goes on with the document's numbered headings
    // ("Chapter 2" after "Chapter 1", or "Chapter 1" starting them again
    // after a higher one): chapters that each open a page repeat one key as a
    // running head does, but a running head never counts on. Headings in the
    // body count too, as the sequence passes through them.
    std::map<std::pair<int, std::string>, bool> counting_on;
    std::map<std::string, std::uint32_t> last_number;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (const auto& line : lines[p]) {
            if (!line.letters) continue;
            std::string text;
            for (const auto m : line.members) text += pages[p][m].text + " ";
            const auto heading = sequence_heading_number(text);
            const auto key = std::pair{line.band, line.key};
            if (!heading) {
                if (!line.key.empty()) counting_on[key] = false;
                continue;
            }
            std::uint32_t& last = last_number[heading->rank];
            const bool goes_on = heading->value == last + 1 || (heading->value == 1 && last > 1);
            last = heading->value;
            if (line.key.empty()) continue;
            const auto [it, first] = counting_on.emplace(key, goes_on);
            if (!first) it->second = it->second && goes_on;
        }
    }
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
            if (repeats(line) < 3 || counting_on[{line.band, line.key}] || opens_chapter(lines[p], i)) continue;
            for (const auto m : line.members) pages[p][m].artifact = true;
        }
    }
}

}  // namespace tolvan::importer::pdf
