// A small book in every format the core writes, read back the way a reader
// meets it: chapter headings said once, breaks only between scenes with text,
// references as their characters, bold in a bold face, folios where a printed
// book has them; and scenes whose HTML is broken still make a book.

#include <gmock/gmock.h>

#include <regex>

#include "export/export_fixture.hpp"
#include "import/project_from_import.hpp"
#include "import/structure.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The opening paragraph carries what the reading test looks for: bold, italic, a character
// reference and a name whose first letter becomes the drop cap. The filler after it makes the
// chapter run on past its opening page.
std::string long_scene() {
    std::string html =
        "<p>Mira Holt walked in. She held the <strong>lamp</strong> and the <em>key</em>, &copy; 1907.</p>";
    // The folio test needs these pages: it checks numbers and running heads on pages that open
    // nothing, and asks for more than four body pages. Shortening the loop can leave it nothing to
    // check.
    for (int i = 0; i < 14; ++i) {
        html +=
            "<p>The harbour lay quiet under a grey sky, and the boats waited for the tide to turn before anyone "
            "dared to go out past the breakwater, where the water ran dark and fast.</p>";
    }
    return html;
}

// The type "none" marks an ordinary scene; a name such as "dedication" makes it a special page.
json scene(const std::string& html, const std::string& type = "none") {
    return {{"name", "Scene"}, {"html", html}, {"scene_type", type}};
}

// Each chapter is a heading case: a name that is just its label, a label with a title, and a bare
// title that takes number three from its place. The front matter takes no number, so "Chapter 1"
// is still the first. Empty scenes come in two forms, an empty paragraph and an empty string.
json small_book() {
    return {{"book_name", "The Small Book"},
            {"chapters",
             {{{"name", "Book Pages"},
               {"chapter_type", "front_matter"},
               {"scenes", {scene("<p>For M.</p>", "dedication")}}},
              {{"name", "Chapter 1"},
               {"chapter_type", "regular"},
               {"scenes", {scene("<p></p>"), scene(long_scene()), scene("<p>The second scene.</p>")}}},
              {{"name", "Chapter 2: The Storm"},
               {"chapter_type", "regular"},
               {"scenes", {scene(""), scene("<p>Rain fell. <strong><em>Bold and italic</em></strong> words.</p>")}}},
              {{"name", "The Storm"}, {"chapter_type", "regular"}, {"scenes", {scene("<p>After it.</p>")}}}}}};
}

// Numbers in words give the PDF its "CHAPTER ONE" lines, which the tests below use to find where
// chapters begin. Changing the format here breaks those searches.
json book_settings() {
    json settings = trade_settings();
    settings["chapterNumberFormat"] = "word";
    settings["dropCaps"] = true;
    return settings;
}

// The book as a reader of each format meets it: one text per chapter opening
// onwards, the whole text, and the file's own checks.
struct Read {
    std::string text;                   // everything, in reading order
    std::vector<std::string> chapters;  // from each chapter's heading to the next section
};

using Book = ExportProject;

