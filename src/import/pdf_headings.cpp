// Numbered headings as the PDF reader meets them at a page's top: the one
// place it asks the structure detection what a heading's number is.
#include "import/pdf_layout.hpp"
#include "import/structure.hpp"

namespace tolvan::importer::pdf {

std::optional<HeadingNumber> sequence_heading_number(std::string_view line) {
    // The structure detection's reading of a heading's number; a number
    // standing first ("IV", "12. The Storm") ranks as a chapter.
    auto found = importer::heading_number(line);
    if (!found || found->value == 0) return std::nullopt;
    return HeadingNumber{found->keyword.empty() ? std::string("chapter") : std::move(found->keyword), found->value};
}

}  // namespace tolvan::importer::pdf
