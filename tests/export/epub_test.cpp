// EPUB files: container layout, reading order, cover, clean-up of the scene
// HTML, and the whole book checked by epubcheck.

#include <gmock/gmock.h>

#include "export/export_fixture.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace exporter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 1×1 PNG.
const unsigned char png_data[] = {137, 80, 78,  71, 13, 10, 26, 10,  0,   0,  0,   13, 73,  72, 68,  82,  0,
                                  0,   0,  1,   0,  0,  0,  1,  8,   6,   0,  0,   0,  31,  21, 196, 137, 0,
                                  0,   0,  13,  73, 68, 65, 84, 120, 156, 99, 248, 15, 0,   0,  1,   1,   0,
                                  5,   24, 216, 78, 0,  0,  0,  0,   73,  69, 78,  68, 174, 66, 96,  130};
const std::string png_bytes(reinterpret_cast<const char*>(png_data), sizeof png_data);

json book_json() {
    return json::parse(R"({"book_name": "Salt & <Road>", "chapters": [
      {"name": "Book Pages", "chapter_type": "front_matter", "scenes": [
        {"name": "Dedication", "html": "<p>For M.</p>", "scene_type": "dedication"},
        {"name": "Afterword", "html": "<p>After</p>", "scene_type": "afterword"},
        {"name": "Scene 3", "html": "<p>Plain page</p>", "scene_type": "none"}]},
      {"name": "One & <Two>", "chapter_type": "regular", "scenes": [
        {"name": "Scene 1", "html": "  ", "scene_type": "none"},
        {"name": "Scene 2", "html": "<p>Hello <span data-ai-authored=\"true\">there</span>&nbsp;&hellip;<br></p><p>a < b && c<x</p><p><b>bold <i>both</b> unclosed", "scene_type": "none"},
        {"name": "Scene 3", "html": "<p>Third<script>alert(1)</script> &copy; &bogus; &#0; &#x1F600;</p>", "scene_type": "none"}]},
      {"name": "Empty", "chapter_type": "regular", "scenes": []}]})");
}

using Epub = ExportProject;

std::vector<std::string> entry_names(const zip::ZipReader& reader) {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < reader.entry_count(); ++i) names.push_back(reader.entry(i)->name);
    return names;
}

