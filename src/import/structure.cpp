#include "import/structure.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <utility>

#include "import/emphasis.hpp"
#include "import/limits.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {

namespace {

constexpr std::string_view kChapterMarkerTest = R"((?im)^\s*\[chapter(?:\s*:\s*[^\]]+)?\])";
constexpr std::string_view kChapterMarker = R"((?im)^\s*\[chapter(?:\s*:\s*([^\]]+))?\])";
constexpr std::string_view kSceneMarker = R"((?im)^\s*\[scene(?:\s*:\s*([^\]]+))?\])";

// Groups: 1 keyword, 2 number, 3 title | 4 number, 5 title | 6 keyword, 7 number, 8 title.
constexpr std::string_view kChapterHeading =
    "(?ix)^(?:"
    "(chapter|part|book|volume|stave|episode|letter)\\s+(\\d+|[IVXLCDM]+)(?:\\s*[.:\\-\u2013\u2014])?(?:\\s+(.+))?"
    "|(\\d+)\\s*[.:\\-\u2013\u2014]\\s+(.+)"
    "|\\#{1,2}\\s+(?:(chapter|part|book|volume|stave|episode|letter)\\s+)?(\\d+|[IVXLCDM]+)(?:\\s*[.:\\-\u2013\u2014])?"
    "(?:\\s+(.+))?"
    ")\\s*$";
constexpr std::string_view kRomanLine = R"((?i)^([IVXLCDM]+)\s*$)";
constexpr std::string_view kRomanCheck = R"(^M{0,3}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})$)";
// Three or more of one mark, spaced or not: "***", "* * * * *", "- - -", "~~~", "###"; a lone "#" (manuscript
// format); ornaments alone or repeated: "◆", "◇", "❖", "⁂", "§".
constexpr std::string_view kSceneBreak = R"(^(?:([*\-~#])(?:\s*\1){2,}|#|[◆◇❖⁂§](?:\s*[◆◇❖⁂§])*)\s*$)";
// Groups: 1 number, 2 title | 3 number.
constexpr std::string_view kSceneHeading =
    "(?ix)^Scene\\b\\s*(?:(\\d+|[A-Za-z]+)\\s*)?[-\u2013\u2014:.]+\\s*(.*?)\\s*$|^Scene\\s+(\\d+|[A-Za-z]+)\\s*$";
constexpr std::string_view kAct =
    R"((?ix)^(?:\{\{[bi/]+\}\})*\s*ACT\s+(ONE|TWO|THREE|FOUR|FIVE|SIX|SEVEN|EIGHT|NINE|TEN|\d+|[IVXLCDM]+)\s*(?:\{\{/[bi]+\}\})*\s*$)";
constexpr std::string_view kMarkedSceneHeading =
    "(?ix)^(?:\\{\\{[bi/]+\\}\\})*\\s*Scene\\s+(\\d+|[A-Za-z]+)\\s*[-\u2013\u2014:.\\s]*\\s*(.*?)\\s*(?:\\{\\{/"
    "[bi]+\\}\\})*"
    "\\s*$";
constexpr std::string_view kMarkdownH1 = R"(^#\s+(.+)$)";
constexpr std::string_view kMarkdownH2 = R"(^##\s+(.+)$)";
constexpr std::string_view kMarkdownSub = R"(^#{2,6}\s+\S)";

// A title after a heading's number without a separator ("Part I of the
// plan") reads as prose unless the line stands apart and is short.
constexpr std::uint32_t kMaxLooseTitleWords = 12;
constexpr std::uint32_t kMaxSubtitleWords = 8;
// Front matter longer than a title page is prose.
constexpr std::uint32_t kTitleBlockWords = 150;

// The patterns are constants; compiled once and shared read-only.
struct Patterns {
    Regex chapter_marker_test{kChapterMarkerTest};
    Regex chapter_marker{kChapterMarker};
    Regex scene_marker{kSceneMarker};
    Regex chapter_heading{kChapterHeading};
    Regex roman_line{kRomanLine};
    Regex roman_check{kRomanCheck};
    Regex scene_break{kSceneBreak};
    Regex scene_heading{kSceneHeading};
    Regex act{kAct};
    Regex marked_scene_heading{kMarkedSceneHeading};
    Regex markdown_h1{kMarkdownH1};
    Regex markdown_h2{kMarkdownH2};
    Regex markdown_sub{kMarkdownSub};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

using Failure = std::unexpected<std::string>;
using Lines = std::vector<std::string_view>;

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string capitalised(std::string_view word) {
    std::string out = ascii_lower(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    return out;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

int roman_value(std::string_view numeral) {
    const auto digit = [](char c) {
        switch (c) {
            case 'I': return 1;
            case 'V': return 5;
            case 'X': return 10;
            case 'L': return 50;
            case 'C': return 100;
            case 'D': return 500;
            case 'M': return 1000;
            default: return 0;
        }
    };
    const std::string upper = ascii_upper(numeral);
    int total = 0;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const int v = digit(upper[i]);
        total += i + 1 < upper.size() && v < digit(upper[i + 1]) ? -v : v;
    }
    return total;
}

std::uint32_t estimate_tokens(std::uint32_t words) {
    const double estimate = static_cast<double>(words) * 1.3;
    return static_cast<std::uint32_t>(std::clamp(estimate, 0.0, 4294967295.0));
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

// The manuscript's lines, with those inside fenced code blocks marked: they
// hold no headings. A fence never closed is ordinary text.
struct Text {
    explicit Text(std::string_view text) : lines(split_lines(text)), fenced(lines.size(), false) {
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
    bool blank_before(std::size_t i) const { return i == 0 || is_blank(lines[i - 1]); }
    bool blank_after(std::size_t i) const { return i + 1 >= lines.size() || is_blank(lines[i + 1]); }

    Lines lines;
    std::vector<bool> fenced;
};

struct Budgets {
    ImportBudget headings{kMaxHeadings};
    ImportBudget scenes{kMaxScenes};
};

struct Heading {
    std::size_t line = 0;
    std::string title;
    // What ranks the heading among others: its keyword ("chapter", "book")
    // or its Markdown level ("#1").
    std::string rank;
    // Book, part and volume headings, and Markdown level-1 headings over
    // level-2 chapters, may stand above chapters.
    bool can_parent = false;
    bool bare_number = false;
    // The first line of its text (after a subtitle line, which joins the title).
    std::size_t body = 0;
    bool prose = false;
    bool parent = false;
};

std::expected<std::vector<Heading>, std::string> chapter_headings(const Text& text, Budgets& budgets) {
    const auto& p = patterns();
    std::vector<Heading> headings;
    bool keyword_found = false;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (text.fenced[i]) continue;
        const std::string line = heading_text(text.lines[i]);
        const std::string_view t = line;
        if (t.empty()) continue;
        const auto m = p.chapter_heading.find(t);
        if (!m) continue;
        const bool bare = m->group(t, 4).has_value();
        // A bare number counts only where a heading can stand: first or after a blank line.
        if (bare && !text.blank_before(i)) continue;
        std::size_t number_group = 0;
        for (const std::size_t g : {2, 4, 7}) {
            if (m->groups[g]) {
                number_group = g;
                break;
            }
        }
        const std::string_view number = m->group_or_empty(t, number_group);
        const std::size_t title_group = number_group + 1;
        const std::string_view title_text = trim(m->group_or_empty(t, title_group));
        if (!bare) {
            if (!all_digits(number) && !p.roman_check.is_match(ascii_upper(number))) continue;
            if (!title_text.empty() && number_group == 2) {
                const auto between = t.substr(m->groups[number_group]->second,
                                              m->groups[title_group]->first - m->groups[number_group]->second);
                const bool separated = between.find_first_of(".:-") != std::string_view::npos ||
                                       between.find("\u2013") != std::string_view::npos ||
                                       between.find("\u2014") != std::string_view::npos;
                if (!separated && (!text.blank_before(i) || count_words(title_text) > kMaxLooseTitleWords)) continue;
            }
        }
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        std::string_view keyword;
        if (auto k = m->group(t, 1)) {
            keyword = *k;
        } else if (auto k6 = m->group(t, 6)) {
            keyword = *k6;
        }
        Heading heading;
        heading.line = i;
        heading.rank = keyword.empty() ? "chapter" : ascii_lower(keyword);
        heading.can_parent = heading.rank == "book" || heading.rank == "part" || heading.rank == "volume";
        heading.bare_number = bare;
        heading.title = (keyword.empty() ? std::string("Chapter") : capitalised(keyword)) + " " + std::string(number);
        if (const std::string plain = plain_heading(title_text); !plain.empty()) heading.title += ": " + plain;
        keyword_found = keyword_found || !bare;
        headings.push_back(std::move(heading));
    }
    // Numbered lines are lists, not chapters, where the chapters have keywords.
    if (keyword_found) std::erase_if(headings, [](const Heading& h) { return h.bare_number; });
    return headings;
}

std::expected<std::vector<Heading>, std::string> roman_headings(const Text& text, Budgets& budgets) {
    const auto& p = patterns();
    std::vector<Heading> headings;
    int last = 0;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (text.fenced[i] || !text.blank_before(i) || !text.blank_after(i)) continue;
        const std::string line = heading_text(text.lines[i]);
        const std::string_view t = line;
        if (t.empty()) continue;
        const auto m = p.roman_line.find(t);
        if (!m) continue;
        const auto numeral = m->group_or_empty(t, 1);
        if (!p.roman_check.is_match(ascii_upper(numeral))) continue;
        // Chapters count up one by one (or start again); a lone letter such
        // as "C" or "D" between other numerals is not a chapter.
        const int value = roman_value(numeral);
        if (value != 1 && (last == 0 || value <= last || value - last > 2)) continue;
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        last = value;
        headings.push_back({.line = i, .title = "Chapter " + std::string(numeral), .rank = "chapter"});
    }
    return headings;
}

// Where each heading's text starts (a short line of its own right after a
// heading without a title of its own is its subtitle) and whether prose
// follows it before the next heading.
void mark_bodies(std::vector<Heading>& headings, const Lines& lines, bool subtitles) {
    const auto& p = patterns();
    for (std::size_t k = 0; k < headings.size(); ++k) {
        auto& h = headings[k];
        const std::size_t end = k + 1 < headings.size() ? headings[k + 1].line : lines.size();
        h.body = h.line + 1;
        if (subtitles && h.title.find(':') == std::string::npos && h.body < end && !is_blank(lines[h.body])) {
            const std::string t = heading_text(lines[h.body]);
            const std::size_t after = h.body + 1;
            const bool stands_alone = after >= lines.size() || after == end || is_blank(lines[after]);
            if (stands_alone && count_words(t) <= kMaxSubtitleWords && !p.chapter_heading.is_match(t) &&
                !is_scene_break(t)) {
                h.title += ": " + plain_heading(t);
                ++h.body;
            }
        }
        h.prose = false;
        for (std::size_t i = h.body; i < end && !h.prose; ++i) h.prose = has_words(lines[i]);
    }
}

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

std::expected<std::vector<ParsedScene>, std::string> scenes_of(const Lines& lines, Budgets& budgets);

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
    const auto& p = patterns();
    std::uint32_t words = 0;
    bool after_heading = false;
    for (std::size_t i = 0; i < end; ++i) {
        const std::string t = heading_text(lines[i]);
        words = saturating_add(words, count_words(t));
        if (p.chapter_heading.is_match(t) || p.markdown_sub.is_match(t)) {
            after_heading = true;
        } else if (has_words(t) && (after_heading || prose_line(t))) {
            return true;
        }
    }
    return words > kTitleBlockWords;
}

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

// A scene heading stands on its own line: at the start of its part of the
// text or after a blank line; only a bare "Scene 2" may follow a line of text.
bool scene_heading_stands(const Lines& lines, std::size_t i, bool at_start, bool has_title) {
    if (at_start || i == 0 || is_blank(lines[i - 1])) return true;
    return !has_title;
}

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

std::expected<std::vector<ParsedScene>, std::string> scenes_of(const Lines& lines, Budgets& budgets) {
    return split_scenes(lines, patterns().scene_break, patterns().scene_heading, &budgets);
}

using Attempt = std::expected<std::optional<ParsedManuscript>, std::string>;

Attempt acts_and_scenes(const Text& text, Budgets& budgets) {
    const auto& p = patterns();
    const Lines& lines = text.lines;
    std::vector<Heading> acts;
    std::vector<Heading> scenes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto t = trim(lines[i]);
        if (t.empty() || text.fenced[i]) continue;
        if (auto m = p.act.find(t)) {
            if (!budgets.headings.take()) return Failure(budgets.headings.text());
            const auto token = m->group_or_empty(t, 1);
            std::string number;
            if (auto word = act_number_word(token)) {
                number = std::to_string(*word);
            } else {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
                number =
                    (ec == std::errc{} && end == token.data() + token.size()) ? std::to_string(n) : ascii_upper(token);
            }
            acts.push_back({.line = i, .title = "Act " + number, .rank = "act"});
        }
        if (auto m = p.marked_scene_heading.find(t)) {
            const std::string title_text(trim(strip_style_markers(trim(m->group_or_empty(t, 2)))));
            const bool after_act = !acts.empty() && acts.back().line + 1 == i;
            if (count_words(title_text) > kMaxLooseTitleWords ||
                !(after_act || scene_heading_stands(lines, i, false, !title_text.empty()))) {
                continue;
            }
            if (!budgets.headings.take()) return Failure(budgets.headings.text());
            const auto token = m->group_or_empty(t, 1);
            const std::string number =
                act_number_word(token) ? std::to_string(*act_number_word(token)) : std::string(token);
            scenes.push_back({.line = i,
                              .title = title_text.empty() ? "Scene " + number : "Scene " + number + " - " + title_text,
                              .rank = "scene"});
        }
    }
    if (scenes.size() < 2) return std::nullopt;
    ParsedManuscript parsed;
    const auto counted = [&](ParsedChapter& chapter) {
        if (!budgets.scenes.take(chapter.scenes.size())) return false;
        parsed.chapters.push_back(std::move(chapter));
        return true;
    };
    std::size_t front_end = 0;
    if (acts.empty()) {
        front_end = scenes.front().line;
        for (std::size_t s = 0; s < scenes.size(); ++s) {
            const std::size_t end = s + 1 < scenes.size() ? scenes[s + 1].line : lines.size();
            ParsedChapter chapter;
            chapter.title = scenes[s].title;
            chapter.content = joined_trimmed(lines, scenes[s].line + 1, end);
            chapter.scenes.push_back(make_scene("", chapter.content));
            chapter.word_count = count_words(chapter.content);
            if (!counted(chapter)) return Failure(budgets.scenes.text());
        }
    } else {
        front_end = std::min(acts.front().line, scenes.front().line);
        for (std::size_t a = 0; a < acts.size(); ++a) {
            const std::size_t act_line = acts[a].line;
            const std::size_t end = a + 1 < acts.size() ? acts[a + 1].line : lines.size();
            ParsedChapter chapter;
            chapter.title = acts[a].title;
            chapter.content = joined_trimmed(lines, act_line + 1, end);
            chapter.word_count = count_words(chapter.content);
            std::vector<const Heading*> inside;
            for (const auto& scene : scenes) {
                if (scene.line > act_line && scene.line < end) inside.push_back(&scene);
            }
            if (inside.empty()) {
                chapter.scenes.push_back(make_scene("", chapter.content));
            } else {
                std::string opening = joined_trimmed(lines, act_line + 1, inside.front()->line);
                if (!opening.empty()) chapter.scenes.push_back(make_scene("", std::move(opening)));
                for (std::size_t s = 0; s < inside.size(); ++s) {
                    const std::size_t scene_end = s + 1 < inside.size() ? inside[s + 1]->line : end;
                    chapter.scenes.push_back(
                        make_scene(inside[s]->title, joined_trimmed(lines, inside[s]->line + 1, scene_end)));
                }
            }
            if (!counted(chapter)) return Failure(budgets.scenes.text());
        }
    }
    parsed.front_matter = joined_trimmed(lines, 0, front_end);
    parsed.front_matter_is_prose = front_matter_is_prose(lines, front_end);
    return parsed;
}

// Markdown (and Word) headings. Level-2 headings are the chapters when there
// are two or more, with the level-1 headings above them as books or parts;
// otherwise the level-1 headings are. The first level-1 heading is the
// document's title only when no prose (beyond a title page's lines) stands
// between it and the next heading.
Attempt markdown_headings(const Text& text, Budgets& budgets) {
    const auto& p = patterns();
    const Lines& lines = text.lines;
    std::vector<Heading> headings;
    std::size_t level2 = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (text.fenced[i]) continue;
        const auto t = trim(lines[i]);
        if (!t.starts_with('#') || is_scene_break(t)) continue;
        const auto m2 = p.markdown_h2.find(t);
        const auto m = m2 ? m2 : p.markdown_h1.find(t);
        if (!m) continue;
        if (!budgets.headings.take()) return Failure(budgets.headings.text());
        level2 += m2 ? 1 : 0;
        headings.push_back({.line = i, .title = plain_heading(m->group_or_empty(t, 1)), .rank = m2 ? "#2" : "#1"});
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

// Chapters from headings, when any heading is a chapter.
Attempt from_headings(std::vector<Heading> headings, const Lines& lines, Budgets& budgets) {
    if (headings.empty()) return std::nullopt;
    mark_bodies(headings, lines, true);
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

// The cascade of heading conventions: chapter headings, roman numerals, acts
// and scenes, Markdown headings, and at last one chapter. The first that
// takes in most of the book wins: a list at the back that leaves the body in
// the front matter gives way to a convention that takes the body in.
StructureResult detect(std::string_view whole, const std::filesystem::path& path) {
    const Text text(whole);
    Budgets budgets;

    auto headings = chapter_headings(text, budgets);
    if (!headings) return Failure(headings.error());
    // Bare numbered lines are as likely a list: Markdown headings go first.
    const bool only_bare_numbers =
        !headings->empty() && std::ranges::all_of(*headings, [](const Heading& h) { return h.bare_number; });
    std::vector<Heading> bare_numbers;
    if (only_bare_numbers) bare_numbers = std::exchange(*headings, {});

    const std::array<std::function<Attempt()>, 5> strategies{
        [&] { return from_headings(std::move(*headings), text.lines, budgets); },
        [&]() -> Attempt {
            auto roman = roman_headings(text, budgets);
            if (!roman) return Failure(roman.error());
            if (roman->size() < 2) return std::nullopt;
            return from_headings(std::move(*roman), text.lines, budgets);
        },
        [&] { return acts_and_scenes(text, budgets); },
        [&] { return markdown_headings(text, budgets); },
        [&] { return from_headings(std::move(bare_numbers), text.lines, budgets); },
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
    if (found->title.empty()) found->title = title_from_file_name(path);
    if (found->chapters.size() == 1 && found->chapters.front().title.empty()) {
        found->chapters.front().title = found->title;
    }
    return std::move(*found);
}

void finish_counts(ParsedManuscript& parsed) {
    parsed.word_count = 0;
    for (const auto& chapter : parsed.chapters)
        parsed.word_count = saturating_add(parsed.word_count, chapter.word_count);
    parsed.estimated_tokens = estimate_tokens(parsed.word_count);
    parsed.front_matter_words = count_words(parsed.front_matter);
    parsed.front_matter_is_prose = parsed.front_matter_is_prose || parsed.front_matter_words > kTitleBlockWords;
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
    return out;
}

std::optional<std::uint32_t> act_number_word(std::string_view token) {
    static constexpr std::array<std::string_view, 10> words{"one", "two",   "three", "four", "five",
                                                            "six", "seven", "eight", "nine", "ten"};
    const std::string lower = ascii_lower(token);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (lower == words[i]) return static_cast<std::uint32_t>(i + 1);
    }
    return std::nullopt;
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
    return *split_scenes(lines, scene_break, scene_heading, nullptr);
}

StructureResult detect_manuscript_structure(std::string_view text, const std::filesystem::path& path) {
    auto parsed = detect(text, path);
    if (parsed) finish_counts(*parsed);
    return parsed;
}

StructureResult structure_of_text(std::string_view text, const std::filesystem::path& path) {
    // Every line costs the walk; a text of more lines than any book is refused before it is split.
    if (static_cast<std::uint64_t>(std::ranges::count(text, '\n')) >= kMaxLines.most) {
        return Failure(limit_text(kMaxLines));
    }
    if (!patterns().chapter_marker_test.is_match(text)) return detect_manuscript_structure(text, path);
    auto parsed = from_markers(text, path);
    if (parsed) finish_counts(*parsed);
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
