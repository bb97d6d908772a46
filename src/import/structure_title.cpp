// The book's title: where the text names it before the chapters (a heading,
// a title page, a lone title line at the top), or else the file's name,
// shown as words.

#include <algorithm>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

constexpr std::uint32_t kMaxTitleWords = 10;

// "A Novel", "a novella" and the like: what the book is, said under its title.
bool is_kind_of_book(std::string_view lower) {
    if (lower.starts_with("a "))
        lower.remove_prefix(2);
    else if (lower.starts_with("an "))
        lower.remove_prefix(3);
    else
        return false;
    static constexpr std::string_view kKinds[] = {"novel", "novella", "novelette", "story", "memoir", "romance"};
    return std::ranges::find(kKinds, lower) != std::ranges::end(kKinds);
}

// "In THREE PARTS.", "in two volumes": how the book is divided, said under its title.
bool tells_divisions(std::string_view lower) {
    if (!lower.starts_with("in ")) return false;
    const std::string_view rest = trim(lower.substr(3));
    const auto length = leading_number(rest);
    if (!length) return false;
    const auto [word, after] = first_word(trim(rest.substr(*length)));
    static constexpr std::string_view kDivisions[] = {"parts", "volumes", "books", "vols"};
    return std::ranges::find(kDivisions, word) != std::ranges::end(kDivisions) &&
           std::ranges::all_of(after, [](char c) { return !is_letter(c); });
}

// What stands on a title page but never names the book.
bool names_no_book(std::string_view line) {
    const std::string lower = lower_ascii(line);
    // "About 1,600 words"
    const bool length = (lower.starts_with("about ") || lower.starts_with("approx")) && lower.ends_with(" words");
    return length || is_kind_of_book(lower) || tells_divisions(lower) || is_front_matter_name(line);
}

bool all_capitals(std::string_view text) {
    return std::ranges::any_of(text, is_letter) &&
           std::ranges::none_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A line that can be a book's title: a few words in title case or capitals,
// no sentence, no heading of a chapter or of a contents list.
bool reads_as_title(std::string_view line) {
    return count_words(line) <= kMaxTitleWords && !prose_line(line) && !names_no_book(line) &&
           !is_chapter_heading(line) && (title_paragraph(line) || all_capitals(line));
}

}  // namespace

std::string title_before_chapters(const ParsedManuscript& parsed) {
    const Lines all = split_lines(parsed.front_matter);
    // The title is never an entry of a contents list.
    const Lines lines = lines_outside(all, 0, all.size(), front_contents(all, parsed.chapters));
    for (const auto line : lines) {
        const std::string t = heading_text(line);
        if (t.empty()) continue;
        if (t.starts_with("# ") && !is_chapter_heading(t)) {
            std::string title = plain_heading(std::string_view(t).substr(2));
            if (!is_front_matter_name(title)) return title;
        }
        break;
    }
    // A title page's lines come before any prose (an epigraph, a note).
    std::string last;
    for (const auto line : lines) {
        const std::string t = plain_heading(heading_text(line));
        if (t.empty()) continue;
        if (prose_line(t)) break;
        const std::string lower = lower_ascii(t);
        // The byline: "by Anna Smith", or "a novel by" over the name.
        const bool byline = lower.starts_with("by ") || lower == "by" || lower.ends_with(" by");
        if (byline && !last.empty()) return last;
        if (!names_no_book(t)) last = t;
    }
    // A manuscript whose one line before its first chapter (a contents list
    // aside) is a title, and nothing else: the book's title.
    const auto filled = std::ranges::count_if(lines, [](std::string_view line) { return !is_blank(line); });
    const auto first = std::ranges::find_if(lines, [](std::string_view line) { return !is_blank(line); });
    if (parsed.front_matter_is_prose || filled != 1) return {};
    const std::string t = plain_heading(heading_text(*first));
    return reads_as_title(t) ? t : std::string();
}

}  // namespace detection

namespace {

// Small words stay small inside a title ("War and Peace").
bool is_small_word(std::string_view word) {
    static constexpr std::string_view kSmall[] = {"a",  "an", "and", "as", "at",  "but", "by",   "for",
                                                  "in", "of", "on",  "or", "the", "to",  "with", "from"};
    return std::ranges::find(kSmall, word) != std::ranges::end(kSmall);
}

// A name joined with underscores or hyphens ("the_salt_road") as words; in
// lower case, capitalised as a title is ("The Salt Road").
std::string name_as_words(std::string name) {
    if (name.find(' ') != std::string::npos || name.find_first_of("_-") == std::string::npos) return name;
    std::ranges::replace(name, '_', ' ');
    std::ranges::replace(name, '-', ' ');
    const auto parts = split_words(name);
    const bool lower = std::ranges::none_of(name, [](char c) { return c >= 'A' && c <= 'Z'; });
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool small = i > 0 && i + 1 < parts.size() && is_small_word(parts[i]);
        out += (out.empty() ? "" : " ") + (lower && !small ? detection::capitalised(parts[i]) : std::string(parts[i]));
    }
    return out;
}

}  // namespace

std::string title_from_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "Untitled";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    std::string words = name_as_words(name.substr(0, dot));
    return words.empty() ? name.substr(0, dot) : words;
}

}  // namespace tolvan::importer