TEST_F(Epub, BookWithCoverValidatesAndKeepsItsOrder) {
    const fs::path cover = dir / "assets/covers/Cover.PNG";
    write_file(cover, png_bytes);
    json settings = trade_settings();
    settings["authorName"] = "Ada & Co";
    settings["sceneBreakText"] = "<*>";
    const json bytes =
        ok("generate_epub", {{"content", book_json()}, {"settings", settings}, {"coverImagePath", cover.string()}});
    const fs::path file = home.path() / "book.epub";
    write_file(file, bytes_of(bytes));

    auto reader = zip::ZipReader::open(file);
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_THAT(entry_names(*reader),
                ElementsAre("mimetype", "META-INF/container.xml", "META-INF/com.apple.ibooks.display-options.xml",
                            "OEBPS/cover.png", "OEBPS/title.xhtml", "OEBPS/fm_1.xhtml", "OEBPS/fm_2.xhtml",
                            "OEBPS/ch_3.xhtml", "OEBPS/ch_4.xhtml", "OEBPS/fm_5.xhtml", "OEBPS/stylesheet.css",
                            "OEBPS/content.opf", "OEBPS/toc.ncx", "OEBPS/nav.xhtml"));
    EXPECT_EQ(reader->entry(0)->method, 0);  // stored
    EXPECT_EQ(*reader->read_all(0), "application/epub+zip");
    const std::string opf = *reader->read_all(11);
    EXPECT_THAT(opf, HasSubstr("<dc:creator id=\"author\">Ada &amp; Co</dc:creator>"));
    EXPECT_THAT(opf, HasSubstr("properties=\"cover-image\""));
    // The first section is a page: no document is marked as the start of the text.
    EXPECT_THAT(opf, ::testing::Not(HasSubstr("type=\"text\"")));
    // The first section is a page: nothing is marked as the start of the text.
    const std::string chapter = *reader->read_all(7);
    EXPECT_THAT(chapter, HasSubstr("<title>One &amp; &lt;Two&gt;</title>"));
    // The empty first scene brings no break; the two scenes with text have one between them.
    EXPECT_THAT(chapter, HasSubstr("<h1>One &amp; &lt;Two&gt;</h1>\n<p>Hello there&#160;\u2026<br/></p>"));
    // Emphasis crossed by an end tag goes on after it, as the editor shows it.
    EXPECT_THAT(chapter, HasSubstr("<p>a &lt; b &amp;&amp; c</p><p><b>bold <i>both</i></b><i> unclosed</i></p>"
                                   "<p style=\"text-align:center;margin:1.5em 0\">&lt;*&gt;</p>\n<p>Third"));
    EXPECT_THAT(chapter, HasSubstr("<p>Third \u00a9 &amp;bogus; &#65533; &#128512;</p>"));

    const ProgramRun check = run_program({"java", "-jar", "/usr/share/java/epubcheck.jar", "--quiet", file.string()});
    if (!fs::exists("/usr/share/java/epubcheck.jar")) GTEST_SKIP() << "epubcheck is not installed";
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(Epub, CoversAreReadOnlyFromProjects) {
    const fs::path outside = home.path() / "cover.png";
    write_file(outside, png_bytes);
    EXPECT_THAT(error("generate_epub",
                      {{"content", book_json()}, {"settings", trade_settings()}, {"coverImagePath", outside.string()}}),
                HasSubstr("Failed to read cover image"));
    // A cover that does not exist is no cover, and no error.
    const json bytes = ok("generate_epub", {{"content", book_json()},
                                            {"settings", trade_settings()},
                                            {"coverImagePath", (home.path() / "missing.png").string()}});
    EXPECT_EQ(bytes_of(bytes).substr(30, 8), "mimetype");
}

TEST(EpubPages, CleanHtmlAndPageDocuments) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<SPAN class=\"x\" data-note-id=\"n1\" data-note-color=\"y\">Hello</SPAN>", "Hello"},
        {"<span class=\"plain\">kept</span>", "<span>kept</span>"},
        {"a&nbsp;b&hellip;<br>", "a&#160;b\u2026<br/>"},
        {"&amp; <br />", "&amp; <br/>"},
        {"<p onclick=\"x()\">t</p>", "<p>t</p>"},
        {"<p>one<p>two", "<p>one</p><p>two</p>"},
        {"  ", ""},
        // Elements dropped with their content; without an end tag only the
        // tag goes, and the rest of the chapter stays, but for the raw-text
        // ones, which take the rest with them as a browser reads them.
        {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"<p>a<SVG><p>kept</p>", "<p>a</p><p>kept</p>"},
        {"<p>before<script>after</p>", "<p>before</p>"},
        {"<p>before<math>after</p>", "<p>beforeafter</p>"},
        {"<p>before<template>after</p>", "<p>beforeafter</p>"},
        {"<p>before<iframe src='x'>after</p>", "<p>before</p>"},
        {"<p>before<object>after</p>", "<p>beforeafter</p>"},
        {"<p>before<style>after</p>", "<p>before</p>"},
        {"<p>before<title>after</p>", "<p>before</p>"},
        {"<p>before<head>after</p>", "<p>beforeafter</p>"},
        // Characters XML cannot hold are left out, however they are written.
        {"<p>x\uFFFEy\uFFFF&#xFFFE;&#xFFFF;z\x01</p>", "<p>xyz</p>"},
        {"&eacute;&AElig;&frac12;&NotNestedGreaterGreater;", "\u00e9\u00c6\u00bd\u2aa2\u0338"},
    };
    for (const auto& [html, clean] : cases) EXPECT_EQ(clean_export_html(html), clean) << html;

    ExportSettings s = *read_export_settings(trade_settings());
    s.first_line_indent = 0.25;
    s.chapter_alignment = "right";
    s.font_family = "Lora\"; } body { color: red";
    const std::string page = epub_page_xhtml("A & B", "<p>x</p>", s);
    EXPECT_THAT(page, HasSubstr("p { text-indent: 0.25in; margin-top: 0; }"));
    EXPECT_THAT(page, HasSubstr("h1 { text-align: center;"));
    EXPECT_THAT(page,
                HasSubstr("font-family: \"Lora\\\"; } body { color: red\", serif; font-size: 11pt; line-height: 1.3;"));
    s.paragraph_style = "";
    EXPECT_THAT(epub_page_xhtml("t", "", s), HasSubstr("p { text-indent: 0; margin-bottom: 0.8em; margin-top: 0; }"));
    s.title_page_alignment = "right";
    s.author_name = "";
    const std::string title = epub_title_page_xhtml("T", s);
    EXPECT_THAT(title, HasSubstr("text-align: right; margin: 3em 1em;"));
    EXPECT_THAT(title, ::testing::Not(HasSubstr("class=\"author\">")));
}

}  // namespace
}  // namespace tolvan::testing
