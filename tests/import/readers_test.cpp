#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "import/fixtures.hpp"
#include "import/import_fixture.hpp"
#include "import/limits.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "support/golden.hpp"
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
    // Text that is not UTF-8 is read in the encoding it was saved in; a file that is no text says so.
    EXPECT_EQ(read_ok(dir.file("marked.txt", "\xEF\xBB\xBF  Caf\xC3\xA9\r\n\r\nNew.")), "Caf\u00e9\n\nNew.");
    EXPECT_EQ(read_ok(dir.file("latin.md", "Old caf\xE9.\r")), "Old caf\u00e9.");
    EXPECT_EQ(read_ok(dir.file("marked.rtf", "\xEF\xBB\xBF{\\rtf1 THE SALT ROAD\\par}")), "THE SALT ROAD");
    std::string picture = "\x89PNG\r\n\x1A\n";
    for (int i = 0; i < 1024; ++i) picture += static_cast<char>(i * 7);
    EXPECT_EQ(read_error(dir.file("picture.txt", picture)),
              "it is not a text file but binary data, such as a picture, a program or a document saved in another "
              "format");
    // A NUL is dropped: no command would take the text back with one.
    EXPECT_EQ(read_ok(dir.file("nul.txt", std::string("An\0n", 4))), "Ann");
    EXPECT_EQ(read_ok(dir.file("nul.rtf", "{\\rtf1 An\\'00n}")), "Ann");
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
    for (const auto& c : cases) EXPECT_EQ(cut_ebook_frame(c.text), c.expected) << c.text;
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
        {R"({\rtf1{\*\generator Writer;}\b Bold\b0  \i it\i0 \~ \-x})", "{{b}}Bold{{/b}} {{i}}it{{/i}}  x"},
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
              "Chapter 1\n\nIt was {{i}}late{{/i}}.");
    // Typed braces stay text: they must never become formatting later.
    EXPECT_EQ(read_ok(dir.file("b.rtf", R"({\rtf1 a \{\{b\}\} c})")), "a {\u2060{b}} c");
}

// What word processors write: paragraph marks the macOS editor puts as a
// backslash before the line end, control symbols, Unicode escapes with their
// stand-in bytes, links (fields), hidden text, table cells and page breaks.
TEST(SourceReaders, RtfReadsWhatWordProcessorsWrite) {
    struct Case {
        std::string name;
        std::string rtf;
        std::string expected;
    };
    const Case cases[] = {
        {"backslash line ends", "{\\rtf1\\ansi Chapter 1\\\n\\\nAnna opened the door.\\\nThe wind came in.\\\r\n}",
         "Chapter 1\n\nAnna opened the door.\n\nThe wind came in."},
        {"control symbols", R"({\rtf1 Mr.\~Bennet was insup\-portable and well\_known.})",
         "Mr. Bennet was insupportable and well-known."},
        {"stand-in bytes", R"({\rtf1\uc1 \u8220\'93Good morning,\u8221\'94 she said.})",
         "\u201CGood morning,\u201D she said."},
        {"two stand-ins", R"({\rtf1\uc2 \u8212\'97\'97x\uc0 \u8212 y})", "\u2014x\u2014y"},
        {"pair past U+FFFF", R"({\rtf1 a\u-10179?\u-8704?b})", "a\U0001F600b"},
        {"link", R"({\rtf1 She read {\field{\*\fldinst HYPERLINK "https://x.org"}{\fldrslt the letter}} twice.})",
         "She read the letter twice."},
        {"only a link", R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt Only a link}}})", "Only a link"},
        {"hidden text", R"({\rtf1 Seen{\v  hidden} text\v  gone\v0  back})", "Seen text back"},
        {"table cells", R"({\rtf1 \trowd a\cell b\cell\row\pard After})", "a\tb\t\n\nAfter"},
        {"page break", R"({\rtf1 One\page Two})", "One\n\nTwo"},
        // An empty paragraph with a line below it is a rule: a scene break.
        {"a rule", R"({\rtf1 One\par\pard\brdrt\brdrnone\brdrb\brdrdb\brdrw1\brdrr\brdrnone\par\pard Two\par})",
         "One\n\n* * *\n\nTwo"},
        {"no line, or a line under text, is no rule",
         R"({\rtf1 One\par\pard\brdrb\brdrnone\par\pard\brdrb\brdrs Two\par\pard Three})", "One\n\nTwo\n\nThree"},
    };
    for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.expected) << c.name;
}

// Bold and italic become the markers the project creation turns into
// <strong> and <em>: switched on and off, kept by groups, reset by \plain,
// closed at each paragraph's end.
TEST(SourceReaders, RtfStyles) {
    struct Case {
        std::string rtf;
        std::string expected;
    };
    const Case cases[] = {
        {R"({\rtf1 It was {\i late}.})", "It was {{i}}late{{/i}}."},
        {R"({\rtf1 \b Bold \i both\b0  italic\i0  plain})", "{{b}}Bold {{i}}both{{/i}}{{/b}} {{i}}italic{{/i}} plain"},
        {R"({\rtf1 {\i a {\b b} c}})", "{{i}}a{{/i}} {{b}}{{i}}b{{/i}}{{/b}} {{i}}c{{/i}}"},
        {R"({\rtf1 \i\b x\plain  y \b1 z\b0})", "{{b}}{{i}}x{{/i}}{{/b}} y {{b}}z{{/b}}"},
        {R"({\rtf1 {\i one\par two\line three}})", "{{i}}one{{/i}}\n\n{{i}}two{{/i}}\n{{i}}three{{/i}}"},
        // A line of marks alone stays a scene break.
        {R"({\rtf1 {\i * * *}\par after})", "* * *\n\nafter"},
        // Typed braces beside a marker stay apart from it.
        {R"({\rtf1 \{\{{\i x}\{\{})", "{\u2060{{{i}}x{{/i}}{\u2060{"},
    };
    for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.expected) << c.rtf;
}

