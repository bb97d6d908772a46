#pragma once

#include <string>
#include <string_view>

namespace tolvan {

// Whether the double quote becomes "&quot;": text inside an attribute value
// needs it; element text may keep its quotes as the writer typed them.
enum class HtmlQuotes { Escape, Keep };

// "&", "<", ">" (and by default the double quote) as character references,
// so plain text can stand in HTML and XHTML as text, never as markup.
std::string escape_html_text(std::string_view text, HtmlQuotes quotes = HtmlQuotes::Escape);

}  // namespace tolvan
