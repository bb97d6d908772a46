#pragma once
// Manuscript files made by the tests themselves: Word documents built with
// the project's own ZIP writer, PDF files written byte by byte, text files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::importer::test {

// A folder of its own for one test's files, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// One Word paragraph: its style (empty for none) and its runs, each run a
// piece of text; "\n" inside a run becomes a w:br and "\t" a w:tab.
struct DocxParagraph {
    std::string style;
    std::vector<std::string> runs;
};
std::string docx_document_xml(const std::vector<DocxParagraph>& paragraphs);
// A document part around `body`, the WordprocessingML elements written with the w prefix.
std::string docx_document(const std::string& body);
// A .docx file holding `document_xml` as word/document.xml and the usual
// parts, then `parts` (name and content) such as notes, styles and their
// relationships.
using ZipMembers = std::vector<std::pair<std::string, std::string>>;
void write_docx(const std::filesystem::path& path, const std::string& document_xml, const ZipMembers& parts = {});
// A ZIP archive of exactly these members.
void write_zip(const std::filesystem::path& path, const ZipMembers& members);

// Text placed on a PDF page: y measured from the top of a 612 x 792 page.
struct PdfText {
    double x = 72;
    double y = 72;
    double size = 12;
    // "F1" Helvetica, "F2" Helvetica-Bold, "F3" Helvetica-Oblique, "F4" Helvetica-BoldOblique.
    std::string font = "F1";
    std::string text;
    // When set, the text is marked content opened by this operator (such as
    // "/Artifact BMC") and closed by EMC.
    std::string mark;
};
std::string pdf_bytes(const std::vector<std::vector<PdfText>>& pages);
// A stream's content: `piece` written `times` times over.
struct RepeatedContent {
    std::string piece;
    std::uint64_t times = 1;
};
// A PDF whose content stream holds `page` deflated (a piece compressed once
// and its block repeated, so a gigabyte of content costs a megabyte of file
// and no time); with `form`, the page's resources hold the form X1 of that
// content, deflated too, which the page may draw ("/X1 Do"); when
// `annotated`, the form is also the appearance of an annotation on the page.
// Its `page_count` pages all share that one content stream and form.
std::string pdf_with_content(const RepeatedContent& page, const std::optional<RepeatedContent>& form = std::nullopt,
                             bool annotated = false, std::size_t page_count = 1);
// Lines of body text laid out down a page, one PdfText per line.
std::vector<PdfText> pdf_lines(const std::vector<std::string>& lines, double top = 100, double leading = 14.4);

}  // namespace tolvan::importer::test
