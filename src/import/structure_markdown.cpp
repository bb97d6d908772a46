// Markdown headings, and the heading styles of Word documents, which the
// reader writes as Markdown heading lines.

#include <algorithm>
#include <array>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer::detection {

namespace {

constexpr std::string_view kMarkdownH1 = R"(^#\s+(.+)$)";
constexpr std::string_view kMarkdownH2 = R"(^##\s+(.+)$)";
constexpr std::string_view kMarkdownSub = R"(^#{2,6}\s+\S)";

// Headings of the pages before the first chapter.
constexpr std::array<std::string_view, 9> kFrontMatterNames{"preface",           "foreword",         "introduction",
                                                            "dedication",        "contents",         "epigraph",
                                                            "table of contents", "acknowledgements", "acknowledgments"};

struct MarkdownPatterns {
    Regex h1{kMarkdownH1};
    Regex h2{kMarkdownH2};
    Regex sub{kMarkdownSub};
};

const MarkdownPatterns& markdown_patterns() {
    static const MarkdownPatterns p;
    return p;
}

}  // namespace

bool is_front_matter_name(std::string_view title) {
    return std::ranges::find(kFrontMatterNames, lower_ascii(title)) != kFrontMatterNames.end();
}

bool is_markdown_subheading(std::string_view line) { return markdown_patterns().sub.is_match(line); }

// Markdown (and Word) headings. Level-2 headings are the chapters when there
// are two or more, with the level-1 headings above them as books or parts;
// otherwise the level-1 headings are. The first level-1 heading is the
// document's title only when no prose (beyond a title page's lines) stands
// between it and the next heading.
Attempt markdown_headings(const Text& text, Budgets& budgets) {
    const auto& p = markdown_patterns();
    const Lines& lines = text.lines;
    std::vector<Heading> headings;
    std::size_t level2 = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (text.fenced[i]) continue;
        const auto t = trim(lines[i]);
        if (!t.starts_with('#') || is_scene_break(t)) continue;
        const auto m2 = p.h2.find(t);
        const auto m = m2 ? m2 : p.h1.find(t);
        if (!m) continue;
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        level2 += m2 ? 1 : 0;
        headings.push_back({.line = i, .title = plain_heading(m->group_or_empty(t, 1)), .rank = m2 ? "#2" : "#1"});
    }
    // A preface, dedication or the like before the first chapter is front matter.
    for (std::size_t k = 0; k < headings.size();) {
        if (!is_front_matter_name(headings[k].title)) {
            if (k > 0) break;
            ++k;
            continue;
        }
        headings.erase(headings.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (level2 < 2) {
        std::erase_if(headings, [](const Heading& h) { return h.rank == "#2"; });
        if (headings.size() < 2) return std::nullopt;
    } else {
        for (auto& h : headings) h.can_parent = h.rank == "#1";
    }
    mark_bodies(headings, lines, false);
    std::string title;
    const auto first_chapter = std::ranges::find_if(headings, [&](const Heading& h) { return h.rank == "#2"; });
    const std::size_t after_first = headings.size() > 1 ? headings[1].line : lines.size();
    if (headings.front().rank == "#1" && title_block(lines, headings.front().body, after_first) &&
        (level2 < 2 || headings.front().line < first_chapter->line)) {
        title = headings.front().title;
        headings.erase(headings.begin());
    }
    const auto kept = arrange(std::move(headings));
    if (chapter_count(kept) < (level2 < 2 ? 2 : 1)) return std::nullopt;
    auto parsed = heading_chapters(kept, lines, budgets);
    if (!parsed) return Failure(parsed.error());
    parsed->title = std::move(title);
    return std::move(*parsed);
}

}  // namespace tolvan::importer::detection
