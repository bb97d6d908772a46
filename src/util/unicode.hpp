#pragma once

#include <string>
#include <string_view>

namespace tolvan {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with each invalid sequence replaced by one U+FFFD: a maximal
// invalid subpart (a lead byte and the continuation bytes that still fit it)
// counts as one, so "\xE2\x82" gives one replacement character, not two.
std::string lossy_utf8(std::string_view bytes);

// One code point (at most U+10FFFF, no surrogate) written as UTF-8.
void append_utf8(std::string& out, char32_t code);

// Full Unicode lower case (root locale): one character may become several
// (U+0130 -> "i\u0307") and a capital sigma at a word's end becomes final sigma.
// Invalid UTF-8 sequences come back as U+FFFD.
std::string to_lower_full(std::string_view text);

// The same for text known to be valid UTF-8, written over `out`; a caller that
// lowers many texts keeps one buffer.
void to_lower_full_into(std::string_view valid_utf8, std::string& out);

// Only the letters A to Z lowered, every other byte kept, written over `out`.
void lower_ascii(std::string_view text, std::string& out);

}  // namespace tolvan
