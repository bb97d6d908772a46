#pragma once
// Numbers as a writer types them ("3", "three", "third") and the short
// first-line excerpt the tools quote.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::engine {

// "1".."20" for "one".."twenty" and "first".."twentieth" (any case).
std::optional<std::string> parse_number_word(std::string_view text);
// A signed decimal number, else a number word.
std::optional<std::int32_t> parse_number_or_word(std::string_view text);
// The trimmed text's first line, cut back to a space before byte 200.
std::string_view first_line_excerpt(std::string_view text);

}  // namespace tolvan::engine
