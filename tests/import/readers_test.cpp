#include <gtest/gtest.h>

#include <fstream>

#include "import/fixtures.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/zip.hpp"

namespace tolvan::importer {
namespace {

using test::TempDir;

std::string read_ok(const std::filesystem::path& path) {
    auto text = read_source_document(path);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
    return text.value_or("");
}

std::string read_error(const std::filesystem::path& path) {
    auto text = read_source_document(path);
    EXPECT_FALSE(text.has_value()) << "read: " << text.value_or("");
    return text ? "" : text.error();
}

TEST(SourceReaders, ChoosesTheReaderByExtension) {
    TempDir dir;
    EXPECT_EQ(read_ok(dir.file("Book.TXT", "  Hello\n\n\n\nWorld  \n")), "Hello\n\n\n\nWorld");
    EXPECT_EQ(read_error(dir.file("noext", "x")), "Unsupported file type: .");
    EXPECT_EQ(read_error(dir.file("old.doc", "x")), "Unsupported file type: .doc");
    EXPECT_EQ(read_error(dir.file(".txt", "x")), "Unsupported file type: .");
    EXPECT_TRUE(read_error(dir.path() / "missing.md").starts_with("Failed to read file: "));
    EXPECT_EQ(read_error(dir.file("bad.txt", "caf\xC3")), "Failed to read file: stream did not contain valid UTF-8");
}

TEST(SourceReaders, GutenbergFrameIsCutOff) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Licence\n*** START OF THE PROJECT GUTENBERG EBOOK X ***\n\nBody text.\n\n*** END OF THE PROJECT GUTENBERG "
         "EBOOK X ***\nMore licence",
         "Body text."},
        {"x\n***start of th project gutenberg thing\nBody\n***   End Of The Project Gutenberg", "Body"},
        {"Only body\n*** END OF TH PROJECT GUTENBERG\nTail", "Only body"},
        {"*** START OF THE PROJECT GUTENBERG", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_plain_text(c.text), c.expected) << c.text;
}

TEST(SourceReaders, RtfStateMachine) {
    struct Case {
        std::string rtf;
        std::string expected;
    };
    const Case cases[] = {
        {R"({\rtf1{\fonttbl{\f0 Times;}}Hello\par World})", "Hello\n\nWorld"},
        {R"({\rtf1 caf\'e9 \'93q\'94 a\'a0b x\'zzy})", "caf\u00e9 \u201Cq\u201D a b xy"},
        {R"({\rtf1 \u8220?quoted})", "\u201Cquoted"},
        {R"({\rtf1\uc0 \u8220?quoted})", "\u201C?quoted"},
        {R"({\rtf1 \uc2 \u-3913ABc})", "\uF0B7c"},
        {R"({\rtf1 \u99999999999 x \u55357?y \u-?z})", "y z"},
        {R"({\rtf1{\stylesheet{\s1 Normal;}{\*\cs2 Emph;}{\s3{\nested x}}}After})", "After"},
        {R"({\rtf1{\*\generator Writer;}\b Bold\b0  \i it\i0 \~ \-x})", "Bold it~ x"},
        {R"({\rtf1 a\line b\tab c\emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet})",
         "a\nb\tc\u2014\u2013\u2018\u2019\u201C\u201D\u2022"},
        {R"({\rtf1 a\par\par\par\par b \{x\} \\ \u8232?c})", "a\n\nb {x} \\ \nc"},
        {"{\\rtf1 bad \xFF byte}", "bad \uFFFD byte"},
        {R"({\rtf1 {\header Page 3}{\footer x}Text\'4)", "Text4"},
        {R"({\rtf1 end\)", "end"},
    };
    for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.expected) << c.rtf;
}

TEST(SourceReaders, RtfFileReadsLikeItsText) {
    TempDir dir;
    EXPECT_EQ(read_ok(dir.file("m.rtf", R"({\rtf1\ansi{\fonttbl\f0 Arial;}\f0 Chapter 1\par It was {\i late}.\par})")),
              "Chapter 1\n\nIt was late.");
    // Typed braces stay text: they must never become formatting later.
    EXPECT_EQ(read_ok(dir.file("b.rtf", R"({\rtf1 a \{\{b\}\} c})")), "a {\u2060{b}} c");
}