// Both files are written before the check for the PDF tools, so a failure to make either book is
// reported even where the test then skips. After that, each format is brought into the same Read
// form and goes through one set of checks.
TEST_F(Book, EveryFormatSaysEachHeadingOnceBreaksOnlyBetweenTextAndDecodesReferences) {
    const fs::path pdf_file = home.path() / "small.pdf";
    const json pdf = ok("generate_pdf", {{"content", small_book()}, {"settings", book_settings()}});
    write_file(pdf_file, bytes_of(pdf));
    const json epub =
        ok("generate_epub", {{"content", small_book()}, {"settings", book_settings()}, {"coverImagePath", nullptr}});
    const fs::path epub_file = home.path() / "small.epub";
    write_file(epub_file, bytes_of(epub));
    if (run_program({"pdftotext", "-v"}).status == -1) GTEST_SKIP() << "poppler-utils are not installed";

    // Line breaks and spacing in extracted PDF text depend on the layout, so the labels are looked
    // for with the whitespace squeezed out. Letter case is kept, which tells the printed
    // "CHAPTERONE" from a name like "Chapter1".
    auto read_pdf = [&] {
        Read read;
        read.text = run_program({"pdftotext", pdf_file.string(), "-"}).output;
        const std::string flat = squeezed(read.text);
        for (const char* label : {"CHAPTERONE", "CHAPTERTWO", "CHAPTERTHREE"}) {
            const auto at = flat.find(label);
            read.chapters.push_back(at == std::string::npos ? "" : flat.substr(at));
        }
        // Each entry so far runs to the end of the book, so taking off the next entry's length
        // leaves the chapter alone. Tails of 900, 300 and 100 characters become 600, 200 and 100.
        // The loop must go forwards, because the next entry has to be still uncut when it is
        // measured.
        for (std::size_t i = 0; i + 1 < read.chapters.size(); ++i) {
            read.chapters[i].resize(read.chapters[i].size() - read.chapters[i + 1].size());
        }
        return read;
    };
    // Chapters are taken in the order the archive lists them, and the text is made up of chapter
    // files alone. The later check for three chapters therefore also shows that the dedication is
    // not stored as a chapter file.
    auto read_epub = [&] {
        Read read;
        auto zip = zip::ZipReader::open(epub_file);
        EXPECT_TRUE(zip);
        // A failed EXPECT does not end the lambda, so the loop tests zip itself before using it.
        for (std::uint64_t i = 0; zip && i < zip->entry_count(); ++i) {
            const std::string name = zip->entry(i)->name;
            if (!name.starts_with("OEBPS/ch_")) continue;
            // The text of the body, tags taken out.
            const std::string xhtml = *zip->read_all(i);
            // Starting at the body leaves the head out, so a title given there is not counted as a
            // second heading.
            std::string body = xhtml.substr(xhtml.find("<body>"));
            // A scene break is known by the style of its paragraph, so it has to become a marker
            // before the next line strips the tags.
            body = std::regex_replace(body, std::regex("<p style=\"text-align:center[^>]*>"), "[break]");
            body = squeezed(std::regex_replace(body, std::regex("<[^>]*>"), ""));
            read.chapters.push_back(body);
            read.text += body;
        }
        return read;
    };
    const std::vector<std::pair<std::string, Read>> formats = {{"pdf", read_pdf()}, {"epub", read_epub()}};
    for (const auto& [format, read] : formats) {
        SCOPED_TRACE(format);
        ASSERT_EQ(read.chapters.size(), 3u);
        const bool pdf_format = format == "pdf";
        // A name that is only its label gets the number line alone; a name
        // that starts with its label shows the label once.
        if (pdf_format) {
            // The number line is in capitals with the number in words, so a mixed-case "Chapter1"
            // or "Chapter2" could come only from a label left in the name.
            EXPECT_THAT(read.chapters[0], Not(HasSubstr("Chapter1")));
            EXPECT_THAT(read.chapters[1], HasSubstr("TheStorm"));
            EXPECT_THAT(read.chapters[1], Not(HasSubstr("Chapter2")));
            EXPECT_THAT(read.chapters[2], HasSubstr("TheStorm"));
        } else {
            // The EPUB is expected to show the name as the writer typed it, digits included,
            // although the settings ask for numbers in words.
            EXPECT_EQ(count_of(read.chapters[0], "Chapter1"), 1u);
            EXPECT_EQ(count_of(read.chapters[1], "Chapter2:TheStorm"), 1u);
            EXPECT_EQ(count_of(read.chapters[2], "TheStorm"), 1u);
        }
        // The first scene is empty: no break before the text, one between the two scenes.
        const std::string mark = pdf_format ? "***" : "[break]";
        EXPECT_EQ(count_of(read.chapters[0], mark), 1u);
        EXPECT_LT(read.chapters[0].find("MiraHolt"), read.chapters[0].find(mark));
        EXPECT_LT(read.chapters[0].find(mark), read.chapters[0].find("Thesecondscene"));
        EXPECT_EQ(count_of(read.chapters[1], mark), 0u);
        // The reference is its character.
        EXPECT_THAT(read.text, HasSubstr("\u00a9"));
        EXPECT_THAT(read.text, Not(HasSubstr("&copy")));
    }

    // Bold text is set in a bold face of the font, not the regular one.
    const std::string fonts = run_program({"pdffonts", pdf_file.string()}).output;
    // The space after the name matters: pdffonts prints columns, and without it "EBGaramond-Bold"
    // would also match the bold italic face.
    EXPECT_THAT(fonts, HasSubstr("EBGaramond-Bold "));
    EXPECT_THAT(fonts, HasSubstr("EBGaramond-BoldItalic "));
    // The drop cap and the rest of its word read as one word.
    EXPECT_THAT(read_pdf().text, HasSubstr("Mira Holt"));

    // The program is started in any case, but its result counts only where the jar is installed;
    // elsewhere the failed run is ignored.
    const ProgramRun check =
        run_program({"java", "-jar", "/usr/share/java/epubcheck.jar", "--quiet", epub_file.string()});
    if (fs::exists("/usr/share/java/epubcheck.jar")) EXPECT_EQ(check.status, 0) << check.output;
}

