#pragma once
// Byte-level UTF-8 helpers: every length and cut in the provider layer counts
// bytes and lands on a character boundary.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvan::providers::utf8 {

// The largest n <= max_bytes such that text[0, n) ends on a character boundary.
std::size_t floor_boundary(std::string_view text, std::size_t max_bytes);
// The first max_bytes bytes, backed off to a character boundary.
std::string_view cut(std::string_view text, std::size_t max_bytes);

}  // namespace tolvan::providers::utf8
