/*
 * Checks how imported text becomes paragraph HTML and how an import request becomes a project on
 * disk. The first tests call the converter directly on strings. The fixture tests run the import,
 * take the project id and working directory from its JSON answer, query the project's database,
 * and follow each scene's manuscript path to the HTML file written for it. The last test checks
 * that refused or failed imports leave no project folder behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "import/import_fixture.hpp"
#include "import/project_from_import.hpp"
#include "shell/paths.hpp"
#include "store/store.hpp"

namespace tolvan::importer {
namespace {

namespace fs = std::filesystem;
using test::ImportCommands;

// Reads the whole file in binary mode, so line ends are compared byte for byte. A file that cannot
// be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `n` lines without a blank one: the first ends a sentence, the second opens one.
std::string wrapped(int n) {
    // These are already two lines, so the loop starts at 2: wrapped(12) adds ten more. Any n below
    // 2 still gives two lines.
    std::string out = "It ended here.\nThen it began\n";
    for (int i = 2; i < n; ++i) out += "and went on\n";
    return out;
}

TEST(ImportedTextToHtml, Paragraphs) {
    struct Case {
        std::string text;
        std::string html;
    };
    // A blank line parts paragraphs and a single line end becomes a space. A mark without its
    // partner in the same paragraph stays as typed. Crossing markers are closed and reopened: in
    // {{b}}a{{i}}b{{/b}}c{{/i}} the em is closed before the strong and opened again for c.
    const Case cases[] = {
        {"", ""},
        {" \n\t", ""},
        {"One.\n\nTwo.", "<p>One.</p><p>Two.</p>"},
        {"One\nTwo", "<p>One Two</p>"},
        {"a & b < c > d \"q\" 'a'", "<p>a &amp; b &lt; c &gt; d &quot;q&quot; 'a'</p>"},
        {"keep snake_case_name and _this_ one", "<p>keep snake_case_name and <em>this</em> one</p>"},
        {"_not\n\nclosed_", "<p>_not</p><p>closed_</p>"},
        {"_two\nlines_", "<p><em>two lines</em></p>"},
        {"{{b}}bold {{i}}both{{/i}}{{/b}}", "<p><strong>bold <em>both</em></strong></p>"},
        // A literal typed in the source stays text.
        {"typed {\u2060{b}} stays", "<p>typed {{b}} stays</p>"},
        // Markdown emphasis with asterisks and double underscores.
        {"*You* want", "<p><em>You</em> want</p>"},
        {"**very** and __cold__", "<p><strong>very</strong> and <strong>cold</strong></p>"},
        {"She ***ran***.", "<p>She <strong><em>ran</em></strong>.</p>"},
        {"*a **b** c*", "<p><em>a <strong>b</strong> c</em></p>"},
        {"a \\*literal\\* star", "<p>a *literal* star</p>"},
        {"* * *\n\n* item", "<p>* * *</p><p>* item</p>"},
        {"*not\n\nclosed*", "<p>*not</p><p>closed*</p>"},
        {"*two\nlines*", "<p><em>two lines</em></p>"},
        // Markers are always well nested: a style open at a paragraph's end goes on in the next one.
        {"{{i}}one\n\ntwo{{/i}} three", "<p><em>one</em></p><p><em>two</em> three</p>"},
        {"{{b}}a{{i}}b{{/b}}c{{/i}}", "<p><strong>a<em>b</em></strong><em>c</em></p>"},
        {"a{{/i}}b{{i}}", "<p>ab</p>"},
    };
    // The input is printed on failure, because one loop runs every case and the line number alone
    // would not tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(imported_text_to_html(c.text), c.html) << c.text;
}

TEST(ImportedTextToHtml, HardWrappedText) {
    const std::string rest = std::string("and went on ") + "and went on";
    // Twelve lines without a blank one count as hard-wrapped, so a line ending a sentence closes
    // its paragraph, while lines that stop mid-sentence are joined with spaces.
    EXPECT_TRUE(imported_text_to_html(wrapped(12)).starts_with("<p>It ended here.</p><p>Then it began and went on"));
    // Ten lines are never taken as hard-wrapped, and markers make text normal.
    EXPECT_TRUE(imported_text_to_html(wrapped(10)).starts_with("<p>It ended here. Then it began"));
    // The same twelve lines as above, now with a marker before them: the sentence end no longer
    // splits, so only the marker can account for the difference.
    EXPECT_TRUE(
        imported_text_to_html("{{b}}x{{/b}} " + wrapped(12)).starts_with("<p><strong>x</strong> It ended here. Then"));
    // A title before a name at a line's end ends no paragraph; an initial neither, the pronoun does.
    for (const std::string title : {"Mr.", "Mrs.", "Dr.", "St.", "(Capt.", "R."}) {
        // Title line, Darcy and wrapped(12) make 14 lines, well past the ten that are never split.
        // The first break must then come after "It ended here.", the next line that ends a
        // sentence.
        const std::string html = imported_text_to_html("It ended with " + title + "\nDarcy\n" + wrapped(12));
        EXPECT_TRUE(html.starts_with("<p>It ended with " + title + " Darcy It ended here.</p>")) << html;
    }
    // "I." looks like an initial such as "R.", yet it has to end the sentence here, so Darcy opens
    // a new paragraph.
    EXPECT_TRUE(imported_text_to_html("So did I.\nDarcy\n" + wrapped(12)).starts_with("<p>So did I.</p><p>Darcy"));
}

// Empty on purpose: it only gives these tests a suite name of their own. GoogleTest builds a new
// fixture object for each TEST_F.
class ProjectFromImport : public ImportCommands {};

TEST_F(ProjectFromImport, WritesBookChaptersScenesAndFiles) {
    // Chapters may come as objects with named fields or as [title, scenes] arrays, and this
    // request mixes both. The second chapter has no scenes, to show what the import makes of an
    // empty one.
    const json chapters = json::array({
        {{"title", "Chapter 1"},
         {"scenes", json::array({{{"title", ""}, {"content", "It was {{b}}very late{{/b}}.\n\nShe {{i}}ran{{/i}}."}},
                                 {{"title", " Arrival "}, {"content", ""}}})}},
        json::array({"Chapter 2", json::array()}),
    });
    const json result = import_project(chapters);
    EXPECT_EQ(result["chapter_count"], 2);
    // Two scenes from Chapter 1 and one made for the empty Chapter 2. The front matter's scene is
    // left out of this count, although it has a row in the database.
    EXPECT_EQ(result["scene_count"], 3);
    EXPECT_TRUE(result["project_info"]["tolvan_file_path"].is_null());
    const std::string id = result["project_info"]["project_id"];
    const fs::path dir = result["project_info"]["working_directory"].get<std::string>();
    EXPECT_TRUE(fs::exists(dir / ".git"));
    EXPECT_TRUE(fs::exists(dir / "workspace.json"));

    auto conn = db(id);
    const auto chapters_rows = *conn.query_all(
        "SELECT name, sort_order, chapter_type, word_count FROM chapters ORDER BY sort_order",
        [](const store::Row& r) { return fmt::format("{}|{}|{}|{}", r.text(0), r.int64(1), r.text(2), r.int64(3)); });
    // Front matter takes sort order 0, so imported chapters start at 1. Chapter 1 has six words:
    // It, was, very, late, She, ran.
    EXPECT_EQ(chapters_rows, (std::vector<std::string>{"Front Matter|0|front_matter|0", "Chapter 1|1|regular|6",
                                                       "Chapter 2|2|regular|0"}));
    // Ordering by chapter and then scene fixes the indexes used below: 0 is the front matter's
    // scene, 1 and 2 belong to Chapter 1, and 3 is the one made for Chapter 2.
    const auto scenes = *conn.query_all(
        "SELECT s.sort_order, s.synopsis, s.word_count, s.synopsis_stale, s.manuscript_path FROM scenes s JOIN "
        "chapters c "
        "ON s.chapter_id = c.id ORDER BY c.sort_order, s.sort_order",
        [](const store::Row& r) {
            return std::vector<std::string>{std::to_string(r.int64(0)), r.text(1), std::to_string(r.int64(2)),
                                            std::to_string(r.int64(3)), r.text(4)};
        });
    // Has to be an ASSERT: the lines below index up to scenes[3] and would read past the end if
    // rows were absent.
    ASSERT_EQ(scenes.size(), 4u);
    EXPECT_EQ(scenes[1][1], "");
    EXPECT_EQ(scenes[1][2], "6");  // markers stay inside their words
    EXPECT_EQ(scenes[1][3], "1");  // text without a title asks for a synopsis
    // The scene's title is stored as its synopsis with its spaces untouched, and a scene that has
    // one is not marked stale.
    EXPECT_EQ(scenes[2][1], " Arrival ");
    EXPECT_EQ(scenes[2][3], "0");
    EXPECT_EQ(scenes[3][0], "0");
    EXPECT_EQ(slurp(dir / scenes[0][4]), "");
    EXPECT_EQ(slurp(dir / scenes[1][4]), "<p>It was <strong>very late</strong>.</p><p>She <em>ran</em>.</p>");
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT word_count FROM books"), 6);
    EXPECT_EQ(*conn.query_value<std::string>("SELECT group_concat(name, ',') FROM events ORDER BY sort_order"),
              "Start,End");
    EXPECT_EQ(*conn.query_value<std::string>("SELECT extra FROM timelines"), R"({"color":"#60a5fa"})");

    auto state = store::load_app_state();
    ASSERT_TRUE(state);
    const auto* entry = store::find_recent_project(*state, id);
    ASSERT_NE(entry, nullptr);
    // The import also enters the new project in the recent list, as one that is open.
    EXPECT_TRUE(entry->was_open_on_quit);
}

// One decision for the whole book: a scene that is one long paragraph, in a
// book whose paragraphs are separated by blank lines, is not broken at its
// sentence ends; in a book without blank lines every scene is.
TEST_F(ProjectFromImport, WrappingIsDecidedForTheWholeBook) {
    // Fourteen lines with no blank one: on its own this scene would count as hard-wrapped, so the
    // other scene has to tip the decision.
    const std::string long_paragraph = "She came in late.\nThe fire was out.\n" + wrapped(12);
    std::string short_paragraphs;
    for (int i = 0; i < 10; ++i) short_paragraphs += "He waited by the door.\n\n";
    // Each call imports a new project with two scenes and returns the HTML of the second. Chapter
    // 1 has sort order 1 because front matter holds 0, and the second scene has sort order 1
    // because scenes count from 0.
    const auto scene_html = [&](const std::string& other) {
        // The explicit json::array calls matter: nlohmann::json would turn a plain braced list of
        // pairs that each start with a string into an object.
        const json chapters = json::array(
            {json::array({"Chapter 1", json::array({json::array({"", other}), json::array({"", long_paragraph})})})});
        const json result = import_project(chapters);
        const fs::path dir = result["project_info"]["working_directory"].get<std::string>();
        auto conn = db(result["project_info"]["project_id"]);
        const auto path = *conn.query_value<std::string>(
            "SELECT s.manuscript_path FROM scenes s JOIN chapters c ON s.chapter_id = c.id WHERE c.sort_order = 1 "
            "AND s.sort_order = 1");
        return slurp(dir / path);
    };
    const std::string kept = scene_html(short_paragraphs);
    EXPECT_TRUE(kept.starts_with("<p>She came in late. The fire was out. It ended here. Then it began")) << kept;
    // No paragraph break anywhere, so all fourteen lines ended up in one paragraph.
    EXPECT_EQ(kept.find("</p><p>"), std::string::npos) << kept;
    // The long scene is the same as before; only its neighbour changed, to one without blank
    // lines.
    const std::string broken = scene_html(wrapped(12));
    EXPECT_TRUE(broken.starts_with("<p>She came in late.</p><p>The fire was out.</p><p>It ended here.</p>")) << broken;
}

TEST_F(ProjectFromImport, KeptFrontMatterBecomesTheFrontPages) {
    const json result =
        ok("create_project_from_import",
           {{"name", "Imported"},
            {"bookTitle", "The Book"},
            {"frontMatter", "A Note\n\nWritten over *many* winters."},
            {"chapters",
             json::array({{{"title", "Chapter 1"}, {"scenes", json::array({{{"title", ""}, {"content", "Go."}}})}}})}});
    const std::string id = result["project_info"]["project_id"];
    const fs::path dir = result["project_info"]["working_directory"].get<std::string>();
    auto conn = db(id);
    const auto front = *conn.query_all(
        "SELECT c.word_count, s.word_count, s.manuscript_path FROM scenes s JOIN chapters c ON s.chapter_id = c.id "
        "WHERE c.chapter_type = 'front_matter'",
        [](const store::Row& r) {
            return std::tuple{r.int64(0), r.int64(1), r.text(2)};
        });
    ASSERT_EQ(front.size(), 1u);
    // A, Note, Written, over, many, winters: six words, the asterisks adding none. The chapter and
    // its single scene must agree.
    EXPECT_EQ(std::get<0>(front[0]), 6);
    EXPECT_EQ(std::get<1>(front[0]), 6);
    EXPECT_EQ(slurp(dir / std::get<2>(front[0])), "<p>A Note</p><p>Written over <em>many</em> winters.</p>");
    // Unlike the chapter count below, the book's total includes the front matter: six words there
    // plus "Go." makes seven.
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT word_count FROM books"), 7);
    EXPECT_EQ(result["chapter_count"], 1);
}

// The pages after the last chapter are marked as the book's end matter, so
// the export prints a closing Author's Note at the end; the front text is not.
TEST_F(ProjectFromImport, EndMatterPagesAreMarkedAsSuch) {
    const json result =
        ok("create_project_from_import",
           {{"name", "Imported"},
            {"bookTitle", "The Book"},
            {"frontMatter", "For my mother"},
            {"endMatter", "AUTHOR'S NOTE\n\nThe road is real.\n\nACKNOWLEDGEMENTS\n\nThanks to the quay."},
            {"chapters",
             json::array({{{"title", "Chapter 1"}, {"scenes", json::array({{{"title", ""}, {"content", "Go."}}})}}})}});
    auto conn = db(result["project_info"]["project_id"]);
    // A page without the end_matter key gives NULL, which coalesce turns into 0, so unmarked pages
    // can be compared as plain numbers.
    const auto pages = *conn.query_all(
        "SELECT s.scene_type, coalesce(json_extract(s.extra, '$.end_matter'), 0) FROM scenes s JOIN chapters c ON "
        "s.chapter_id = c.id WHERE c.chapter_type = 'front_matter' ORDER BY s.sort_order",
        [](const store::Row& r) {
            return std::pair{r.text(0), r.int64(1)};
        });
    // The end matter is split at its headings into one page each, typed by heading and placed
    // after the front text, all within the front matter chapter.
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"none", 0}, {"author_note", 1}, {"acknowledgements", 1}};
    EXPECT_EQ(pages, expected);
}

TEST_F(ProjectFromImport, RefusalsAndFailuresLeaveNoProject) {
    // Counts only folders whose name is a project id. The existence check comes first because
    // directory_iterator throws on a missing folder, and refused imports may never have created
    // it.
    const auto project_dirs = [&] {
        std::size_t n = 0;
        const fs::path projects = home.data_dir() / "projects";
        if (!fs::exists(projects)) return n;
        for (const auto& e : fs::directory_iterator(projects)) n += is_project_id(e.path().filename().string()) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(error("create_project_from_import", {{"name", "x"}, {"bookTitle", "b"}, {"chapters", json::array()}}),
              "Invalid project: No chapters to import");
    // The scene lacks its title. The message names the command argument and the missing field, and
    // the test pins the exact wording.
    EXPECT_EQ(error("create_project_from_import",
                    {{"name", "x"},
                     {"bookTitle", "b"},
                     {"chapters", json::array({{{"title", "c"}, {"scenes", json::array({{{"content", ""}}})}}})}}),
              "invalid args `chapters` for command `create_project_from_import`: missing field `title`");
    // The array form of a chapter needs both elements, title and scenes; here there is only the
    // title.
    EXPECT_EQ(error("create_project_from_import",
                    {{"name", "x"}, {"bookTitle", "b"}, {"chapters", json::array({json::array({"c"})})}}),
              "invalid args `chapters` for command `create_project_from_import`: invalid length 1, expected struct "
              "ImportChapter with 2 elements");
    EXPECT_EQ(project_dirs(), 0u);

    // The recent-project list cannot be written: the new folder goes again.
    fs::create_directories(home.data_dir() / "app-state.json");
    const std::string message = error(
        "create_project_from_import",
        {{"name", "x"}, {"bookTitle", "b"}, {"chapters", json::array({{{"title", "c"}, {"scenes", json::array()}}})}});
    EXPECT_FALSE(message.empty());
    // The request itself was valid this time, so an empty count means the failed import left no
    // project folder.
    EXPECT_EQ(project_dirs(), 0u);
}

}  // namespace
}  // namespace tolvan::importer
