#include "import/structure.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "import/regex.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/log.hpp"

namespace tolvan::importer {

namespace {

constexpr std::string_view kChapterMarkerTest = R"((?im)^\s*\[chapter(?:\s*:\s*[^\]]+)?\])";
constexpr std::string_view kChapterMarker = R"((?im)^\s*\[chapter(?:\s*:\s*([^\]]+))?\])";
constexpr std::string_view kSceneMarker = R"((?im)^\s*\[scene(?:\s*:\s*([^\]]+))?\])";

// Groups: 1 keyword, 2 number, 3 title | 4 number, 5 title | 6 keyword, 7 number, 8 title.
constexpr std::string_view kChapterHeading =
    "(?ix)^(?:"
    "(chapter|part|book|stave|episode)\\s+(\\d+|[IVXLCDM]+)(?:\\s*[.:\\-\u2013\u2014])?(?:\\s+(.+))?"
    "|(\\d+)\\s*[.:\\-\u2013\u2014]\\s+(.+)"
    "|\\#{1,2}\\s+(?:(chapter|part|book|stave|episode)\\s+)?(\\d+|[IVXLCDM]+)(?:\\s*[.:\\-\u2013\u2014])?(?:\\s+(.+))?"
    ")\\s*$";
constexpr std::string_view kRomanLine = R"((?i)^([IVXLCDM]+)\s*$)";
constexpr std::string_view kRomanCheck = R"(^M{0,3}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})$)";
constexpr std::string_view kSceneBreak = R"(^(?:\*\s*\*\s*\*|\*{3,}|-{3,}|~{3,}|#\s*#\s*#)\s*$)";
constexpr std::string_view kSceneHeading =
    "(?ix)^Scene\\s*(?:(\\d+|[A-Za-z]+)\\s*)?[-\u2013\u2014:.]+\\s*(.*?)\\s*$|^Scene\\s+(\\d+|[A-Za-z]+)\\s*$";
constexpr std::string_view kAct =
    R"((?ix)^(?:\{\{[bi/]+\}\})*\s*ACT\s+(ONE|TWO|THREE|FOUR|FIVE|SIX|SEVEN|EIGHT|NINE|TEN|\d+|[IVXLCDM]+)\s*(?:\{\{/[bi]+\}\})*\s*$)";
constexpr std::string_view kMarkedSceneHeading =
    "(?ix)^(?:\\{\\{[bi/]+\\}\\})*\\s*Scene\\s+(\\d+|[A-Za-z]+)\\s*[-\u2013\u2014:.\\s]*\\s*(.*?)\\s*(?:\\{\\{/"
    "[bi]+\\}\\})*"
    "\\s*$";
constexpr std::string_view kNumberedTitle = R"((?i)(?:Chapter|Part|Book|Stave|Episode)\s+(\d+|[IVXLCDM]+))";
constexpr std::string_view kMarkdownH1 = R"(^#\s+(.+)$)";
constexpr std::string_view kMarkdownH2 = R"(^##\s+(.+)$)";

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
    Regex numbered_title{kNumberedTitle};
    Regex markdown_h1{kMarkdownH1};
    Regex markdown_h2{kMarkdownH2};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

std::string capitalised(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        out.push_back(c);
    }
    return out;
}

std::uint32_t estimate_tokens(std::uint32_t words) {
    const double estimate = static_cast<double>(words) * 1.3;
    return static_cast<std::uint32_t>(std::clamp(estimate, 0.0, 4294967295.0));
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

void finish_counts(ParsedManuscript& parsed) {
    parsed.word_count = 0;
    for (const auto& chapter : parsed.chapters)
        parsed.word_count = saturating_add(parsed.word_count, chapter.word_count);
    parsed.estimated_tokens = estimate_tokens(parsed.word_count);
}

ParsedScene make_scene(std::string title, std::string content) {
    ParsedScene scene{std::move(title), std::move(content), 0};
    scene.word_count = count_words(scene.content);
    return scene;
}

struct Heading {
    std::size_t line = 0;
    std::string title;
};

using Lines = std::vector<std::string_view>;

std::string joined_trimmed(const Lines& lines, std::size_t begin, std::size_t end) {
    if (begin >= end) return {};
    return std::string(trim(join_lines(lines, begin, end)));
}

std::string strip_style_markers(std::string_view text) {
    std::string out(text);
    for (const std::string_view marker : {"{{b}}", "{{/b}}", "{{i}}", "{{/i}}"}) out = replace_all(out, marker, "");
    return out;
}

// A heading line as the patterns see it: trimmed, and without the style
// markers a PDF reader puts around bold or italic heading words.
std::string heading_text(std::string_view line) {
    const auto t = trim(line);
    if (t.find("{{") == std::string_view::npos) return std::string(t);
    return std::string(trim(strip_style_markers(t)));
}

std::vector<Heading> chapter_headings(const Lines& lines) {
    const auto& p = patterns();
    std::vector<Heading> headings;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = heading_text(lines[i]);
        const std::string_view t = line;
        if (t.empty()) continue;
        const auto m = p.chapter_heading.find(t);
        if (!m) continue;
        // A bare number counts only where a heading can stand: first or after a blank line.
        if (m->group(t, 4) && !(i == 0 || is_blank(lines[i - 1]))) continue;
        std::string keyword = "Chapter";
        if (auto k = m->group(t, 1))
            keyword = capitalised(*k);
        else if (auto k6 = m->group(t, 6))
            keyword = capitalised(*k6);
        std::string_view number;
        for (const std::size_t g : {2, 4, 7}) {
            if (auto n = m->group(t, g)) {
                number = *n;
                break;
            }
        }
        std::string_view title_text;
        for (const std::size_t g : {3, 5, 8}) {
            if (auto n = m->group(t, g)) {
                title_text = trim(*n);
                break;
            }
        }
        std::string title = keyword + " " + std::string(number);
        if (!title_text.empty()) title += ": " + std::string(title_text);
        headings.push_back({i, std::move(title)});
    }
    return headings;
}

std::vector<Heading> roman_headings(const Lines& lines) {
    const auto& p = patterns();
    std::vector<Heading> headings;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = heading_text(lines[i]);
        const std::string_view t = line;
        if (t.empty()) continue;
        const auto m = p.roman_line.find(t);
        if (!m) continue;
        const auto numeral = m->group_or_empty(t, 1);
        if (!p.roman_check.is_match(ascii_upper(numeral))) continue;
        if (i > 0 && !is_blank(lines[i - 1])) continue;
        if (i + 1 < lines.size() && !is_blank(lines[i + 1])) continue;
        headings.push_back({i, "Chapter " + std::string(numeral)});
    }
    return headings;
}

