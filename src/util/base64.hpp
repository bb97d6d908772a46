#pragma once
// Standard base64 (RFC 4648, with padding): how raw bytes travel inside the
// bridge's JSON messages.

#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

std::string encode_base64(std::string_view bytes);
// Appends the encoding to `out`, so a message can be written around it without a copy.
void append_base64(std::string& out, std::string_view bytes);

// The bytes, or nullopt when the text is not base64. The padding may be left
// out; a character outside the alphabet, padding in the middle or a length
// no encoding has is refused.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tolvan
