#pragma once
// Small text helpers of the engine.
//
// Every byte length, cut and `_chars` count in the engine is in bytes of UTF-8
// text, and every cut moves back to a character boundary (`cut_utf8`).

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/json_sort.hpp"

namespace tolvan::engine {

// The first `max_bytes` bytes of the text, moved back to a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);
// JSON text with invalid UTF-8 replaced (never throws); indent < 0 is compact.
std::string dump_json(const json& value, int indent = -1);
// The value with the members of every object in ascending byte order of their
// keys, whatever the object type keeps.
using ::tolvan::sorted_keys;

}  // namespace tolvan::engine
