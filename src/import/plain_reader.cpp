#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {

std::string clean_plain_text(std::string_view text) {
    // E-books write "THE", "THIS" or no article before the project's name.
    const Regex start(R"((?i)\*{3}\s*START\s+OF\s+(?:(?:THE?|THIS)\s+)?PROJECT\s+GUTENBERG)");
    const Regex end(R"((?i)\*{3}\s*END\s+OF\s+(?:(?:THE?|THIS)\s+)?PROJECT\s+GUTENBERG)");
    std::string_view rest = text;
    if (auto found = start.find(rest)) {
        rest = rest.substr(found->end);
        // The rest of the marker line goes with the marker.
        if (auto newline = rest.find('\n'); newline != std::string_view::npos) rest = rest.substr(newline + 1);
    }
    if (auto found = end.find(rest)) rest = rest.substr(0, found->start);
    return std::string(trim(rest));
}

}  // namespace tolvan::importer
