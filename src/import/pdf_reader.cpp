// The PDF reader: the words of each page read out of the file, running
// heads left out, each page laid out as text, the pages joined where a
// paragraph goes on, and page numbers and cut words cleaned up.
#include <fmt/format.h>

#include <system_error>

#include "import/pdf_layout.hpp"
#include "import/pdf_text.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

// Turns a PDF file into one text, or into an error message. The file is measured, its spans are
// extracted, running lines are marked where the PDF does not mark them itself, and the pages go to
// layout_pdf_pages, which lays out each one and joins them in order. Failures travel as unexpected
// values, and read_pdf_document turns exceptions into the same form.
ReadResult read_pdf_file(const std::filesystem::path& path, const ReadControl& control) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to open PDF: {}", ec.message()));
    if (size > kMaxPdfFileBytes) {
        return std::unexpected(
            fmt::format("Failed to open PDF: the file is larger than the {} MiB import limit", kMaxPdfFileBytes >> 20));
    }
    auto extracted = extract_pdf_text(path, control);
    if (!extracted) return std::unexpected(std::move(extracted.error()));
    // This compares lines across all pages, so it must run before the loop below moves the spans
    // out. The artifact flags it sets are what keep_content_spans filters on.
    if (!extracted->marks_artifacts) pdf::mark_running_lines(extracted->spans, extracted->heights);
    std::vector<PdfPageContent> pages(extracted->spans.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!extracted->spans[i].empty()) {
            pages[i].spans = std::move(extracted->spans[i]);
        } else {
            pages[i].plain_text = std::move(extracted->plain_texts[i]);
        }
    }
    return layout_pdf_pages(pages);
}

}  // namespace

// The pointers refer into the caller's vector, which must stay alive and unchanged while they are
// used.
std::vector<const PdfSpan*> keep_content_spans(const std::vector<PdfSpan>& spans) {
    std::vector<const PdfSpan*> kept;
    kept.reserve(spans.size());
    for (const auto& span : spans) {
        if (!span.artifact && !is_blank(span.text)) kept.push_back(&span);
    }
    return kept;
}

ReadResult layout_pdf_pages(const std::vector<PdfPageContent>& pages) {
    if (pages.empty()) return std::unexpected("PDF has no pages");
    std::string joined;
    std::optional<pdf::PageText> previous;
    // Measured over all pages first, as each page's breaks are judged against it by page index.
    const pdf::BodySetting setting = pdf::body_setting(pages);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        pdf::PageText text = pdf::page_text(page, pages.size(), setting, i);
        // A page without text leaves previous alone, so a paragraph can go on across it.
        if (text.text.empty()) continue;
        // In a document of one page, a lone "1" stays as text.
        if (pages.size() > 1) text.text = pdf::drop_page_numbers(text.text, pages.size(), !text.laid_out);
        if (previous) joined += pdf::continues_paragraph(*previous, text) ? "\n" : "\n\n";
        joined += text.text;
        previous = std::move(text);
    }
    if (!previous) return std::unexpected("No text could be extracted from PDF");
    // Works on the joined text, so that a word cut at a page end has both halves in view.
    std::string text = pdf::rejoin_hyphenated_words(joined);
    // A soft hyphen left is one the page draws: a typesetter's hyphen.
    if (text.find("\u00AD") != std::string::npos) text = replace_all(text, "\u00AD", "-");
    return squeeze_blank_lines(trim(text));
}

ReadResult read_pdf_document(const std::filesystem::path& path, const ReadControl& control) {
    try {
        return read_pdf_file(path, control);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Failed to open PDF: {}", e.what()));
    } catch (...) {
        return std::unexpected("Failed to open PDF: the reader failed on this document");
    }
}

}  // namespace tolvan::importer
