#pragma once
// Text helpers shared by the engine's files; decoding, white space and
// trimming are util/unicode.hpp's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::engine::text {

// Letters and digits of any script.
bool is_alnum(char32_t cp);

std::string lower(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// A word whose full stop does not end a sentence: a common title or short form
// ("Mr.", "Dr.", "St.", "e.g.") or a single capital ("J.").
bool is_abbreviation(std::string_view word);
// The position of the first (or last) full stop followed by `follower` that
// ends a sentence; npos when none does.
std::size_t first_sentence_end(std::string_view s, char follower = ' ');
std::size_t last_sentence_end(std::string_view s, char follower = ' ');

}  // namespace tolvan::engine::text
