/*
 * Trims and splits text without copying: each result is a view into the caller's string and lives
 * no longer than it. The trimming functions step over whole characters with one shared decoder,
 * which reports a malformed sequence as U+FFFD of length 1, so scanning moves on and such bytes
 * are not taken for white space.
 */
#include "index/utf8_text.hpp"

namespace tolvan::index::text {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

Decoded decode(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > s.size()) return {0xFFFD, 1};
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 80 83 gives 2, then 0x80, then 0x2003.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_continuation(s[i + k])) return {0xFFFD, 1};
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    return {c, length};
}

// The start of the character that ends just before byte `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Needs end > 0. Looks back over four bytes at most, the longest sequence decode accepts.
    std::size_t i = end - 1;
    while (i > 0 && is_continuation(s[i]) && end - i < 4) --i;
    return i;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto d = decode(s, i);
        if (!is_white_space(d.code_point)) break;
        i += d.length;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t start = previous_start(s, end);
        const auto d = decode(s, start);
        // The decoded character must reach exactly to the end. For a space followed by a stray
        // 0x80, the start found is the space with length 1, not 2, so trimming stops and the stray
        // byte is kept.
        if (start + d.length != end || !is_white_space(d.code_point)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t nl = s.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? s.size() : nl;
        std::string_view line = s.substr(start, end - start);
        // Only one "\r" goes, also on a last line without "\n": "a\r\nb\r" gives "a" and "b".
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::size_t char_length(std::string_view s, std::size_t i) { return decode(s, i).length; }

}  // namespace tolvan::index::text
