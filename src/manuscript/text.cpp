// Plain-text views of a manuscript: tags stripped, words counted, text
// lower-cased for search.

#include "manuscript/manuscript.hpp"
#include "util/unicode.hpp"

namespace tolvan::manuscript {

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

std::int64_t count_plain_words(std::string_view plain) { return static_cast<std::int64_t>(count_words(plain)); }

std::string to_lower_full(std::string_view s) { return tolvan::to_lower_full(s); }

}  // namespace tolvan::manuscript
