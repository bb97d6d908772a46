#pragma once

#include <string>
#include <string_view>

namespace tolvan {

// Full Unicode lower case (root locale): one character may become several
// (U+0130 -> "i\u0307") and a capital sigma at a word's end becomes final sigma.
// Invalid UTF-8 sequences come back as U+FFFD.
std::string to_lower_full(std::string_view text);

}  // namespace tolvan
