// One small manuscript written as plain text, Markdown, RTF, Word and PDF:
// every format gives the same chapters and scenes. And one written by a real
// word processor in its own RTF, Word and PDF: every word, italic and note
// arrives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "import/fixtures.hpp"
#include "import/source_readers.hpp"
#include "import/structure.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer {
namespace {

// Each format builder turns the flag into its own mark: a prefix, bold type, a larger font or a
// paragraph style.
struct Paragraph {
    std::string text;
    bool heading = false;
};

// The contents list repeats the three headings word for word without the flag, so a reader that
// took every such line for a chapter would report six titles instead of three. Each chapter has
// one "* * *" line and so two scenes.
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

// With an empty prefix the flag leaves no trace, and the chapters must be found from wording and
// order alone.
std::string as_text(const std::string& heading_prefix) {
    std::string out;
    for (const auto& p : kManuscript) out += (p.heading ? heading_prefix : "") + p.text + "\n\n";
    return out;
}

// The text goes in unescaped, which works only while no paragraph holds a backslash or a brace.
// The space after \b and \par ends the control word and is no part of the text.
std::string as_rtf() {
    std::string out = R"({\rtf1\ansi{\fonttbl{\f0 Times;}}{\info{\title The Quiet House}}\f0 )";
    for (const auto& p : kManuscript) out += (p.heading ? R"({\b )" + p.text + "}" : p.text) + R"(\par )";
    return out + "}";
}

// A heading opens a new page unless the current one is still empty, so title and contents fill
// page 1 and the chapters pages 2 to 4.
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
    // The page numbers are text like any other in the file. A reader that kept them would add
    // words to the scenes and miss the expected count of 30.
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
        // Checked before chapters[0] and chapters[2] are read, as indexing past the end is
        // undefined.
        ASSERT_EQ(parsed->chapters.size(), 3u) << file;
        for (const auto& c : parsed->chapters) EXPECT_EQ(c.scenes.size(), 2u) << file << " " << c.title;
        EXPECT_EQ(parsed->chapters[0].scenes[0].content, "She opened the door. It was very late.") << file;
        EXPECT_EQ(parsed->chapters[2].scenes[1].content, "She left the house behind.") << file;
        // The prose only: the three "* * *" breaks are no words.
        EXPECT_EQ(parsed->word_count, 30u) << file;
    }
}

// ---- files a word processor wrote ----

// Two chapters: short paragraphs with italics, bold and a footnote (in the
// HTML form LibreOffice reads as a real note), and one paragraph far longer
// than a page, whose lines never end a sentence.
struct ToolManuscript {
    std::vector<std::string> paragraphs;  // the body text, each paragraph as read back (markers aside)
    std::string html;
};

// Builds the expected text and the HTML side by side from the same words, so that only the HTML
// carries tags and the note.
ToolManuscript tool_manuscript() {
    const std::vector<std::string> words = {"lantern", "river",  "whispered", "across", "stone", "quiet",
                                            "harbour", "window", "remember",  "sudden", "cold",  "garden"};
    ToolManuscript m;
    int n = 0;
    const auto add = [&](int length, bool styled, bool note) {
        std::string text = "The";
        std::string html = "The";
        for (int w = 1; w < length; ++w) {
            // n runs on across paragraphs, and as 7 and 11 share no factor, eleven picks in a row
            // are all different. The first indices are 0, 7, 3, 10, 6: "The lantern window across
            // cold harbour".
            const std::string& word = words[static_cast<std::size_t>(n++ * 7 % 11)];
            text += " " + word;
            html +=
                " " + (styled && w == 5 ? "<i>" + word + "</i>" : (styled && w == 9 ? "<b>" + word + "</b>" : word));
            // Commas follow w = 6, 13, 20 and so on. The lengths in use end at w = 59, 1199 and
            // 39, so no paragraph closes with a comma before its full stop.
            if (w % 7 == 6) {
                text += ",";
                html += ",";
            }
        }
        text += ".";
        html += ".";
        // The call is left out of the expected text, which is later searched for inside what was
        // read.
        if (note) html += R"(<a class="sdfootnoteanc" name="sdfootnote1anc" href="#sdfootnote1sym"><sup>1</sup></a>)";
        m.paragraphs.push_back(text);
        m.html += "<p>" + html + "</p>";
    };
    m.html = "<html><body><h1>Chapter 1</h1>";
    add(60, true, false);
    add(1200, false, false);
    m.html += "<h1>Chapter 2</h1>";
    add(60, true, true);
    add(40, false, false);
    // The two anchors name each other, sdfootnote1anc and sdfootnote1sym; that pairing ties the
    // note's text to its call.
    m.html += R"(<div id="sdfootnote1"><p class="sdfootnote"><a class="sdfootnotesym" name="sdfootnote1sym" )"
              R"(href="#sdfootnote1anc">1</a>A note about the old door.</p></div></body></html>)";
    return m;
}

