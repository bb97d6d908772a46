#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// ---- decoding and boundaries ----

// One character of a UTF-8 text: its code point and its length in bytes.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
};

// The character that starts at byte `pos` (below the text's size). Only
// well-formed sequences decode: an overlong form, a surrogate, a code point
// past U+10FFFF, a stray or missing continuation byte each read as U+FFFD of
// length 1, so a walk over any bytes moves on and stays on the text.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

inline bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The nearest character boundary at or before `pos` (at most the text's size).
std::size_t utf8_boundary_before(std::string_view text, std::size_t pos);
// The nearest character boundary at or after `pos` (at most the text's size).
std::size_t utf8_boundary_after(std::string_view text, std::size_t pos);
// At most the first `max_bytes` bytes, backed off to a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// ---- white space, trimming, words and lines ----

// The Unicode White_Space property.
bool is_white_space(char32_t code);

// Unicode white space cut from the ends; an invalid byte is not white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view text);

// Only the given ASCII characters cut from the ends: for protocol and file
// formats whose white space is ASCII by definition.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";
std::string_view trim_ascii_space(std::string_view text, std::string_view blanks = kAsciiSpace);

// Words: maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);
std::size_t count_words(std::string_view text);

// The same count over a text that comes in pieces, with breaks between them
// (a tag, say) that end a word as white space does.
class WordCounter {
public:
    void add(std::string_view text);
    void add_break() { in_word_ = false; }
    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
    bool in_word_ = false;
};

// Lines split at "\n", a line's final "\r" dropped; a final "\n" starts no
// extra empty line and the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// ---- validation, repair and case ----

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with each invalid sequence replaced by one U+FFFD: a maximal
// invalid subpart (a lead byte and the continuation bytes that still fit it)
// counts as one, so "\xE2\x82" gives one replacement character, not two.
std::string lossy_utf8(std::string_view bytes);

// How many bytes the text starts with below 0x80: its size when all are.
std::size_t ascii_prefix(std::string_view text);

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
// The same as a new text.
std::string lower_ascii(std::string_view text);
// One byte: A to Z lowered, any other kept.
constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
// Equal when A to Z and a to z count as the same, every other byte as itself.
bool iequals_ascii(std::string_view a, std::string_view b);
// `text` starts with `prefix`, compared as iequals_ascii does.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

}  // namespace tolvan
