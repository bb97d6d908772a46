#pragma once
// UTF-8 helpers of the manuscript's text functions.

#include <cstddef>
#include <string_view>

namespace tolvan::manuscript::text {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The character starting at byte i; an invalid byte decodes as U+FFFD of length 1.
Decoded decode(std::string_view s, std::size_t i);
// The Unicode White_Space property.
bool is_white_space(char32_t c);

inline bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace tolvan::manuscript::text
