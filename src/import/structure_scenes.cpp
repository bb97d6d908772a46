// Scenes inside a chapter: break lines ("* * *", "#", "⁂") and scene
// headings ("Scene 2: The Wings") divide its text.

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

// Three or more of one mark, spaced or not: "***", "* * * * *", "- - -", "~~~", "###", "———" (a rule as
// some converters write it); a lone "#" (manuscript format); ornaments alone or repeated: "◆", "◇", "❖", "⁂", "§".
constexpr std::string_view kSceneBreak = R"(^(?:([*\-~#\x{2014}])(?:\s*\1){2,}|#|[◆◇❖⁂§](?:\s*[◆◇❖⁂§])*)\s*$)";
// Groups: 1 number, 2 title | 3 number.
constexpr std::string_view kSceneHeading =
    "(?ix)^Scene\\b\\s*(?:(\\d+|[A-Za-z]+)\\s*)?[-\u2013\u2014:.]+\\s*(.*?)\\s*$|^Scene\\s+(\\d+|[A-Za-z]+)\\s*$";

// The patterns are constants; compiled once and shared read-only.
struct ScenePatterns {
    Regex scene_break{kSceneBreak};
    Regex scene_heading{kSceneHeading};
};

const ScenePatterns& scene_patterns() {
    static const ScenePatterns p;
    return p;
}

}  // namespace

bool is_scene_break(std::string_view line) { return scene_patterns().scene_break.is_match(trim(line)); }

bool is_scene_heading(std::string_view line) { return scene_patterns().scene_heading.is_match(trim(line)); }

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
    return split_scenes(lines, scene_patterns().scene_break, scene_patterns().scene_heading, &budgets);
}
std::vector<ParsedScene> scenes_of(const Lines& lines) {
    return *split_scenes(lines, scene_patterns().scene_break, scene_patterns().scene_heading, nullptr);
}

}  // namespace detection

std::vector<ParsedScene> split_chapter_scenes(const std::vector<std::string_view>& lines, const Regex& scene_break,
                                              const Regex& scene_heading) {
    return *detection::split_scenes(lines, scene_break, scene_heading, nullptr);
}

}  // namespace tolvan::importer
