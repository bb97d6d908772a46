// Books, parts and volumes above the chapters, and the epilogues that head
// chapters of their own: which headings stand above chapters, and the pages
// a division opens with.

#include <algorithm>

#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

// Which headings are chapters. A heading followed by prose is a chapter,
// whatever its number. Headings with no prose between them are a catalogue
// (at the back) and never replace the chapters; the book, part or volume
// headings right above a chapter stand over the chapters that follow, and so
// does a named heading ("SECOND EPILOGUE") once the story has begun. A single
// heading without prose is an empty chapter. Contents entries stay as they are.
std::vector<Heading> arrange(std::vector<Heading> headings) {
    std::vector<Heading> kept;
    bool story_begun = false;
    std::size_t i = 0;
    while (i < headings.size()) {
        if (headings[i].contents || headings[i].prose) {
            story_begun = story_begun || headings[i].prose;
            kept.push_back(std::move(headings[i++]));
            continue;
        }
        std::vector<std::size_t> run;
        std::size_t j = i;
        for (; j < headings.size() && !headings[j].prose; ++j) {
            if (!headings[j].contents) run.push_back(j);
        }
        std::size_t first_parent = run.size();
        if (j < headings.size()) {
            std::vector<std::string> ranks{headings[j].rank};
            while (first_parent > 0) {
                const Heading& h = headings[run[first_parent - 1]];
                if (!h.can_parent || (h.named && !story_begun) || std::ranges::find(ranks, h.rank) != ranks.end()) {
                    break;
                }
                ranks.push_back(h.rank);
                --first_parent;
            }
        }
        for (std::size_t q = 0; q < run.size(); ++q) headings[run[q]].parent = q >= first_parent;
        for (std::size_t k = i; k < j; ++k) {
            auto& h = headings[k];
            // One heading before the divisions is an empty chapter; more are a catalogue.
            if (h.contents || h.parent || (first_parent == 1 && k == run.front())) kept.push_back(std::move(h));
        }
        i = j;
    }
    return kept;
}

std::size_t chapter_count(const std::vector<Heading>& kept) {
    return static_cast<std::size_t>(
        std::ranges::count_if(kept, [](const Heading& h) { return !h.parent && !h.contents; }));
}

namespace {

// A division's own pages are short: a description, a teaser, a half-title.
constexpr std::uint32_t kMaxDivisionPageWords = 150;

// A line that ends a sentence, or is one.
bool sentence_line(std::string_view line) {
    std::string_view end = trim_end(line);
    while (!end.empty() && std::string_view("\"')").find(end.back()) != std::string_view::npos) end.remove_suffix(1);
    return prose_line(line) || (!end.empty() && std::string_view(".!?").find(end.back()) != std::string_view::npos);
}

// At most one paragraph of sentences (a description, a teaser, a verse),
// the others a title page's lines (a byline, a date): more is a chapter's text.
bool division_pages(const Lines& pages) {
    if (count_words(join_lines(pages, 0, pages.size())) > kMaxDivisionPageWords) return false;
    std::size_t sentences = 0;
    bool counted = false;
    for (const auto line : pages) {
        if (is_blank(line)) {
            counted = false;
        } else if (!counted && sentence_line(line)) {
            counted = true;
            ++sentences;
        }
    }
    return sentences <= 1;
}

}  // namespace

// A book, part or volume heading over a few short paragraphs and then its
// first chapter: a description ("CONTAINING THE BIRTH OF THE HERO."), a
// teaser, or a half-title page (the part's title, a byline, a verse). They
// are the division's; they open its first chapter, and the division is no
// chapter. A contents list between them is no part of them.
void mark_descriptions(std::vector<Heading>& headings, const Lines& lines, const std::vector<LineRange>& contents) {
    for (std::size_t k = 0; k < headings.size(); ++k) {
        auto& h = headings[k];
        std::size_t n = k + 1;
        while (n < headings.size() && headings[n].contents) ++n;
        if (n == headings.size() || h.contents) continue;
        const auto& next = headings[n];
        if (!h.prose || !h.can_parent || h.named || next.can_parent || next.rank == h.rank) continue;
        if (division_pages(lines_outside(lines, h.body, next.line, contents))) {
            h.prose = false;
            h.description = true;
        }
    }
}

void mark_half_titles(std::vector<Heading>& headings, const Lines& lines) {
    for (std::size_t k = 0; k < headings.size(); ++k) {
        const Heading& h = headings[k];
        if (!h.can_parent || h.named || h.contents || h.key.empty()) continue;
        std::size_t n = k + 1;
        while (n < headings.size() && headings[n].contents) ++n;
        if (n == headings.size() || headings[n].key != h.key || headings[n].rank != h.rank) continue;
        const Lines pages(lines.begin() + static_cast<std::ptrdiff_t>(h.line + h.span),
                          lines.begin() + static_cast<std::ptrdiff_t>(headings[n].line));
        if (!division_pages(pages)) continue;
        auto& again = headings[n];
        again.contents = true;
        again.repeat = true;
        again.prose = false;
        again.parent = false;
    }
}

bool drop_inset_letters(std::vector<Heading>& headings) {
    const auto part =
        std::ranges::find_if(headings, [](const Heading& h) { return h.can_parent && !h.named && h.prose; });
    if (part == headings.end()) return false;
    const std::size_t from = part->line;
    return std::erase_if(headings, [&](const Heading& h) { return h.rank == "letter" && h.line > from; }) > 0;
}

}  // namespace tolvan::importer::detection
