// The pages after the story: the writer's acknowledgements and notes, and
// what a published book or an e-book adds after "THE END" (a publisher's
// advertisements, errata, a transcriber's or producer's notes). Kept apart
// as the front matter is: the import leaves them out unless the writer
// keeps them.

#include <algorithm>
#include <array>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

// The headings of the pages after the last chapter, and their page types. A
// name marked `opens` also opens a longer heading ("Also by Anna Smith",
// "Appendix: Production notes", "Transcriber's Notes").
struct EndMatterName {
    std::string_view name;
    std::string_view type;
    bool opens = false;
};
constexpr std::array<EndMatterName, 20> kEndMatterNames{{
    {"acknowledgements", "acknowledgements"},
    {"acknowledgments", "acknowledgements"},
    {"about the author", "about_author"},
    {"about the authors", "about_author"},
    {"a note on the author", "about_author"},
    {"author's note", "author_note"},
    {"authors' note", "author_note"},
    {"a note from the author", "author_note"},
    {"note from the author", "author_note"},
    {"also by", "also_by", true},
    {"by the same author", "also_by", true},
    {"books by the same author", "also_by", true},
    {"advertisement", "also_by", true},
    {"publisher's advertisement", "also_by", true},
    {"errata", "appendix"},
    {"erratum", "appendix"},
    {"transcriber's note", "appendix", true},
    {"transcribers' note", "appendix", true},
    {"production note", "appendix", true},
    {"appendix", "appendix", true},
}};
constexpr std::uint32_t kMaxEndMatterHeadingWords = 8;

// The words that close a story, on a line of their own.
constexpr std::array<std::string_view, 2> kClosingLines{"the end", "finis"};

// A heading line's words, lower-cased, with straight apostrophes and
// without the stop or colon after them.
std::string heading_words(std::string_view line) {
    const std::string text = heading_text(line);
    const std::string_view unmarked =
        trim(std::string_view(text).substr(std::min(text.find_first_not_of('#'), text.size())));
    std::string t = replace_all(lower_ascii(plain_heading(unmarked)), "\u2019", "'");
    while (!t.empty() && (t.back() == '.' || t.back() == ':' || t.back() == '!')) t.pop_back();
    return t;
}

bool is_closing_line(std::string_view line) {
    return std::ranges::find(kClosingLines, heading_words(line)) != kClosingLines.end();
}

bool stands_alone(const Lines& lines, std::size_t i) {
    return (i == 0 || is_blank(lines[i - 1])) && (i + 1 == lines.size() || is_blank(lines[i + 1]));
}

}  // namespace

std::optional<std::string_view> end_matter_type(std::string_view line) {
    const std::string t = heading_words(line);
    if (t.empty() || count_words(t) > kMaxEndMatterHeadingWords) return std::nullopt;
    for (const auto& [name, type, opens] : kEndMatterNames) {
        if (t == name) return type;
        // "Transcriber's Notes", "Also by Anna Smith", "Appendix: Production notes"
        if (opens && t.starts_with(name) && std::string_view(" s:.-").find(t[name.size()]) != std::string_view::npos) {
            return type;
        }
    }
    return std::nullopt;
}

// Whole chapters under an end-matter heading at the back are cut, then the
// last chapter's text from its first end-matter heading, or from after the
// line that closes the story ("THE END", "FINIS").
void set_apart_end_matter(ParsedManuscript& parsed) {
    std::string end;
    while (parsed.chapters.size() > 1 && end_matter_type(parsed.chapters.back().title)) {
        const auto& chapter = parsed.chapters.back();
        end = chapter.title + "\n\n" + chapter.content + (end.empty() ? "" : "\n\n" + end);
        parsed.chapters.pop_back();
    }
    if (!parsed.chapters.empty()) {
        auto& last = parsed.chapters.back();
        const Lines lines = split_lines(last.content);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (!stands_alone(lines, i)) continue;
            const bool closing = is_closing_line(lines[i]);
            if (!closing && !end_matter_type(lines[i])) continue;
            // The closing line is the story's last; what follows it is not.
            const std::size_t cut = closing ? i + 1 : i;
            const std::string rest = joined_trimmed(lines, cut, lines.size());
            if (rest.empty()) break;
            end = end.empty() ? rest : rest + "\n\n" + end;
            const Lines kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(cut));
            last.scenes = scenes_of(kept);
            // The lines look into the content: it is replaced last.
            last.content = joined_trimmed(kept, 0, kept.size());
            last.word_count = count_words(last.content);
            break;
        }
    }
    parsed.end_matter = std::string(trim(end));
}

}  // namespace detection

std::vector<EndMatterPage> end_matter_pages(std::string_view end_matter) {
    std::vector<EndMatterPage> pages;
    const detection::Lines lines = split_lines(end_matter);
    std::size_t start = 0;
    std::string type = "none";
    const auto close = [&](std::size_t end) {
        std::string content = detection::joined_trimmed(lines, start, end);
        if (!content.empty() || type != "none") pages.push_back({type, std::move(content)});
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto named = detection::stands_alone(lines, i) ? detection::end_matter_type(lines[i]) : std::nullopt;
        if (!named) continue;
        close(i);
        type = std::string(*named);
        start = i + 1;
    }
    close(lines.size());
    return pages;
}

}  // namespace tolvan::importer
