// One small manuscript written as plain text, Markdown, RTF, Word and PDF:
// every format gives the same chapters and scenes.

#include <gtest/gtest.h>

#include "import/fixtures.hpp"
#include "import/structure.hpp"

namespace tolvan::importer {
namespace {

struct Paragraph {
    std::string text;
    bool heading = false;
};

const std::vector<Paragraph> kManuscript = {
    {"The Quiet House"},
    {"A novel by Nobody"},
    {"Contents"},
    {"Chapter 1: The Door"},
    {"Chapter 2: The Hall"},
    {"Chapter 3: The End"},
    {"Chapter 1: The Door", true},
    {"She opened the door. It was very late."},
    {"* * *"},
    {"The hall was dark and cold."},
    {"Chapter 2: The Hall", true},
    {"Footsteps sounded above."},
    {"* * *"},
    {"Nobody answered her call."},
    {"Chapter 3: The End", true},
    {"Morning came at last."},
    {"* * *"},
    {"She left the house behind."},
};

std::string as_text(const std::string& heading_prefix) {
    std::string out;
    for (const auto& p : kManuscript) out += (p.heading ? heading_prefix : "") + p.text + "\n\n";
    return out;
}

std::string as_rtf() {
    std::string out = R"({\rtf1\ansi{\fonttbl{\f0 Times;}}{\info{\title The Quiet House}}\f0 )";
    for (const auto& p : kManuscript) out += (p.heading ? R"({\b )" + p.text + "}" : p.text) + R"(\par )";
    return out + "}";
}

std::vector<std::vector<test::PdfText>> as_pdf() {
    std::vector<std::vector<test::PdfText>> pages(1);
    double y = 72;
    for (const auto& p : kManuscript) {
        if (p.heading && !pages.back().empty()) {
            pages.emplace_back();
            y = 72;
        }
        pages.back().push_back({72, y, p.heading ? 16.0 : 12.0, p.heading ? "F2" : "F1", p.text});
        y += 30;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].push_back({300, 760, 9, "F1", std::to_string(i + 1)});
    return pages;
}

TEST(ImportFormats, EveryFormatGivesTheSameStructure) {
    test::TempDir dir;
    std::vector<std::filesystem::path> files{dir.file("book.txt", as_text("")), dir.file("book.md", as_text("## ")),
                                             dir.file("book.rtf", as_rtf())};
    std::vector<test::DocxParagraph> paragraphs;
    for (const auto& p : kManuscript) paragraphs.push_back({p.heading ? "Heading1" : "", {p.text}});
    test::write_docx(dir.path() / "book.docx", test::docx_document_xml(paragraphs));
    files.push_back(dir.path() / "book.docx");
    files.push_back(dir.file("book.pdf", test::pdf_bytes(as_pdf())));

    for (const auto& file : files) {
        auto parsed = parse_manuscript(file);
        ASSERT_TRUE(parsed) << file << ": " << parsed.error().display();
        std::vector<std::string> titles;
        for (const auto& c : parsed->chapters) titles.push_back(c.title);
        EXPECT_EQ(titles,
                  (std::vector<std::string>{"Chapter 1: The Door", "Chapter 2: The Hall", "Chapter 3: The End"}))
            << file;
        ASSERT_EQ(parsed->chapters.size(), 3u) << file;
        for (const auto& c : parsed->chapters) EXPECT_EQ(c.scenes.size(), 2u) << file << " " << c.title;
        EXPECT_EQ(parsed->chapters[0].scenes[0].content, "She opened the door. It was very late.") << file;
        EXPECT_EQ(parsed->chapters[2].scenes[1].content, "She left the house behind.") << file;
        EXPECT_EQ(parsed->word_count, 39u) << file;
    }
}

}  // namespace
}  // namespace tolvan::importer
