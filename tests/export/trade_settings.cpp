/*
 * Parses one fixed literal into a new object on each call, so a test can change its own copy, say
 * by turning dropCaps on.
 */
#include "export/trade_settings.hpp"

namespace tolvan::testing {

// Page sizes are inches: 5.83 times 72 points gives the 419.76 wide preview page.
json trade_settings() {
    return json::parse(R"({
        "pageWidth": 5.83, "pageHeight": 8.27, "marginTop": 0.8, "marginBottom": 0.7,
        "marginInside": 0.85, "marginOutside": 0.6, "mirrorMargins": true, "fontFamily": "EB Garamond",
        "fontSize": 11, "lineSpacing": 1.3, "firstLineIndent": 0.25, "paragraphStyle": "indented",
        "chapterAlignment": "center", "chapterStartOn": "right-page", "sceneBreakText": "* * *",
        "sceneBreakSpacing": "normal", "includeTitlePage": true, "authorName": "",
        "pageNumbers": "bottom-center", "includeToc": true, "titlePageAlignment": "center",
        "hyphenation": true, "dropCaps": false, "chapterNumberFormat": "none", "paragraphSpacing": 0,
        "headingFontFamily": ""})");
}

}  // namespace tolvan::testing
