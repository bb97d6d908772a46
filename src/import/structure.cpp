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

// The patterns are constants; compiled once and shared read-only.
struct Patterns {
    Regex chapter_marker_test{kChapterMarkerTest};
    Regex chapter_marker{kChapterMarker};
    Regex scene_marker{kSceneMarker};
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

}  // namespace detection

std::string unmark_headings(std::string_view text) {
    if (text.find('#') == std::string_view::npos) return std::string(text);
    std::string out;
    bool fenced = false;
    for (const auto line : split_lines(text)) {
        const auto t = trim(line);
        if (t.starts_with("```")) fenced = !fenced;
        const auto marks = t.find_first_not_of('#');
        // "# # #" is a scene break, no heading.
        if (!fenced && t.starts_with('#') && marks != std::string_view::npos && marks <= 6 &&
            !detection::is_scene_break(t) && (t[marks] == ' ' || t[marks] == '\t')) {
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

std::uint64_t chapter_words(const ParsedManuscript& parsed) {
    std::uint64_t words = 0;
    for (const auto& chapter : parsed.chapters) words += chapter.word_count;
    return words;
}

// The cascade of heading conventions: chapter headings, numbers standing
// first beside them, acts and scenes, Markdown headings, numbers standing
// first alone, and at last one chapter. A list at the back that leaves the
// body in the front matter, or inset letters that leave most of a book
// divided into parts outside their chapters, give way to the convention that
// takes the body in.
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
    // Numbered lines beside keyword chapters are lists, unless the chapters
    // they make take in the text the keyword headings leave in the front matter.
    std::vector<Heading> listed = take_listed_numbers(*headings);
    // Bare numbered lines are as likely a list: Markdown headings go first.
    const bool only_bare_numbers = !headings->empty() && std::ranges::all_of(*headings, [](const Heading& h) {
        return h.bare_number && !h.marked;
    });
    std::vector<Heading> bare_numbers;
    if (only_bare_numbers) bare_numbers = std::exchange(*headings, {});

    const std::array<std::function<Attempt()>, 6> strategies{
        [&] { return from_headings(std::move(*headings), text.lines, budgets); },
        [&] { return from_headings(std::move(listed), text.lines, budgets); },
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
    set_apart_front_contents(*found);
    if (found->title.empty()) found->title = title_before_chapters(*found);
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
    // The preview shows the front matter and counts its words whether or not
    // it is kept: a title page's heading line shows as its words, not its marks.
    parsed.front_matter = unmark_headings(parsed.front_matter);
    parsed.word_count = 0;
    for (const auto& chapter : parsed.chapters)
        parsed.word_count = saturating_add(parsed.word_count, chapter.word_count);
    parsed.estimated_tokens = estimate_tokens(parsed.word_count);
    parsed.front_matter_words = count_words(parsed.front_matter);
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
