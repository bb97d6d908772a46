// What every reader's text goes through: the e-book's licence frame cut off,
// Markdown escapes taken away, scene breaks of every kind, paragraphs made
// once per document. The e-book case runs on files the real tools made
// (tests/import/files, remade by its make.sh).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "import/emphasis.hpp"
#include "import/fixtures.hpp"
#include "import/project_from_import.hpp"
#include "import/source_readers.hpp"
#include "import/structure.hpp"
#include "import/text_util.hpp"
#include "support/golden.hpp"

namespace tolvan::importer {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// "x" only fills the file name's place: going up twice drops it and its directory, and "files" is
// the sibling directory.
fs::path test_files_dir() { return tolvan::testing::golden_path("import", "x").parent_path().parent_path() / "files"; }

// Binary mode keeps line ends as they are stored. A file that cannot be opened gives an empty
// string and no error, so callers need a check of their own.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Words lower-cased, punctuation and style markers aside; a curly apostrophe
// is a straight one.
std::multiset<std::string> word_bag(std::string_view text) {
    // Done before the split, because the bytes of a curly apostrophe would otherwise make the same
    // word differ between two formats.
    const std::string plain = replace_all(strip_style_markers(text), "\u2019", "'");
    std::multiset<std::string> out;
    std::string word;
    for (const char c : plain) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to the word, which keeps UTF-8 letters whole; other non-ASCII
        // signs stay in it too, so both texts must spell them alike. An apostrophe counts only
        // once a word has begun: "don't" stays one word, while a quote that opens a word is
        // dropped.
        if (std::isalnum(u) || u >= 0x80 || (c == '\'' && !word.empty())) {
            word.push_back(static_cast<char>(std::tolower(u)));
        } else if (!word.empty()) {
            out.insert(word);
            word.clear();
        }
    }
    // A text that ends in a word has no separator to trigger the insert in the loop.
    if (!word.empty()) out.insert(word);
    return out;
}

