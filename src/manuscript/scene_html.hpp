#pragma once
// The one reader of a scene's HTML. Marking, the book's markup, EPUB pages,
// plain text and the index all read scene HTML through it, so a scene reads
// the same way everywhere, whatever the HTML.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvan::manuscript {

// Whether a text is the editor's HTML rather than plain or Markdown text: it
// holds a paragraph or a heading tag.
bool looks_like_scene_html(std::string_view text);

// One character reference as browsers read it in text, at `at` (an "&"): its
// characters and how many bytes it takes; nullopt when the "&" is plain text.
// Null, surrogates and code points past Unicode read as U+FFFD.
struct HtmlReference {
    std::string text;
    std::size_t length = 0;
};
std::optional<HtmlReference> read_html_reference(std::string_view html, std::size_t at);
// Every reference of a text decoded.
std::string decode_html_references(std::string_view text);

struct SceneHtmlAttribute {
    std::string_view name;   // lower case
    std::string_view value;  // references decoded; empty when the attribute has none
};

// A run of text between two tags.
struct SceneHtmlText {
    std::string_view text;    // references decoded (none in script and style)
    std::string_view source;  // the run as the input holds it
    std::size_t begin = 0;    // where `source` starts and ends in the input
    std::size_t end = 0;
};

// What a reader of scene HTML is told, in document order. Elements come
// balanced: every open is closed, end tags that close nothing are not
// passed on, and elements left open close where HTML closes them.
class SceneHtmlHandler {
public:
    virtual ~SceneHtmlHandler() = default;
    // `name` in lower case; a void element (br, hr, img) is opened and closed at once.
    virtual void open(std::string_view name, std::span<const SceneHtmlAttribute> attributes) = 0;
    virtual void close(std::string_view name) = 0;
    virtual void text(const SceneHtmlText& text) = 0;
};

// Elements whose content no reader shows: the reader passes on neither them
// nor anything inside them, so exports, counts, search and the index all
// leave out the same text. Embedded content (media, canvas, image maps) holds
// only a fallback for readers that cannot show it, and form content's text is
// a form's, not the story's. The interface's export leaves out the same list
// (ui/src/export/sections.ts), and so does a CDATA section.
inline constexpr std::string_view kNonProseElements[] = {
    "head",     "iframe",   "math",     "object", "script", "style", "svg",      "title",    "template", "noscript",
    "xmp",      "audio",    "video",    "canvas", "map",    "area",  "button",   "textarea", "select",   "option",
    "optgroup", "datalist", "fieldset", "legend", "output", "meter", "progress", "plaintext"};
bool is_non_prose_element(std::string_view name);

// The non-prose elements whose content HTML reads as raw text: one opened
// without an end tag takes the rest of the scene with it, as a browser and
// so the editor read it; plaintext takes the rest even with one. Any other non-prose element left open loses its
// start tag alone, so that it cannot take the rest of the scene with it.
inline constexpr std::string_view kRawTextElements[] = {"script", "style",  "xmp",      "textarea",
                                                        "title",  "iframe", "plaintext"};

// Elements nested deeper than this are not passed on; their text is.
inline constexpr std::size_t MAX_SCENE_HTML_DEPTH = 256;

// Reads a scene's HTML as an HTML parser does (a fragment of a page's body),
// in time and memory proportional to its size, whatever it holds: broken or
// hostile HTML, bytes that are not UTF-8 (read as U+FFFD), nesting of any
// depth. Non-prose elements are left out with their content.
void read_scene_html(std::string_view html, SceneHtmlHandler& handler);

}  // namespace tolvan::manuscript
