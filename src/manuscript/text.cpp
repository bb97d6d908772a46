// Plain-text views of a manuscript: tags stripped, words counted, text
// lower-cased for search.

#include <utf8proc.h>

#include "manuscript/manuscript.hpp"
#include "manuscript/text_internal.hpp"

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

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        utf8proc_int32_t cp = -1;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0 || cp < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace text

std::string strip_html_tags(std::string_view html) {
    // '<' and '>' never occur inside a multi-byte sequence, so bytes will do.
    std::string out;
    out.reserve(html.size());
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            if (out.empty() || (out.back() != ' ' && out.back() != '\n')) out.push_back(' ');
            in_tag = false;
        } else if (!in_tag) {
            out.push_back(c);
        }
    }
    return out;
}

std::int64_t count_manuscript_words(std::string_view html) {
    const std::string plain = strip_html_tags(html);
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

namespace {

bool is_cased(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
    if (c == 0x27 || c == 0x2E || c == 0x3A || c == 0x5E || c == 0x60 || c == 0xA8 || c == 0xAD || c == 0xAF ||
        c == 0xB4 || c == 0xB7 || c == 0xB8 || c == 0x2018 || c == 0x2019 || c == 0x2024 || c == 0x2027) {
        return true;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: return false;
    }
}

// Capital sigma ends a word when a cased letter precedes it and none follows
// (case-ignorable characters skipped both ways).
bool is_final_sigma(std::string_view s, std::size_t at, std::size_t length) {
    bool before = false;
    for (std::size_t i = at; i > 0;) {
        std::size_t start = i - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const char32_t c = text::decode(s, start).code_point;
        i = start;
        if (is_case_ignorable(c)) continue;
        before = is_cased(c);
        break;
    }
    if (!before) return false;
    for (std::size_t i = at + length; i < s.size();) {
        const auto [c, n] = text::decode(s, i);
        i += n;
        if (is_case_ignorable(c)) continue;
        return !is_cased(c);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

std::string to_lower_full(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0 >= 'A' && b0 <= 'Z' ? b0 + 32 : b0));
            ++i;
            continue;
        }
        const auto [c, n] = text::decode(s, i);
        if (c == 0x130) {
            out.append("i\xCC\x87");  // the one capital whose lower case is two characters
        } else if (c == 0x3A3) {
            append_utf8(out, is_final_sigma(s, i, n) ? 0x3C2 : 0x3C3);
        } else if (c == 0xFFFD && n == 1) {
            out.push_back(s[i]);  // keep an invalid byte as it was
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
        i += n;
    }
    return out;
}

}  // namespace tolvan::manuscript
