// The Typst markup of a book: one golden file per preset, the scene text
// conversion, escaping, numbering and section order.

#include <gmock/gmock.h>

#include <fstream>

#include "export/export_fixture.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using namespace exporter;

const fs::path here = fs::path(__FILE__).parent_path();

json presets() { return json::parse(read_file(here / "presets.json")); }

ExportSettings settings_of(const json& value) { return *read_export_settings(value); }

ExportBookContent fixture_book() {
    return {"The Salt Road #1",
            {{"Book Pages",
              "front_matter",
              {{"Dedication", "<p>For <em>M.</em></p>", "dedication"},
               {"Scene 2", "   ", "none"},
               {"Scene 3", "<p>Untitled page</p>", "none"},
               {"Epilogue", "<p>Years later.</p>", "epilogue"}}},
             {"The Harbour",
              "regular",
              {{"Scene 1", "", "none"},
               {"Scene 2", "<p>Salt &amp; <b>wind</b>.</p><p>Second<br>line &mdash; done</p>", "none"},
               {"Scene 3",
                "<blockquote><p>A quote</p></blockquote><ul><li>one</li><li>two</li></ul><p><span "
                "data-ai-authored=\"true\">AI words</span> kept</p>",
                "none"}}},
             {"Chapter [2] = *done*", "regular", {}}}};
}

TEST(BookMarkup, GoldenFilePerPreset) {
    const bool update = std::getenv("TOLVAN_UPDATE_GOLDEN") != nullptr;
    const ExportBookContent book = fixture_book();
    auto cases = presets();
    // Drop caps, chapter labels and a heading font on top of the first preset.
    json special = cases["print-book-trade"];
    special["dropCaps"] = true;
    special["chapterNumberFormat"] = "roman";
    special["headingFontFamily"] = "Cinzel";
    special["authorName"] = "Ada \"Lovelace\" #1";
    cases["trade-drop-caps"] = special;
    for (const auto& [id, value] : cases.items()) {
        const std::string markup = book_markup(book, settings_of(value));
        const fs::path golden = here / "golden" / (id + ".typ");
        if (update) write_file(golden, markup);
        EXPECT_EQ(markup, read_file(golden)) << id;
    }
}