// The text of each page of a PDF, and the last line of it as a folio when it is a number.
struct Page {
    std::string text;
    // Empty when the page has no lines or its last line is not made of digits alone.
    std::optional<int> folio;
    // The running head when the page has one, otherwise the first line of text; empty on a blank
    // page.
    std::string first_line;
};

// Pages are extracted one at a time so that the first and last line of each can be told. If
// pdfinfo gives no page count, the result is empty and the caller's size check fails.
std::vector<Page> pages_of(const fs::path& file) {
    const std::string info = run_program({"pdfinfo", file.string()}).output;
    std::smatch match;
    const int count = std::regex_search(info, match, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(match[1]) : 0;
    std::vector<Page> pages;
    for (int n = 1; n <= count; ++n) {
        Page page;
        const std::string text =
            run_program({"pdftotext", "-f", std::to_string(n), "-l", std::to_string(n), "-layout", file.string(), "-"})
                .output;
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // pdftotext ends a page with a form feed. Taking it out with the outer spaces leaves a
            // blank page with no lines at all, which is how the test knows one.
            line = std::regex_replace(line, std::regex("^\\s+|\\s+$|\\f"), "");
            // Poppler's own messages begin with "Syntax Warning" or "Syntax Error"; one of them
            // kept could pass for a running head or hide a folio.
            if (!line.empty() && !line.starts_with("Syntax ")) lines.push_back(line);
        }
        for (const auto& line : lines) page.text += line + "\n";
        if (!lines.empty()) page.first_line = lines.front();
        if (!lines.empty() && std::regex_match(lines.back(), std::regex("\\d+"))) page.folio = std::stoi(lines.back());
        pages.push_back(std::move(page));
    }
    return pages;
}

TEST_F(Book, FoliosAndRunningHeadsOnlyWhereAPrintedBookHasThem) {
    if (run_program({"pdftotext", "-v"}).status == -1) GTEST_SKIP() << "poppler-utils are not installed";
    for (const bool running_heads : {false, true}) {
        SCOPED_TRACE(running_heads ? "with running heads" : "without running heads");
        json settings = book_settings();
        settings["runningHeads"] = running_heads;
        const fs::path file = home.path() / "folios.pdf";
        write_file(file, bytes_of(ok("generate_pdf", {{"content", small_book()}, {"settings", settings}})));
        const auto pages = pages_of(file);
        ASSERT_GT(pages.size(), 8u);

        // Stays 0 through the title, contents and dedication, and starts with the page that opens
        // Chapter One.
        int body_pages = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Page& page = pages[i];
            SCOPED_TRACE(fmt::format("page {}: {}", i + 1, page.text.substr(0, 60)));
            const std::string flat = squeezed(page.text);
            const bool title = i == 0;
            const bool contents = flat.starts_with("Contents");
            const bool blank = page.text.empty();
            // The search is for capitals, so a running head reading "Chapter One" does not make an
            // ordinary page look like an opening.
            const bool opening = flat.find("CHAPTER") != std::string::npos || flat.starts_with("Dedication");
            if (title || contents || blank || opening) {
                EXPECT_FALSE(page.folio);
                // The title page is left out because it shows the book's name as its own text.
                if (!blank && !title) EXPECT_THAT(page.first_line, Not(HasSubstr("The Small Book")));
                // Blank pages and later openings show no number but still use one up. If Chapter
                // One opens on the fifth sheet, that is body page 1 and the sixth sheet must print
                // 2.
                if (flat.starts_with("CHAPTERONE") || body_pages > 0) ++body_pages;
                continue;
            }
            // The body's pages count from the first chapter's opening.
            ++body_pages;
            // A missing folio fails here too, since an empty optional never equals a number. A
            // front page not recognised above would also land here and start the count too early.
            EXPECT_EQ(page.folio, body_pages);
            // "Chapter One" is the one chapter title expected because the other chapters are too
            // short to run past their opening page.
            if (running_heads) {
                // Left pages carry the book's title, right pages the chapter's.
                EXPECT_EQ(page.first_line, body_pages % 2 == 0 ? "The Small Book" : "Chapter One");
            } else {
                EXPECT_THAT(page.text, Not(HasSubstr("The Small Book")));
            }
        }
        EXPECT_GT(body_pages, 4);
    }
}