TEST(SourceReaders, DocxParagraphsHeadingsAndRevisions) {
    using test::DocxParagraph;
    TempDir dir;
    const std::string xml = test::docx_document_xml({
        {"Title", {"My Novel"}},
        {"Heading2", {"Chapter 1"}},
        {"heading 1", {"Spaced style"}},
        {"Heading4", {"Deep heading"}},
        {"", {"It was ", "late", " at night.\nNew line\tand tab."}},
        {"", {}},
        {"", {"  "}},
        {"", {"After the gap & <done>."}},
    });
    test::write_docx(dir.path() / "n.docx", xml);
    EXPECT_EQ(read_ok(dir.path() / "n.docx"),
              "# My Novel\n\n## Chapter 1\n\n# Spaced style\n\nDeep heading\n\nIt was late at night.\nNew line\tand "
              "tab.\n\nAfter the gap & <done>.");
}

TEST(SourceReaders, DocxSkipsDeletedAndMovedText) {
    const std::string xml =
        R"(<?xml version="1.0"?><w:document xmlns:w="w"><w:body><w:p><w:r><w:t>Kept </w:t></w:r>)"
        R"(<w:del><w:r><w:t>gone </w:t></w:r></w:del><w:moveFrom><w:r><w:t>moved </w:t></w:r></w:moveFrom>)"
        R"(<w:ins><w:r><w:t>added</w:t></w:r></w:ins></w:p><x:p xmlns:x="w"><x:r><x:t>Prefix &amp; more</x:t></x:r></x:p>)"
        R"(</w:body></w:document>)";
    auto text = docx_xml_to_text(xml);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Kept added\n\nPrefix & more");
    EXPECT_EQ(docx_heading_level("Heading 3"), 3);
    EXPECT_EQ(docx_heading_level("TITLE"), 1);
    EXPECT_EQ(docx_heading_level("Heading10"), 0);
}

