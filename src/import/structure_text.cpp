// Running text: the manuscript's lines and what a line reads as (a
// heading's words, prose, a title page's line, a chapter's title).

#include <algorithm>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

std::string capitalised(std::string_view word) {
    std::string out = lower_ascii(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

ParsedScene make_scene(std::string title, std::string content) {
    ParsedScene scene{std::move(title), std::move(content), 0};
    scene.word_count = count_words(scene.content);
    return scene;
}

std::string joined_trimmed(const Lines& lines, std::size_t begin, std::size_t end) {
    if (begin >= end) return {};
    return std::string(trim(join_lines(lines, begin, end)));
}

// A heading line as the patterns see it: trimmed, and without the style
// markers a reader puts around bold or italic heading words.
std::string heading_text(std::string_view line) {
    const auto t = trim(line);
    if (t.find("{{") == std::string_view::npos) return std::string(t);
    return std::string(trim(strip_style_markers(t)));
}

// Whether a line holds words: not blank, not a scene break, not page numbers.
bool has_words(std::string_view line) {
    const auto t = trim(line);
    if (t.empty() || is_scene_break(t)) return false;
    return std::ranges::any_of(t, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
    });
}

Text::Text(std::string_view text) : lines(split_lines(text)), fenced(lines.size(), false) {
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!trim(lines[i]).starts_with("```")) continue;
        if (!open) {
            open = i;
            continue;
        }
        for (std::size_t j = *open; j <= i; ++j) fenced[j] = true;
        open.reset();
    }
}

// A chapter's title on a paragraph of its own after its number ("CHAPTER
// ONE", then "The Storm"): a few words in title case or capitals, no
// sentence, and text still to come before the next heading.
bool title_paragraph(std::string_view line) {
    // A heading line of its own ("## Aside") is no chapter's title.
    const std::string t = plain_heading(line);
    if (t.empty() || t.starts_with('#') || count_words(t) > kMaxSubtitleWords || is_chapter_heading(t) ||
        is_scene_break(t) || is_scene_heading(t) || is_front_matter_name(t)) {
        return false;
    }
    if (!(t[0] >= 'A' && t[0] <= 'Z')) return false;
    if (std::string_view(".,;:!?").find(t.back()) != std::string_view::npos) return false;
    // A byline ("By a Lady") names the writer, not the chapter.
    if (lower_ascii(t).starts_with("by ")) return false;
    // Every longer word capitalised: "The Storm", "A Walk in the Park", not "Years later".
    std::size_t start = 0;
    while (start < t.size()) {
        const auto end = std::min(t.find(' ', start), t.size());
        const std::string_view word = std::string_view(t).substr(start, end - start);
        if (word.size() >= 4 && word[0] >= 'a' && word[0] <= 'z') return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::size_t> title_under_number(const Lines& lines, std::size_t from, std::size_t end) {
    std::size_t at = from;
    if (at < end && is_blank(lines[at])) ++at;
    if (at >= end || is_blank(lines[at]) || !title_paragraph(heading_text(lines[at]))) return std::nullopt;
    if (at + 1 < end && !is_blank(lines[at + 1])) {
        // Text right under it opens a sentence; a line going on in lower case
        // makes the short line a sentence's beginning.
        const std::string next = plain_heading(heading_text(lines[at + 1]));
        const bool opens = !next.empty() && !(next[0] >= 'a' && next[0] <= 'z') && !is_chapter_heading(next);
        return opens ? std::optional(at) : std::nullopt;
    }
    for (std::size_t i = at + 1; i < end; ++i) {
        if (has_words(lines[i])) return at;
    }
    return std::nullopt;
}

// A line of prose rather than of a title page: a sentence, or a long line.
bool prose_line(std::string_view line) {
    const std::uint32_t words = count_words(line);
    if (words >= 12) return true;
    std::string_view end = trim_end(line);
    while (!end.empty() && std::string_view("\"')").find(end.back()) != std::string_view::npos) end.remove_suffix(1);
    for (const std::string_view quote : {"\u2019", "\u201D"}) {
        if (end.ends_with(quote)) end.remove_suffix(quote.size());
    }
    return words >= 4 && !end.empty() && std::string_view(".!?").find(end.back()) != std::string_view::npos;
}

// Lines of a title page: no sentence among them, and few words ("A Novel",
// "by Anna Smith").
bool title_block(const Lines& lines, std::size_t begin, std::size_t end) {
    std::uint32_t words = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (prose_line(lines[i])) return false;
        words = saturating_add(words, count_words(lines[i]));
    }
    return words <= kTitleBlockWords;
}

// Front matter that is more than a title page or a contents list: long, a
// sentence, or text after a chapter heading (a chapter the detection passed
// over). A level-1 Markdown or Word heading is the title page's own.
bool front_matter_is_prose(const Lines& lines, std::size_t end) {
    std::uint32_t words = 0;
    bool after_heading = false;
    for (std::size_t i = 0; i < end; ++i) {
        const std::string t = heading_text(lines[i]);
        words = saturating_add(words, count_words(t));
        if (is_chapter_heading(t) || is_markdown_subheading(t)) {
            after_heading = true;
        } else if (has_words(t) && (after_heading || prose_line(t))) {
            return true;
        }
    }
    return words > kTitleBlockWords;
}

}  // namespace tolvan::importer::detection
