#include "import/structure.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <utility>

#include "import/emphasis.hpp"
#include "import/limits.hpp"
#include "import/source_readers.hpp"
#include "import/structure_detail.hpp"
#include "import/text_util.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {

namespace detection {

namespace {

constexpr std::string_view kChapterMarkerTest = R"((?im)^\s*\[chapter(?:\s*:\s*[^\]]+)?\])";
constexpr std::string_view kChapterMarker = R"((?im)^\s*\[chapter(?:\s*:\s*([^\]]+))?\])";
constexpr std::string_view kSceneMarker = R"((?im)^\s*\[scene(?:\s*:\s*([^\]]+))?\])";
// Three or more of one mark, spaced or not: "***", "* * * * *", "- - -", "~~~", "###", "———" (a rule as
// some converters write it); a lone "#" (manuscript format); ornaments alone or repeated: "◆", "◇", "❖", "⁂", "§".
constexpr std::string_view kSceneBreak = R"(^(?:([*\-~#\x{2014}])(?:\s*\1){2,}|#|[◆◇❖⁂§](?:\s*[◆◇❖⁂§])*)\s*$)";
// Groups: 1 number, 2 title | 3 number.
constexpr std::string_view kSceneHeading =
    "(?ix)^Scene\\b\\s*(?:(\\d+|[A-Za-z]+)\\s*)?[-\u2013\u2014:.]+\\s*(.*?)\\s*$|^Scene\\s+(\\d+|[A-Za-z]+)\\s*$";

// The patterns are constants; compiled once and shared read-only.
struct Patterns {
    Regex chapter_marker_test{kChapterMarkerTest};
    Regex chapter_marker{kChapterMarker};
    Regex scene_marker{kSceneMarker};
    Regex scene_break{kSceneBreak};
    Regex scene_heading{kSceneHeading};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

std::uint32_t estimate_tokens(std::uint32_t words) {
    const double estimate = static_cast<double>(words) * 1.3;
    return static_cast<std::uint32_t>(std::clamp(estimate, 0.0, 4294967295.0));
}

}  // namespace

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

bool is_scene_break(std::string_view line) { return patterns().scene_break.is_match(trim(line)); }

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

namespace {

// A chapter's title on a paragraph of its own after its number ("CHAPTER
// ONE", then "The Storm"): a few words in title case or capitals, no
// sentence, and text still to come before the next heading.
bool title_paragraph(std::string_view line) {
    // A heading line of its own ("## Aside") is no chapter's title.
    const std::string t = plain_heading(line);
    if (t.empty() || t.starts_with('#') || count_words(t) > kMaxSubtitleWords || is_chapter_heading(t) ||
        is_scene_break(t) || patterns().scene_heading.is_match(t)) {
        return false;
    }
    if (!(t[0] >= 'A' && t[0] <= 'Z')) return false;
    if (std::string_view(".,;:!?").find(t.back()) != std::string_view::npos) return false;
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

}  // namespace

// Where each heading's text starts (a short line of its own right after a
// heading without a title of its own is its subtitle, and so is a title
// paragraph after a numbered heading) and whether prose follows it before
// the next heading.
void mark_bodies(std::vector<Heading>& headings, const Lines& lines, bool subtitles) {
    for (std::size_t k = 0; k < headings.size(); ++k) {
        auto& h = headings[k];
        const std::size_t end = k + 1 < headings.size() ? headings[k + 1].line : lines.size();
        h.body = h.line + h.span;
        const bool untitled = subtitles && h.title.find(':') == std::string::npos;
        if (untitled && h.body < end && !is_blank(lines[h.body])) {
            const std::string t = heading_text(lines[h.body]);
            const std::size_t after = h.body + 1;
            const bool stands_alone = after >= lines.size() || after == end || is_blank(lines[after]);
            // A line that is all of a chapter's text is its text, not its title.
            bool more = h.can_parent && !h.named;
            for (std::size_t i = after; i < end && !more; ++i) more = has_words(lines[i]);
            if (stands_alone && more && count_words(t) <= kMaxSubtitleWords && !prose_line(t) &&
                !is_chapter_heading(t) && !is_scene_break(t)) {
                h.title += ": " + plain_heading(t);
                ++h.body;
            }
        } else if (untitled && !h.named && h.body + 1 < end && is_blank(lines[h.body]) &&
                   title_paragraph(lines[h.body + 1]) && (h.body + 2 >= end || is_blank(lines[h.body + 2]))) {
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

// A scene heading stands on its own line: at the start of its part of the
// text or after a blank line; only a bare "Scene 2" may follow a line of text.
bool scene_heading_stands(const Lines& lines, std::size_t i, bool at_start, bool has_title) {
    if (at_start || i == 0 || is_blank(lines[i - 1])) return true;
    return !has_title;
}

namespace {

std::expected<std::vector<ParsedScene>, std::string> split_scenes(const Lines& lines, const Regex& scene_break,
                                                                  const Regex& scene_heading, Budgets* budgets) {
    std::vector<ParsedScene> scenes;
    std::vector<std::string_view> current;
    std::optional<std::string> pending;
    bool over = false;
    const auto close = [&] {
        std::string content(trim(join_lines(current, 0, current.size())));
        if (!content.empty()) {
            if (budgets && !budgets->scenes.take()) over = true;
            scenes.push_back(make_scene(pending.value_or(""), std::move(content)));
            pending.reset();
        }
        current.clear();
    };
    for (std::size_t i = 0; i < lines.size() && !over; ++i) {
        const auto t = trim(lines[i]);
        const auto m = scene_heading.find(t);
        const bool has_title = m && !trim(m->group_or_empty(t, 2)).empty();
        if (m && count_words(m->group_or_empty(t, 2)) <= kMaxLooseTitleWords &&
            scene_heading_stands(lines, i, current.empty() && scenes.empty(), has_title)) {
            close();
            const auto title_text = trim(m->group_or_empty(t, 2));
            auto number = m->group(t, 1);
            if (!number) number = m->group(t, 3);
            if (number && title_text.empty()) {
                pending = "Scene " + std::string(*number);
            } else {
                pending = plain_heading(title_text);
            }
        } else if (scene_break.is_match(t)) {
            close();
        } else {
            current.push_back(lines[i]);
        }
    }
    close();
    if (over) return Failure(budgets->scenes.text());
    if (scenes.size() == 1) {
        scenes.front().title.clear();
    } else {
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            if (scenes[i].title.empty()) scenes[i].title = fmt::format("Scene {}", i + 1);
        }
    }
    return scenes;
}

}  // namespace

std::expected<std::vector<ParsedScene>, std::string> scenes_of(const Lines& lines, Budgets& budgets) {
    return split_scenes(lines, patterns().scene_break, patterns().scene_heading, &budgets);
}

namespace {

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

// The book's title where the text names it before the chapters: a level-1
// Markdown or Word heading (the Word Title style among them), or the title
// above the "by ..." line of a title page.
std::string title_before_chapters(std::string_view front_matter, bool prose) {
    const Lines lines = split_lines(front_matter);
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
    std::vector<std::string> page;
    for (const auto line : lines) {
        const std::string t = plain_heading(heading_text(line));
        if (t.empty()) continue;
        if (prose_line(t)) break;
        page.push_back(t);
        const std::string lower = lower_ascii(t);
        // The byline: "by Anna Smith", or "a novel by" over the name.
        const bool byline = lower.starts_with("by ") || lower == "by" || lower.ends_with(" by");
        if (byline && !last.empty()) return last;
        // "About 1,600 words" and "A Novel" stand on a title page too, never as the title.
        const bool length = (lower.starts_with("about ") || lower.starts_with("approx")) && lower.ends_with(" words");
        if (!length && !is_kind_of_book(lower) && !is_front_matter_name(t)) last = t;
    }
    // A manuscript whose one line before its first chapter is a title, and
    // nothing else: the book's title.
    if (!prose && page.size() == 1 && title_paragraph(page.front()) && !is_front_matter_name(page.front())) {
        return page.front();
    }
    return {};
}

}  // namespace

}  // namespace detection

std::string unmark_headings(std::string_view text) {
    if (text.find('#') == std::string_view::npos) return std::string(text);
    std::string out;
    bool fenced = false;
    for (const auto line : split_lines(text)) {
        const auto t = trim(line);
        if (t.starts_with("```")) fenced = !fenced;
        const auto marks = t.find_first_not_of('#');
        if (!fenced && t.starts_with('#') && marks != std::string_view::npos && marks <= 6 &&
            (t[marks] == ' ' || t[marks] == '\t')) {
            if (const std::string plain = plain_heading(t.substr(marks)); !plain.empty()) {
                out += "{{b}}" + plain + "{{/b}}\n";
                continue;
            }
        }
        out += line;
        out += '\n';
    }
    return std::string(trim(out));
}

namespace detection {

namespace {

// Chapters from headings, when any heading is a chapter.
Attempt from_headings(std::vector<Heading> headings, const Lines& lines, Budgets& budgets) {
    if (headings.empty()) return std::nullopt;
    mark_bodies(headings, lines, true);
    mark_descriptions(headings, lines);
    if (drop_inset_letters(headings)) {
        mark_bodies(headings, lines, true);
        mark_descriptions(headings, lines);
    }
    mark_contents(headings, lines);
    const auto kept = arrange(std::move(headings));
    if (chapter_count(kept) == 0) return std::nullopt;
    auto parsed = heading_chapters(kept, lines, budgets);
    if (!parsed) return Failure(parsed.error());
    return std::move(*parsed);
}

std::uint64_t chapter_words(const ParsedManuscript& parsed) {
    std::uint64_t words = 0;
    for (const auto& chapter : parsed.chapters) words += chapter.word_count;
    return words;
}

// The headings of the pages after the last chapter, and their page types.
struct EndMatterName {
    std::string_view name;
    std::string_view type;
};
constexpr std::array<EndMatterName, 9> kEndMatterNames{{
    {"acknowledgements", "acknowledgements"},
    {"acknowledgments", "acknowledgements"},
    {"about the author", "about_author"},
    {"about the authors", "about_author"},
    {"author's note", "author_note"},
    {"authors' note", "author_note"},
    {"a note from the author", "author_note"},
    {"note from the author", "author_note"},
    {"a note on the author", "about_author"},
}};

// The page type a line names when it is an end-matter heading ("About the
// Author", "# Acknowledgements", "AUTHOR'S NOTE.").
std::optional<std::string_view> end_matter_type(std::string_view line) {
    const std::string text = heading_text(line);
    const std::string_view unmarked =
        trim(std::string_view(text).substr(std::min(text.find_first_not_of('#'), text.size())));
    std::string t = replace_all(lower_ascii(plain_heading(unmarked)), "\u2019", "'");
    while (!t.empty() && (t.back() == '.' || t.back() == ':')) t.pop_back();
    for (const auto& [name, type] : kEndMatterNames) {
        if (t == name) return type;
    }
    return std::nullopt;
}

// Acknowledgements, About the Author and the like after the last chapter
// are the book's end matter, kept apart as its front matter is: cut from
// the end of the last chapter, or whole chapters under such a heading.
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
            const bool stands = is_blank(lines[i - 1]) && (i + 1 == lines.size() || is_blank(lines[i + 1]));
            if (!stands || !end_matter_type(lines[i])) continue;
            const std::string rest = joined_trimmed(lines, i, lines.size());
            end = end.empty() ? rest : rest + "\n\n" + end;
            const Lines kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i));
            last.scenes = *split_scenes(kept, patterns().scene_break, patterns().scene_heading, nullptr);
            // The lines look into the content: it is replaced last.
            last.content = joined_trimmed(kept, 0, kept.size());
            last.word_count = count_words(last.content);
            break;
        }
    }
    parsed.end_matter = std::string(trim(end));
}

// The cascade of heading conventions: chapter headings, roman numerals, acts
// and scenes, Markdown headings, and at last one chapter. A list at the back
// that leaves the body in the front matter, or inset letters that leave most
// of a book divided into parts outside their chapters, give way to the
// convention that takes the body in.
StructureResult detect(std::string_view whole, const std::filesystem::path& path, std::string declared_title) {
    const Text text(whole);
    Budgets budgets;

    auto headings = chapter_headings(text, budgets);
    if (!headings) return Failure(headings.error());
    // Named chapters ("Prologue") go with whichever convention numbers the
    // others; alone they make no convention of their own but the last.
    std::vector<Heading> named;
    if (std::ranges::none_of(*headings, [](const Heading& h) { return !h.named && !h.bare_number; })) {
        for (auto& h : *headings) {
            if (h.named) named.push_back(std::move(h));
        }
        std::erase_if(*headings, [](const Heading& h) { return h.named; });
    }
    const auto with_named = [&](std::vector<Heading> found) {
        found.insert(found.end(), named.begin(), named.end());
        std::ranges::sort(found, {}, &Heading::line);
        return found;
    };
    // Bare numbered lines are as likely a list: Markdown headings go first.
    const bool only_bare_numbers =
        !headings->empty() && std::ranges::all_of(*headings, [](const Heading& h) { return h.bare_number; });
    std::vector<Heading> bare_numbers;
    if (only_bare_numbers) bare_numbers = std::exchange(*headings, {});

    const std::array<std::function<Attempt()>, 6> strategies{
        [&] { return from_headings(std::move(*headings), text.lines, budgets); },
        [&]() -> Attempt {
            auto roman = roman_headings(text, budgets);
            if (!roman) return Failure(roman.error());
            if (roman->size() < 2) return std::nullopt;
            return from_headings(with_named(std::move(*roman)), text.lines, budgets);
        },
        [&] { return acts_and_scenes(text, budgets); },
        [&] { return markdown_headings(text, budgets); },
        [&]() -> Attempt {
            if (bare_numbers.empty()) return std::nullopt;
            return from_headings(with_named(std::move(bare_numbers)), text.lines, budgets);
        },
        [&] { return from_headings(std::move(named), text.lines, budgets); },
    };
    std::optional<ParsedManuscript> found;
    for (const auto& strategy : strategies) {
        auto attempt = strategy();
        if (!attempt) return Failure(attempt.error());
        if (!*attempt) continue;
        const std::uint64_t words = chapter_words(**attempt);
        if (count_words((*attempt)->front_matter) <= words) {
            found = std::move(*attempt);
            break;
        }
        if (!found || words > chapter_words(*found)) found = std::move(*attempt);
    }
    if (!found) {
        // No structure: one chapter, divided at its scene breaks.
        found.emplace();
        ParsedChapter chapter;
        chapter.content = std::string(trim(whole));
        auto scenes = scenes_of(text.lines, budgets);
        if (!scenes) return Failure(scenes.error());
        chapter.scenes = std::move(*scenes);
        chapter.word_count = count_words(chapter.content);
        found->chapters.push_back(std::move(chapter));
    }
    set_apart_end_matter(*found);
    if (!declared_title.empty()) found->title = std::move(declared_title);
    if (found->title.empty()) found->title = title_before_chapters(found->front_matter, found->front_matter_is_prose);
    if (found->title.empty()) found->title = title_from_file_name(path);
    if (found->chapters.size() == 1 && found->chapters.front().title.empty()) {
        found->chapters.front().title = found->title;
    }
    return std::move(*found);
}

void finish_counts(ParsedManuscript& parsed) {
    for (auto& chapter : parsed.chapters) {
        if (chapter.content.find('#') != std::string::npos) {
            chapter.content = unmark_headings(chapter.content);
            chapter.word_count = count_words(chapter.content);
            for (auto& scene : chapter.scenes) {
                scene.content = unmark_headings(scene.content);
                scene.word_count = count_words(scene.content);
            }
        }
        // A chapter's words are its scenes', as the project will hold them: its
        // break marks and scene headings are not words of the book.
        if (!chapter.scenes.empty()) {
            chapter.word_count = 0;
            for (const auto& scene : chapter.scenes)
                chapter.word_count = saturating_add(chapter.word_count, scene.word_count);
        }
    }
    if (parsed.front_matter_is_prose) parsed.front_matter = unmark_headings(parsed.front_matter);
    parsed.word_count = 0;
    for (const auto& chapter : parsed.chapters)
        parsed.word_count = saturating_add(parsed.word_count, chapter.word_count);
    parsed.estimated_tokens = estimate_tokens(parsed.word_count);
    parsed.front_matter_words = count_words(parsed.front_matter);
    parsed.front_matter_is_prose = parsed.front_matter_is_prose || parsed.front_matter_words > kTitleBlockWords;
    parsed.end_matter = unmark_headings(parsed.end_matter);
    // Counted as the project will hold its pages: break marks are no words.
    parsed.end_matter_words = 0;
    for (const auto line : split_lines(parsed.end_matter)) {
        if (!is_scene_break(line)) parsed.end_matter_words = saturating_add(parsed.end_matter_words, count_words(line));
    }
}

struct MarkerMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string title;
};