std::vector<Heading> contents_filter(std::vector<Heading> headings) {
    if (headings.size() < 3) return headings;
    const auto& p = patterns();
    std::vector<std::optional<std::string>> keys;
    std::map<std::string, std::size_t> last_with_key;
    bool repeated = false;
    for (std::size_t i = 0; i < headings.size(); ++i) {
        std::optional<std::string> key;
        if (auto m = p.numbered_title.find(headings[i].title))
            key = ascii_upper(m->group_or_empty(headings[i].title, 1));
        if (key) {
            if (last_with_key.contains(*key)) repeated = true;
            last_with_key[*key] = i;
        }
        keys.push_back(std::move(key));
    }
    std::vector<Heading> kept;
    if (repeated) {
        // A contents list repeats the body's headings: the last of each wins.
        for (std::size_t i = 0; i < headings.size(); ++i) {
            if (!keys[i] || last_with_key[*keys[i]] == i) kept.push_back(std::move(headings[i]));
        }
        return kept;
    }
    // Otherwise a dense run of three or more headings is a contents list.
    std::size_t run_start = 0;
    for (std::size_t i = 1; i <= headings.size(); ++i) {
        const bool ends = i == headings.size() || headings[i].line - headings[i - 1].line > 2;
        if (!ends) continue;
        if (i - run_start < 3) {
            for (std::size_t j = run_start; j < i; ++j) kept.push_back(std::move(headings[j]));
        }
        run_start = i;
    }
    return kept;
}