// The text with its style markers and note calls taken out and its white
// space made single spaces.
std::string plain_words(std::string_view text) {
    std::string out;
    for (const auto word : split_words(text)) {
        std::string w(word);
        // Markers can touch a word or its comma, so they are cut out of the word. A word made of
        // markers alone becomes empty and is skipped below.
        for (const std::string_view marker : {"{{b}}", "{{/b}}", "{{i}}", "{{/i}}"}) w = replace_all(w, marker, "");
        if (w.empty() || (w.starts_with('[') && w.ends_with(']'))) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

TEST(ImportFormats, FilesAWordProcessorWrote) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    test::TempDir dir;
    const ToolManuscript manuscript = tool_manuscript();
    const auto html = dir.file("novel.html", manuscript.html);
    for (const std::string format : {"rtf", "docx", "pdf"}) {
        SCOPED_TRACE(format);
        // The profile lies in the temporary directory, apart from the user's own, and timeout
        // turns a hanging conversion into a non-zero exit that fails the test.
        const std::string command = "timeout 300 soffice -env:UserInstallation=file://" +
                                    (dir.path() / "profile").string() +
                                    " --headless '--infilter=HTML (StarWriter)' --convert-to " + format +
                                    " --outdir '" + dir.path().string() + "' '" + html.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto file = dir.path() / ("novel." + format);
        const auto text = read_source_document(file);
        ASSERT_TRUE(text) << text.error();

        // Every paragraph arrives whole: not cut at a page's end, nor at a line's.
        std::vector<std::string> read;
        std::string_view rest = *text;
        while (!rest.empty()) {
            // Without a further blank line cut is npos, substr takes all that is left, and the
            // loop ends there.
            const auto cut = rest.find("\n\n");
            read.push_back(plain_words(rest.substr(0, cut)));
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 2);
        }
        for (const auto& paragraph : manuscript.paragraphs) {
            // A search inside each block, not equality: a call joined to the last word, as in
            // "stone.[1]", survives plain_words.
            const bool whole =
                std::ranges::any_of(read, [&](const std::string& r) { return r.find(paragraph) != std::string::npos; });
            EXPECT_TRUE(whole) << paragraph.substr(0, 60) << "\n" << *text;
        }
        // plain_words strips the markers, so lost italics or bold would show only here.
        EXPECT_NE(text->find("{{i}}"), std::string::npos) << *text;
        EXPECT_NE(text->find("{{b}}"), std::string::npos) << *text;
        EXPECT_NE(plain_words(*text).find("A note about the old door."), std::string::npos) << *text;
        // For PDF only the note's words are required, not its "[1]" label.
        if (format != "pdf") {
            EXPECT_NE(text->find("[1] A note about the old door."), std::string::npos) << *text;
        }

        auto parsed = parse_manuscript(file);
        ASSERT_TRUE(parsed) << parsed.error().display();
        std::vector<std::string> titles;
        for (const auto& c : parsed->chapters) titles.push_back(c.title);
        EXPECT_EQ(titles, (std::vector<std::string>{"Chapter 1", "Chapter 2"}));
    }
}

}  // namespace
}  // namespace tolvan::importer
