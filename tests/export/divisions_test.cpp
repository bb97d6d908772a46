// A novel in two parts and an epilogue that holds chapters of its own, with
// the title page and the closing pages a manuscript brings: the exported book
// is laid out as a printed book is. Its contents nest each chapter under its
// part, its pages keep their own titles, the title prints once, the closing
// pages come after the last chapter, and headings are never justified.

#include <gmock/gmock.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-toc.h>

#include <memory>
#include <regex>

#include "export/export_fixture.hpp"
#include "import/project_from_import.hpp"
#include "import/structure.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kLongTitle =
    "Chapter Twenty-Two: Pleasant and Unpleasant Things That Happened Along the Salt Road After Dark";

std::string prose(const std::string& opening) {
    std::string html = "<p>" + opening + "</p>";
    for (int i = 0; i < 3; ++i) {
        html +=
            "<p>The harbour lay quiet under a grey sky, and the boats waited for the tide to turn before anyone "
            "dared to go out past the breakwater.</p>";
    }
    return html;
}

class Divisions : public ExportProject {
protected:
    // As import stores them: the front text first in the book's pages, the
    // manuscript's closing pages after it, each chapter named with the
    // divisions it stands in.
    void SetUp() override {
        const std::string pages = add_chapter("Front Matter", "front_matter");
        add_scene(pages, importer::imported_text_to_html("THE SALT ROAD\n\nA Novel\n\nFor my mother"));
        const auto end_pages = importer::end_matter_pages(
            "AUTHOR'S NOTE\n\nThe salt road is real; the harbour is not.\n\n"
            "ACKNOWLEDGEMENTS\n\nThanks to everyone at the quay.");
        ASSERT_EQ(end_pages.size(), 2u);
        for (const auto& page : end_pages) {
            const std::string id = add_scene(pages, importer::imported_text_to_html(page.content), page.type);
            exec("UPDATE scenes SET extra = '{\"end_matter\":true}' WHERE id = '" + id + "'");
        }
        for (const std::string& name : std::vector<std::string>{
                 "Part One: The Harbour, Chapter 1: The Quay", "Part One: The Harbour, Chapter 2: The Boats",
                 "INTERLUDE", "Part Two: The Town, Chapter 3: The Debutante",
                 "Part Two: The Town, " + std::string(kLongTitle), "FIRST EPILOGUE: 1813 - 20, Chapter I",
                 "FIRST EPILOGUE: 1813 - 20, Chapter II"}) {
            const auto comma = name.rfind(", ");
            add_scene(add_chapter(name),
                      prose("Words of " + name.substr(comma == std::string::npos ? 0 : comma + 2) + "."));
        }
        content = ok("export_book_content", {{"projectId", project_id}, {"bookId", book_id}});
    }

    json settings() const {
        json s = trade_settings();
        s["includeTitlePage"] = true;
        s["authorName"] = "Ada Holt";
        s["chapterNumberFormat"] = "none";
        s["hyphenation"] = true;
        s["includeToc"] = true;
        return s;
    }

    json content;
};

// The entries of a navigation document's contents, each with its depth.
std::vector<std::pair<int, std::string>> nav_entries(const std::string& nav) {
    std::vector<std::pair<int, std::string>> entries;
    const std::string toc = nav.substr(0, nav.find("</nav>"));
    int depth = -1;
    const std::regex token("<ol>|</ol>|<a href=\"[^\"]*\">([^<]*)</a>");
    for (auto it = std::sregex_iterator(toc.begin(), toc.end(), token); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        if (tag == "<ol>") {
            ++depth;
        } else if (tag == "</ol>") {
            --depth;
        } else {
            entries.emplace_back(depth, (*it)[1].str());
        }
    }
    return entries;
}

// The same for an NCX: the depth of each navPoint by the ones open around it.
std::vector<std::pair<int, std::string>> ncx_entries(const std::string& ncx) {
    std::vector<std::pair<int, std::string>> entries;
    int depth = -1;
    const std::regex token("<navPoint |</navPoint>|<text>([^<]*)</text></navLabel>");
    for (auto it = std::sregex_iterator(ncx.begin(), ncx.end(), token); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        if (tag == "<navPoint ") {
            ++depth;
        } else if (tag == "</navPoint>") {
            --depth;
        } else {
            entries.emplace_back(depth, (*it)[1].str());
        }
    }
    return entries;
}

