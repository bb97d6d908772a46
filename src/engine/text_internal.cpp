#include "engine/text_internal.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "util/unicode.hpp"

namespace tolvan::engine::text {

std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                    static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    if (n <= 0) return {U'\uFFFD', 1};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool is_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_alnum(char32_t cp) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto [cp, n] = decode_at(s, pos);
        if (!is_space(cp)) break;
        pos += n;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    for (;;) {
        if (end == 0) break;
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [cp, n] = decode_at(s, start);
        if (start + n != end || !is_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < s.size()) {
        auto [cp, n] = decode_at(s, pos);
        if (is_space(cp)) {
            if (word_start != std::string_view::npos) words.push_back(s.substr(word_start, pos - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = pos;
        }
        pos += n;
    }
    if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
    return words;
}

std::string lower(std::string_view s) { return to_lower_full(s); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    // Sized once: the joined sections of a prompt run to hundreds of kilobytes.
    std::size_t size = parts.empty() ? 0 : separator.size() * (parts.size() - 1);
    for (const auto& part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

namespace {

// The word that ends just before `dot`: back to the last space, without
// opening quotes or brackets.
std::string_view word_before(std::string_view s, std::size_t dot) {
    auto start = s.find_last_of(" \t\n\r", dot == 0 ? 0 : dot - 1);
    start = start == std::string_view::npos || dot == 0 ? 0 : start + 1;
    auto word = s.substr(start, dot + 1 - start);
    while (!word.empty() && (word.front() == '"' || word.front() == '\'' || word.front() == '(')) word.remove_prefix(1);
    return word;
}

bool ends_sentence(std::string_view s, std::size_t dot) { return !is_abbreviation(word_before(s, dot)); }

}  // namespace

bool is_abbreviation(std::string_view word) {
    static constexpr std::string_view kShortForms[] = {
        "mr.",  "mrs.", "ms.",  "mx.",  "dr.", "st.",  "mt.",  "ft.",  "prof.", "sr.", "jr.", "capt.", "col.",
        "gen.", "lt.",  "sgt.", "rev.", "fr.", "hon.", "gov.", "sen.", "rep.",  "vs.", "cf.", "e.g.",  "i.e."};
    if (word.size() == 2 && word[1] == '.' && word[0] >= 'A' && word[0] <= 'Z') return true;
    const auto lowered = lower_ascii(word);
    return std::ranges::find(kShortForms, std::string_view(lowered)) != std::end(kShortForms);
}

std::size_t first_sentence_end(std::string_view s, char follower) {
    const char stop[] = {'.', follower};
    const std::string_view mark(stop, 2);
    for (auto p = s.find(mark); p != std::string_view::npos; p = s.find(mark, p + 1)) {
        if (ends_sentence(s, p)) return p;
    }
    return std::string_view::npos;
}

std::size_t last_sentence_end(std::string_view s, char follower) {
    const char stop[] = {'.', follower};
    const std::string_view mark(stop, 2);
    auto p = s.rfind(mark);
    while (p != std::string_view::npos && !ends_sentence(s, p))
        p = p == 0 ? std::string_view::npos : s.rfind(mark, p - 1);
    return p;
}

}  // namespace tolvan::engine::text
