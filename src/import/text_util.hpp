#pragma once
// Small text helpers of the import: Unicode white space, words and lines.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/unicode.hpp"

namespace tolvan::importer {

// One UTF-8 character at `pos`: its code point and length (an invalid byte
// reads as U+FFFD of length 1).
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
};
Utf8Char decode_at(std::string_view text, std::size_t pos);
void append_utf8(std::string& out, char32_t code);

bool is_space(char32_t c);
bool is_upper(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);
bool is_blank(std::string_view text);

// Maximal runs of characters that are not Unicode white space.
std::uint32_t count_words(std::string_view text);
std::vector<std::string_view> split_words(std::string_view text);

// Split at "\n", one "\r" removed from each piece's end; a final "\n" gives
// no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end);

// Every run of three or more line feeds becomes two.
std::string squeeze_blank_lines(std::string_view text);

// A literal "{{" typed in a source is kept apart from the style markers by
// an invisible word joiner between the braces; the scene HTML gets "{{" back.
inline constexpr std::string_view kLiteralBraces = "{\u2060{";
std::string protect_literal_markers(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tolvan::importer
