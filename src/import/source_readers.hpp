#pragma once
// The readers of the manuscript files a writer imports: plain text and
// Markdown, RTF, PDF and Word. Each turns one file into the imported text:
// paragraphs split by one empty line, "{{b}}"/"{{i}}" style markers (RTF,
// Word and PDF) and "#" heading lines (Word headings). Footnotes and endnotes
// stay: "[1]" where the note is called, its text after it at the next page
// break, section break or heading, or at the end. Every reader takes hostile
// input: the limits of reader_limits.hpp end a read with its failure text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/reader_limits.hpp"

namespace tolvan::importer {

using ReadResult = std::expected<std::string, std::string>;

ReadResult read_source_document(const std::filesystem::path& path, const ReadControl& control = {});

// The lower-cased extension after the last dot, or empty.
std::string file_extension(const std::filesystem::path& path);

// Any reader's text without the e-book frame: the licence header before the
// start marker (its "Title:" line kept as a first paragraph "Title: …"), the
// end marker with the licence after it and the book's closing line above it;
// then trimmed.
std::string cut_ebook_frame(std::string_view text);
// Markdown's backslash escapes taken away; escaped asterisks and underscores
// stay for the emphasis reading, and so does an escaped "#" opening a line.
std::string unescape_markdown(std::string_view text);
// RTF bytes to text; fails only at a limit or when cancelled.
ReadResult rtf_to_text(std::string_view bytes, const ReadControl& control = {});

// One text span of a PDF page; y grows down the page.
struct PdfSpan {
    std::string text;
    double x = 0;
    double width = 0;
    double y = 0;
    double font_size = 0;
    std::string font_name;
    int weight = 400;
    bool italic = false;
    bool artifact = false;
};

// What the extractor gave for one page: its spans (none when they could not
// be had) and its plain text as the fallback (none when that failed too).
struct PdfPageContent {
    std::optional<std::vector<PdfSpan>> spans;
    std::optional<std::string> plain_text;
};

// The spans of one page that are content (not artifacts, not blank), in their
// order, pointing into `spans`.
std::vector<const PdfSpan*> keep_content_spans(const std::vector<PdfSpan>& spans);
// The page texts laid out, joined and cleaned of page numbers.
ReadResult layout_pdf_pages(const std::vector<PdfPageContent>& pages);

ReadResult read_pdf_document(const std::filesystem::path& path, const ReadControl& control = {});
ReadResult read_docx_document(const std::filesystem::path& path, const ReadControl& control = {});

// The main part of a Word file to text, without its notes and styles.
ReadResult docx_xml_to_text(std::string_view xml);
// The heading level (0 to 3) of a pStyle value.
int docx_heading_level(std::string_view style_value);

}  // namespace tolvan::importer