std::expected<std::vector<MarkerMatch>, std::string> scan_markers(std::string_view text, const Regex& pattern,
                                                                  ImportBudget& budget) {
    const auto matches = pattern.find_all(text, budget.limit().most + 1);
    if (!budget.take(matches.size())) return Failure(budget.text());
    std::vector<MarkerMatch> out;
    out.reserve(matches.size());
    for (const auto& m : matches) out.push_back({m.start, m.end, std::string(trim(m.group_or_empty(text, 1)))});
    return out;
}

StructureResult from_markers(std::string_view text, const std::filesystem::path& path) {
    const auto& p = patterns();
    Budgets budgets;
    ParsedManuscript parsed;
    const auto markers = scan_markers(text, p.chapter_marker, budgets.headings);
    if (!markers) return Failure(markers.error());
    const std::string_view front = trim(text.substr(0, markers->front().start));
    parsed.front_matter = std::string(front);
    const Lines front_lines = split_lines(front);
    parsed.front_matter_is_prose = front_matter_is_prose(front_lines, front_lines.size());
    // Content starts on the line after the marker; the rest of its line goes.
    const auto content_after = [](std::string_view in, const MarkerMatch& marker, std::size_t limit) {
        const auto newline = in.find('\n', marker.end);
        if (newline == std::string_view::npos || newline + 1 > limit) return std::string_view{};
        return in.substr(newline + 1, limit - (newline + 1));
    };
    for (std::size_t k = 0; k < markers->size(); ++k) {
        const auto& marker = (*markers)[k];
        const std::size_t limit = k + 1 < markers->size() ? (*markers)[k + 1].start : text.size();
        ParsedChapter chapter;
        chapter.title = marker.title.empty() ? fmt::format("Chapter {}", k + 1) : marker.title;
        const std::string_view content = content_after(text, marker, limit);
        chapter.content = std::string(content);
        chapter.word_count = count_words(content);
        const auto scene_markers = scan_markers(content, p.scene_marker, budgets.scenes);
        if (!scene_markers) return Failure(scene_markers.error());
        if (scene_markers->empty()) {
            const auto trimmed = trim(content);
            if (!trimmed.empty()) chapter.scenes.push_back(make_scene("", std::string(trimmed)));
        } else {
            const auto opening = trim(content.substr(0, scene_markers->front().start));
            if (!opening.empty()) chapter.scenes.push_back(make_scene("", std::string(opening)));
            for (std::size_t s = 0; s < scene_markers->size(); ++s) {
                const auto& scene = (*scene_markers)[s];
                const std::size_t scene_limit =
                    s + 1 < scene_markers->size() ? (*scene_markers)[s + 1].start : content.size();
                std::string title =
                    scene.title.empty() ? fmt::format("Scene {}", chapter.scenes.size() + 1) : scene.title;
                chapter.scenes.push_back(
                    make_scene(std::move(title), std::string(trim(content_after(content, scene, scene_limit)))));
            }
        }
        parsed.chapters.push_back(std::move(chapter));
    }
    parsed.title = title_from_file_name(path);
    parsed.markers_detected = true;
    return parsed;
}

}  // namespace

}  // namespace detection

