/*
 * Replaces characters that HTML reads as markup with entities, in one pass, so an ampersand it
 * writes is not escaped again.
 */
#include "util/html_text.hpp"

namespace tolvan {

std::string escape_html_text(std::string_view text, HtmlQuotes quotes) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Single quotes pass unchanged, so an attribute value needs double quotes around it.
            case '"':
                if (quotes == HtmlQuotes::Escape) {
                    out += "&quot;";
                } else {
                    out += c;
                }
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tolvan