// A difference that respects counts: each word of "in" takes away one equal word at most. From {a,
// a, b} less {a, c} the result is "a b", so a word lost once out of two still shows. An empty
// string means nothing is left over.
std::string left_over(const std::multiset<std::string>& from, const std::multiset<std::string>& in) {
    auto rest = from;
    for (const auto& w : in) {
        // Erasing by iterator removes a single copy; erasing by value would remove every equal
        // word and hide lost repeats.
        if (auto it = rest.find(w); it != rest.end()) rest.erase(it);
    }
    std::string out;
    for (const auto& w : rest) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string lowered(std::string text) {
    // The cast matters because tolower is undefined for negative values, which bytes of UTF-8 text
    // can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Blocks are trimmed and empty ones dropped, so "a\n\n\n\nb" gives two paragraphs. The tests count
// these blocks, and a stray empty one would spoil the count.
Strings split_paragraphs(std::string_view text) {
    Strings out;
    while (!text.empty()) {
        const auto cut = text.find("\n\n");
        if (const auto block = trim(text.substr(0, cut)); !block.empty()) out.emplace_back(block);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 2);
    }
    return out;
}

// Style markers taken out and white space made single spaces.
std::string single_spaced(std::string_view text) {
    const std::string plain = strip_style_markers(text);
    std::string out;
    for (const auto word : split_words(plain)) out += (out.empty() ? "" : " ") + std::string(word);
    return out;
}

// Covers both sides of the cut: frames in many spellings that must go, and prose that merely uses
// the same words and must stay.
TEST(EbookFrame, CutFromAnyReadersText) {
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    // Several cases work as pairs. "End of the Project Gutenberg EBook of X, by Y" is a closing
    // line and goes, while "End of the Project Gutenberg tale, she said." is prose and stays. A
    // title in a header that is cut comes back as a "Title: " line before the body, its indented
    // continuation joined with one space; without a header, such a line is left untouched. The
    // last case shows that text with no frame is trimmed at its ends only, its inner blank lines
    // kept.
    const Case cases[] = {
        {"Markdown escapes the asterisks",
         "Licence\n\n\\*\\*\\* START OF THE PROJECT GUTENBERG EBOOK X \\*\\*\\*\n\nBody.\n\n\\*\\*\\* END OF THE "
         "PROJECT GUTENBERG EBOOK X \\*\\*\\*\n\nMore licence",
         "Body."},
        {"a marker wrapped over two lines",
         "Licence\n\n*** START OF THE PROJECT GUTENBERG EBOOK PRIDE AND\nPREJUDICE ***\n\nBody.\n\n*** END OF "
         "THE PROJECT\nGUTENBERG EBOOK PRIDE AND PREJUDICE ***\nLicence",
         "Body."},
        {"the closing line goes with the licence",
         "*** START OF THE PROJECT GUTENBERG EBOOK X ***\nBody.\n\nEnd of the Project Gutenberg EBook of X, by Y\n\n"
         "*** END OF THE PROJECT GUTENBERG EBOOK X ***",
         "Body."},
        {"the closing line wrapped, older spelling",
         "*** START OF THE PROJECT GUTENBERG EBOOK X ***\nBody.\n\nEnd of Project Gutenberg's The Works of X,\nby "
         "Y\n*** END OF THE PROJECT GUTENBERG EBOOK X ***",
         "Body."},
        {"a closing line with prose after it stays",
         "*** START OF THE PROJECT GUTENBERG EBOOK X ***\nEnd of the Project Gutenberg tale, she said.\n\nBody.\n"
         "*** END OF THE PROJECT GUTENBERG EBOOK X ***",
         "End of the Project Gutenberg tale, she said.\n\nBody."},
        {"style markers round the markers",
         "{{b}}*** START OF THE PROJECT GUTENBERG EBOOK X ***{{/b}}\n\nBody.\n\n{{b}}*** END OF THE PROJECT "
         "GUTENBERG EBOOK X ***{{/b}}",
         "Body."},
        {"the header's title is kept",
         "The Project Gutenberg eBook of X\n\nTitle: Harbour Lights\n\nAuthor: Mary Quill\n\n*** START OF THE "
         "PROJECT GUTENBERG EBOOK X ***\n\nBody.",
         "Title: Harbour Lights\n\nBody."},
        {"a title going on over indented lines",
         "Title: The Works of Edgar Allan Poe\n       Volume 1\nAuthor: Edgar Allan Poe\n\n*** START OF THE PROJECT "
         "GUTENBERG EBOOK X ***\nBody.",
         "Title: The Works of Edgar Allan Poe Volume 1\n\nBody."},
        {"the oldest e-books end their header with the small print",
         "Title: Old Tale\n\n*END*THE SMALL PRINT! FOR PUBLIC DOMAIN ETEXTS*Ver.04.29.93*END*\n\nBody.\n\nEnd of "
         "the Project Gutenberg EBook of Old Tale\n\n*** END OF THE PROJECT GUTENBERG EBOOK OLD TALE ***",
         "Title: Old Tale\n\nBody."},
        {"the closing line without an end marker",
         "*** START OF THE PROJECT GUTENBERG EBOOK X ***\nBody.\n\nEnd of Project Gutenberg's A Tale, by A. "
         "Writer\n\nLicence.",
         "Body."},
        {"the same words starting a sentence stay", "Body.\n\nEnd of the Project Gutenberg tale, she said.",
         "Body.\n\nEnd of the Project Gutenberg tale, she said."},
        {"no start marker: a title line is the book's own", "Title: Mine\n\nBody.", "Title: Mine\n\nBody."},
        {"markers that lost their asterisks",
         "Licence\n\nSTART OF THE PROJECT GUTENBERG EBOOK X\n\nBody.\n\nEND OF THE PROJECT GUTENBERG EBOOK X\n\n"
         "More licence",
         "Body."},
        {"a header known by its words, without any marker",
         "The Project Gutenberg eBook of X\n\nThis eBook is for the use of anyone anywhere at no cost and with\n"
         "almost no restrictions.\n\nTitle: Harbour Lights\n\nAuthor: Mary Quill\n\nRelease Date: May 3, "
         "2011\n\nBody.",
         "Title: Harbour Lights\n\nBody."},
        {"the marker's words in a sentence stay", "Body.\n\nStart of the Project Gutenberg ebook, she said.\n\nMore.",
         "Body.\n\nStart of the Project Gutenberg ebook, she said.\n\nMore."},
        {"no frame", "  Body.\n\n\n\nMore.  ", "Body.\n\n\n\nMore."},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_ebook_frame(c.text), c.expected) << c.name;
}

TEST(MarkdownEscapes, AreTakenAway) {
    struct Case {
        std::string markdown;
        std::string expected;
    };
    // In the first case the raw strings show the text exactly as it stands in a file: the doubled
    // backslash in a\\b gives one, and the rest vanish before the sign they protect.
    const Case cases[] = {
        {R"(chandler\'s \[eBook #1\] 1\. Mrs\. \"x\" a\\b)", R"(chandler's [eBook #1] 1. Mrs. "x" a\b)"},
        // Lines of break marks alone lose every backslash.
        {"a\n\n\\*\\*\\*\n\n\\* \\* \\* \\* \\*\n\n\\#\n\n\\-\\-\\-\nb", "a\n\n***\n\n* * * * *\n\n#\n\n---\nb"},
        // Asterisks and underscores stay escaped for the emphasis reading; so
        // does a "#" opening a line, which would make it a heading.
        {R"(a \*literal\* and \_this\_)", R"(a \*literal\* and \_this\_)"},
        {"\\# not a heading\nsay \\#1", "\\# not a heading\nsay #1"},
        // A backslash at a line's end is a line break; other backslashes stay.
        {"line\\\nnext C:\\Users", "line\nnext C:\\Users"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape_markdown(c.markdown), c.expected) << c.markdown;
}

// Every escape form reaches the editor as its character, never with its backslash.
TEST(MarkdownEscapes, NeverReachTheScene) {
    test::TempDir dir;
    // Goes through the file reader, not unescape_markdown alone, so that the whole way from a .md
    // file to the editor's HTML is covered.
    const auto text = read_source_document(
        dir.file("x.md", "\\# not a heading, \\*starred\\* and \\_under\\_ with Mr\\. Smith\\'s \\[1\\]"));
    ASSERT_TRUE(text) << text.error();
    // The escapes that unescape_markdown leaves for later, before "#", "*" and "_", must be gone
    // by now without having acted as marks: the result is one paragraph with no heading and no
    // emphasis.
    EXPECT_EQ(imported_text_to_html(*text), "<p># not a heading, *starred* and _under_ with Mr. Smith's [1]</p>");
}

// A Word document's title leads its text as the e-book header's title does:
// its title page's paragraph in the Title style, else the title set in its
// properties.
TEST(DocxTitle, FromTheTitleStyleOrTheDocumentProperties) {
    // The title is pasted in as raw XML, so a case must write "&amp;" for an ampersand. The
    // creator comes first, which would expose a reader that took the first property it met.
    const auto core = [](const std::string& title) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties )"
               R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
               R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Anna</dc:creator><dc:title>)" +
               title + "</dc:title></cp:coreProperties>";
    };
    // The second relationship leads from the package to docProps/core.xml, where the title
    // property is kept.
    const std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
        R"(</Relationships>)";
    // Each entry pairs a paragraph style with its text; an empty style is body text. This "Chapter
    // 1" is therefore expected without the "# " that a Heading1 paragraph gets.
    const std::string body = test::docx_document_xml({{"", {"Chapter 1"}}, {"", {"Anna opened the door."}}});
    const std::string styled =
        test::docx_document_xml({{"Title", {"The Storm"}}, {"", {"by Anna"}}, {"Heading1", {"Chapter 1"}}});
    // The Title paragraph follows a heading here, so it no longer belongs to a title page.
    const std::string late = test::docx_document_xml({{"Heading1", {"Chapter 1"}}, {"Title", {"Not the title"}}});
    struct Case {
        std::string document;
        std::string core;
        std::string expected;
    };
    // Runs of spaces in the property become one and entities are decoded. A blank or unreadable
    // property gives no title line, and the document must still be read. A Title paragraph that
    // counts appears twice, as the "Title: " line and as a heading in its place; one that comes
    // too late stays as a heading only.
    const Case cases[] = {
        {body, core("The Quiet   House &amp; Garden"),
         "Title: The Quiet House & Garden\n\nChapter 1\n\nAnna opened the door."},
        {body, core("  "), "Chapter 1\n\nAnna opened the door."},
        {body, "<broken", "Chapter 1\n\nAnna opened the door."},
        // The Title paragraph of the title page comes before a stale property.
        {styled, core("draft 3"), "Title: The Storm\n\n# The Storm\n\nby Anna\n\n# Chapter 1"},
        // One after the first heading titles nothing.
        {late, core(""), "# Chapter 1\n\n# Not the title"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.path() / "t.docx";
        // The archive holds just these three parts and no [Content_Types].xml, so the reader has
        // to manage without it.
        test::write_zip(path,
                        {{"_rels/.rels", rels}, {"word/document.xml", c.document}, {"docProps/core.xml", c.core}});
        const auto text = read_source_document(path);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.expected) << c.core;
    }
}

