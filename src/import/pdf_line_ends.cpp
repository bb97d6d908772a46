// How a line of a PDF's text ends and how the next one opens: the reading of
// sentences that page ends, running heads and cut words ask for.
#include <unicode/uchar.h>

#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

// The line's text without the style markers at its end (or start).
std::string_view without_closing_markers(std::string_view line) {
    while (line.ends_with("{{/i}}") || line.ends_with("{{/b}}")) line.remove_suffix(6);
    return line;
}
std::string_view without_opening_markers(std::string_view line) {
    while (line.starts_with("{{i}}") || line.starts_with("{{b}}")) line.remove_prefix(5);
    return line;
}

// The last character of a text, decoded (0 for none).
char32_t last_character(std::string_view text) {
    if (text.empty()) return 0;
    return decode_utf8(text, utf8_boundary_before(text, text.size() - 1)).code;
}

bool is_pdf_letter(char32_t c) { return c != 0 && u_isalpha(static_cast<UChar32>(c)); }
bool is_pdf_lower(char32_t c) { return c != 0 && u_islower(static_cast<UChar32>(c)); }

// Whether a line breaks off inside a sentence: it ends in a lower-case
// letter, a comma, a semicolon, a hyphen or a dash (style markers aside).
bool ends_inside_sentence(std::string_view line) {
    const char32_t c = last_character(trim_end(without_closing_markers(trim_end(line))));
    return is_pdf_lower(c) || c == U',' || c == U';' || c == U'-' || c == 0x2010 || c == 0x2011 || c == 0xAD ||
           c == 0x2013 || c == 0x2014;
}

bool closes_sentence(std::string_view line) {
    const std::string_view bare = trim_end(without_closing_markers(trim_end(line)));
    for (const std::string_view mark : {".", "!", "?", "\"", "'", ")", "\u201D", "\u2019"}) {
        if (bare.ends_with(mark)) return true;
    }
    return false;
}

// Whether the first word is written in capitals, as a chapter's opening
// words often are.
bool opens_in_capitals(std::string_view line) {
    line = without_opening_markers(trim_start(line));
    std::size_t letters = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = decode_utf8(line, i);
        if (!is_pdf_letter(c.code)) break;
        if (!u_isupper(static_cast<UChar32>(c.code))) return false;
        ++letters;
        i += c.length;
    }
    return letters >= 2;
}

// Whether a line opens with a lower-case letter (style markers and opening
// quotes aside): a sentence going on.
bool opens_in_lower_case(std::string_view line) {
    line = without_opening_markers(trim_start(line));
    for (std::size_t i = 0; i < line.size();) {
        const auto c = decode_utf8(line, i);
        if (is_pdf_letter(c.code)) return is_pdf_lower(c.code);
        if (c.code != U'"' && c.code != U'\'' && c.code != 0x2018 && c.code != 0x201C) return false;
        i += c.length;
    }
    return false;
}

}  // namespace tolvan::importer::pdf
