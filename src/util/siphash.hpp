#pragma once

#include <cstdint>
#include <string_view>

namespace tolvan {

// SipHash-1-3 with both keys zero, of the text's bytes and, when asked, one
// final 0xFF byte (the terminator Rust's string hashing adds).
std::uint64_t siphash13(std::string_view text, bool with_terminator);

}  // namespace tolvan