TEST_F(Book, BrokenSceneHtmlStillMakesABook) {
    // Ten thousand open elements that are never closed: code that calls itself once for each level
    // could run out of stack here.
    std::string deep;
    for (int i = 0; i < 10'000; ++i) deep += "<blockquote>";
    deep += "<p>Deep words.</p>";
    // The last sample holds U+FFFE and U+FFFF, which XML does not allow. Its literal is split
    // because the "c" of "characters" is a hex digit and would be read as part of the escape
    // before it.
    const std::vector<std::string> broken = {
        "<p>Before the stray end.</p></blockquote><p>After the stray end.</p>",
        "<p>An <b>unclosed bold and <i>italic</p><p>Next paragraph.</p>",
        "<p>Mid-wo<b>rd</b> bold.</p>",
        deep,
        "<p>Before the drawing<svg><circle/>after the drawing.</p>",
        "<p>Non\xef\xbf\xbe"
        "characters\xef\xbf\xbf gone.</p>",
    };
    // All the samples share one chapter, so damage that spread from one scene would show in the
    // words of those after it.
    json scenes = json::array();
    for (const auto& html : broken) scenes.push_back(scene(html));
    const json content = {{"book_name", "Broken"},
                          {"chapters", {{{"name", "Odd"}, {"chapter_type", "regular"}, {"scenes", scenes}}}}};

    const fs::path pdf_file = home.path() / "broken.pdf";
    write_file(pdf_file, bytes_of(ok("generate_pdf", {{"content", content}, {"settings", book_settings()}})));
    const fs::path epub_file = home.path() / "broken.epub";
    write_file(epub_file,
               bytes_of(ok("generate_epub",
                           {{"content", content}, {"settings", book_settings()}, {"coverImagePath", nullptr}})));
    if (run_program({"pdftotext", "-v"}).status == -1) GTEST_SKIP() << "poppler-utils are not installed";
    const std::string pdf_text = run_program({"pdftotext", pdf_file.string(), "-"}).output;
    auto zip = zip::ZipReader::open(epub_file);
    ASSERT_TRUE(zip);
    std::string epub_text;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        if (zip->entry(i)->name.starts_with("OEBPS/ch_")) epub_text += *zip->read_all(i);
    }
    // The PDF may wrap a line between any two words, so it is compared without spaces. The EPUB
    // text still has its tags, which is why the word with bold inside it is looked for in the PDF
    // alone.
    for (const char* words : {"After the stray end.", "Next paragraph.", "Deep words.", "after the drawing."}) {
        EXPECT_THAT(squeezed(pdf_text), HasSubstr(squeezed(words)));
        EXPECT_THAT(epub_text, HasSubstr(words));
    }
    EXPECT_THAT(squeezed(pdf_text), HasSubstr("Mid-word"));
    EXPECT_THAT(epub_text, HasSubstr("Noncharacters gone."));
    const ProgramRun check =
        run_program({"java", "-jar", "/usr/share/java/epubcheck.jar", "--quiet", epub_file.string()});
    if (fs::exists("/usr/share/java/epubcheck.jar")) EXPECT_EQ(check.status, 0) << check.output;
}

// A novel in two books with an Interlude between them, as a writer types it.
constexpr std::string_view kTwoBookNovel = R"(BOOK ONE: THE HARBOUR

CHAPTER 1. The Quay

Anna walked down to the quay before dawn and counted the boats.

CHAPTER 2. The Boats

The boats came in one by one with the tide behind them.

INTERLUDE

Between the two books the sea lay calm for a whole winter.

