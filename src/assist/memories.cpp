/*
 * Strips Unicode white space from both ends of UTF-8 text without copying, so the result points
 * into the caller's buffer and must not outlive it.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

#include "assist/assist_internal.hpp"

namespace tolvan::assist {

std::string_view trim_space(std::string_view text) {
    auto is_space_at = [&](std::int32_t at, std::int32_t& next) {
        UChar32 c = 0;
        next = at;
        U8_NEXT(text.data(), next, static_cast<std::int32_t>(text.size()), c);
        // U8_NEXT sets c negative for malformed UTF-8, so bad bytes count as text and end the
        // trimming.
        return c >= 0 && u_isUWhiteSpace(c);
    };
    std::int32_t begin = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t next = 0;
    while (begin < n && is_space_at(begin, next)) begin = next;
    std::int32_t end = n;
    while (end > begin) {
        std::int32_t start = end;
        // Steps back over one whole code point, at most to begin.
        U8_BACK_1(reinterpret_cast<const std::uint8_t*>(text.data()), begin, start);
        if (!is_space_at(start, next)) break;
        end = start;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

}  // namespace tolvan::assist
