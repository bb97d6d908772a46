/*
 * Turns asterisk and underscore emphasis into style markers, and style markers into HTML tags, by
 * passes over plain text with no document tree. Emphasis is looked for piece by piece between
 * blank lines, and each piece goes through an ordered list of rules; escaped marks are hidden
 * before that and restored after it. The tag side keeps a stack of open styles, and its caller
 * hands the same MarkerState from paragraph to paragraph so that a style can run on.
 */
#include "import/emphasis.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "import/text_util.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {

namespace {

// Stand-ins for escaped asterisks and underscores while pairs are matched.
constexpr std::string_view kEscapedStar = "\uE000";
constexpr std::string_view kEscapedUnderscore = "\uE001";

struct EmphasisRule {
    Regex pattern;
    std::string_view replacement;
};

// Strongest first, so that `***x***` and `**x**` are not read as italics. A
// pair spans at most a long paragraph, so a lone mark costs a bounded search.
const std::array<EmphasisRule, 5>& emphasis_rules() {
    // Built on the first call and reused, since compiling the patterns costs far more than
    // fetching them.
    static const std::array<EmphasisRule, 5> rules{{
        {Regex(R"((?s)(?<![*\\])\*\*\*(?![\s*])(.{1,5000}?)(?<![\s*\\])\*\*\*(?!\*))"), "{{b}}{{i}}$1{{/i}}{{/b}}"},
        {Regex(R"((?s)(?<![*\\])\*\*(?![\s*])(.{1,5000}?)(?<![\s*\\])\*\*(?!\*))"), "{{b}}$1{{/b}}"},
        {Regex(R"((?s)(?<![\w\\])__(?![\s_])(.{1,5000}?)(?<![\s_\\])__(?!\w))"), "{{b}}$1{{/b}}"},
        {Regex(R"((?s)(?<![*\\])\*(?![\s*])(.{1,5000}?)(?<![\s*\\])\*(?!\*))"), "{{i}}$1{{/i}}"},
        {Regex(R"(\b_([^_]{1,5000}?)_\b)"), "{{i}}$1{{/i}}"},
    }};
    return rules;
}

// A blank line, which no emphasis pair spans.
const Regex& paragraph_cut() {
    static const Regex pattern(R"(\r?\n[ \t\r]*\n)");
    return pattern;
}

std::string emphasis_in_piece(std::string_view piece) {
    std::string out(piece);
    if (out.find_first_of("*_") == std::string::npos) return out;
    // Each rule works on the output of the one before, which is how nesting comes out: `**a *b*
    // c**` first gets its bold markers, then the italic rule finds `*b*` inside them.
    for (const auto& rule : emphasis_rules()) out = rule.pattern.replace_all(out, rule.replacement);
    return out;
}

}  // namespace

std::string emphasis_to_markers(std::string_view original) {
    if (original.find_first_of("*_") == std::string_view::npos) return std::string(original);
    std::string escaped;
    std::string_view text = original;
    if (original.find("\\*") != std::string_view::npos || original.find("\\_") != std::string_view::npos) {
        // Escaped marks must be gone before the rules run: `\*x*` then holds a single asterisk,
        // pairs with nothing and ends as `*x*`. `text` is a view of `escaped`, so that string has
        // to outlive the loop below.
        escaped = replace_all(replace_all(original, "\\*", kEscapedStar), "\\_", kEscapedUnderscore);
        text = escaped;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t piece = 0;
    for (const auto& cut : paragraph_cut().find_all(text)) {
        out += emphasis_in_piece(text.substr(piece, cut.start - piece));
        // The cut itself is copied unchanged, so the line endings and spaces of the blank line
        // survive.
        out += text.substr(cut.start, cut.end - cut.start);
        piece = cut.end;
    }
    out += emphasis_in_piece(text.substr(piece));
    if (!escaped.empty()) out = replace_all(replace_all(out, kEscapedStar, "*"), kEscapedUnderscore, "_");
    return out;
}

std::string strip_style_markers(std::string_view text) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out(text);
    for (const std::string_view marker : {"{{b}}", "{{/b}}", "{{i}}", "{{/i}}"}) out = replace_all(out, marker, "");
    return out;
}

