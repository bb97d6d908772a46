#include <algorithm>

#include "import/emphasis.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {

namespace {

// E-books write "THE", "THIS" or no article before the project's name; a
// Markdown conversion escapes the asterisks ("\*\*\*"), and a line may wrap
// inside the marker.
// The oldest ones end their licence header with "*END*THE SMALL PRINT! …*END*".
constexpr std::string_view kFrameStart =
    R"((?i)(?:\\?\*){3}\s*START\s+OF\s+(?:(?:THE?|THIS)\s+)?PROJECT\s+GUTENBERG|\\?\*END\\?\*\s*THE\s+SMALL\s+PRINT)";
constexpr std::string_view kFrameEnd = R"((?i)(?:\\?\*){3}\s*END\s+OF\s+(?:(?:THE?|THIS)\s+)?PROJECT\s+GUTENBERG)";
constexpr std::string_view kMarkerClose = R"((?:\\?\*){3})";
// The same markers having lost their asterisks, on lines of their own in
// the capitals the markers are written in: "START OF THE PROJECT GUTENBERG EBOOK".
constexpr std::string_view kBareStart =
    R"((?m)^[ \t]*(?:\{\{[bi]\}\})*[ \t]*START\s+OF\s+(?:(?:THE?|THIS)\s+)?PROJECT\s+GUTENBERG\s+E-?(?:BOOK|TEXT))";
constexpr std::string_view kBareEnd =
    R"((?m)^[ \t]*(?:\{\{[bi]\}\})*[ \t]*END\s+OF\s+(?:(?:THE?|THIS)\s+)?PROJECT\s+GUTENBERG\s+E-?(?:BOOK|TEXT))";
// A header without any start marker still names itself by its words, and
// ends with its fields ("Title:", "Release Date:", "Produced by").
constexpr std::string_view kHeaderWords =
    R"((?i)this\s+e-?(?:book|text)\s+is\s+for\s+the\s+use\s+of\s+anyone\s+anywhere)";
constexpr std::string_view kHeaderField =
    R"((?i)^(?:\{\{[bi]\}\})*\s*(?:Title|Author|Editor|Translator|Illustrator|Release\s+Date|Posting\s+Date|Last\s+Updated|Language|Character\s+set\s+encoding|Produced\s+by|Credits|Most\s+recently\s+updated)\s*:)";
// A header is the opening of the file.
constexpr std::size_t kHeaderReach = 4000;
// The closing line of the book above the end marker ("End of the Project
// Gutenberg EBook of …", "End of Project Gutenberg's …").
constexpr std::string_view kClosingLine =
    R"((?im)^[ \t]*(?:\{\{[bi]\}\})*[ \t]*End\s+of\s+(?:(?:the|this)\s+)?Project\s+Gutenberg)";
// The same line naming the book, as only the e-book's own closing line does:
// it ends the book even without the end marker after it.
constexpr std::string_view kNamingClosingLine =
    R"((?im)^[ \t]*(?:\{\{[bi]\}\})*[ \t]*End\s+of\s+(?:(?:the|this)\s+)?Project\s+Gutenberg(?:'s|\x{2019}s|\s+e-?(?:book|text)\s+of)\s)";
constexpr std::string_view kTitleLine = R"((?im)^[ \t]*(?:\{\{[bi]\}\})*[ \t]*Title:[ \t]*(\S.*)$)";

struct FramePatterns {
    Regex start{kFrameStart};
    Regex end{kFrameEnd};
    Regex close{kMarkerClose};
    Regex bare_start{kBareStart};
    Regex bare_end{kBareEnd};
    Regex header_words{kHeaderWords};
    Regex header_field{kHeaderField};
    Regex closing_line{kClosingLine};
    Regex naming_closing_line{kNamingClosingLine};
    Regex title_line{kTitleLine};
};

const FramePatterns& frame_patterns() {
    static const FramePatterns p;
    return p;
}

// Whether a text holds a blank line with more text after it.
bool holds_blank_line(std::string_view text) {
    const auto lines = split_lines(trim(text));
    return std::ranges::any_of(lines, [](std::string_view line) { return is_blank(line); });
}

// The title the header names ("Title: Harbour Lights"), with the indented
// lines that go on with it; empty when it names none.
std::string header_title(std::string_view header) {
    const auto found = frame_patterns().title_line.find(header);
    if (!found) return {};
    std::string title(trim(found->group_or_empty(header, 1)));
    const auto lines = split_lines(header.substr(found->end));
    // The first element is what is left of the title's own line (nothing).
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (is_blank(line) || (line.front() != ' ' && line.front() != '\t')) break;
        title += ' ';
        title += trim(line);
    }
    return std::string(trim(strip_style_markers(title)));
}

