#pragma once
// UTF-8 helpers of the index's text functions: every length is in bytes and
// every cut lands on a character boundary.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvan::index::text {

inline bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Lines split at "\n", a line's final "\r" dropped; a final "\n" starts no
// extra empty line and the empty text has no lines.
std::vector<std::string_view> lines(std::string_view s);

// The byte length of the character that starts at i (1 for an invalid byte).
std::size_t char_length(std::string_view s, std::size_t i);

}  // namespace tolvan::index::text
