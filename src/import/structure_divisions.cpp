// Books, parts and volumes above the chapters: each chapter carries the
// divisions it stands in.

#include <algorithm>

#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

namespace {

// A description under a division's heading is one short paragraph.
constexpr std::uint32_t kMaxDescriptionWords = 40;

}  // namespace

void mark_descriptions(std::vector<Heading>& headings, const Lines& lines) {
    for (std::size_t k = 0; k + 1 < headings.size(); ++k) {
        auto& h = headings[k];
        const auto& next = headings[k + 1];
        if (!h.prose || !h.can_parent || h.named || next.can_parent || next.rank == h.rank) continue;
        std::size_t first = h.body;
        while (first < next.line && is_blank(lines[first])) ++first;
        std::size_t last = first;
        while (last < next.line && !is_blank(lines[last])) ++last;
        bool alone = true;
        for (std::size_t i = last; i < next.line && alone; ++i) alone = is_blank(lines[i]);
        if (alone && count_words(joined_trimmed(lines, first, last)) <= kMaxDescriptionWords) {
            h.prose = false;
            h.description = true;
        }
    }
}

bool drop_inset_letters(std::vector<Heading>& headings) {
    const auto part =
        std::ranges::find_if(headings, [](const Heading& h) { return h.can_parent && !h.named && h.prose; });
    if (part == headings.end()) return false;
    const std::size_t from = part->line;
    return std::erase_if(headings, [&](const Heading& h) { return h.rank == "letter" && h.line > from; }) > 0;
}

std::expected<ParsedManuscript, std::string> heading_chapters(const std::vector<Heading>& kept, const Lines& lines,
                                                              Budgets& budgets) {
    ParsedManuscript parsed;
    const auto first = std::ranges::find_if(kept, [](const Heading& h) { return !h.contents; });
    const std::size_t front_end = first == kept.end() ? lines.size() : first->line;
    parsed.front_matter = joined_trimmed(lines, 0, front_end);
    parsed.front_matter_is_prose = front_matter_is_prose(lines, front_end);
    // A contents list is no prose: the front matter is prose only when its
    // other lines are, and then it goes without the list.
    if (const auto [begin, end] = contents_lines(kept, lines); begin < end) {
        Lines rest(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(begin));
        // One blank line where the list stood.
        while (!rest.empty() && is_blank(rest.back()) && end < front_end && is_blank(lines[end])) rest.pop_back();
        rest.insert(rest.end(), lines.begin() + static_cast<std::ptrdiff_t>(end),
                    lines.begin() + static_cast<std::ptrdiff_t>(front_end));
        parsed.front_matter_is_prose = front_matter_is_prose(rest, rest.size());
        if (parsed.front_matter_is_prose) parsed.front_matter = joined_trimmed(rest, 0, rest.size());
    }
    // The books, parts and volumes above the next chapter, outermost first.
    std::vector<const Heading*> above;
    // A division's description, waiting to open its first chapter.
    std::string description;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto& heading = kept[k];
        if (heading.contents) continue;
        std::size_t next = k + 1;
        while (next < kept.size() && kept[next].contents) ++next;
        const std::size_t end = next < kept.size() ? kept[next].line : lines.size();
        if (heading.parent) {
            // A named division ("FIRST EPILOGUE") stands outside the books before it.
            const auto same = heading.named ? above.begin() : std::ranges::find_if(above, [&](const Heading* h) {
                return h->rank == heading.rank || h->named;
            });
            above.erase(same, above.end());
            above.push_back(&heading);
            if (heading.description) description = joined_trimmed(lines, heading.body, end);
            continue;
        }
        // A chapter of a division's own rank ends that division.
        above.erase(std::ranges::find_if(above, [&](const Heading* h) { return h->rank == heading.rank; }),
                    above.end());
        ParsedChapter chapter;
        if (!heading.named) {
            for (const Heading* h : above) chapter.title += h->title + ", ";
        }
        chapter.title += heading.title;
        if (heading.body < end) {
            chapter.content = joined_trimmed(lines, heading.body, end);
            const Lines body(lines.begin() + static_cast<std::ptrdiff_t>(heading.body),
                             lines.begin() + static_cast<std::ptrdiff_t>(end));
            auto scenes = scenes_of(body, budgets);
            if (!scenes) return Failure(scenes.error());
            chapter.scenes = std::move(*scenes);
        }
        if (!description.empty()) {
            chapter.content = chapter.content.empty() ? description : description + "\n\n" + chapter.content;
            if (chapter.scenes.empty()) {
                chapter.scenes.push_back(make_scene("", description));
            } else {
                auto& first = chapter.scenes.front();
                first = make_scene(std::move(first.title), description + "\n\n" + first.content);
            }
            description.clear();
        }
        chapter.word_count = count_words(chapter.content);
        parsed.chapters.push_back(std::move(chapter));
    }
    return parsed;
}

}  // namespace tolvan::importer::detection
