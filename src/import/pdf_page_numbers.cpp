// Page numbers left in a page's text: glued to the end of a sentence, or
// alone on the first or last line of a page whose lines have no places.
#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

std::string drop_page_numbers(const std::string& text, std::size_t page_count, bool plain) {
    const auto lines = split_lines(text);
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (is_page_number(trim(line), page_count)) {
            if (plain && (i == 0 || i + 1 == lines.size())) continue;
        } else if (const auto space = line.rfind(' '); space != std::string_view::npos) {
            const std::string_view after = trim(line.substr(space + 1));
            const std::string_view before = trim_end(line.substr(0, space));
            if (is_page_number(after, page_count) && closes_sentence(before)) line = before;
        }
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

}  // namespace tolvan::importer::pdf