// Footnotes and endnotes keep their words: "[n]" where they are called, the
// note's text after the next page or section break, or at the end.
TEST(SourceReaders, RtfNotes) {
    struct Case {
        std::string name;
        std::string rtf;
        std::string expected;
    };
    const Case cases[] = {
        {"word",
         R"({\rtf1 Text.{\super\chftn}{\footnote\pard\plain{\super\chftn} The note.} More.\par\page Chapter 2})",
         "Text. [1] More.\n\n[1] The note.\n\nChapter 2"},
        {"starred, at the end",
         R"({\rtf1 A{\super \chftn{\*\footnote \chftn\pard\plain {\i Italic} note.}} B{\footnote\ftnalt End.}\par})",
         "A [1] B [2]\n\n[1] {{i}}Italic{{/i}} note.\n\n[2] End."},
        {"section break", R"({\rtf1 One{\footnote First.}\sect Two{\footnote Second.}})",
         "One [1]\n\n[1] First.\n\nTwo [2]\n\n[2] Second."},
    };
    for (const auto& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.expected) << c.name;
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
              "Title: My Novel\n\n# My Novel\n\n## Chapter 1\n\n# Spaced style\n\nDeep heading\n\nIt was late at "
              "night.\nNew line\tand "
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

// ---- Word files as word processors write them ----

std::string run(const std::string& text, const std::string& properties = "") {
    return "<w:r>" + (properties.empty() ? "" : "<w:rPr>" + properties + "</w:rPr>") + R"(<w:t xml:space="preserve">)" +
           text + "</w:t></w:r>";
}

std::string paragraph(const std::string& content, const std::string& properties = "") {
    return "<w:p>" + (properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>") + content + "</w:p>";
}

std::string relationships(const std::string& list) {
    return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           list + "</Relationships>";
}

std::string relationship(const std::string& type, const std::string& target) {
    return R"(<Relationship Id="r)" + type +
           R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" + type + R"(" Target=")" +
           target + R"("/>)";
}

// A notes part: `kind` is footnote or endnote; the separators come first, as Word writes them.
std::string notes_part(const std::string& kind, const std::vector<std::pair<int, std::string>>& notes) {
    std::string xml = R"(<?xml version="1.0"?><w:)" + kind +
                      R"(s xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" + "<w:" + kind +
                      R"( w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:)" + kind + ">";
    for (const auto& [id, body] : notes) {
        xml += "<w:" + kind + R"( w:id=")" + std::to_string(id) + R"(">)" + body + "</w:" + kind + ">";
    }
    return xml + "</w:" + kind + "s>";
}

std::string styles_part(const std::string& styles) {
    return R"(<?xml version="1.0"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
           styles + "</w:styles>";
}

TEST(SourceReaders, DocxAsWordProcessorsWriteIt) {
    const std::string note_ref =
        R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="2"/></w:r>)";
    const std::string note_body =
        paragraph(R"(<w:r><w:footnoteRef/></w:r>)" + run("\tThe ") + run("note", "<w:i/>") + run("."));
    const test::ZipMembers with_notes = {
        {"word/_rels/document.xml.rels",
         relationships(relationship("footnotes", "footnotes.xml") + relationship("endnotes", "/word/endnotes.xml") +
                       relationship("styles", "styles.xml"))},
        {"word/footnotes.xml", notes_part("footnote", {{2, note_body}, {3, paragraph(run("Second note."))}})},
        {"word/endnotes.xml", notes_part("endnote", {{1, paragraph(run("The end note."))}})},
        {"word/styles.xml",
         styles_part(
             R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"/>)"
             R"(<w:style w:type="character" w:styleId="Emphasis"><w:rPr><w:i/></w:rPr></w:style>)"
             R"(<w:style w:type="character" w:styleId="Strong"><w:basedOn w:val="Emphasis"/><w:rPr><w:b/></w:rPr></w:style>)"
             R"(<w:style w:type="paragraph" w:styleId="Quote"><w:basedOn w:val="Normal"/><w:rPr><w:i/></w:rPr></w:style>)"
             R"(<w:style w:type="table" w:styleId="Grid"><w:tblStylePr w:type="firstRow"><w:rPr><w:b/></w:rPr></w:tblStylePr></w:style>)")},
    };
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"direct italics and bold",
         paragraph(run("It was ") + run("late", "<w:i/>") + run(" and ") + run("dark", "<w:b/><w:i w:val=\"1\"/>") +
                   run(".")),
         "It was {{i}}late{{/i}} and {{b}}{{i}}dark{{/i}}{{/b}}."},
        {"switched off",
         paragraph(run("plain", R"(<w:i w:val="0"/><w:b w:val="false"/>)") + run(" text", R"(<w:b w:val="off"/>)")),
         "plain text"},
        {"character styles",
         paragraph(run("one", R"(<w:rStyle w:val="Emphasis"/>)") + run(" two", R"(<w:rStyle w:val="Strong"/>)") +
                   run(" three", R"(<w:rStyle w:val="Emphasis"/><w:i w:val="0"/>)")),
         "{{i}}one{{/i}} {{b}}{{i}}two{{/i}}{{/b}} three"},
        {"an italic paragraph style",
         paragraph(run("Said ") + run("she", R"(<w:rStyle w:val="Emphasis"/>)"), R"(<w:pStyle w:val="Quote"/>)"),
         "{{i}}Said{{/i}} she"},
        {"headings carry no markers", paragraph(run("Chapter 1", "<w:b/>"), R"(<w:pStyle w:val="Heading1"/>)"),
         "# Chapter 1"},
        {"tracked formatting change",
         paragraph(run("now plain", R"(<w:rPrChange w:id="1"><w:rPr><w:b/></w:rPr></w:rPrChange>)")), "now plain"},
        {"hidden text", paragraph(run("Seen") + run(" hidden", "<w:vanish/>") + run(" text")), "Seen text"},
        {"drop cap",
         paragraph(run("D"), R"(<w:framePr w:dropCap="drop" w:lines="3" w:wrap="around"/>)") +
             paragraph(run("rop cap.")),
         "Drop cap."},
        {"a table's cells",
         R"(<w:tbl><w:tblPr><w:tblStyle w:val="Grid"/></w:tblPr><w:tr><w:tc>)" + paragraph(run("C")) + "</w:tc><w:tc>" +
             paragraph(run("D")) + "</w:tc></w:tr><w:tr><w:tc>" + paragraph(run("I")) + "</w:tc><w:tc>" +
             paragraph("") + "</w:tc></w:tr></w:tbl>" + paragraph(run("After.")),
         "C\tD\nI\n\nAfter."},
        {"a letter boxed alone",
         "<w:tbl><w:tr><w:tc>" + paragraph(run("T")) + "</w:tc></w:tr></w:tbl>" + paragraph(run("he night.")),
         "The night."},
        {"a text box inside a paragraph",
         "<w:p>" + run("Before ") + R"(<w:r><mc:AlternateContent xmlns:mc="mc"><mc:Choice><w:drawing><w:txbxContent>)" +
             paragraph(run("Boxed")) +
             R"(</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>)" +
             paragraph(run("Boxed")) + "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>" +
             run("after.") + "</w:p>",
         "Boxed\n\nBefore after."},
        {"notes wait for the next heading",
         paragraph(run("Text.") + note_ref + run(" More.")) +
             paragraph(run("Chapter 2"), R"(<w:pStyle w:val="Heading1"/>)"),
         "Text. [1] More.\n\n[1] The {{i}}note{{/i}}.\n\n# Chapter 2"},
        {"or a page break",
         paragraph(run("A") + R"(<w:r><w:endnoteReference w:id="1"/></w:r>)") +
             paragraph(R"(<w:r><w:br w:type="page"/></w:r>)" + run("Next page")),
         "A [1]\n\n[1] The end note.\n\nNext page"},
        {"or the end",
         paragraph(run("A") + R"(<w:r><w:footnoteReference w:id="3"/></w:r>)" + run(" b")) + paragraph(run("C.")),
         "A [1] b\n\nC.\n\n[1] Second note."},
        // Rules between scenes, as Word, LibreOffice and pandoc draw them; a
        // border under a line of text is no break.
        {"rules",
         paragraph(run("One.")) + paragraph("", R"(<w:pBdr><w:bottom w:val="single" w:sz="6"/></w:pBdr>)") +
             paragraph(run("Two.")) + paragraph("", R"(<w:pStyle w:val="HorizontalLine"/>)") +
             paragraph(run("Three.")) +
             paragraph(R"(<w:r><w:pict><v:rect xmlns:v="v" xmlns:o="o" o:hr="t" o:hrstd="t"/></w:pict></w:r>)") +
             paragraph(run("Four.")) +
             paragraph(run("Five."), R"(<w:pBdr><w:bottom w:val="single" w:sz="6"/></w:pBdr>)") +
             paragraph("", R"(<w:pBdr><w:top w:val="none"/></w:pBdr>)"),
         "One.\n\n* * *\n\nTwo.\n\n* * *\n\nThree.\n\n* * *\n\nFour.\n\nFive."},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.path() / (c.name + ".docx");
        test::write_docx(path, test::docx_document(c.body), with_notes);
        EXPECT_EQ(read_ok(path), c.expected) << c.name;
    }
}

