// Contents lists and catalogues: runs of headings with no prose between
// them, which never replace the chapters.

#include <algorithm>

#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

// Which headings are chapters. A heading followed by prose is a chapter,
// whatever its number. Headings with no prose between them are a contents
// list (or a catalogue at the back) and never replace the chapters; the book,
// part or volume headings right above a chapter stand over the chapters that
// follow. A single heading without prose is an empty chapter.
std::vector<Heading> arrange(std::vector<Heading> headings) {
    std::vector<Heading> kept;
    std::size_t i = 0;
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
    return static_cast<std::size_t>(std::ranges::count_if(kept, [](const Heading& h) { return !h.parent; }));
}

}  // namespace tolvan::importer::detection