TEST(SceneBreaks, EveryFormOfBreak) {
    struct Case {
        std::string line;
        bool is_break;
    };
    const Case cases[] = {
        {"#", true},          {"# # #", true},      {"\u25C6", true},
        {"\u25C7", true},     {"\u2756", true},     {"\u2042", true},
        {"\u00A7", true},     {"  \u25C6  ", true}, {"\u25C6 \u25C6 \u25C6", true},
        {"* * * * *", true},  {"***", true},        {"#hashtag", false},
        {"\u00A7 12", false}, {"## Notes", false},  {"**", false},
    };
    for (const auto& c : cases) {
        auto parsed = structure_of_text("Chapter 1\n\nOne went.\n\n" + c.line + "\n\nTwo came.", "b.txt");
        ASSERT_TRUE(parsed) << parsed.error();
        // Asserted first because front() needs a chapter. It also shows that lines such as "# # #"
        // or "## Notes" open no chapter in plain text.
        ASSERT_EQ(parsed->chapters.size(), 1u) << c.line;
        const auto& scenes = parsed->chapters.front().scenes;
        EXPECT_EQ(scenes.size(), c.is_break ? 2u : 1u) << c.line;
        if (c.is_break) {
            // The mark itself must vanish with the break and not lead the new scene.
            EXPECT_EQ(scenes.back().content, "Two came.") << c.line;
        }
    }
}