ParsedManuscript heading_chapters(std::vector<Heading> headings, const Lines& lines, const std::filesystem::path& path,
                                  bool subtitles) {
    const auto& p = patterns();
    if (subtitles) {
        for (auto& heading : headings) {
            if (heading.title.find(':') != std::string::npos) continue;
            const std::size_t next = heading.line + 1;
            if (next >= lines.size() || is_blank(lines[next])) continue;
            const std::string t = heading_text(lines[next]);
            if (count_words(t) > 8 || p.chapter_heading.is_match(t)) continue;
            heading.title += ": " + std::string(t);
        }
    }
    ParsedManuscript parsed;
    parsed.front_matter = joined_trimmed(lines, 0, headings.front().line);
    for (std::size_t h = 0; h < headings.size(); ++h) {
        const auto& heading = headings[h];
        std::size_t begin = heading.line + 1;
        const std::size_t end = h + 1 < headings.size() ? headings[h + 1].line : lines.size();
        if (subtitles && begin < lines.size() && !is_blank(lines[begin])) {
            const std::string t = heading_text(lines[begin]);
            if (count_words(t) <= 8 && heading.title.find(':') != std::string::npos && heading.title.ends_with(t)) {
                ++begin;
            }
        }
        ParsedChapter chapter;
        chapter.title = heading.title;
        if (begin < end) {
            chapter.content = joined_trimmed(lines, begin, end);
            const Lines body(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                             lines.begin() + static_cast<std::ptrdiff_t>(end));
            chapter.scenes = split_chapter_scenes(body, p.scene_break, p.scene_heading);
        }
        chapter.word_count = count_words(chapter.content);
        parsed.chapters.push_back(std::move(chapter));
    }
    parsed.title = title_from_file_name(path);
    return parsed;
}

std::optional<ParsedManuscript> acts_and_scenes(const Lines& lines, const std::filesystem::path& path) {
    const auto& p = patterns();
    std::vector<Heading> acts;
    std::vector<Heading> scenes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto t = trim(lines[i]);
        if (t.empty()) continue;
        if (auto m = p.act.find(t)) {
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
            acts.push_back({i, "Act " + number});
        }
        if (auto m = p.marked_scene_heading.find(t)) {
            const auto token = m->group_or_empty(t, 1);
            const std::string number =
                act_number_word(token) ? std::to_string(*act_number_word(token)) : std::string(token);
            const std::string title_text(trim(strip_style_markers(trim(m->group_or_empty(t, 2)))));
            scenes.push_back({i, title_text.empty() ? "Scene " + number : "Scene " + number + " - " + title_text});
        }
    }
    if (scenes.size() < 2) return std::nullopt;
    ParsedManuscript parsed;
    if (acts.empty()) {
        parsed.front_matter = joined_trimmed(lines, 0, scenes.front().line);
        for (std::size_t s = 0; s < scenes.size(); ++s) {
            const std::size_t end = s + 1 < scenes.size() ? scenes[s + 1].line : lines.size();
            ParsedChapter chapter;
            chapter.title = scenes[s].title;
            chapter.content = joined_trimmed(lines, scenes[s].line + 1, end);
            chapter.scenes.push_back(make_scene("", chapter.content));
            chapter.word_count = count_words(chapter.content);
            parsed.chapters.push_back(std::move(chapter));
        }
    } else {
        parsed.front_matter = joined_trimmed(lines, 0, std::min(acts.front().line, scenes.front().line));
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
            parsed.chapters.push_back(std::move(chapter));
        }
    }
    parsed.title = title_from_file_name(path);
    return parsed;
}

