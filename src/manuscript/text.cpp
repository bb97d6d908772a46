// Plain-text views of a manuscript: tags stripped, words counted, text
// lower-cased for search.

#include <utf8proc.h>

#include "manuscript/manuscript.hpp"
#include "manuscript/text_internal.hpp"
#include "util/unicode.hpp"

namespace tolvan::manuscript {

namespace text {

Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0 || cp < 0) return {0xFFFD, 1};  // an invalid byte stands for one character
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace text

std::string strip_html_tags(std::string_view html) {
    // '<' and '>' never occur inside a multi-byte sequence, so bytes will do.
    // The text never grows (a tag's '>' gives at most one space), so it is
    // written straight into a buffer of the input's size.
    std::string out(html.size(), '\0');
    char* const begin = out.data();
    char* o = begin;
    const char* p = html.data();
    const char* const end = p + html.size();
    bool in_tag = false;
    while (p < end) {
        const char c = *p++;
        if (c == '>') {
            if (o == begin || (o[-1] != ' ' && o[-1] != '\n')) *o++ = ' ';
            in_tag = false;
        } else if (in_tag) {
            continue;
        } else if (c == '<') {
            in_tag = true;
        } else {
            *o++ = c;
        }
    }
    out.resize(static_cast<std::size_t>(o - begin));
    return out;
}

std::int64_t count_manuscript_words(std::string_view html) { return count_plain_words(strip_html_tags(html)); }

std::int64_t count_plain_words(std::string_view plain) {
    std::int64_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < plain.size();) {
        const auto [c, length] = text::decode(plain, i);
        i += length;
        const bool space = text::is_white_space(c);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

std::string to_lower_full(std::string_view s) { return tolvan::to_lower_full(s); }

}  // namespace tolvan::manuscript