// The breaks pandoc writes into Markdown: escaped, they are still breaks.
TEST(SceneBreaks, EscapedInMarkdown) {
    test::TempDir dir;
    // In the file these read \#, \*\*\* and so on. Left escaped, they would not be lines of marks
    // alone, and the two paragraphs would stay in one scene.
    for (const std::string mark : {"\\#", "\\*\\*\\*", "\\* \\* \\* \\* \\*", "\\-\\-\\-"}) {
        const auto path = dir.file("b.md", "## Chapter 1\n\nOne went.\n\n" + mark + "\n\nTwo came.");
        auto parsed = parse_manuscript(path);
        ASSERT_TRUE(parsed) << parsed.error().display();
        ASSERT_EQ(parsed->chapters.size(), 1u) << mark;
        EXPECT_EQ(parsed->chapters.front().scenes.size(), 2u) << mark;
    }
}

// Wrapping is one decision for the whole document: blank lines between
// paragraphs anywhere mean no paragraph is ever broken inside.
TEST(Wrapping, DecidedOncePerDocument) {
    // A paragraph of eleven wrapped lines with sentences ending at line ends.
    std::string long_paragraph;
    // The lines run in fours: "Then it went", "on and on" twice, "and it ended." A full stop thus
    // stands at a line's end with a capital after it, the very look of a paragraph's end in
    // hard-wrapped text.
    for (int i = 0; i < 11; ++i)
        long_paragraph += i % 4 == 3 ? "and it ended.\n" : (i % 4 == 0 ? "Then it went\n" : "on and on\n");
    // Drops the last line end, so that adding "\n\n" later makes exactly one blank line.
    long_paragraph.pop_back();
    const std::string short_paragraphs = "One line.\n\nAnother line.\n\nA third one.\n\nA fourth.";
    // Hard-wrapped prose: no blank line at all.
    std::string wrapped;
    // Twelve lines, each a whole sentence, so one text alone is already over the ten lines below
    // which nothing counts as hard-wrapped.
    for (int i = 0; i < 12; ++i) wrapped += i % 2 ? "Then it began.\n" : "It went on and ended.\n";
    wrapped.pop_back();

    struct Case {
        std::string name;
        Strings texts;
        Wrapping expected;
    };
    // Blank lines are weighed against the length of the whole document. One between two paragraphs
    // of eleven lines means Paragraphs, while one among 48 wrapped lines still means HardWrapped.
    // All texts count together, so the long scene without a blank line follows its neighbours, and
    // one styled text settles the matter for twelve wrapped lines beside it. The case of ten lines
    // splits them five and five, so the limit too applies to the sum.
    const Case cases[] = {
        {"one long blank-line paragraph", {long_paragraph + "\n\n" + long_paragraph}, Wrapping::Paragraphs},
        {"a scene of one long paragraph in a document of short ones",
         {short_paragraphs, long_paragraph, short_paragraphs},
         Wrapping::Paragraphs},
        {"no blank lines anywhere", {wrapped, wrapped}, Wrapping::HardWrapped},
        {"a blank line or two in a long wrapped text",
         {wrapped + "\n\n" + wrapped + "\n" + wrapped + "\n" + wrapped},
         Wrapping::HardWrapped},
        {"ten lines are never hard-wrapped", {"a\nb\nc\nd\ne", "f\ng\nh\ni\nj"}, Wrapping::Paragraphs},
        {"style markers mean paragraphs of their own", {"{{i}}x{{/i}}", wrapped}, Wrapping::Paragraphs},
    };
    for (const auto& c : cases) {
        // The views point into c.texts, which outlives the call.
        std::vector<std::string_view> texts(c.texts.begin(), c.texts.end());
        EXPECT_EQ(document_wrapping(texts), c.expected) << c.name;
    }
    // The long paragraph stays whole in a document that separates paragraphs by blank lines.
    const std::string html = imported_text_to_html(long_paragraph, Wrapping::Paragraphs);
    EXPECT_EQ(html.find("</p><p>"), std::string::npos) << html;
    // In hard-wrapped text a line that ends a sentence closes its paragraph: "It went on and
    // ended." and "Then it began." come apart.
    EXPECT_NE(imported_text_to_html(wrapped, Wrapping::HardWrapped).find("ended.</p><p>Then"), std::string::npos);
}

