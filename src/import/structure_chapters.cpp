// Chapters from headings: where each heading's text starts and ends, the
// divisions each chapter stands in, and the front matter before the first.

#include <algorithm>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

namespace {

// A chapter's title as old editions print it under the chapter's number,
// in capitals with a stop ("THE LEDGER-KEEPER."). A division's line so
// printed ("CONTAINING HIS YOUTH.") is its description, which opens its text.
bool printed_title(std::string_view line) {
    const std::string t = plain_heading(line);
    if (!t.ends_with('.') || count_words(t) < 2 ||
        std::ranges::any_of(t, [](char c) { return c >= 'a' && c <= 'z'; })) {
        return false;
    }
    return title_paragraph(std::string_view(t).substr(0, t.size() - 1));
}

}  // namespace

// Where each heading's text starts (a short line of its own right after a
// heading without a title of its own is its subtitle, and so is a title
// paragraph after a numbered heading, or a title line under a number alone)
// and whether prose follows it before the next heading.
void mark_bodies(std::vector<Heading>& headings, const Lines& lines, bool subtitles) {
    for (std::size_t k = 0; k < headings.size(); ++k) {
        auto& h = headings[k];
        const std::size_t end = k + 1 < headings.size() ? headings[k + 1].line : lines.size();
        h.body = h.line + h.span;
        const bool untitled = subtitles && h.title.find(':') == std::string::npos;
        // A number alone names its chapter on the line under it, whether the
        // text follows that line at once or after a blank line.
        const auto number_title =
            untitled && h.bare_number ? title_under_number(lines, h.body, end) : std::optional<std::size_t>{};
        if (number_title) {
            h.title += ": " + plain_heading(heading_text(lines[*number_title]));
            h.body = *number_title + 1;
        } else if (untitled && h.body < end && !is_blank(lines[h.body])) {
            const std::string t = heading_text(lines[h.body]);
            const std::size_t after = h.body + 1;
            const bool stands_alone = after >= lines.size() || after == end || is_blank(lines[after]);
            // A line that is all of a chapter's text is its text, not its title.
            bool more = h.can_parent && !h.named;
            for (std::size_t i = after; i < end && !more; ++i) more = has_words(lines[i]);
            const bool title = !prose_line(t) || (!h.can_parent && printed_title(t));
            if (stands_alone && more && count_words(t) <= kMaxSubtitleWords && title && !is_chapter_heading(t) &&
                !is_scene_break(t) && !lower_ascii(t).starts_with("by ")) {
                h.title += ": " + plain_heading(t);
                ++h.body;
            }
        } else if (untitled && !h.named && h.body + 1 < end && is_blank(lines[h.body]) &&
                   (title_paragraph(lines[h.body + 1]) || (!h.can_parent && printed_title(lines[h.body + 1]))) &&
                   (h.body + 2 >= end || is_blank(lines[h.body + 2]))) {
            // A division's title may stand right above its first chapter.
            bool more = h.can_parent && k + 1 < headings.size();
            for (std::size_t i = h.body + 2; i < end && !more; ++i) more = has_words(lines[i]);
            if (more) {
                h.title += ": " + plain_heading(lines[h.body + 1]);
                h.body += 2;
            }
        }
        h.prose = false;
        for (std::size_t i = h.body; i < end && !h.prose; ++i) h.prose = has_words(lines[i]);
    }
}

