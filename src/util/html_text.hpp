#pragma once

#include <string>
#include <string_view>

namespace tolvan {

// "&", "<", ">" and the double quote as character references, so plain text
// can stand in HTML and XHTML as text, never as markup.
std::string escape_html_text(std::string_view text);

}  // namespace tolvan
