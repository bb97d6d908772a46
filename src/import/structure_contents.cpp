// Contents lists and catalogues: runs of headings with no prose between
// them, which never replace the chapters. A contents list is front matter
// that is not prose, whatever follows its last entry.

#include <algorithm>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

namespace {

// Entries of one list: nothing between them but blank lines or one line of
// description, a sentence only where it stands right under its entry (a
// sentence a blank line below a heading is a chapter's text).
bool listed_together(const Heading& a, const Heading& b, const Lines& lines) {
    std::size_t filled = 0;
    for (std::size_t i = a.line + a.span; i < b.line; ++i) {
        if (is_blank(lines[i])) continue;
        if (++filled > 1 || (prose_line(lines[i]) && i != a.line + a.span)) return false;
    }
    return true;
}

bool is_contents_title(std::string_view line) {
    const std::string t = lower_ascii(plain_heading(line));
    return t == "contents" || t == "table of contents" || t == "# contents";
}

}  // namespace

void mark_contents(std::vector<Heading>& headings, const Lines& lines) {
    if (headings.size() < 3 || headings.front().key.empty()) return;
    std::size_t again = 1;
    while (again < headings.size() && headings[again].key != headings.front().key) ++again;
    if (again < 2 || again == headings.size()) return;
    for (std::size_t k = 1; k < again; ++k) {
        if (!listed_together(headings[k - 1], headings[k], lines)) return;
    }
    for (std::size_t k = 0; k < again; ++k) {
        headings[k].contents = true;
        headings[k].prose = false;
    }
}

std::pair<std::size_t, std::size_t> contents_lines(const std::vector<Heading>& kept, const Lines& lines) {
    const auto first = std::ranges::find_if(kept, [](const Heading& h) { return h.contents; });
    if (first == kept.end()) return {0, 0};
    std::size_t begin = first->line;
    std::size_t before = begin;
    while (before > 0 && is_blank(lines[before - 1])) --before;
    if (before > 0 && is_contents_title(lines[before - 1])) begin = before - 1;
    std::size_t end = begin;
    for (const auto& h : kept) {
        if (h.contents) end = h.line + h.span;
    }
    return {begin, end};
}

// Which headings are chapters. A heading followed by prose is a chapter,
// whatever its number. Headings with no prose between them are a contents
// list (or a catalogue at the back) and never replace the chapters; the book,
// part or volume headings right above a chapter stand over the chapters that
// follow. A single heading without prose is an empty chapter.
std::vector<Heading> arrange(std::vector<Heading> headings) {
    std::vector<Heading> kept;
    std::size_t i = 0;
    while (i < headings.size() && headings[i].contents) kept.push_back(std::move(headings[i++]));
    while (i < headings.size()) {
        if (headings[i].prose) {
            kept.push_back(std::move(headings[i++]));
            continue;
        }
        std::size_t j = i;
        while (j < headings.size() && !headings[j].prose) ++j;
        std::size_t first_parent = j;
        if (j < headings.size()) {
            std::vector<std::string> ranks{headings[j].rank};
            while (first_parent > i && headings[first_parent - 1].can_parent &&
                   std::ranges::find(ranks, headings[first_parent - 1].rank) == ranks.end()) {
                ranks.push_back(headings[--first_parent].rank);
            }
        }
        if (first_parent - i == 1) kept.push_back(std::move(headings[i]));
        for (std::size_t q = first_parent; q < j; ++q) {
            headings[q].parent = true;
            kept.push_back(std::move(headings[q]));
        }
        i = j;
    }
    return kept;
}

std::size_t chapter_count(const std::vector<Heading>& kept) {
    return static_cast<std::size_t>(
        std::ranges::count_if(kept, [](const Heading& h) { return !h.parent && !h.contents; }));
}

}  // namespace tolvan::importer::detection