// An e-book made by pandoc and LibreOffice in every format: the licence
// before and after the book never reaches a scene, every word of the
// chapters does, and the header's title leads the text.
TEST(Ebook, EveryFormatLosesItsLicence) {
    const fs::path dir = test_files_dir();
    const auto body = word_bag(file_text(dir / "ebook-body.txt"));
    // file_text gives an empty string for a missing file, and with an empty body the paragraph
    // loop would check nothing. This stops the test with a clear cause.
    ASSERT_GT(body.size(), 1000u);
    for (const std::string ext : {"txt", "md", "docx", "rtf", "pdf"}) {
        SCOPED_TRACE(ext);
        const fs::path file = dir / ("ebook." + ext);
        const auto text = read_source_document(file);
        ASSERT_TRUE(text) << text.error();
        EXPECT_TRUE(text->starts_with("Title: Harbour Lights\n\n")) << text->substr(0, 200);
        // Compared in lower case, since the frame writes its words in several ways. The book's own
        // break "* * * * *" has spaces and so does not match "***".
        for (const std::string_view licence : {"gutenberg", "license", "ebook", "release date", "***"}) {
            EXPECT_EQ(lowered(*text).find(licence), std::string::npos) << licence;
        }

        // Every paragraph arrives whole, over line and page ends.
        Strings read_paragraphs;
        for (const auto& block : split_paragraphs(*text)) read_paragraphs.push_back(single_spaced(block));
        for (const auto& paragraph : split_paragraphs(file_text(dir / "ebook-body.txt"))) {
            const std::string whole = single_spaced(paragraph);
            // Spacing is evened out on both sides, so only the words and their order count. Two
            // paragraphs run together would still pass here; the paragraph count further down
            // catches that.
            EXPECT_TRUE(std::ranges::any_of(read_paragraphs, [&](const std::string& r) {
                return r.find(whole) != std::string::npos;
            })) << whole;
        }

        auto parsed = parse_manuscript(file);
        ASSERT_TRUE(parsed) << parsed.error().display();
        Strings titles;
        std::vector<std::size_t> scenes;
        std::string scene_text;
        for (const auto& chapter : parsed->chapters) {
            titles.push_back(chapter.title);
            scenes.push_back(chapter.scenes.size());
            // The blank line keeps the last word of one scene from joining the first of the next,
            // which would upset the word bags.
            for (const auto& scene : chapter.scenes) scene_text += scene.content + "\n\n";
        }
        EXPECT_EQ(titles, (Strings{"Chapter I", "Chapter II", "Chapter III"}));
        // Each chapter has one break: "* * * * *", "#" (escaped in Markdown) and a centred "◆".
        EXPECT_EQ(scenes, (std::vector<std::size_t>{2, 2, 2}));
        EXPECT_FALSE(parsed->front_matter_is_prose) << parsed->front_matter;
        // As the project is made: one document, one decision on wrapping, and
        // each paragraph of the book one paragraph of the editor.
        std::vector<std::string_view> contents;
        // The views point into the scenes of parsed, which must stay alive and unchanged until the
        // HTML is made.
        for (const auto& chapter : parsed->chapters) {
            for (const auto& scene : chapter.scenes) contents.push_back(scene.content);
        }
        // Taken over all the scenes at once. Decided scene by scene, a short scene or a scene of
        // one long paragraph could be judged differently from the rest of the book.
        const Wrapping wrapping = document_wrapping(contents);
        std::size_t paragraphs = 0;
        for (const auto content : contents) {
            const std::string html = imported_text_to_html(content, wrapping);
            // Counts opening tags; starting the next search at at + 1 steps past the one just
            // found.
            for (auto at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at + 1)) ++paragraphs;
        }
        // Fails in both directions: a paragraph split at a line or page end gives too many, two
        // run together too few. The body file therefore has to hold the scenes' prose only, with
        // no chapter titles and no break marks.
        EXPECT_EQ(paragraphs, split_paragraphs(file_text(dir / "ebook-body.txt")).size());
        const auto in_scenes = word_bag(scene_text);
        // Checked both ways, as either difference alone can be empty while the texts differ. The
        // first finds words that were lost, the second words that crept in, such as a page number
        // or a piece of licence.
        EXPECT_EQ(left_over(body, in_scenes), "") << "words of the book in no scene";
        EXPECT_EQ(left_over(in_scenes, body), "") << "words in the scenes that the book does not hold";
        // word_bag passes over "#", "*" and the backslash, so a break mark or an escape left in a
        // scene would go unnoticed without this search.
        for (const std::string_view mark : {"#", "\\", "\u25C6", "*"}) {
            EXPECT_EQ(scene_text.find(mark), std::string::npos) << mark;
        }
    }
}

