#pragma once
// Emphasis in imported text: the Markdown and plain-text forms (`*x*`, `_x_`,
// `**x**`, `__x__`) turned into the readers' style markers, and the markers
// turned into balanced editor tags.

#include <string>
#include <string_view>

namespace tolvan::importer {

// Asterisk and underscore emphasis to "{{i}}"/"{{b}}" markers. A pair never
// spans a blank line; underscores inside a word (snake_case) stay, and a
// backslash-escaped asterisk or underscore is a literal one.
std::string emphasis_to_markers(std::string_view text);

// The style markers removed.
std::string strip_style_markers(std::string_view text);

// A heading's words alone: emphasis and style markers taken away.
std::string plain_heading(std::string_view text);

// Carries the italic and bold state from one paragraph to the next.
struct MarkerState {
    bool bold = false;
    bool italic = false;
};

// One paragraph's markers as <strong> and <em>, always well nested: a closing
// marker without its opening one is dropped, and what is still open at the
// paragraph's end is closed there and opened again at the next paragraph.
std::string markers_to_tags(std::string_view paragraph, MarkerState& state);

}  // namespace tolvan::importer