BOOK TWO: THE EDUCATION OF A PERSONAGE

CHAPTER 1. The Debutante

She arrived in town with one trunk and a letter.

CHAPTER 2

Nobody came to the door that evening.
)";

// The text goes the whole way: parsed into chapters, stored as a project, exported as content and
// printed. The division lines travel inside chapter titles until the export sets them apart again.
TEST_F(Book, AnImportedNovelInTwoBooksPrintsEachDivisionOnceAndNumbersNoChapterTwice) {
    auto parsed = importer::structure_of_text(kTwoBookNovel, "salt-road.txt");
    ASSERT_TRUE(parsed) << parsed.error();
    for (const auto& chapter : parsed->chapters) {
        const std::string id = add_chapter(chapter.title);
        for (const auto& scene : chapter.scenes) add_scene(id, importer::imported_text_to_html(scene.content));
    }
    ASSERT_EQ(parsed->chapters.size(), 5u);
    EXPECT_EQ(parsed->chapters[2].title, "Book One: THE HARBOUR, INTERLUDE");

    // Every format reads this content: the divisions stand apart, once each.
    const json content = ok("export_book_content", {{"projectId", project_id}, {"bookId", book_id}});
    // Five stored chapters become seven sections: each book's name is split off the first title
    // that carries it, and the Interlude, which carries it too, gets no second division.
    std::vector<std::pair<std::string, std::string>> sections;
    for (const auto& chapter : content["chapters"]) sections.emplace_back(chapter["chapter_type"], chapter["name"]);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"division", "Book One: THE HARBOUR"},
        {"regular", "Chapter 1: The Quay"},
        {"regular", "Chapter 2: The Boats"},
        {"regular", "INTERLUDE"},
        {"division", "Book Two: THE EDUCATION OF A PERSONAGE"},
        {"regular", "Chapter 1: The Debutante"},
        {"regular", "Chapter 2"},
    };
    EXPECT_EQ(sections, expected);
    EXPECT_TRUE(content["chapters"][0]["scenes"].empty());

    // The printed book, with a number label chosen: each chapter says one
    // number, its own, and the Interlude none.
    json settings = book_settings();
    // A contents list or running heads would repeat the titles and spoil the counts below, and a
    // drop cap could come out apart from its word, as in "INTERLUDEBetween".
    settings["includeToc"] = false;
    settings["runningHeads"] = false;
    settings["dropCaps"] = false;
    const json pdf = ok("generate_pdf", {{"content", content}, {"settings", settings}});
    const fs::path file = home.path() / "two-books.pdf";
    write_file(file, bytes_of(pdf));
    if (run_program({"pdftotext", "-v"}).status == -1) {
        GTEST_SKIP() << "poppler-utils are not installed";
    }
    const std::string flat = squeezed(run_program({"pdftotext", file.string(), "-"}).output);
    // Some entries run on into the first word of the text, which proves that nothing stands
    // between: no number under the Interlude, and no title after "CHAPTER TWO" where the name was
    // only its label.
    const std::vector<std::string> headings = {"BookOne:THEHARBOUR",
                                               "CHAPTERONETheQuay",
                                               "CHAPTERTWOTheBoats",
                                               "INTERLUDEBetween",
                                               "BookTwo:THEEDUCATIONOFAPERSONAGE",
                                               "CHAPTERONETheDebutante",
                                               "CHAPTERTWONobody"};
    // The search goes on from the end of the last match, so the headings must also come in this
    // order.
    std::size_t at = 0;
    for (const auto& heading : headings) {
        const auto found = flat.find(heading, at);
        ASSERT_NE(found, std::string::npos) << heading << " after " << flat.substr(at, 80);
        at = found + heading.size();
    }
    EXPECT_EQ(count_of(flat, "BookOne"), 1u);
    EXPECT_EQ(count_of(flat, "BookTwo"), 1u);
    EXPECT_EQ(count_of(flat, "Chapter"), 0u) << "a title kept the number its label shows";
    // Three would appear if the Interlude were numbered or the second book did not start again at
    // one; five if all the stored chapters were counted in a row.
    EXPECT_EQ(count_of(flat, "CHAPTERTHREE") + count_of(flat, "CHAPTERFIVE"), 0u) << flat;
}

}  // namespace
}  // namespace tolvan::testing
