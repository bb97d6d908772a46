// The one HTML escaper, with and without the double quote.

#include "util/html_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvan {
namespace {

// Escapes each text twice: by default the angle brackets, the ampersand and the double quote
// become references, and with HtmlQuotes::Keep the double quote stays. Single quotes and accented
// text pass unchanged both times. Existing references are not recognised, so `&amp;` becomes
// `&amp;amp;` and text must be escaped only once.
TEST(EscapeHtmlText, MarkupCharactersBecomeReferences) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
        std::string quotes_kept;
    };
    const std::vector<Case> cases = {
        {"markup", "<b>&</b>", "&lt;b&gt;&amp;&lt;/b&gt;", "&lt;b&gt;&amp;&lt;/b&gt;"},
        {"quotes", "\"Hi,\" she said 'no'", "&quot;Hi,&quot; she said 'no'", "\"Hi,\" she said 'no'"},
        {"a reference is escaped again", "&amp;", "&amp;amp;", "&amp;amp;"},
        {"other text as it stands", "café — \u00A0", "café — \u00A0", "café — \u00A0"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_html_text(c.text), c.escaped) << c.name;
        EXPECT_EQ(escape_html_text(c.text, HtmlQuotes::Keep), c.quotes_kept) << c.name;
    }
}

}  // namespace
}  // namespace tolvan