using detection::Failure;
using detection::patterns;

json to_json_value(ParsedManuscript parsed) {
    json chapters = json::array();
    for (auto& chapter : parsed.chapters) {
        json scenes = json::array();
        for (auto& scene : chapter.scenes) {
            json s = json::object();
            s["title"] = std::move(scene.title);
            s["content"] = std::move(scene.content);
            s["word_count"] = scene.word_count;
            scenes.push_back(std::move(s));
        }
        json c = json::object();
        c["title"] = std::move(chapter.title);
        c["content"] = std::move(chapter.content);
        c["scenes"] = std::move(scenes);
        c["word_count"] = chapter.word_count;
        chapters.push_back(std::move(c));
    }
    json out = json::object();
    out["title"] = std::move(parsed.title);
    out["front_matter"] = std::move(parsed.front_matter);
    out["chapters"] = std::move(chapters);
    out["word_count"] = parsed.word_count;
    out["estimated_tokens"] = parsed.estimated_tokens;
    out["markers_detected"] = parsed.markers_detected;
    out["front_matter_words"] = parsed.front_matter_words;
    out["front_matter_is_prose"] = parsed.front_matter_is_prose;
    out["end_matter"] = std::move(parsed.end_matter);
    out["end_matter_words"] = parsed.end_matter_words;
    return out;
}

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
        const bool stands = (i == 0 || is_blank(lines[i - 1])) && (i + 1 == lines.size() || is_blank(lines[i + 1]));
        const auto named = stands ? detection::end_matter_type(lines[i]) : std::nullopt;
        if (!named) continue;
        close(i);
        type = std::string(*named);
        start = i + 1;
    }
    close(lines.size());
    return pages;
}

