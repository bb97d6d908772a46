#pragma once
// Small text helpers of the import: upper case, joined lines, literal markers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/unicode.hpp"

namespace tolvan::importer {

// Decoding, white space, words and lines are util/unicode.hpp's.
bool is_upper(char32_t c);

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end);

// Every run of three or more line feeds becomes two.
std::string squeeze_blank_lines(std::string_view text);

// A literal "{{" typed in a source is kept apart from the style markers by
// an invisible word joiner between the braces; the scene HTML gets "{{" back.
inline constexpr std::string_view kLiteralBraces = "{\u2060{";
std::string protect_literal_markers(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// A line ending in a title that stands before a name ("Mr.", "Dr.") or in
// an initial ("R."): no sentence ends there.
bool ends_with_title_abbreviation(std::string_view line);

}  // namespace tolvan::importer
