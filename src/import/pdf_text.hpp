#pragma once
// The words poppler finds on each page of a PDF, with their boxes and fonts.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "import/source_readers.hpp"

namespace tolvan::importer {

struct PdfText {
    // Per page: its words in reading order (y grows down the page, in points);
    // a page without words has its plain text instead.
    std::vector<std::vector<PdfSpan>> spans;
    // The crop box's height, where running heads and feet are looked for.
    std::vector<double> heights;
    std::vector<std::optional<std::string>> plain_texts;
    // Whether the document marks running heads, page numbers and the like as
    // artifacts itself; their text is then left out already.
    bool marks_artifacts = false;
};

// Fails with the import's text for a damaged, locked or empty document, text
// past the import limit, a page past one of its limits (content unpacked,
// characters drawn, drawing states saved), or pages that together unpack past
// the whole document's limit, naming the limit; a raised cancel flag ends it
// inside the page being read. Long documents are read on the
// runtime's task threads too, each with its own copy of the document.
std::expected<PdfText, std::string> extract_pdf_text(const std::filesystem::path& path, const ReadControl& control);

}  // namespace tolvan::importer