TEST(SourceReaders, HostileWordFilesEndInClearErrors) {
    TempDir dir;
    EXPECT_TRUE(read_error(dir.file("plain.docx", "just text")).starts_with("Failed to read DOCX archive: "));
    {
        auto writer = zip::ZipWriter::create(dir.path() / "empty.docx", 0);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->add_file("word/other.xml", "<x/>"));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(read_error(dir.path() / "empty.docx"), "Invalid DOCX file (missing word/document.xml)");
    test::write_docx(dir.path() / "broken.docx", "<w:document><w:body><w:p></w:body>");
    EXPECT_TRUE(read_error(dir.path() / "broken.docx").starts_with("Failed to parse DOCX content: "));
    test::write_docx(dir.path() / "latin1.docx", "<w:document>caf\xE9</w:document>");
    EXPECT_TRUE(read_error(dir.path() / "latin1.docx").starts_with("Failed to read document.xml: "));

    // A member that inflates far beyond the limit: read in pieces and stopped.
    {
        auto writer = zip::ZipWriter::create(dir.path() / "bomb.docx", 0);
        ASSERT_TRUE(writer);
        std::string huge(kMaxDocxXmlBytes + (1 << 20), ' ');
        ASSERT_TRUE(writer->add_file("word/document.xml", std::move(huge)));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_LT(std::filesystem::file_size(dir.path() / "bomb.docx"), 1u << 20);
    EXPECT_EQ(read_error(dir.path() / "bomb.docx"),
              "Failed to read document.xml: the document text is larger than the 128 MiB import limit");

    {
        auto writer = zip::ZipWriter::create(dir.path() / "many.docx", 0);
        ASSERT_TRUE(writer);
        for (std::uint64_t i = 0; i <= kMaxDocxEntries; ++i) ASSERT_TRUE(writer->add_file(fmt::format("f{}", i), ""));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(read_error(dir.path() / "many.docx"), "Failed to read DOCX archive: more than 10000 entries");

    // Deep nesting cannot exhaust the stack.
    std::string deep = "<w:document>";
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    deep += "</w:document>";
    auto text = docx_xml_to_text(deep);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
}

// ---- PDF ----

PdfSpan span(std::string text, double x, double y, double width, double size = 12, std::string font = "Times-Roman",
             int weight = 400) {
    return PdfSpan{std::move(text), x, width, y, size, std::move(font), weight, false, false};
}

std::string layout(std::vector<std::vector<PdfSpan>> pages) {
    std::vector<PdfPageContent> content;
    for (auto& p : pages) content.push_back({std::move(p), std::nullopt});
    auto text = layout_pdf_pages(content);
    return text ? *text : "error: " + text.error();
}

TEST(PdfLayout, LinesParagraphsAndStyles) {
    // Two lines at 14.4 apart form one paragraph; a gap of 28.8 starts another.
    EXPECT_EQ(layout({{span("It", 72, 100, 10), span("was", 85, 100, 20), span("late.", 72, 114.4, 25),
                       span("Next", 72, 143.2, 20)}}),
              "It was\nlate.\n\nNext");
    auto italic = span("Oblique", 72, 100, 30, 12, "Helvetica-OBLIQUE");
    auto bold = span("Heavy", 105, 100, 30, 12, "X", 600);
    auto light = span("Plain", 140, 100, 30, 12, "X", 599);
    auto both = span("Both", 175, 100, 30, 12, "X", 700);
    both.italic = true;
    EXPECT_EQ(layout({{italic, bold, light, both}}),
              "{{i}}Oblique{{/i}} {{b}}Heavy{{/b}} Plain {{b}}{{i}}Both{{/i}}{{/b}}");
    // Glued spans stay glued; artifacts and blank spans never appear.
    auto artifact = span("Header", 72, 50, 30);
    artifact.artifact = true;
    EXPECT_EQ(layout({{artifact, span("Wo", 72, 100, 12), span("rd", 84.5, 100, 10), span("  ", 100, 100, 5)}}),
              "Word");
    EXPECT_EQ(layout({{artifact}}), "error: No text could be extracted from PDF");
}

TEST(PdfLayout, PageNumbersGo) {
    const auto page = [](std::vector<std::string> lines) {
        std::vector<PdfSpan> spans;
        double y = 100;
        for (auto& l : lines) {
            spans.push_back(span(std::move(l), 72, y, 100));
            y += 14.4;
        }
        return spans;
    };
    std::vector<std::vector<PdfSpan>> ten(10, page({"Body."}));
    ten[0] = page({"Body.", "7"});
    EXPECT_EQ(layout(ten).substr(0, 12), "Body.\n\nBody.");
    std::vector<std::vector<PdfSpan>> five(5, page({"Body."}));
    five[0] = page({"Body.", "7"});
    EXPECT_EQ(layout(five).substr(0, 8), "Body.\n7\n");

    std::vector<std::vector<PdfSpan>> twenty(20, page({"x"}));
    twenty[0] = page({"It ended. 12", "Word 12", "mid"});
    EXPECT_EQ(layout(twenty).substr(0, 21), "It ended.\nWord 12\nmid");
    // A single page keeps a trailing number that is not alone on its line.
    EXPECT_EQ(layout({page({"The end. 1", "1"})}), "The end. 1");
}

TEST(PdfLayout, PlainTextFallback) {
    std::vector<PdfPageContent> pages(2);
    pages[0].plain_text = "  Fallback text \n";
    pages[1].spans = std::vector<PdfSpan>{span("Spans", 72, 100, 30)};
    auto text = layout_pdf_pages(pages);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Fallback text\n\nSpans");
}

TEST(SourceReaders, PdfFilesThroughTheExtractor) {
    using test::PdfText;
    TempDir dir;
    std::vector<std::vector<PdfText>> pages;
    for (int p = 1; p <= 4; ++p) {
        auto lines = test::pdf_lines(
            {"Chapter " + std::to_string(p), "", "She opened the door and", "stepped inside.", "", "It was quiet."});
        lines.push_back({72, 300, 12, "F3", "whispered"});
        lines.push_back({150, 300, 12, "F2", "loudly"});
        // Running head and page number.
        lines.push_back({250, 30, 9, "F1", "THE QUIET HOUSE"});
        lines.push_back({300, 750, 9, "F1", std::to_string(p)});
        pages.push_back(std::move(lines));
    }
    dir.file("book.pdf", test::pdf_bytes(pages));
    const std::string text = read_ok(dir.path() / "book.pdf");
    const std::string one_page =
        "Chapter 1\n\nShe opened the door and\nstepped inside.\n\nIt was quiet.\n\n{{i}}whispered{{/i}} "
        "{{b}}loudly{{/b}}";
    EXPECT_EQ(text.substr(0, one_page.size()), one_page) << text;
    EXPECT_EQ(text.find("QUIET HOUSE"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n4"), std::string::npos) << text;

    dir.file("empty.pdf", test::pdf_bytes({{}}));
    EXPECT_EQ(read_error(dir.path() / "empty.pdf"), "No text could be extracted from PDF");
    const std::string bytes = test::pdf_bytes(pages);
    dir.file("truncated.pdf", bytes.substr(0, bytes.size() / 3));
    const auto truncated = read_source_document(dir.path() / "truncated.pdf");
    if (!truncated) {
        EXPECT_TRUE(truncated.error().starts_with("Failed to open PDF: ") || truncated.error() == "PDF has no pages")
            << truncated.error();
    }
    EXPECT_TRUE(read_error(dir.file("garbage.pdf", "%PDF-1.4 nonsense")).starts_with("Failed to open PDF: "));
}

// Headings at the top of the page are kept however often they come; what
// the document marks as an artifact never appears; without such marks, a line
// at the edge that repeats (a page number moving with the page) is a running
// head.
TEST(SourceReaders, PdfRunningHeadsAndChapterHeadings) {
    using test::PdfText;
    const auto book = [](bool marked) {
        std::vector<std::vector<PdfText>> pages;
        for (int p = 1; p <= 6; ++p) {
            std::vector<PdfText> page;
            page.push_back({250, 30, 9, "F1", std::to_string(p + 10) + " THE QUIET HOUSE",
                            marked ? "/Artifact << /Type /Pagination >> BDC" : ""});
            // A chapter every other page.
            if (p % 2 == 1) page.push_back({72, 60, 14, "F2", "Chapter " + std::to_string(p / 2 + 1)});
            page.push_back({72, 100, 12, "F1", "Words of page " + std::to_string(p) + "."});
            page.push_back({300, 750, 9, "F1", "Decoration", marked ? "/Artifact BMC" : ""});
            pages.push_back(std::move(page));
        }
        return test::pdf_bytes(pages);
    };
    std::string expected;
    for (int p = 1; p <= 6; ++p) {
        if (p > 1) expected += "\n\n";
        if (p % 2 == 1) expected += "{{b}}Chapter{{/b}} {{b}}" + std::to_string(p / 2 + 1) + "{{/b}}\n\n";
        expected += "Words of page " + std::to_string(p) + ".";
    }
    TempDir dir;
    EXPECT_EQ(read_ok(dir.file("marked.pdf", book(true))), expected);
    EXPECT_EQ(read_ok(dir.file("unmarked.pdf", book(false))), expected);

    // Marked content that is not an artifact stays, nested or not.
    const std::vector<std::vector<PdfText>> spans = {
        {{72, 100, 12, "F1", "Kept", "/P << /MCID 0 >> BDC"}, {72, 114.4, 12, "F1", "Also kept", "/Span BMC"}}};
    EXPECT_EQ(read_ok(dir.file("spans.pdf", test::pdf_bytes(spans))), "Kept\nAlso kept");
}

// A long PDF is read by several threads at once: every page's words, fonts
// and place in the book must come out as if it were read alone, in order.
TEST(SourceReaders, LongPdfKeepsEveryPageInOrder) {
    using test::PdfText;
    TempDir dir;
    std::vector<std::vector<PdfText>> pages;
    std::string expected;
    for (int p = 1; p <= 200; ++p) {
        const bool bold = p % 2 == 1;
        const std::string word = "word" + std::to_string(p);
        pages.push_back({{72, 100, 12, "F1", "Leaf " + std::to_string(p) + " begins {{here"},
                         {72, 114.4, 12, bold ? "F2" : "F3", word}});
        if (p > 1) expected += "\n\n";
        expected += "Leaf " + std::to_string(p) + " begins " + std::string(kLiteralBraces) + "here\n" +
                    (bold ? "{{b}}" + word + "{{/b}}" : "{{i}}" + word + "{{/i}}");
    }
    EXPECT_EQ(read_ok(dir.file("long.pdf", test::pdf_bytes(pages))), expected);
}

}  // namespace
}  // namespace tolvan::importer
