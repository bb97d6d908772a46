// Page numbers left in a PDF's joined text: alone on a line at a page's
// edge, or glued to the end of a sentence.
#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

std::string drop_page_numbers(const std::string& text, std::size_t page_count) {
    const auto lines = split_lines(text);
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (is_page_number(trim(line), page_count)) {
            const bool edge = i == 0 || i + 1 == lines.size() || is_blank(lines[i - 1]) || is_blank(lines[i + 1]);
            if (edge) continue;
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