// The upload step's help names the forms in ui/src/import/structureForms.json;
// each one must be found as it says.
TEST(UploadHelp, EveryFormItNamesIsFound) {
    // Three steps up from tests/import/files lead to the root of the source tree, where ui lies.
    const fs::path list =
        test_files_dir().parent_path().parent_path().parent_path() / "ui/src/import/structureForms.json";
    // A missing or empty list cannot pass unnoticed: the parser throws on an empty string, and the
    // test fails.
    const json forms = json::parse(file_text(list));
    // Puts a paragraph of prose after each sample line, so every heading has text of its own. The
    // samples "A" and "B" give "A", prose 1, "B", prose 2, all parted by blank lines; the running
    // number keeps the paragraphs distinct.
    const auto text_of = [](const json& sample, std::string_view prose) {
        std::string text;
        int n = 0;
        for (const auto& line : sample)
            text += line.get<std::string>() + "\n\n" + std::string(prose) + " " + std::to_string(++n) + "\n\n";
        return text;
    };
    // An empty list would let the loop below pass without testing a single form.
    ASSERT_FALSE(forms["chapterHeadings"].empty());
    for (const auto& form : forms["chapterHeadings"]) {
        const auto& sample = form["sample"];
        const auto parsed = structure_of_text(text_of(sample, "Anna opened the door and went out."), "help.txt");
        ASSERT_TRUE(parsed) << parsed.error();
        // Normally each sample line opens a chapter. A form whose lines do not map one to one
        // gives its own count under "chapters".
        const std::size_t chapters = form.contains("chapters") ? form["chapters"].get<std::size_t>() : sample.size();
        EXPECT_EQ(parsed->chapters.size(), chapters) << form["shown"];
        for (const auto& chapter : parsed->chapters) {
            for (const auto& scene : chapter.scenes) {
                for (const auto& line : sample) {
                    // A line taken as a heading must not also stay behind in the prose.
                    EXPECT_EQ(scene.content.find(line.get<std::string>()), std::string::npos) << form["shown"];
                }
            }
        }
    }
    for (const auto& mark : forms["sceneBreaks"]) {
        const auto parsed =
            structure_of_text("Chapter 1\n\nOne went.\n\n" + mark.get<std::string>() + "\n\nTwo came.", "help.txt");
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_EQ(parsed->chapters.size(), 1u) << mark;
        EXPECT_EQ(parsed->chapters.front().scenes.size(), 2u) << mark;
    }
    // The scenes must number exactly as many as the sample lines, so the chapter heading before
    // them may not leave an extra, empty scene in front.
    for (const auto& form : forms["sceneHeadings"]) {
        const auto parsed = structure_of_text("Chapter 1\n\n" + text_of(form["sample"], "She waited."), "help.txt");
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_EQ(parsed->chapters.size(), 1u) << form["shown"];
        EXPECT_EQ(parsed->chapters.front().scenes.size(), form["sample"].size()) << form["shown"];
        // Ties the list to this test: the first sample line of each scene heading form has to name
        // its scene "Arrival".
        EXPECT_EQ(parsed->chapters.front().scenes.front().title, "Arrival") << form["shown"];
    }
}

}  // namespace
}  // namespace tolvan::importer