std::optional<ParsedManuscript> markdown_headings(const Lines& lines, const std::filesystem::path& path) {
    const auto& p = patterns();
    std::vector<Heading> level1;
    std::vector<Heading> level2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto t = trim(lines[i]);
        if (auto m = p.markdown_h2.find(t)) {
            level2.push_back({i, std::string(trim(m->group_or_empty(t, 1)))});
        } else if (auto m1 = p.markdown_h1.find(t)) {
            level1.push_back({i, std::string(trim(m1->group_or_empty(t, 1)))});
        }
    }
    std::vector<Heading> chapters;
    if (level2.size() >= 2) {
        chapters = level2;
    } else if (level1.size() >= 3) {
        chapters.assign(level1.begin() + 1, level1.end());
    } else {
        return std::nullopt;
    }
    ParsedManuscript parsed = heading_chapters(chapters, lines, path, false);
    parsed.title = title_from_file_name(path);
    for (const auto& heading : level1) {
        if (heading.line < chapters.front().line) {
            parsed.title = heading.title;
            break;
        }
    }
    return parsed;
}

ParsedManuscript from_markers(std::string_view text, const std::filesystem::path& path) {
    const auto& p = patterns();
    ParsedManuscript parsed;
    const auto markers = scan_markers(text, p.chapter_marker);
    parsed.front_matter = std::string(trim(text.substr(0, markers.front().start)));
    // Content starts on the line after the marker; the rest of its line goes.
    const auto content_after = [](std::string_view in, const MarkerMatch& marker, std::size_t limit) {
        const auto newline = in.find('\n', marker.end);
        if (newline == std::string_view::npos || newline + 1 > limit) return std::string_view{};
        return in.substr(newline + 1, limit - (newline + 1));
    };
    for (std::size_t k = 0; k < markers.size(); ++k) {
        const std::size_t limit = k + 1 < markers.size() ? markers[k + 1].start : text.size();
        ParsedChapter chapter;
        chapter.title = markers[k].title.empty() ? fmt::format("Chapter {}", k + 1) : markers[k].title;
        const std::string_view content = content_after(text, markers[k], limit);
        chapter.content = std::string(content);
        chapter.word_count = count_words(content);
        const auto scene_markers = scan_markers(content, p.scene_marker);
        if (scene_markers.empty()) {
            const auto trimmed = trim(content);
            if (!trimmed.empty()) chapter.scenes.push_back(make_scene("", std::string(trimmed)));
        } else {
            const auto opening = trim(content.substr(0, scene_markers.front().start));
            if (!opening.empty()) chapter.scenes.push_back(make_scene("", std::string(opening)));
            for (std::size_t s = 0; s < scene_markers.size(); ++s) {
                const std::size_t scene_limit =
                    s + 1 < scene_markers.size() ? scene_markers[s + 1].start : content.size();
                std::string title = scene_markers[s].title.empty() ? fmt::format("Scene {}", chapter.scenes.size() + 1)
                                                                   : scene_markers[s].title;
                chapter.scenes.push_back(make_scene(
                    std::move(title), std::string(trim(content_after(content, scene_markers[s], scene_limit)))));
            }
        }
        parsed.chapters.push_back(std::move(chapter));
    }
    parsed.title = title_from_file_name(path);
    parsed.markers_detected = true;
    return parsed;
}

}  // namespace

json to_json_value(const ParsedManuscript& parsed) {
    json chapters = json::array();
    for (const auto& chapter : parsed.chapters) {
        json scenes = json::array();
        for (const auto& scene : chapter.scenes) {
            json s = json::object();
            s["title"] = scene.title;
            s["content"] = scene.content;
            s["word_count"] = scene.word_count;
            scenes.push_back(std::move(s));
        }
        json c = json::object();
        c["title"] = chapter.title;
        c["content"] = chapter.content;
        c["scenes"] = std::move(scenes);
        c["word_count"] = chapter.word_count;
        chapters.push_back(std::move(c));
    }
    json out = json::object();
    out["title"] = parsed.title;
    out["front_matter"] = parsed.front_matter;
    out["chapters"] = std::move(chapters);
    out["word_count"] = parsed.word_count;
    out["estimated_tokens"] = parsed.estimated_tokens;
    out["markers_detected"] = parsed.markers_detected;
    return out;
}

