#pragma once
// JSON text written the way json::dump() writes it (compact, UTF-8 kept,
// strict about invalid UTF-8), byte for byte, but with strings copied in runs
// between the characters that need escaping rather than byte by byte: a
// scene's text in an answer costs a scan and a copy, not a state machine per
// byte.

#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tolvan {

// What a string that is not valid UTF-8 becomes: dump()'s refusal, or its
// text with each invalid sequence written as U+FFFD (dump()'s `replace`).
enum class InvalidUtf8 { Refuse, Replace };

// Appends value.dump() to `out`, or with `Replace` the text of
// dump(-1, ' ', false, error_handler_t::replace). With `Refuse` it throws what
// dump() throws (type_error 316); `out` may then hold a partial text.
void append_json_text(std::string& out, const json& value, InvalidUtf8 invalid = InvalidUtf8::Refuse);

// Appends a JSON string of valid UTF-8 text, quotes included, as dump() writes it.
void append_json_string(std::string& out, std::string_view text);

// How many leading bytes of the text a JSON string holds as they are: the
// position of the first quote, backslash or control character, or the size.
std::size_t plain_json_run(std::string_view text);

}  // namespace tolvan