// Style markers left open at the end of a cut text.
std::string_view without_trailing_openers(std::string_view text) {
    text = trim_end(text);
    while (text.ends_with("{{b}}") || text.ends_with("{{i}}")) text = trim_end(text.substr(0, text.size() - 5));
    return text;
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A line of break marks alone, any of them escaped: "\*\*\*", "\#", "\* \* \*".
bool escaped_break_line(std::string_view line) {
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            escaped = true;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '*' && c != '-' && c != '_' && c != '~' && c != '#') {
            return false;
        }
    }
    return escaped;
}

// Where a header's fields end: after the last of its field lines (and the
// indented lines that go on with one), before the first other text.
std::size_t after_header_fields(std::string_view text, std::size_t from) {
    // Without fields, the header is the licence's paragraph.
    std::size_t end = std::min(text.find("\n\n", from), text.size());
    bool field = false;
    bool fields_seen = false;
    for (std::size_t at = from; at < text.size();) {
        const std::size_t newline = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, newline - at);
        if (frame_patterns().header_field.is_match(line)) {
            field = fields_seen = true;
            end = newline;
        } else if (field && !is_blank(line) && (line.front() == ' ' || line.front() == '\t')) {
            end = newline;
        } else if (!is_blank(line)) {
            field = false;
            // The licence's own paragraphs come before the fields.
            if (fields_seen) break;
        }
        at = newline + 1;
    }
    return std::min(end, text.size());
}

}  // namespace

std::string cut_ebook_frame(std::string_view text) {
    // Most books name no project at all: a plain search spares them the patterns.
    if (text.find("utenberg") == std::string_view::npos && text.find("UTENBERG") == std::string_view::npos &&
        text.find("SMALL PRINT") == std::string_view::npos) {
        return std::string(trim(text));
    }
    const auto& p = frame_patterns();
    std::string_view rest = text;
    std::string title;
    if (auto found = p.start.find(rest)) {
        title = header_title(rest.substr(0, found->start));
        rest = rest.substr(found->end);
        // The rest of the marker goes with it: up to its closing asterisks
        // when they end its line or the next (a marker wrapped in two), then
        // to the end of that line.
        std::size_t reach = rest.find('\n');
        if (reach != std::string_view::npos) reach = rest.find('\n', reach + 1);
        if (auto close = p.close.find(rest.substr(0, reach))) rest = rest.substr(close->end);
        if (auto newline = rest.find('\n'); newline != std::string_view::npos) rest = rest.substr(newline + 1);
    } else if (auto bare = p.bare_start.find(rest)) {
        title = header_title(rest.substr(0, bare->start));
        const auto newline = rest.find('\n', bare->end);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    } else if (auto words = p.header_words.find(rest.substr(0, std::min(rest.size(), kHeaderReach)))) {
        const std::size_t end = after_header_fields(rest, words->end);
        title = header_title(rest.substr(0, end));
        rest = rest.substr(end);
    }
    auto end_marker = p.end.find(rest);
    if (!end_marker) end_marker = p.bare_end.find(rest);
    if (auto found = end_marker) {
        rest = without_trailing_openers(rest.substr(0, found->start));
        // The book's closing line belongs to the licence when nothing but it
        // stands before the marker.
        const auto closing = p.closing_line.find_all(rest);
        if (!closing.empty() && !holds_blank_line(rest.substr(closing.back().start))) {
            rest = without_trailing_openers(rest.substr(0, closing.back().start));
        }
    } else if (auto closing = p.naming_closing_line.find(rest)) {
        // Without its end marker the closing line still ends the book: what
        // follows it is the e-book's, not the writer's.
        rest = without_trailing_openers(rest.substr(0, closing->start));
    }
    const std::string_view body = trim(rest);
    if (title.empty()) return std::string(body);
    std::string out = "Title: " + title;
    if (!body.empty()) out += "\n\n";
    out += body;
    return out;
}

std::string unescape_markdown(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(start, end - start);
        if (escaped_break_line(line)) {
            for (const char c : line) {
                if (c != '\\') out.push_back(c);
            }
        } else {
            const std::size_t indent = line.find_first_not_of(" \t");
            for (std::size_t i = 0; i < line.size(); ++i) {
                const char c = line[i];
                if (c != '\\') {
                    out.push_back(c);
                    continue;
                }
                // A backslash at the line's end is a line break; the line feed stays.
                if (i + 1 == line.size() || (i + 2 == line.size() && line[i + 1] == '\r')) continue;
                const char next = line[i + 1];
                // Escaped asterisks and underscores stay for the emphasis
                // reading, which takes them as literal marks; an escaped "#"
                // opening a line would read as a heading without its backslash.
                const bool keep =
                    next == '*' || next == '_' || (next == '#' && i == indent) || !is_ascii_punctuation(next);
                if (keep) {
                    out.push_back(c);
                    continue;
                }
                out.push_back(next);
                ++i;
            }
        }
        if (newline == std::string_view::npos) break;
        out.push_back('\n');
        start = newline + 1;
    }
    return out;
}

}  // namespace tolvan::importer