TEST_F(Divisions, TheEpubContentsNestChaptersUnderTheirPartsAndThePagesKeepTheirPlaces) {
    const fs::path file = home.path() / "salt-road.epub";
    write_file(file, bytes_of(ok("generate_epub",
                                 {{"content", content}, {"settings", settings()}, {"coverImagePath", nullptr}})));
    auto zip = zip::ZipReader::open(file);
    ASSERT_TRUE(zip) << zip.error().display();
    std::map<std::string, std::string> entries;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) entries[zip->entry(i)->name] = *zip->read_all(i);

    const std::vector<std::pair<int, std::string>> expected = {
        {0, "THE SALT ROAD"},  // the writer's own title page, named by its first line
        {0, "Part One: The Harbour"},
        {1, "Chapter 1: The Quay"},
        {1, "Chapter 2: The Boats"},
        {0, "INTERLUDE"},  // between two parts, in neither
        {0, "Part Two: The Town"},
        {1, "Chapter 3: The Debutante"},
        {1, std::string(kLongTitle)},
        {0, "FIRST EPILOGUE: 1813 - 20"},
        {1, "Chapter I"},
        {1, "Chapter II"},
        {0, "Author's Note"},  // from the end of the manuscript, so at the end of the book
        {0, "Acknowledgements"},
    };
    EXPECT_THAT(nav_entries(entries["OEBPS/nav.xhtml"]), ElementsAreArray(expected));
    EXPECT_THAT(ncx_entries(entries["OEBPS/toc.ncx"]), ElementsAreArray(expected));
    EXPECT_THAT(entries["OEBPS/toc.ncx"], HasSubstr("<meta name=\"dtb:depth\" content=\"2\"/>"));

    // The writer's title page stands in for the export's: the title shows once,
    // and the page without a type has no heading put over it.
    EXPECT_FALSE(entries.contains("OEBPS/title.xhtml"));
    std::size_t titles = 0;
    for (const auto& [name, text] : entries) {
        if (name.starts_with("OEBPS/fm_") || name.starts_with("OEBPS/ch_")) {
            const std::string body = text.substr(text.find("<body>"));
            titles += count_of(body, "THE SALT ROAD") + count_of(body, "The Salt Road");
            EXPECT_THAT(text, Not(HasSubstr("Untitled"))) << name;
        }
    }
    EXPECT_EQ(titles, 1u);
    EXPECT_THAT(entries["OEBPS/fm_1.xhtml"], HasSubstr("<title>THE SALT ROAD</title>"));
    EXPECT_THAT(entries["OEBPS/fm_1.xhtml"], Not(HasSubstr("<h1>")));
    EXPECT_THAT(entries["OEBPS/content.opf"],
                HasSubstr("type=\"title-page\" title=\"THE SALT ROAD\" href=\"fm_1.xhtml\""));

    // /usr/bin/epubcheck is the jar itself, run by the kernel's jar handler when there is one.
    const fs::path jar = "/usr/share/java/epubcheck.jar";
    if (!fs::exists(jar)) GTEST_SKIP() << "epubcheck is not installed (Debian package epubcheck)";
    const ProgramRun check = run_program({"java", "-jar", jar.string(), "--quiet", file.string()});
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(Divisions, WithoutItsOwnTitlePageTheBookGetsTheExportsAndItsFrontTextIsNamedByItsFirstLine) {
    // The front text of a manuscript without a title page: a dedication line.
    json book = content;
    book["chapters"][0]["scenes"][0]["html"] = "<p>For my mother, who knew the road.</p><p>And for A.</p>";
    const fs::path file = home.path() / "no-title-page.epub";
    write_file(file, bytes_of(ok("generate_epub",
                                 {{"content", book}, {"settings", settings()}, {"coverImagePath", nullptr}})));
    auto zip = zip::ZipReader::open(file);
    ASSERT_TRUE(zip);
    std::map<std::string, std::string> entries;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) entries[zip->entry(i)->name] = *zip->read_all(i);
    EXPECT_TRUE(entries.contains("OEBPS/title.xhtml"));
    const auto nav = nav_entries(entries["OEBPS/nav.xhtml"]);
    ASSERT_FALSE(nav.empty());
    EXPECT_EQ(nav.front(), std::make_pair(0, std::string("For my mother, who knew the road.")));
}

// Where each word of a PDF page stands, as pdftotext -bbox reports it.
struct Word {
    double x_min, y_min, x_max;
    std::string text;
};

std::vector<std::vector<Word>> words_by_page(const fs::path& pdf) {
    const std::string html = run_program({"pdftotext", "-bbox", pdf.string(), "-"}).output;
    std::vector<std::vector<Word>> pages;
    const std::regex token(
        "<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">([^<]*)</word>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), token); it != std::sregex_iterator(); ++it) {
        if (it->str() == "<page ") {
            pages.emplace_back();
        } else if (!pages.empty()) {
            pages.back().push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
        }
    }
    return pages;
}

// A PDF's bookmarks, each with its depth, as a reader's side panel shows them.
std::vector<std::pair<int, std::string>> pdf_bookmarks(const fs::path& pdf) {
    std::vector<std::pair<int, std::string>> entries;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
    if (!doc) return entries;
    std::unique_ptr<poppler::toc> toc(doc->create_toc());
    if (!toc) return entries;
    auto walk = [&](auto& self, poppler::toc_item* item, int depth) -> void {
        for (poppler::toc_item* child : item->children()) {
            const auto utf8 = child->title().to_utf8();
            entries.emplace_back(depth, std::string(utf8.begin(), utf8.end()));
            self(self, child, depth + 1);
        }
    };
    walk(walk, toc->root(), 0);
    return entries;
}