std::string plain_heading(std::string_view text) {
    // Emphasis becomes markers first so that one removal takes away both kinds: `**Chapter
    // _One_**` gives `Chapter One`. The outer trim removes spaces that stood just inside a marker.
    return std::string(trim(strip_style_markers(emphasis_to_markers(trim(text)))));
}

std::string markers_to_tags(std::string_view paragraph, MarkerState& state) {
    struct Style {
        char name;
        std::string_view open_marker;
        std::string_view close_marker;
        std::string_view open_tag;
        std::string_view close_tag;
    };
    static constexpr std::array<Style, 2> styles{{
        {'b', "{{b}}", "{{/b}}", "<strong>", "</strong>"},
        {'i', "{{i}}", "{{/i}}", "<em>", "</em>"},
    }};
    const auto style_of = [](char name) -> const Style& { return name == 'b' ? styles[0] : styles[1]; };

    std::string out;
    out.reserve(paragraph.size() + 32);
    std::vector<char> open;
    const auto push = [&](char name) {
        open.push_back(name);
        out += style_of(name).open_tag;
    };
    // Bold outside italic, as the readers write them.
    if (state.bold) push('b');
    if (state.italic) push('i');

    std::size_t pos = 0;
    while (pos < paragraph.size()) {
        const std::size_t next = paragraph.find("{{", pos);
        if (next == std::string_view::npos) {
            out += paragraph.substr(pos);
            break;
        }
        out += paragraph.substr(pos, next - pos);
        const Style* matched = nullptr;
        bool closing = false;
        for (const auto& style : styles) {
            if (paragraph.substr(next).starts_with(style.open_marker)) {
                matched = &style;
            } else if (paragraph.substr(next).starts_with(style.close_marker)) {
                matched = &style;
                closing = true;
            }
            if (matched) break;
        }
        if (!matched) {
            // Braces that begin no known marker are ordinary text. Stepping past both of them
            // keeps the loop moving.
            out += "{{";
            pos = next + 2;
            continue;
        }
        pos = next + (closing ? matched->close_marker.size() : matched->open_marker.size());
        const auto at = std::find(open.begin(), open.end(), matched->name);
        if (!closing) {
            // A style already open is not pushed again, so it stands on the stack at most once and
            // a single closing marker ends it.
            if (at == open.end()) push(matched->name);
            continue;
        }
        if (at == open.end()) continue;
        // Close what was opened inside it, close it, and open the inner ones again.
        const std::vector<char> inner(at + 1, open.end());
        // Tags close from the innermost outwards, and `inner` is a copy because the erase below
        // drops those entries. `{{b}}x{{i}}y{{/b}}z` gives
        // `<strong>x<em>y</em></strong><em>z</em>` and leaves italic set for the next paragraph.
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) out += style_of(*it).close_tag;
        out += matched->close_tag;
        open.erase(at, open.end());
        for (const char name : inner) push(name);
    }
    // The state is read from the stack, before the tags below close the paragraph, so it tells
    // which styles are still running.
    state.bold = std::find(open.begin(), open.end(), 'b') != open.end();
    state.italic = std::find(open.begin(), open.end(), 'i') != open.end();
    for (auto it = open.rbegin(); it != open.rend(); ++it) out += style_of(*it).close_tag;
    // A style opened and closed around nothing leaves no empty element.
    for (bool changed = true; changed;) {
        // One pass may uncover another empty pair: `<em><strong></strong></em>` loses its inner
        // pair first and the outer one on the next round. The loop ends when the length no longer
        // changes.
        const std::size_t before = out.size();
        out = replace_all(replace_all(out, "<em></em>", ""), "<strong></strong>", "");
        changed = out.size() != before;
    }
    return out;
}

}  // namespace tolvan::importer