std::string title_from_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "Untitled";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::vector<ParsedScene> split_chapter_scenes(const std::vector<std::string_view>& lines, const Regex& scene_break,
                                              const Regex& scene_heading) {
    return *detection::split_scenes(lines, scene_break, scene_heading, nullptr);
}

StructureResult detect_manuscript_structure(std::string_view text, const std::filesystem::path& path) {
    auto parsed = detection::detect(text, path, {});
    if (parsed) detection::finish_counts(*parsed);
    return parsed;
}

StructureResult structure_of_text(std::string_view text, const std::filesystem::path& path) {
    // Every line costs the walk; a text of more lines than any book is refused before it is split.
    if (static_cast<std::uint64_t>(std::ranges::count(text, '\n')) >= kMaxLines.most) {
        return Failure(limit_text(kMaxLines));
    }
    // A reader that knows the document's title gives it as a first "Title:"
    // paragraph; it names the book and is no part of its pages.
    std::string declared_title;
    if (const auto start = trim(text); start.starts_with("Title:")) {
        const auto end = std::min(start.find('\n'), start.size());
        declared_title = plain_heading(trim(start.substr(6, end - 6)));
        text = start.substr(end);
    }
    auto parsed = patterns().chapter_marker_test.is_match(text) ? detection::from_markers(text, path)
                                                                : detection::detect(text, path, declared_title);
    if (!parsed) return parsed;
    if (!declared_title.empty()) parsed->title = std::move(declared_title);
    detection::finish_counts(*parsed);
    return parsed;
}

Result<ParsedManuscript> parse_manuscript(const std::filesystem::path& file_path, const ReadControl& control) {
    auto text = read_source_document(file_path, control);
    if (!text) return fail(AppError::invalid(fmt::format("Parse error: {}", text.error())));
    if (is_blank(*text)) return fail(AppError::invalid("Parse error: File is empty or no text could be extracted"));
    auto parsed = structure_of_text(*text, file_path);
    if (!parsed) return fail(AppError::invalid(fmt::format("Parse error: {}", parsed.error())));
    return std::move(*parsed);
}

}  // namespace tolvan::importer