TEST_F(Divisions, ThePdfBookmarksAndContentsNestChaptersUnderTheirParts) {
    const fs::path file = home.path() / "salt-road-nested.pdf";
    write_file(file, bytes_of(ok("generate_pdf", {{"content", content}, {"settings", settings()}})));
    // The writer's own title page prints no heading, so it has no bookmark.
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "Part One: The Harbour"},
        {1, "Chapter 1: The Quay"},
        {1, "Chapter 2: The Boats"},
        {0, "INTERLUDE"},
        {0, "Part Two: The Town"},
        {1, "Chapter 3: The Debutante"},
        {1, std::string(kLongTitle)},
        {0, "FIRST EPILOGUE: 1813 - 20"},
        {1, "Chapter I"},
        {1, "Chapter II"},
        {0, "Author's Note"},
        {0, "Acknowledgements"},
    };
    EXPECT_THAT(pdf_bookmarks(file), ElementsAreArray(expected));

    // The printed contents page indents a part's chapters past the part's own line.
    if (run_program({"pdftotext", "-v"}).status == -1) GTEST_SKIP() << "poppler-utils are not installed";
    const auto pages = words_by_page(file);
    auto x_of = [&](const std::string& first_word, const std::string& second_word) {
        for (const auto& page : pages) {
            if (std::ranges::find(page, std::string("Contents"), &Word::text) == page.end()) continue;
            for (std::size_t k = 0; k + 1 < page.size(); ++k) {
                if (page[k].text == first_word && page[k + 1].text == second_word) return page[k].x_min;
            }
        }
        return -1.0;
    };
    const double part = x_of("Part", "One:");
    const double chapter = x_of("Chapter", "1:");
    ASSERT_GE(part, 0);
    ASSERT_GE(chapter, 0);
    EXPECT_GT(chapter, part + 5);
}

TEST_F(Divisions, ThePdfSetsLongHeadingsUnjustifiedAndPrintsEachPageInItsPlace) {
    for (const std::string alignment : {"center", "left"}) {
        SCOPED_TRACE(alignment);
        json s = settings();
        s["chapterAlignment"] = alignment;
        // The typesetter is told so: headings and the title page are never justified.
        const auto book = content.get<exporter::ExportBookContent>();
        const std::string markup = exporter::book_markup(book, *exporter::read_export_settings(s));
        EXPECT_THAT(markup, HasSubstr("#show heading: set par(justify: false"));

        const fs::path file = home.path() / ("salt-road-" + alignment + ".pdf");
        write_file(file, bytes_of(ok("generate_pdf", {{"content", content}, {"settings", s}})));
        if (run_program({"pdftotext", "-v"}).status == -1) GTEST_SKIP() << "poppler-utils are not installed";

        // The long heading wraps; on each of its lines the words stand a
        // space apart, where a justified line would spread them to the margins.
        const auto pages = words_by_page(file);
        bool found = false;
        for (const auto& page : pages) {
            const auto first = std::ranges::find(page, std::string("Pleasant"), &Word::text);
            if (first == page.end() || first == page.begin() || std::prev(first)->text != "Twenty-Two:") continue;
            found = true;
            std::map<long, std::vector<Word>> lines;
            for (auto it = std::prev(first, 2); it != page.end() && it->text != "Words"; ++it) {
                lines[std::lround(it->y_min)].push_back(*it);
            }
            ASSERT_GE(lines.size(), 2u) << "the heading fits one line and shows nothing";
            for (const auto& [y, words] : lines) {
                for (std::size_t k = 1; k < words.size(); ++k) {
                    const double gap = words[k].x_min - words[k - 1].x_max;
                    EXPECT_LT(gap, 9.0) << "between " << words[k - 1].text << " and " << words[k].text;
                }
            }
        }
        EXPECT_TRUE(found);

        // The title once, on the writer's own page, before the contents; the
        // closing pages after the last chapter (each also listed in the contents).
        const std::string flat = squeezed(run_program({"pdftotext", file.string(), "-"}).output);
        EXPECT_EQ(count_of(flat, "THESALTROAD") + count_of(flat, "TheSaltRoad"), 1u);
        EXPECT_LT(flat.find("THESALTROAD"), flat.find("Contents"));
        EXPECT_LT(flat.find("Contents"), flat.find("PartOne"));
        // (The typesetter curls the apostrophe of "Author's Note".)
        EXPECT_EQ(count_of(flat, "sNote"), 2u);
        EXPECT_LT(flat.find("WordsofChapterII."), flat.rfind("sNote"));
        EXPECT_LT(flat.rfind("sNote"), flat.rfind("Acknowledgements"));
    }
}

}  // namespace
}  // namespace tolvan::testing
