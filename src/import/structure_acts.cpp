// Plays and screenplays: "ACT ONE" over "Scene 1: Arrival", or scenes alone.

#include <charconv>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer::detection {

namespace {

// Matches a whole trimmed line, bare or wrapped in style markers. Only a number or one or two
// words may follow ACT, so "ACT ONE: The Storm" does not match, while "act of war" does and is
// turned away later by the token check.
constexpr std::string_view kAct =
    R"((?ix)^(?:\{\{[bi/]+\}\})*\s*ACT\s+(\d+|[A-Z]+(?:[-\s][A-Z]+)?)\s*(?:\{\{/[bi]+\}\})*\s*$)";
// Group 1 is the number or a single word, group 2 the title without the separator before it or the
// closing markers after it: "Scene 1: Arrival" gives "1" and "Arrival".
constexpr std::string_view kMarkedSceneHeading =
    "(?ix)^(?:\\{\\{[bi/]+\\}\\})*\\s*Scene\\s+(\\d+|[A-Za-z]+)\\s*[-\u2013\u2014:.\\s]*\\s*(.*?)\\s*(?:\\{\\{/"
    "[bi]+\\}\\})*"
    "\\s*$";

struct ActPatterns {
    Regex act{kAct};
    Regex marked_scene_heading{kMarkedSceneHeading};
};

// Compiled on the first call and then shared; the language makes this initialisation happen once
// even with several threads.
const ActPatterns& act_patterns() {
    static const ActPatterns p;
    return p;
}

}  // namespace

// One pass collects the act and scene headings in line order, then the text between them is cut
// into chapters. An empty result lets the caller try its next convention, while a failure carries
// the text of a passed limit and ends the import.
Attempt acts_and_scenes(const Text& text, Budgets& budgets) {
    const auto& p = act_patterns();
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
            } else if (!all_digits(token) && !is_roman_numeral(token)) {
                // A word that is no number means an ordinary line such as "act of war"; it has
                // already been charged to the headings budget.
                continue;
            } else {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
                // Digits are normalised, so "007" becomes "7". Roman numerals, and digits too
                // large for 64 bits, stay as written but in capitals.
                number =
                    (ec == std::errc{} && end == token.data() + token.size()) ? std::to_string(n) : ascii_upper(token);
            }
            acts.push_back({.line = i, .title = "Act " + number, .rank = "act"});
        }
        if (auto m = p.marked_scene_heading.find(t)) {
            // The pattern can leave an opening marker in the title: "Scene 2 - {{i}}Night{{/i}}"
            // yields "{{i}}Night", which becomes "Night" here.
            const std::string title_text(trim(strip_style_markers(trim(m->group_or_empty(t, 2)))));
            // A scene line directly under its act needs no further proof; with even a blank line
            // between them it must pass scene_heading_stands.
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
    // A single scene heading is too little evidence of a play, however many acts were found.
    if (scenes.size() < 2) return std::nullopt;
    ParsedManuscript parsed;
    // Charges the scenes before storing the chapter, which is moved from on success and must not
    // be used afterwards.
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
            // Still includes the scene heading lines. The cascade weighs this count against the
            // front matter; finish_counts later replaces it with the sum of the scenes.
            chapter.word_count = count_words(chapter.content);
            // The pointers stay valid because scenes no longer changes, and they keep its line
            // order, which the slicing below relies on.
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
    // The title is still empty and the totals zero: detect names the book and finish_counts adds
    // up the words.
    return parsed;
}

}  // namespace tolvan::importer::detection