std::expected<ParsedManuscript, std::string> heading_chapters(const std::vector<Heading>& kept, const Lines& lines,
                                                              Budgets& budgets) {
    ParsedManuscript parsed;
    const auto contents = contents_ranges(kept, lines);
    const auto first = std::ranges::find_if(kept, [](const Heading& h) { return !h.contents; });
    const std::size_t front_end = first == kept.end() ? lines.size() : first->line;
    parsed.front_matter = joined_trimmed(lines, 0, front_end);
    parsed.front_matter_is_prose = front_matter_is_prose(lines, front_end);
    // A contents list and an e-book producer's credit are no prose: the front
    // matter is prose only when its other lines are, and then it goes without them.
    std::vector<LineRange> aside = contents;
    for (std::size_t i = 0; i < front_end; ++i) {
        if (!producer_credit_line(lines[i])) continue;
        std::size_t begin = i;
        while (begin > 0 && !is_blank(lines[begin - 1])) --begin;
        std::size_t end = i + 1;
        while (end < front_end && !is_blank(lines[end])) ++end;
        aside.push_back({begin, end});
        i = end;
    }
    std::ranges::sort(aside, {}, &LineRange::begin);
    if (!aside.empty() && aside.front().begin < front_end) {
        const Lines rest = lines_outside(lines, 0, front_end, aside);
        parsed.front_matter_is_prose = front_matter_is_prose(rest, rest.size());
        if (parsed.front_matter_is_prose) parsed.front_matter = joined_trimmed(rest, 0, rest.size());
    }
    // The books, parts and volumes above the next chapter, outermost first.
    std::vector<const Heading*> above;
    // A division's own pages, waiting to open its first chapter.
    std::string description;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto& heading = kept[k];
        if (heading.contents) continue;
        std::size_t next = k + 1;
        while (next < kept.size() && kept[next].contents) ++next;
        const std::size_t end = next < kept.size() ? kept[next].line : lines.size();
        // The chapter's lines, without a contents list inside them.
        const Lines body = heading.body < end ? lines_outside(lines, heading.body, end, contents) : Lines{};
        if (heading.parent) {
            // A named division ("FIRST EPILOGUE") stands outside the books before it.
            const auto same = heading.named ? above.begin() : std::ranges::find_if(above, [&](const Heading* h) {
                return h->rank == heading.rank || h->named;
            });
            above.erase(same, above.end());
            above.push_back(&heading);
            if (heading.description) description = joined_trimmed(body, 0, body.size());
            continue;
        }
        // A chapter of a division's own rank ends that division.
        above.erase(std::ranges::find_if(above, [&](const Heading* h) { return h->rank == heading.rank; }),
                    above.end());
        // A division holds everything up to the next one: a prologue or an
        // epilogue inside it is its chapter as the numbered ones are.
        ParsedChapter chapter;
        for (const Heading* h : above) chapter.title += h->title + ", ";
        chapter.title += heading.title;
        if (!body.empty()) {
            chapter.content = joined_trimmed(body, 0, body.size());
            auto scenes = scenes_of(body, budgets);
            if (!scenes) return Failure(scenes.error());
            chapter.scenes = std::move(*scenes);
        }
        if (!description.empty()) {
            chapter.content = chapter.content.empty() ? description : description + "\n\n" + chapter.content;
            if (chapter.scenes.empty()) {
                chapter.scenes.push_back(make_scene("", description));
            } else {
                auto& opening = chapter.scenes.front();
                opening = make_scene(std::move(opening.title), description + "\n\n" + opening.content);
            }
            description.clear();
        }
        chapter.word_count = count_words(chapter.content);
        parsed.chapters.push_back(std::move(chapter));
    }
    return parsed;
}

// Chapters from headings, when any heading is a chapter.
Attempt from_headings(std::vector<Heading> headings, const Lines& lines, Budgets& budgets) {
    if (headings.empty()) return std::nullopt;
    mark_bodies(headings, lines, true);
    // Contents lists first: their entries continue no sequence of the body's.
    for (const auto& range : anticipated_contents(lines, headings)) {
        for (auto& h : headings) {
            if (h.line < range.begin || h.line >= range.end) continue;
            h.contents = true;
            h.prose = false;
        }
    }
    mark_half_titles(headings, lines);
    if (keep_numbered_sequence(headings, lines)) mark_bodies(headings, lines, true);
    if (headings.empty()) return std::nullopt;
    mark_contents(headings, lines);
    const auto marked = [&] {
        mark_descriptions(headings, lines, contents_ranges(headings, lines));
        return drop_inset_letters(headings);
    };
    if (marked()) {
        mark_bodies(headings, lines, true);
        mark_contents(headings, lines);
        marked();
    }
    const auto kept = arrange(std::move(headings));
    if (chapter_count(kept) == 0) return std::nullopt;
    auto parsed = heading_chapters(kept, lines, budgets);
    if (!parsed) return Failure(parsed.error());
    return std::move(*parsed);
}

}  // namespace tolvan::importer::detection