TEST(BookMarkup, SceneBodies) {
    struct Case {
        std::string html;
        bool drop_cap;
        std::string markup;
    };
    const std::string drop = "#dropcap(height: 3, justify: true, gap: 4pt, weight: \"bold\")";
    const std::vector<Case> cases = {
        {"<p>Salt &amp; <b>wind</b></p>", false, "#par(first-line-indent: 0pt)[\nSalt & #strong[wind];\n]\n\n"},
        {"<P>A</P><p>B</p>", false, "#par(first-line-indent: 0pt)[\nA\n]\n\nB\n\n"},
        {"<p>  Once upon</p><p>B</p>", true, drop + "[Once upon]\n\nB\n\n"},
        {"No paragraph tag", true, "No paragraph tag"},
        // A paragraph left open still ends with the scene, its text kept.
        {"<p>unclosed", true, drop + "[unclosed]\n\n"},
        // An empty first paragraph leaves the drop cap to the next one.
        {"<p></p><p>Mira</p>", true, drop + "[Mira]\n\n"},
        {"a<br />b<br/>c", false, "a \\\nb \\\nc"},
        // A heading or division is a paragraph of its own: its last word never joins the next block's first.
        {"<h2>Head</h2><hr><a href='x'>link</a>", false, "#par(first-line-indent: 0pt)[\nHead\n]\n\nlink"},
        {"<div>Left</div><div>Right</div>", false, "#par(first-line-indent: 0pt)[\nLeft\n]\n\nRight\n\n"},
        {"   ", false, ""},
        // Every reference reads as the browser reads it, and lands as text.
        {"&copy; &#169; &#xA9; &eacute &notit; &lt;x&gt; &unknown &#0; &amp;#35;", false,
         "\u00a9 \u00a9 \u00a9 \u00e9 \u00acit; \\<x\\> &unknown \ufffd &\\#35;"},
        // Emphasis inside a word, which "*" and "_" cannot mark.
        {"wo<b>rd</b>s and <i>it</i>al<em>ic</em>.", false, "wo#strong[rd];s and #emph[it];al#emph[ic];."},
        // Broken HTML still gives balanced markup: stray end tags go, open
        // elements close with their block, crossed ones are reopened.
        {"</blockquote></p></b>text", false, "text"},
        {"<p><b>open</p><p>next</p>", false, "#par(first-line-indent: 0pt)[\n#strong[open];\n]\n\nnext\n\n"},
        {"<b><i>x</b>y</i>", false, "#strong[#emph[x];];#emph[y];"},
        {"<i>tail", false, "#emph[tail];"},
        {"<blockquote>q</blockquote></blockquote>r", false, "#quote(block: true)[\nq\n]\n\nr"},
        {"<ul><li><p>one</p><p>two</p></li><li>three</li></ul>", false, "- one \\\n  two\n- three\n"},
        {"<p>line\none\ttwo</p>", false, "#par(first-line-indent: 0pt)[\nline one two\n]\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_scene_body(c.html, c.drop_cap), c.markup) << c.html;

    // Nesting past the cap keeps the text, not the elements.
    for (const std::string tag : {"blockquote", "b", "em"}) {
        std::string deep;
        for (int i = 0; i < 10'000; ++i) deep += "<" + tag + ">";
        deep += "deep";
        for (int i = 0; i < 10'000; ++i) deep += "</" + tag + ">";
        const std::string markup = write_scene_body(deep, false);
        const std::size_t limit = tag == "blockquote" ? MAX_SCENE_BLOCK_NESTING : MAX_SCENE_INLINE_NESTING;
        EXPECT_EQ(std::count(markup.begin(), markup.end(), '['), std::ptrdiff_t(limit)) << tag;
        EXPECT_EQ(std::count(markup.begin(), markup.end(), '['), std::count(markup.begin(), markup.end(), ']')) << tag;
        EXPECT_THAT(markup, ::testing::HasSubstr("deep")) << tag;
        EXPECT_LT(markup.size(), 10'000u) << tag;
    }
}

// A scene that shows no text leaves nothing in its chapter: no break, no
// markup of its own elements, and the drop cap goes to the first scene that
// has text. The same chapter without such scenes is the measure.
TEST(BookMarkup, ScenesWithoutTextLeaveNoTrace) {
    const std::vector<std::string> without_text = {
        "",
        " \n\t",
        "<p></p>",
        "<p><br></p>",
        "<blockquote><p> </p></blockquote>",
        "<ul><li></li><li> </li></ul>",
        "<p><b><i></i></b></p>",
        "<script>no words</script><style>p {}</style>",
        "<!-- a note -->",
        "\n <p></p>\n",
        "  <blockquote></blockquote> ",
    };
    // Scenes with text, one of them opening with plain text and one with blanks around it.
    const std::vector<ExportScene> with_text = {
        {"a", "<p>First <em>one</em>.</p><p>More.</p>", "none"},
        {"b", "Plain 1. words", "none"},
        {"c", "\n  <blockquote>Said</blockquote>\n", "none"},
    };
    ExportSettings settings = settings_of(presets()["print-book-trade"]);
    settings.drop_caps = true;
    const auto chapter_markup = [&](const ExportChapter& chapter) {
        std::string markup;
        write_chapters(markup, {BookSection{nullptr, &chapter}}, settings, false);
        return markup;
    };
    const std::string expected = chapter_markup({"One", "regular", with_text});
    ASSERT_EQ(count_of(expected, "#dropcap("), 1u);
    ASSERT_EQ(count_of(expected, "#align(center)["), 2u);
    for (const std::string& html : without_text) {
        EXPECT_FALSE(html_has_text(html)) << html;
        const ExportScene nothing{"x", html, "none"};
        ExportChapter chapter{"One", "regular", {nothing}};
        for (const ExportScene& scene : with_text) {
            chapter.scenes.push_back(scene);
            chapter.scenes.push_back(nothing);
        }
        EXPECT_EQ(chapter_markup(chapter), expected) << html;
    }
}

TEST(BookMarkup, ChapterNamesAfterTheirLabel) {
    // The interface's chapter labels read the same cases.
    const json cases = json::parse(read_file(here / "chapter_title_cases.json")).at("cases");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto name = c.at("name").get<std::string>();
        const auto number = c.at("number").get<std::int64_t>();
        EXPECT_EQ(chapter_title_after_label(name, number), c.at("title").get<std::string>())
            << name << " as " << number;
    }
}

TEST(BookMarkup, ChapterNamesSplitIntoDivisionsAndTitle) {
    struct Case {
        std::string name;
        std::vector<std::string> divisions;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"Book Two: The Education of a Personage, Chapter 1: The Debutante",
         {"Book Two: The Education of a Personage"},
         "Chapter 1: The Debutante"},
        {"Volume I, Book 2, Chapter 3", {"Volume I", "Book 2"}, "Chapter 3"},
        {"Part the First, Chapter ii: Of Arms, and the Man", {"Part the First"}, "Chapter ii: Of Arms, and the Man"},
        // A comma inside the division's own title.
        {"Book I: Of Arms, and the Man, Chapter 4", {"Book I: Of Arms, and the Man"}, "Chapter 4"},
        {"Book One, Epilogue", {"Book One"}, "Epilogue"},
        // An epilogue that holds numbered chapters is a division too.
        {"FIRST EPILOGUE: 1813 - 20, Chapter VII", {"FIRST EPILOGUE: 1813 - 20"}, "Chapter VII"},
        {"Epilogue, Chapter 1: Ten Years On", {"Epilogue"}, "Chapter 1: Ten Years On"},
        {"Book Two, Second Epilogue, Chapter 3", {"Book Two", "Second Epilogue"}, "Chapter 3"},
        {"Epilogue, the Last Word", {}, "Epilogue, the Last Word"},
        {"Epilogue, Afterword", {}, "Epilogue, Afterword"},
        // No division: names that only start like one.
        {"Part of the Sea, Chapter 2", {}, "Part of the Sea, Chapter 2"},
        {"Book Dim, Chapter 3", {}, "Book Dim, Chapter 3"},
        {"Book Two", {}, "Book Two"},
        {"Interlude", {}, "Interlude"},
        {"The Quay, the Boats", {}, "The Quay, the Boats"},
    };
    for (const auto& c : cases) {
        const ChapterName split = split_chapter_name(c.name);
        EXPECT_EQ(split.divisions, c.divisions) << c.name;
        EXPECT_EQ(split.title, c.title) << c.name;
    }
}

TEST(BookMarkup, NumbersAndNamesChapterTitlesCarry) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> numbers = {
        {"Chapter 1: The Debutante", 1},
        {"Chapter Twenty-One", 21},
        {"CHAPTER SIX", 6},
        {"IV. The Storm", 4},
        {"Chapter iv", 4},
        {"12", 12},
        {"The Storm", std::nullopt},
        {"Mix. Tape", std::nullopt},
        {"I Am the Sea", std::nullopt},
        {"One Day in May", std::nullopt},
        {"Interlude", std::nullopt},
    };
    for (const auto& [title, number] : numbers) {
        EXPECT_EQ(chapter_number_in_title(title), number) << title;
    }
    for (const std::string named : {"Prologue", "INTERLUDE", "Epilogue: Ten Years On", "SECOND EPILOGUE",
                                    "Acknowledgements", "About the Author", "Author's Note", "Afterword"}) {
        EXPECT_TRUE(is_named_chapter(named)) << named;
    }
    for (const std::string unnamed : {"Chapter 1", "The Prologue", "Epilogue for a Clerk", "Codas"}) {
        EXPECT_FALSE(is_named_chapter(unnamed)) << unnamed;
    }
}

TEST(BookMarkup, EscapingLeavesNoMarkupInText) {
    // Every character that starts markup in Typst text gets a backslash, so a
    // scene, a name or a setting can never add markup of its own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#import \"x\": *", "\\#import \"x\": \\*"},
        {"]#eval(\"1\")[", "\\]\\#eval(\"1\")\\["},
        {"= Heading", "\\= Heading"},
        {"- item + more", "\\- item \\+ more"},
        {"1. first", "1\\. first"},
        {"$x$ `raw` _e_ *s* ~ @ref <label>", "\\$x\\$ \\`raw\\` \\_e\\_ \\*s\\* \\~ \\@ref \\<label\\>"},
        {"// not a comment /* nor this */", "\\/\\/ not a comment \\/\\* nor this \\*\\/"},
        {"100% \\ back", "100\\% \\\\ back"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(escape_markup_text(text), escaped);
        // In a scene "<" starts a tag; everything else is text.
        if (text.find('<') == std::string::npos) EXPECT_EQ(write_scene_body(text, false), escaped);
    }
    EXPECT_EQ(escape_markup_string("Font\" ) #x \\"), "Font\\\" ) #x \\\\");
    ExportSettings s = settings_of(presets()["print-book-trade"]);
    s.font_family = "Lora\", size: 90pt) #panic(\"x";
    std::string markup;
    write_page_setup(markup, s);
    EXPECT_THAT(markup, ::testing::HasSubstr("#set text(font: \"Lora\\\", size: 90pt) #panic(\\\"x\", size: 11.0pt)"));
}

TEST(BookMarkup, NumbersAndSections) {
    EXPECT_EQ(number_to_words(1), "One");
    EXPECT_EQ(number_to_words(19), "Nineteen");
    EXPECT_EQ(number_to_words(20), "Twenty");
    EXPECT_EQ(number_to_words(21), "Twenty-One");
    EXPECT_EQ(number_to_words(99), "Ninety-Nine");
    EXPECT_EQ(number_to_words(100), "100");
    EXPECT_EQ(number_to_words(0), "0");
    EXPECT_EQ(roman_numeral(3), "III");
    EXPECT_EQ(roman_numeral(1994), "MCMXCIV");

    const ExportBookContent book = fixture_book();
    const auto sections = order_book_sections(book.chapters);
    ASSERT_EQ(sections.size(), 5u);
    EXPECT_EQ(sections[0].page->name, "Dedication");
    EXPECT_EQ(sections[1].page->name, "Scene 3");
    EXPECT_EQ(sections[2].chapter->name, "The Harbour");
    EXPECT_EQ(sections[3].chapter->name, "Chapter [2] = *done*");
    EXPECT_EQ(sections[4].page->name, "Epilogue");

    // Without title page and contents the first section opens the document.
    ExportSettings s = settings_of(presets()["standard-manuscript"]);
    s.include_title_page = false;
    std::string markup = book_markup(book, s);
    EXPECT_LT(markup.find("= Dedication"), markup.find("#pagebreak()"));
    // Contents without a title page come first, with no break before them.
    s.include_toc = true;
    markup = book_markup(book, s);
    EXPECT_LT(markup.find("#outline("), markup.find("#pagebreak()"));
    EXPECT_LT(markup.find("#pagebreak()"), markup.find("= Dedication"));
}

// A page prints after the chapters by its type, or where the import found it
// after the manuscript's last chapter; an Author's Note a writer adds is a
// front page wherever it stands among the pages.
TEST(BookMarkup, PagesPrintWhereTheirTypeOrTheImportPutsThem) {
    struct Page {
        const char* type;
        const char* text;
        bool end_matter = false;
    };
    struct Case {
        const char* name;
        std::vector<Page> pages;
        std::string order;
    };
    const std::vector<Case> cases = {
        {"an imported closing note and thanks",
         {{"none", "Front"}, {"author_note", "Closing", true}, {"acknowledgements", "Thanks", true}},
         "Front | Closing Thanks"},
        {"a note the writer adds after the first page",
         {{"none", "Opening"}, {"author_note", "Added"}, {"acknowledgements", "Grateful"}},
         "Opening Added | Grateful"},
        {"a note before a dedication", {{"author_note", "Ahead"}, {"dedication", "For M."}}, "Ahead For M. |"},
        {"back-matter types wherever they stand", {{"epilogue", "After"}, {"none", "Plain"}}, "Plain | After"},
    };
    for (const auto& c : cases) {
        ExportChapter front{"Front Matter", "front_matter", {}, 0};
        for (const auto& p : c.pages) {
            front.scenes.push_back({p.type, std::string("<p>") + p.text + "</p>", p.type, p.end_matter});
        }
        const std::vector<ExportChapter> chapters{front,
                                                  {"Chapter 1", "regular", {{"Scene 1", "<p>x</p>", "none"}}, 0}};
        std::string order;
        for (const auto& section : order_book_sections(chapters)) {
            if (!order.empty()) order += ' ';
            order += section.page ? section.page->html.substr(3, section.page->html.size() - 7) : "|";
        }
        EXPECT_EQ(order, c.order) << c.name;
    }
}

}  // namespace
}  // namespace tolvan::testing