// The main part is where the package's relationships say, whatever its name.
TEST(SourceReaders, DocxMainPartThroughItsRelationship) {
    test::TempDir dir;
    const auto path = dir.path() / "moved.docx";
    test::write_zip(path,
                    {{"_rels/.rels", relationships(relationship("officeDocument", "/main/body.xml"))},
                     {"main/_rels/body.xml.rels", relationships(relationship("footnotes", "../notes/n.xml"))},
                     {"notes/n.xml", notes_part("footnote", {{1, paragraph(run("Noted."))}})},
                     {"main/body.xml",
                      test::docx_document(paragraph(run("Body") + R"(<w:r><w:footnoteReference w:id="1"/></w:r>)"))}});
    EXPECT_EQ(read_ok(path), "Body [1]\n\n[1] Noted.");
}

// A numbered paragraph's number leads its text as the document shows it.
TEST(SourceReaders, DocxListNumbers) {
    const auto level = [](int ilvl, const std::string& format, const std::string& text, int start = 1) {
        return fmt::format(
            R"(<w:lvl w:ilvl="{}"><w:start w:val="{}"/><w:numFmt w:val="{}"/><w:lvlText w:val="{}"/></w:lvl>)", ilvl,
            start, format, text);
    };
    const auto list = [](int id, int abstract, const std::string& overrides = "") {
        return fmt::format(R"(<w:num w:numId="{}"><w:abstractNumId w:val="{}"/>{}</w:num>)", id, abstract, overrides);
    };
    const std::string numbering =
        R"(<?xml version="1.0"?><w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:abstractNum w:abstractNumId="10">)" +
        level(0, "decimal", "%1.") + level(1, "lowerLetter", "%1.%2)") + level(2, "bullet", "\u2022") +
        R"(</w:abstractNum><w:abstractNum w:abstractNumId="20">)" + level(0, "upperRoman", "%1.") + "</w:abstractNum>" +
        list(1, 10) + list(2, 20) +
        list(3, 20, R"(<w:lvlOverride w:ilvl="0"><w:startOverride w:val="4"/></w:lvlOverride>)") +
        list(4, 10, R"(<w:lvlOverride w:ilvl="0">)" + level(0, "upperLetter", "(%1)") + "</w:lvlOverride>") +
        list(5, 99) +
        list(6, 20, R"(<w:lvlOverride w:ilvl="0"><w:startOverride w:val="99999999999999999999"/></w:lvlOverride>)") +
        list(7, 20, R"(<w:lvlOverride w:ilvl="0"><w:startOverride w:val="-3"/></w:lvlOverride>)") + "</w:numbering>";
    const test::ZipMembers parts = {
        {"word/_rels/document.xml.rels",
         relationships(relationship("numbering", "numbering.xml") + relationship("styles", "styles.xml"))},
        {"word/numbering.xml", numbering},
        {"word/styles.xml",
         styles_part(R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:numPr><w:numId w:val="2"/>)"
                     R"(</w:numPr></w:pPr></w:style><w:style w:type="paragraph" w:styleId="ChapterHead">)"
                     R"(<w:basedOn w:val="Heading1"/></w:style>)")},
    };
    const auto item = [](const std::string& text, const std::string& num_id, const std::string& ilvl = "0") {
        return paragraph(text.empty() ? "" : run(text),
                         fmt::format(R"(<w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/></w:numPr>)", ilvl, num_id));
    };
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"decimal, an empty item counting", item("Alpha", "1") + item("Beta", "1") + item("", "1"),
         "1. Alpha\n\n2. Beta\n\n3."},
        {"upper roman", item("The Ferry", "2") + paragraph(run("Between.")) + item("The Inn", "2"),
         "I. The Ferry\n\nBetween.\n\nII. The Inn"},
        {"a list of its own starting again", item("Gull", "2") + item("Tern", "3") + item("Skua", "3"),
         "I. Gull\n\nIV. Tern\n\nV. Skua"},
        {"nested levels",
         item("Rope", "1") + item("Knot", "1", "1") + item("Sail", "1", "1") + item("Oar", "1") +
             item("Mast", "1", "1"),
         "1. Rope\n\n1.a) Knot\n\n1.b) Sail\n\n2. Oar\n\n2.a) Mast"},
        {"a level of the list's own", item("Buoy", "4") + item("Keel", "4"), "(A) Buoy\n\n(B) Keel"},
        {"a bullet", item("Cork", "1", "2"), "Cork"},
        {"unknown lists and levels",
         item("Reef", "77") + item("Shoal", "0") + item("Dune", "5") + item("Cove", "1", "12") +
             item("Spit", "1", "-1") + item("Bar", "1", "x"),
         "Reef\n\nShoal\n\nDune\n\nCove\n\nSpit\n\nBar"},
        {"numbered by the paragraph style",
         paragraph(run("The Harbour"), R"(<w:pStyle w:val="Heading1"/>)") + paragraph(run("Text.")) +
             paragraph(run("The Orchard"), R"(<w:pStyle w:val="ChapterHead"/>)") +
             paragraph(run("Unnumbered"), R"(<w:pStyle w:val="Heading1"/><w:numPr><w:numId w:val="0"/></w:numPr>)"),
         "# I. The Harbour\n\nText.\n\nII. The Orchard\n\n# Unnumbered"},
        // pandoc writes the numbering before the style.
        {"numbered over the paragraph style",
         paragraph(run("Tide"), R"(<w:numPr><w:numId w:val="1"/></w:numPr><w:pStyle w:val="Heading1"/>)") +
             paragraph(run("Wrack"),
                       R"(<w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr><w:pStyle w:val="ChapterHead"/>)"),
         "# 1. Tide\n\n1.a) Wrack"},
        {"starts out of range", item("Pier", "6") + item("Jetty", "7"), "1000000000. Pier\n\n0. Jetty"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.path() / (c.name + ".docx");
        test::write_docx(path, test::docx_document(c.body), parts);
        EXPECT_EQ(read_ok(path), c.expected) << c.name;
    }
    // A damaged numbering part leaves the paragraphs unnumbered.
    test::write_docx(dir.path() / "damaged.docx", test::docx_document(item("Marram", "1")),
                     {parts[0], {"word/numbering.xml", R"(<w:numbering><w:num w:numId="1">)"}});
    EXPECT_EQ(read_ok(dir.path() / "damaged.docx"), "Marram");
}

