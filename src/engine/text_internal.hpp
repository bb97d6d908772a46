#pragma once
// Unicode-aware text helpers shared by the engine's files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::engine::text {

// The code point at `pos` and its length in bytes (an invalid byte reads as
// U+FFFD of length 1).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos);
bool is_space(char32_t cp);
// Letters and digits of any script.
bool is_alnum(char32_t cp);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::vector<std::string_view> split_whitespace(std::string_view s);
std::string lower(std::string_view s);
std::string lower_ascii(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// A word whose full stop does not end a sentence: a common title or short form
// ("Mr.", "Dr.", "St.", "e.g.") or a single capital ("J.").
bool is_abbreviation(std::string_view word);
// The position of the first (or last) full stop followed by `follower` that
// ends a sentence; npos when none does.
std::size_t first_sentence_end(std::string_view s, char follower = ' ');
std::size_t last_sentence_end(std::string_view s, char follower = ' ');

}  // namespace tolvan::engine::text
