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

// "A Novel", "a novella", "NOVEL." and the like: what the book is, said
// under its title (the article on a line of its own).
bool is_kind_of_book(std::string_view lower) {
    while (lower.ends_with('.')) lower.remove_suffix(1);
    if (lower.starts_with("a "))
        lower.remove_prefix(2);
    else if (lower.starts_with("an "))
        lower.remove_prefix(3);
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
    return count_words(line) <= kMaxTitleWords && !prose_line(line) && !names_no_book(line) && !producer_credit(line) &&
           !is_chapter_heading(line) && (title_paragraph(line) || all_capitals(line));
}

// A paragraph's first line that stands apart, or has one line under it (a
// subtitle), and is followed by no prose: a title rather than the heading of
// a note or a line of an address.
bool title_stands(const Lines& lines, std::size_t i) {
    if (i > 0 && !is_blank(lines[i - 1])) return false;
    std::size_t next = i + 1;
    if (next < lines.size() && !is_blank(lines[next])) {
        if (next + 1 < lines.size() && !is_blank(lines[next + 1])) return false;
        ++next;
    }
    while (next < lines.size() && is_blank(lines[next])) ++next;
    return next == lines.size() || !prose_line(plain_heading(heading_text(lines[next])));
}

// A title in capitals with its subtitle run on after it on one line, as a
// word processor joins two lines of a paragraph ("THE HARBOUR YEARS A Story
// of the Coast"): the title alone.
std::string without_subtitle(const std::string& title) {
    const auto words = split_words(title);
    std::size_t capitals = 0;
    while (capitals < words.size() && all_capitals(words[capitals])) ++capitals;
    if (capitals == words.size() || capitals == 0) return title;
    // "A" or "I" standing last among the capitals opens the subtitle.
    if (words[capitals - 1].size() == 1) --capitals;
    if (capitals == 0 ||
        !title_paragraph(title.substr(static_cast<std::size_t>(words[capitals].data() - title.data())))) {
        return title;
    }
    return std::string(
        trim(std::string_view(title).substr(0, static_cast<std::size_t>(words[capitals].data() - title.data()))));
}

}  // namespace

bool producer_credit_line(std::string_view line) {
    const std::string lower = lower_ascii(plain_heading(heading_text(line)));
    for (const std::string_view credit : {"produced by", "prepared by", "transcribed by", "this ebook", "this e-book",
                                          "this etext", "this e-text", "e-text prepared"}) {
        if (lower.starts_with(credit)) return true;
    }
    return false;
}

bool producer_credit(std::string_view line) {
    const std::string lower = lower_ascii(line);
    for (const std::string_view address : {"://", "www.", ".com", ".org", ".net"}) {
        if (lower.find(address) != std::string::npos) return true;
    }
    return producer_credit_line(line);
}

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
    // A title page's lines come before any prose (an epigraph, a note). The
    // byline ("by Anna Smith", or "a novel by" over the name) closes the
    // title's lines: the first of them is the title, the others its subtitle.
    std::string last;
    std::string first_of_run;
    // Whether the paragraph holds a line that is no title's, as the lines of
    // the writer's address do ("12 Mill Lane" over "Harrow").
    bool address = false;
    for (const auto line : lines) {
        const std::string t = plain_heading(heading_text(line));
        if (t.empty()) {
            address = false;
            continue;
        }
        if (prose_line(t)) break;
        const std::string lower = lower_ascii(t);
        const bool byline = lower.starts_with("by ") || lower == "by" || lower.ends_with(" by");
        if (byline && !first_of_run.empty()) return first_of_run;
        if (byline && !last.empty()) return last;
        // What a title page says under the title ("A Novel", "In Three
        // Parts") leaves its lines a run; the word count and the writer's
        // address stand above the title and end the run before it.
        if (is_kind_of_book(lower) || tells_divisions(lower)) continue;
        if (names_no_book(t) || producer_credit(t)) {
            first_of_run.clear();
            continue;
        }
        last = t;
        if (!reads_as_title(t)) {
            first_of_run.clear();
            address = true;
        } else if (first_of_run.empty() && !address) {
            first_of_run = t;
        }
    }
    // Else the first title on a line of its own before the contents and any
    // prose, never a producer's credit; the line under it is its subtitle.
    const auto contents = front_contents(all, parsed.chapters);
    const std::size_t end = contents.empty() ? all.size() : contents.front().begin;
    for (std::size_t i = 0; i < end; ++i) {
        const std::string t = plain_heading(heading_text(all[i]));
        if (t.empty() || names_no_book(t) || producer_credit(t)) continue;
        // A heading's keyword ("Chapter Ivy") opens the body, not a title page.
        if (prose_line(t) || is_heading_keyword(first_word(t).first)) break;
        if (reads_as_title(t) && title_stands(all, i)) return without_subtitle(t);
    }
    return {};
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