// Lists as LibreOffice writes them to Word (tests/import/files/make.sh).
TEST(SourceReaders, DocxListNumbersAsLibreOfficeWritesThem) {
    const auto files = tolvan::testing::golden_path("import", "x").parent_path().parent_path() / "files";
    EXPECT_EQ(read_ok(files / "numbered_chapters.docx"),
              "THE TIDE BOOK\n\nI. The Ferry at Dawn\n\nThe ferry left the slip.\n\nII. The Inn\n\nThe inn stood on "
              "the quay.\n\n1. Rope\n\na. Knot\n\nb. Sail\n\n2. Oar\n\nCork");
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

// Shapes made to exhaust the reader: each is refused with the limit it met
// (time and memory are measured in the import benchmark's notes, not here).
TEST(SourceReaders, HostileShapesMeetTheirLimits) {
    const auto repeat = [](std::string_view piece, std::uint64_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (std::uint64_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string name;
        std::string file;
        std::string content;
        std::string expected;
    };
    test::TempDir dir;
    std::vector<Case> cases;
    cases.push_back({"empty elements", "elements.docx", test::docx_document(repeat("<a/>", kMaxXmlElements)),
                     "Failed to read document.xml: " + too_many_elements_text()});
    cases.push_back({"one-letter paragraphs", "paragraphs.docx",
                     test::docx_document(repeat("<w:p><w:r><w:t>a</w:t></w:r></w:p>", kMaxParagraphs + 1)),
                     "Failed to read document.xml: " + too_many_paragraphs_text()});
    cases.push_back({"one-letter notes", "notes.docx", test::docx_document(paragraph(run("x"))),
                     "Failed to read document.xml: " + too_many_paragraphs_text()});
    cases.push_back(
        {"one note called again and again", "calls.docx",
         test::docx_document("<w:p>" + repeat(R"(<w:r><w:footnoteReference w:id="1"/></w:r>)", kMaxParagraphs + 1) +
                             "</w:p>"),
         "Failed to read document.xml: " + too_many_paragraphs_text()});
    cases.push_back({"a tag past the limit", "tag.docx",
                     test::docx_document("<w:p w:a=\"" + std::string(kMaxXmlTokenBytes, 'x') + "\"/>"),
                     "Failed to read document.xml: " + too_long_tag_text()});
    cases.push_back({"a comment past the limit", "comment.docx",
                     test::docx_document("<!--" + std::string(kMaxXmlTokenBytes, 'x') + "-->"),
                     "Failed to read document.xml: " + too_long_tag_text()});
    cases.push_back({"nesting past the limit", "deep.docx",
                     test::docx_document(repeat("<a>", kMaxXmlDepth) + repeat("</a>", kMaxXmlDepth)),
                     "Failed to read document.xml: " + too_deep_text()});
    cases.push_back({"declared entities", "entities.docx",
                     R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
                     "<w:document><w:body><w:p><w:r><w:t>&b;</w:t></w:r></w:p></w:body></w:document>",
                     "Failed to parse DOCX content: the document declares entities"});
    cases.push_back({"RTF paragraphs", "paragraphs.rtf", "{\\rtf1 " + repeat("a\\par ", kMaxParagraphs + 1) + "}",
                     too_many_paragraphs_text()});
    for (const auto& c : cases) {
        const auto path = dir.path() / c.file;
        if (c.file.ends_with(".docx")) {
            test::ZipMembers parts;
            if (c.name == "one note called again and again") {
                parts = {{"word/_rels/document.xml.rels", relationships(relationship("footnotes", "footnotes.xml"))},
                         {"word/footnotes.xml", notes_part("footnote", {{1, paragraph(run("n"))}})}};
            } else if (c.name == "one-letter notes") {
                parts = {{"word/_rels/document.xml.rels", relationships(relationship("footnotes", "footnotes.xml"))},
                         {"word/footnotes.xml", "<w:footnotes><w:footnote w:id=\"1\">" +
                                                    repeat("<w:p><w:r><w:t>n</w:t></w:r></w:p>", kMaxParagraphs + 1) +
                                                    "</w:footnote></w:footnotes>"}};
            }
            test::write_docx(path, c.content, parts);
        } else {
            dir.file(c.file, c.content);
        }
        EXPECT_EQ(read_error(path), c.expected) << c.name;
    }
}

// A raised cancel flag ends a read at its next look, whatever the format.
TEST(SourceReaders, CancelledReadsEnd) {
    test::TempDir dir;
    std::string body;
    for (int i = 0; i < 20000; ++i) body += paragraph(run("Words of a paragraph."));
    test::write_docx(dir.path() / "long.docx", test::docx_document(body));
    std::string rtf = "{\\rtf1 ";
    for (int i = 0; i < 20000; ++i) rtf += "Words of a paragraph.\\par ";
    dir.file("long.rtf", rtf + "}");
    dir.file("long.pdf", test::pdf_bytes({test::pdf_lines({"Words."})}));
    auto raised = std::make_shared<std::atomic<bool>>(true);
    const ReadControl cancelled{raised};
    for (const char* name : {"long.docx", "long.rtf", "long.pdf"}) {
        const auto text = read_source_document(dir.path() / name, cancelled);
        EXPECT_FALSE(text) << name;
        if (!text) {
            EXPECT_EQ(text.error(), kReadCancelledText) << name;
        }
        EXPECT_TRUE(read_source_document(dir.path() / name)) << name;
    }
}

// What a read answers and the most memory it took, measured in a process of
// its own: the growth of its peak resident size past what it started with.
struct MeasuredRead {
    std::string answer;
    long peak_growth_kb = 0;
};

long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
    }
    return 0;
}