std::optional<std::uint32_t> act_number_word(std::string_view token) {
    static constexpr std::array<std::string_view, 10> words{"one", "two",   "three", "four", "five",
                                                            "six", "seven", "eight", "nine", "ten"};
    std::string lower(token);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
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

std::vector<MarkerMatch> scan_markers(std::string_view text, const Regex& pattern) {
    std::vector<MarkerMatch> out;
    for (const auto& m : pattern.find_all(text)) {
        out.push_back({m.start, m.end, std::string(trim(m.group_or_empty(text, 1)))});
    }
    return out;
}

std::vector<ParsedScene> split_chapter_scenes(const std::vector<std::string_view>& lines, const Regex& scene_break,
                                              const Regex& scene_heading) {
    std::vector<ParsedScene> scenes;
    std::vector<std::string_view> current;
    std::optional<std::string> pending;
    const auto close = [&] {
        std::string content(trim(join_lines(current, 0, current.size())));
        if (!content.empty()) {
            scenes.push_back(make_scene(pending.value_or(""), std::move(content)));
            pending.reset();
        }
        current.clear();
    };
    for (const auto line : lines) {
        const auto t = trim(line);
        if (auto m = scene_heading.find(t)) {
            close();
            const auto title_text = trim(m->group_or_empty(t, 2));
            auto number = m->group(t, 1);
            if (!number) number = m->group(t, 3);
            if (number && title_text.empty()) {
                pending = "Scene " + std::string(*number);
            } else {
                pending = std::string(title_text);
            }
        } else if (scene_break.is_match(t)) {
            close();
        } else {
            current.push_back(line);
        }
    }
    close();
    if (scenes.size() == 1) {
        scenes.front().title.clear();
    } else {
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            if (scenes[i].title.empty()) scenes[i].title = fmt::format("Scene {}", i + 1);
        }
    }
    return scenes;
}

ParsedManuscript detect_manuscript_structure(std::string_view text, const std::filesystem::path& path) {
    const Lines lines = split_lines(text);
    std::vector<Heading> headings = chapter_headings(lines);
    bool subtitles = true;
    if (headings.empty()) {
        headings = roman_headings(lines);
        if (headings.size() < 2) headings.clear();
    }
    headings = contents_filter(std::move(headings));
    ParsedManuscript parsed;
    if (!headings.empty()) {
        parsed = heading_chapters(std::move(headings), lines, path, subtitles);
    } else if (auto acts = acts_and_scenes(lines, path)) {
        parsed = std::move(*acts);
    } else if (auto markdown = markdown_headings(lines, path)) {
        parsed = std::move(*markdown);
    } else {
        parsed.title = title_from_file_name(path);
        ParsedChapter chapter;
        chapter.title = parsed.title;
        chapter.content = std::string(trim(text));
        chapter.scenes.push_back(make_scene("", chapter.content));
        chapter.word_count = count_words(chapter.content);
        parsed.chapters.push_back(std::move(chapter));
    }
    finish_counts(parsed);
    return parsed;
}

ParsedManuscript structure_of_text(std::string_view text, const std::filesystem::path& path) {
    if (patterns().chapter_marker_test.is_match(text)) {
        ParsedManuscript parsed = from_markers(text, path);
        finish_counts(parsed);
        return parsed;
    }
    return detect_manuscript_structure(text, path);
}

Result<ParsedManuscript> parse_manuscript(const std::filesystem::path& file_path, const ReadControl& control) {
    auto text = read_source_document(file_path, control);
    if (!text) return fail(AppError::invalid(fmt::format("Parse error: {}", text.error())));
    if (is_blank(*text)) return fail(AppError::invalid("Parse error: File is empty or no text could be extracted"));
    return structure_of_text(*text, file_path);
}

}  // namespace tolvan::importer
