// Books, parts and volumes above the chapters: each chapter carries the
// divisions it stands in.

#include <algorithm>

#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

std::expected<ParsedManuscript, std::string> heading_chapters(const std::vector<Heading>& kept, const Lines& lines,
                                                              Budgets& budgets) {
    ParsedManuscript parsed;
    parsed.front_matter = joined_trimmed(lines, 0, kept.front().line);
    parsed.front_matter_is_prose = front_matter_is_prose(lines, kept.front().line);
    // The books, parts and volumes above the next chapter, outermost first.
    std::vector<const Heading*> above;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto& heading = kept[k];
        const std::size_t end = k + 1 < kept.size() ? kept[k + 1].line : lines.size();
        if (heading.parent) {
            const auto same = std::ranges::find_if(above, [&](const Heading* h) { return h->rank == heading.rank; });
            above.erase(same, above.end());
            above.push_back(&heading);
            continue;
        }
        ParsedChapter chapter;
        for (const Heading* h : above) chapter.title += h->title + ", ";
        chapter.title += heading.title;
        if (heading.body < end) {
            chapter.content = joined_trimmed(lines, heading.body, end);
            const Lines body(lines.begin() + static_cast<std::ptrdiff_t>(heading.body),
                             lines.begin() + static_cast<std::ptrdiff_t>(end));
            auto scenes = scenes_of(body, budgets);
            if (!scenes) return Failure(scenes.error());
            chapter.scenes = std::move(*scenes);
        }
        chapter.word_count = count_words(chapter.content);
        parsed.chapters.push_back(std::move(chapter));
    }
    return parsed;
}

}  // namespace tolvan::importer::detection