MeasuredRead read_in_child(const std::filesystem::path& path) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {"pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const long start = status_kb("VmRSS:");
        const auto text = read_source_document(path);
        const std::string report = std::to_string(status_kb("VmHWM:") - start) + "\n" + (text ? "read" : text.error());
        [[maybe_unused]] const auto written = ::write(pipe_ends[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) report.append(buffer.data(), n);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto newline = report.find('\n');
    if (newline == std::string::npos) return {"the reading process ended without an answer"};
    return {report.substr(newline + 1), std::stol(report.substr(0, newline))};
}

// A small PDF whose one page unpacks to a gigabyte (itself, or the
// appearance of an annotation on it), draws millions of characters, draws a
// form again and again or saves its drawing state without end, or whose
// pages each unpack within their limit but all together past the whole
// document's (one content stream, or one form, shared by forty pages), is
// refused with the limit it passed, in bounded memory; pages within the
// limits are read.
TEST(SourceReaders, PdfPagesPastTheirLimitsAreRefused) {
    const std::string spaces(1 << 20, ' ');
    std::string words;
    while (words.size() < (1 << 20)) words += "BT /F1 12 Tf 72 700 Td (Words of a page.) Tj ET\n";
    const std::string content_limit = fmt::format(
        "Failed to open PDF: page 1 unpacks to more than the {} MiB import limit for one page", kMaxPdfPageBytes >> 20);
    const std::string character_limit =
        fmt::format("Failed to open PDF: page 1 draws more than the import limit of {} characters for one page",
                    grouped_number(kMaxPdfPageCharacters));
    const std::string document_limit =
        fmt::format("Failed to open PDF: its pages unpack to more than the {} MiB import limit for a whole document",
                    kMaxPdfDocumentBytes >> 20);
    struct Case {
        std::string name;
        test::RepeatedContent page;
        std::optional<test::RepeatedContent> form;
        std::string expected;
        bool annotated = false;
        std::size_t pages = 1;
    };
    const Case cases[] = {
        {"a gigabyte of content", {spaces, 1024}, std::nullopt, content_limit},
        {"five million characters", {words, 16}, std::nullopt, character_limit},
        {"a form of a megabyte drawn a thousand times",
         {"/X1 Do\n", 1000},
         test::RepeatedContent{spaces, 1},
         content_limit},
        {"an annotation whose appearance unpacks to a gigabyte",
         {" ", 1},
         test::RepeatedContent{spaces, 1024},
         content_limit,
         true},
        {"drawing states saved and never restored",
         {"q ", 1 << 20},
         std::nullopt,
         fmt::format("Failed to open PDF: page 1 saves more than the import limit of {} drawing states at once",
                     grouped_number(kMaxPdfPageNesting))},
        {"content within the limit", {spaces, 8}, std::nullopt, "read"},
        {"forty pages sharing sixty megabytes of content", {spaces, 60}, std::nullopt, document_limit, false, 40},
        {"forty pages drawing one form of sixty megabytes",
         {"/X1 Do\n", 1},
         test::RepeatedContent{spaces, 60},
         document_limit,
         false,
         40},
        {"forty pages sharing a megabyte of content", {spaces, 1}, std::nullopt, "read", false, 40},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pdf = test::pdf_with_content(c.page, c.form, c.annotated, c.pages);
        if (c.expected == "read") {
            pdf = test::pdf_with_content({c.page.piece + "BT /F1 12 Tf 72 700 Td (Words.) Tj ET\n", c.page.times},
                                         std::nullopt, false, c.pages);
        }
        const auto path = dir.file("hostile.pdf", pdf);
        const MeasuredRead read = read_in_child(path);
        EXPECT_EQ(read.answer, c.expected);
        EXPECT_LT(read.peak_growth_kb, 300 * 1024);
    }
}

// A cancel raised while a long page is read (its content takes the reader
// some seconds), alone or as one of forty that share its content, ends the
// read with the cancel's text; how soon is the import bench's to show.
TEST(SourceReaders, PdfReadIsCancelledInsideAPage) {
    test::TempDir dir;
    std::string operators;
    while (operators.size() < (1 << 20)) operators += "1 0 0 1 0 0 cm\n";
    for (const std::size_t pages : {1, 40}) {
        SCOPED_TRACE(pages);
        const auto path =
            dir.file("long-page.pdf", test::pdf_with_content({operators, 60}, std::nullopt, false, pages));
        auto raised = std::make_shared<std::atomic<bool>>(false);
        auto read = std::async(std::launch::async, [&] { return read_source_document(path, ReadControl{raised}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        raised->store(true);
        const auto text = read.get();
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), kReadCancelledText);
    }
}

// What the wizard shows when a file cannot be read, and a read it stops.
class ParseCommands : public test::ImportCommands {};

TEST_F(ParseCommands, UnreadableFilesAndCancel) {
    test::TempDir dir;
    struct Case {
        std::string file;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"empty.txt", " \n ", "Could not read this file: File is empty or no text could be extracted"},
        {"story.odt", "x", "Could not read this file: Unsupported file type: .odt"},
        {"plain.docx", "not a zip", ""},
    };
    for (const auto& c : cases) {
        const auto answer = call("parse_manuscript", {{"filePath", dir.file(c.file, c.content).string()}});
        ASSERT_FALSE(answer.ok) << c.file;
        EXPECT_EQ(answer.value["type"], "refused") << c.file;
        const auto message = answer.value["message"].get<std::string>();
        if (c.message.empty()) {
            EXPECT_TRUE(message.starts_with("Could not read this file: Failed to read DOCX archive: ")) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
    EXPECT_TRUE(ok("cancel_parse").is_null());

    // A long read is stopped by the wizard; the next one reads again.
    std::string rtf = "{\\rtf1 ";
    for (int i = 0; i < 400000; ++i) rtf += "Chapter words of a paragraph that goes on.\\par ";
    const auto path = dir.file("long.rtf", rtf + "}").string();
    auto parse = std::async(std::launch::async, [&] { return call("parse_manuscript", {{"filePath", path}}); });
    while (parse.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) ok("cancel_parse");
    const Answer stopped = parse.get();
    ASSERT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.value["message"], "Could not read this file: " + std::string(kReadCancelledText));
    EXPECT_TRUE(call("parse_manuscript", {{"filePath", path}}).ok);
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

// A paragraph is set in one type size: headings of two sizes set close
// together, or a title over its byline, part where their gap alone would not;
// a drop cap, or a first line in small capitals, stays in its paragraph.
TEST(PdfLayout, ATypeSizeChangeOpensAParagraph) {
    const auto body = [](double y) {
        return std::vector<PdfSpan>{span("the ferry came in late", 72, y, 200),
                                    span("and the quay was", 72, y + 14.4, 200),
                                    span("empty of carts.", 72, y + 28.8, 200)};
    };
    struct Case {
        const char* name;
        std::vector<PdfSpan> top;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a part over its prologue",
         {span("Book the First", 72, 100, 150, 16), span("Prologue", 72, 128.7, 80, 14)},
         "Book the First\n\nPrologue\n\n"},
        {"a title over its byline",
         {span("The Salt Road", 72, 100, 150, 16), span("by Agnes Merrow", 72, 127.7, 100)},
         "The Salt Road\n\nby Agnes Merrow\n\n"},
        {"a drop cap",
         {span("W", 72, 128.7, 30, 36), span("hen the tide turned,", 102, 128.7, 150)},
         "When the tide turned,\n"},
        {"a first line in small capitals",
         {span("AT DUSK THE BELL RANG", 72, 128.7, 200, 9.6)},
         "AT DUSK THE BELL RANG\n"},
    };
    for (const auto& c : cases) {
        auto spans = c.top;
        // The body follows a heading's paragraph after a gap, a paragraph's first line at once.
        const double y = c.top.back().y + (c.expected.ends_with("\n\n") ? 28.8 : 14.4);
        for (auto& s : body(y)) spans.push_back(std::move(s));
        EXPECT_EQ(layout({spans}), c.expected + "the ferry came in late\nand the quay was\nempty of carts.") << c.name;
    }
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
    // One number to a page, at its foot or else at its top: a number alone
    // inside the page, or at its top over the foot's, is a chapter's own.
    std::vector<std::vector<PdfSpan>> three(3, page({"Body."}));
    three[1] = page({"2", "The Wharf", "Text.", "3", "The Slip", "Text.", "2"});
    three[2] = page({"3", "Body."});
    EXPECT_EQ(layout(three), "Body.\n\n2\nThe Wharf\nText.\n3\nThe Slip\nText.\n\nBody.");
    EXPECT_EQ(layout({page({"Title", "1", "The Quay"})}), "Title\n1\nThe Quay");
}

// Lines of body text down a page from `top`, one span each at `x` (the first
// line at `first_x`).
std::vector<PdfSpan> body_page(const std::vector<std::string>& lines, double first_x = 72, double size = 12) {
    std::vector<PdfSpan> spans;
    double y = 100;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto s = span(lines[i], i == 0 ? first_x : 72, y, 200, size);
        if (lines[i].starts_with("{{i}}")) {
            s.text = lines[i].substr(5, lines[i].size() - 11);
            s.font_name = "Times-Italic";
        }
        spans.push_back(std::move(s));
        y += size * 1.2;
    }
    return spans;
}

// A paragraph goes on across a page break unless the page ended a sentence
// or the next page's first line is set as a paragraph's first line; a word
// cut by a hyphen at a line's end is whole again unless the document writes
// it with a hyphen.
TEST(PdfLayout, ParagraphsAcrossPagesAndWordsAcrossLines) {
    struct Case {
        std::string name;
        std::vector<std::vector<PdfSpan>> pages;
        std::string expected;
    };
    const Case cases[] = {
        {"mid-sentence",
         {body_page({"It was a dark and"}), body_page({"stormy night.", "Rain fell."})},
         "It was a dark and\nstormy night.\nRain fell."},
        {"after a comma, a capital",
         {body_page({"he said to her,"}), body_page({"Elizabeth went out.", "x"})},
         "he said to her,\nElizabeth went out.\nx"},
        {"sentence ended", {body_page({"The end."}), body_page({"next one", "x"})}, "The end.\n\nnext one\nx"},
        {"indented",
         {body_page({"It was a dark and"}), body_page({"Stormy night.", "Rain fell."}, 90)},
         "It was a dark and\n\nStormy night.\nRain fell."},
        {"opening capitals",
         {body_page({"and so it went on and"}), body_page({"IT WAS morning.", "x"})},
         "and so it went on and\n\nIT WAS morning.\nx"},
        {"another size",
         {body_page({"it was the end of"}), body_page({"chapter two"}, 72, 18)},
         "it was the end of\n\nchapter two"},
        {"cut word", {body_page({"the insuppo-", "rtable room"})}, "the insupportable room"},
        {"cut word across pages",
         {body_page({"the insuppo-"}), body_page({"rtable room", "x"})},
         "the insupportable room\nx"},
        {"known compound",
         {body_page({"a well-known man and a well-", "known woman"})},
         "a well-known man and a well-known woman"},
        {"capital after the hyphen", {body_page({"the Anglo-", "Saxon king"})}, "the Anglo-Saxon king"},
        {"italic word", {body_page({"{{i}}insuppo-{{/i}}", "{{i}}rtable{{/i}}"})}, "{{i}}insupportable{{/i}}"},
        {"a dash is no hyphen", {body_page({"he paused -", "then went"})}, "he paused -\nthen went"},
        // A page ending in a word without a full stop goes on where the next
        // page opens in lower case; one ending in a title before a name goes
        // on whatever follows, unless it opens as a paragraph does.
        {"a capital word, then lower case",
         {body_page({"than of a book! When I"}), body_page({"have a house of my own", "x"})},
         "than of a book! When I\nhave a house of my own\nx"},
        {"a quoted lower-case opening",
         {body_page({"said Mr. Darcy"}), body_page({"\u201cand so on", "x"})},
         "said Mr. Darcy\n\u201cand so on\nx"},
        {"a capital word, then a capital", {body_page({"When I"}), body_page({"Have", "x"})}, "When I\n\nHave\nx"},
        {"a title before a name",
         {body_page({"it was Mr."}), body_page({"Darcy who came", "x"})},
         "it was Mr.\nDarcy who came\nx"},
        {"an initial",
         {body_page({"by George R."}), body_page({"Stewart, it was", "x"})},
         "by George R.\nStewart, it was\nx"},
        {"a title, then an indented paragraph",
         {body_page({"it was Mr."}), body_page({"Darcy who came", "x"}, 90)},
         "it was Mr.\n\nDarcy who came\nx"},
        {"the pronoun ends a sentence",
         {body_page({"so did I."}), body_page({"Darcy came", "x"})},
         "so did I.\n\nDarcy came\nx"},
        {"a number, then lower case",
         {body_page({"in the year 1812"}), body_page({"and after", "x"})},
         "in the year 1812\nand after\nx"},
        {"a soft hyphen goes", {body_page({"the insuppo\u00AD", "rtable room"})}, "the insupportable room"},
        // Some typesetters give their drawn hyphen as a soft hyphen or a Unicode hyphen.
        {"a soft hyphen in a compound written elsewhere",
         {body_page({"her self\u00ADcommand and her self\u00AD", "command"})},
         "her self-command and her self-command"},
        {"a Unicode hyphen in a compound written elsewhere",
         {body_page({"the sitting-room and the sitting\u2010", "room"})},
         "the sitting-room and the sitting\u2010room"},
        {"a Unicode hyphen cutting a word",
         {body_page({"the insuppo\u2010", "rtable room"})},
         "the insupportable room"},
        // A compound written once, cut after its hyphen, keeps it where its
        // halves are words and the two together are none; a word cut between
        // its syllables is whole again.
        {"compounds the dictionary tells by their halves",
         {body_page({"her self-", "command; the sitting-", "room; a well-", "wisher's letter"})},
         "her self-command; the sitting-room; a well-wisher's letter"},
        {"words the dictionary knows whole",
         {body_page({"she went care-", "fully on Sun-", "day to see the exam-", "ple"})},
         "she went carefully on Sunday to see the example"},
        {"a compound known from elsewhere, across pages",
         {body_page({"the sitting-room was warm; in the sitting-"}), body_page({"room she sat", "x"})},
         "the sitting-room was warm; in the sitting-room she sat\nx"},
    };
    for (const auto& c : cases) EXPECT_EQ(layout(c.pages), c.expected) << c.name;
}

// Lines of prose down a page, `pitch` apart: a line starting with ">" stands
// in half an inch as a paragraph's first line, one ending in "|" runs to the
// right margin, one starting with "^" stands centred, and the others end
// short.
std::vector<PdfSpan> prose_page(const std::vector<std::string>& lines, double pitch) {
    std::vector<PdfSpan> spans;
    double y = 100;
    for (std::string text : lines) {
        double x = 72;
        double width = 300;
        if (text.starts_with('>')) {
            text.erase(0, 1);
            x = 108;
            width = 400;
        }
        if (text.starts_with('^')) {
            text.erase(0, 1);
            width = 7;
            x = 306 - width / 2;
        }
        if (text.ends_with('|')) {
            text.pop_back();
            width = 540 - x;
        }
        spans.push_back(span(text, x, y, width));
        y += pitch;
    }
    return spans;
}

// Each page's line pitch is its own: a title page set single-spaced keeps
// its lines together and leaves the double-spaced pages after it their
// paragraphs, and a page of two lines is spaced as most pages are.
TEST(PdfLayout, LinePitchIsEachPagesOwn) {
    const std::vector<std::vector<PdfSpan>> pages = {
        prose_page({"Anna Smith", "12 Harbour Road", "Portsmouth", "anna@example.com", "01234 567890"}, 14.4),
        prose_page({">The boats came home before the storm, and the|", "harbour master counted them twice from the|",
                    "window.", ">Anna stood at the end of the pier with her|", "coat pulled tight.", "^#",
                    ">The storm broke an hour after midnight and|", "took the roof from the shed."},
                   28.8),
        prose_page({">Nobody in the village spoke of the night, and|", "nobody asked."}, 28.8),
    };
    EXPECT_EQ(layout(pages),
              "Anna Smith\n12 Harbour Road\nPortsmouth\nanna@example.com\n01234 567890\n\n"
              "The boats came home before the storm, and the\nharbour master counted them twice from the\nwindow.\n\n"
              "Anna stood at the end of the pier with her\ncoat pulled tight.\n\n#\n\n"
              "The storm broke an hour after midnight and\ntook the roof from the shed.\n\n"
              "Nobody in the village spoke of the night, and\nnobody asked.");
}

// In prose whose paragraphs' first lines stand in, a line that runs to the
// right margin at a page's foot goes on at the next page's top, however its
// sentence ends, unless the next page's first line stands in, stands
// centred, or stands alone as a heading does.
TEST(PdfLayout, ParagraphsOverAPageEndInIndentedProse) {
    const std::vector<std::string> foot = {
        ">Anna stood at the end of the pier with her|", "coat pulled tight against the wind off the|",
        "water, as she had every evening since the|", "spring. The men on the boats knew her now.|"};
    const std::vector<std::string> rest = {">The pier was empty after that, and the|", "lamps went out."};
    struct Case {
        std::string name;
        std::vector<std::string> foot;
        std::vector<std::string> top;
        std::string joint;
    };
    const Case cases[] = {
        {"a full line ending a sentence",
         foot,
         {"They raised a hand as they passed the pier.|", "Then gone."},
         "now.\nThey raised"},
        {"the paragraph's last line alone", foot, {"They raised a hand."}, "now.\nThey raised"},
        {"the next page opens a paragraph",
         foot,
         {">They raised a hand as they passed the pier.|", "Gone."},
         "now.\n\nThey raised"},
        {"a short line ending a sentence",
         {">Anna stood at the end of the pier with her|", "coat pulled tight against the wind.",
          ">The men on the boats knew her by now and|", "raised a hand as they passed."},
         {"They went on up the harbour to the slipway.|", "Then gone."},
         "passed.\n\nThey went"},
        {"a heading at the next page's top", foot, {"Chapter Two"}, "now.\n\nChapter Two"},
        {"a centred line at the next page's top", foot, {"^#"}, "now.\n\n#"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> top = c.top;
        top.insert(top.end(), rest.begin(), rest.end());
        const std::string text = layout({prose_page(c.foot, 28.8), prose_page(top, 28.8)});
        EXPECT_NE(text.find(c.joint), std::string::npos) << c.name << "\n" << text;
    }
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

// A chapter heading at a page's top that a book repeats, its chapter numbers
// starting again in each part, is no running head when it opens the page's
// text, is set as a heading and comes on few of the pages; a line that
// repeats at the top of many pages, or is not set apart, or heads no text on
// its page, still is.
TEST(SourceReaders, PdfChapterHeadingsThatRepeat) {
    using test::PdfText;
    struct Case {
        std::string name;
        std::size_t pages;
        // The pages whose top the line opens.
        std::set<std::size_t> on;
        PdfText line;
        bool kept;
        // A book's heading above it, or no text below it.
        bool under_book = false;
        bool alone = false;
    };
    const PdfText larger{72, 60, 16, "F2", "CHAPTER I"};
    const PdfText bold{72, 60, 12, "F2", "CHAPTER I"};
    const PdfText plain{72, 60, 12, "F1", "CHAPTER I"};
    // Centred over the body's lines, which reach from 72 to about 522.
    const PdfText centred{265, 60, 12, "F1", "CHAPTER I"};
    const std::vector<Case> cases = {
        {"larger, on three pages of seven", 7, {0, 3, 5}, larger, true},
        {"bold in the body's size, on three pages of seven", 7, {0, 3, 5}, bold, true},
        {"under its book's heading", 7, {0, 3, 5}, larger, true, true},
        {"centred only, on three pages of twelve", 12, {0, 4, 8}, centred, true},
        {"in the body's type, on three pages of seven", 7, {0, 3, 5}, plain, false},
        {"centred only, on every other page", 10, {0, 2, 4, 6, 8}, centred, false},
        {"larger, on every page", 6, {0, 1, 2, 3, 4, 5}, larger, false},
        {"larger, on four pages of seven", 7, {0, 2, 4, 6}, larger, false},
        {"bold, on every other page but the first", 20, {3, 5, 7, 9, 11, 13, 15, 17, 19}, bold, false},
        {"alone on its pages", 7, {0, 3, 5}, larger, false, false, true},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<PdfText>> pages;
        for (std::size_t p = 0; p < c.pages; ++p) {
            std::vector<PdfText> page{{250, 20, 9, "F1", "THE QUIET HOUSE"}};
            const bool opens = c.on.contains(p);
            if (opens && c.under_book) page.push_back({72, 40, 16, "F2", "BOOK " + std::to_string(p + 1)});
            if (opens) page.push_back(c.line);
            if (!(opens && c.alone)) {
                for (int l = 0; l < 3; ++l) {
                    const double y = 100 + 14.4 * l;
                    page.push_back({72, y, 12, "F1", "Words of page " + std::to_string(p + 1) + " line"});
                    page.push_back({500, y, 12, "F1", "end."});
                }
            }
            page.push_back({300, 760, 9, "F1", std::to_string(p + 1)});
            pages.push_back(std::move(page));
        }
        TempDir dir;
        const std::string text = read_ok(dir.file("book.pdf", test::pdf_bytes(pages)));
        std::size_t headings = 0;
        for (auto at = text.find("CHAPTER"); at != std::string::npos; at = text.find("CHAPTER", at + 1)) ++headings;
        EXPECT_EQ(headings, c.kept ? c.on.size() : 0) << c.name << "\n" << text;
        EXPECT_EQ(text.find("QUIET HOUSE"), std::string::npos) << c.name << "\n" << text;
        if (c.under_book) EXPECT_NE(text.find("BOOK"), std::string::npos) << c.name;
    }
}

// Lines of dialogue set a blank line apart with no first line indented stay
// paragraphs of their own around letters set in from the margin: a letter's
// lines are no paragraphs' first lines, so the page is not read as
// double-spaced with an indent.
TEST(SourceReaders, PdfIndentedLettersAmongUnindentedDialogue) {
    using test::PdfText;
    std::vector<PdfText> page;
    std::string expected;
    double y = 72;
    for (int i = 0; i < 18; ++i) {
        const bool letter = i == 4 || i == 12;
        const std::string said = fmt::format("\"Line {} of the talk.\"", i);
        page.push_back({72, y, 12, "F1", said});
        expected += (i ? "\n\n" : "") + said;
        if (letter) {
            page.push_back({108, y += 28.8, 12, "F1", "Dear Mara, the road is under water"});
            page.push_back({108, y += 14.4, 12, "F1", "and the posts are gone."});
            expected += "\n\nDear Mara, the road is under water\nand the posts are gone.";
        }
        y += 28.8;
    }
    TempDir dir;
    EXPECT_EQ(read_ok(dir.file("talk.pdf", test::pdf_bytes({page}))), expected);
}

// A running line stands at one place on most pages of its run: a short line
// of dialogue that a page happens to open with now and then, far apart or a
// line higher, is the story's; and chapter headings that count on, one to a
// page after a title page, are never running lines, though their key
// repeats as a page number's does.
TEST(SourceReaders, PdfLinesRepeatedAtPageTopsThatAreNoRunningHeads) {
    using test::PdfText;
    struct Case {
        std::string name;
        std::size_t pages;
        // The pages the line opens, and how far down each.
        std::map<std::size_t, double> at;
        std::string line;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a line of dialogue on three pages far apart", 12, {{1, 60}, {6, 60}, {11, 60}}, "\"No.\"", true},
        {"a line of dialogue on three pages close together, one a line lower",
         6,
         {{1, 60}, {2, 74}, {3, 60}},
         "\"Gone six.\"",
         true},
        {"a head on every other page", 10, {{1, 30}, {3, 30}, {5, 30}, {7, 30}, {9, 30}}, "THE NET SHED", false},
        {"chapters in figures, one to a page after a title page", 4, {{1, 60}, {2, 60}, {3, 60}}, "Chapter {}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<PdfText>> pages;
        for (std::size_t p = 0; p < c.pages; ++p) {
            std::vector<PdfText> page;
            if (const auto it = c.at.find(p); it != c.at.end()) {
                page.push_back({72, it->second, 12, "F1", fmt::format(fmt::runtime(c.line), p)});
            }
            for (int l = 0; l < 3; ++l) {
                page.push_back({72, 100 + 14.4 * l, 12, "F1", fmt::format("Words of page {} line {} end.", p + 1, l)});
            }
            pages.push_back(std::move(page));
        }
        TempDir dir;
        const std::string text = read_ok(dir.file("book.pdf", test::pdf_bytes(pages)));
        const std::string word = c.line.substr(0, c.line.find(' '));
        std::size_t found = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++found;
        EXPECT_EQ(found, c.kept ? c.at.size() : 0) << text;
    }
}

// A centred heading whose number differs on every page, each page opening a
// chapter after one that ends a sentence, is a chapter heading, under a
// header whose page number changes too; a centred head with its page number
// over text that runs on from page to page is a running head.
TEST(SourceReaders, PdfNumberedLinesOnEveryPage) {
    using test::PdfText;
    struct Case {
        std::string name;
        std::string header;
        std::string line;
        std::string page_end;
        std::size_t kept;
        // Where the line starts, so that it stands centred over the body.
        double x;
    };
    const Case cases[] = {
        {"a chapter to a page", "Smith / HARBOUR / {}", "Chapter {}", "end.", 5, 270},
        {"a running head with its page number", "", "THE QUIET HOUSE {}", "and", 0, 232},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<PdfText>> pages;
        for (int p = 1; p <= 5; ++p) {
            std::vector<PdfText> page;
            if (!c.header.empty()) page.push_back({420, 20, 12, "F1", fmt::format(fmt::runtime(c.header), p)});
            page.push_back({c.x, 60, 12, "F1", fmt::format(fmt::runtime(c.line), p)});
            for (int l = 0; l < 3; ++l) {
                const double y = 100 + 28 * l;
                page.push_back({72, y, 12, "F1", "Words of page " + std::to_string(p) + " line"});
                page.push_back({500, y, 12, "F1", l == 2 ? c.page_end : "on"});
            }
            pages.push_back(std::move(page));
        }
        TempDir dir;
        const std::string text = read_ok(dir.file("book.pdf", test::pdf_bytes(pages)));
        const std::string word = c.kept ? "Chapter" : "QUIET HOUSE";
        std::size_t found = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++found;
        EXPECT_EQ(found, c.kept) << c.name << "\n" << text;
        EXPECT_EQ(text.find("HARBOUR"), std::string::npos) << c.name << "\n" << text;
    }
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
