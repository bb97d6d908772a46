// The book snapshot and the strict readers of the content and settings arguments.

#include <gmock/gmock.h>

#include "export/export_fixture.hpp"

namespace tolvan::testing {
namespace {
using exporter::ExportBookContent;
using exporter::ExportSettings;

using BookContent = ExportProject;

// Each chapter and scene added here is one case, and a single export is then checked against them
// all. The last part breaks one manuscript to show which faults stop the export and which leave an
// empty scene.
TEST_F(BookContent, ChaptersInOrderLiveScenesNamedAndReadThroughThePathGuard) {
    const auto front = add_chapter("Book Pages", "front_matter");
    add_scene(front, "<p>For M.</p>", "dedication");
    const auto one = add_chapter("One");
    const auto two = add_chapter("Two");
    add_chapter("Empty");
    exec("UPDATE chapters SET sort_order = 1 WHERE name IN ('One', 'Two')");  // equal: outline order stays
    add_scene(one, "<p>First</p>");
    const auto dedication = add_scene(one, "<p>To you</p>", "dedication");
    // With an empty type the scene is named by its place. It is third, so it becomes "Scene 3",
    // although the scene before it has a name of its own.
    add_scene(one, "", "");
    const auto deleted = add_scene(two, "<p>gone</p>");
    exec("UPDATE scenes SET deleted_at = '2026-01-01' WHERE id = '" + deleted + "'");
    const auto missing = add_scene(two, "");
    // The row stays while its file is gone: the scene is exported with empty text and keeps its
    // place.
    std::filesystem::remove(dir / ("manuscripts/" + missing + ".md"));
    add_scene(two, "<p>x</p>", "Preface");
    add_scene(two, "<p>y</p>", "cold_open");
    // A manuscript path that leaves manuscripts/ is never read.
    write_file(home.path() / "secret.txt", "secret");
    // The scene had text before its path was changed, so the empty html expected below shows that
    // neither the old file nor the new target was read.
    exec("UPDATE scenes SET manuscript_path = '../../../secret.txt' WHERE id = '" + dedication + "'");

    const json content = ok("export_book_content", {{"projectId", project_id}, {"bookId", book_id}});
    EXPECT_EQ(content["book_name"], "The Salt Road");
    ASSERT_EQ(content["chapters"].size(), 4u);
    EXPECT_EQ(content["chapters"][0]["chapter_type"], "front_matter");
    // Comparing the whole object also proves that no further key, such as an id, gets into the
    // content.
    EXPECT_EQ(content["chapters"][0]["scenes"][0],
              json({{"name", "Dedication"}, {"html", "<p>For M.</p>"}, {"scene_type", "dedication"}}));
    const json& first = content["chapters"][1];
    ASSERT_EQ(first["name"], "One");
    EXPECT_EQ(first["scenes"][0]["name"], "Scene 1");
    EXPECT_EQ(first["scenes"][1]["name"], "Dedication");
    EXPECT_EQ(first["scenes"][1]["html"], "");
    EXPECT_EQ(first["scenes"][2]["name"], "Scene 3");
    const json& second = content["chapters"][2];
    ASSERT_EQ(second["scenes"].size(), 3u);
    EXPECT_EQ(second["scenes"][0]["name"], "Scene 1");  // the deleted scene is not counted
    EXPECT_EQ(second["scenes"][0]["html"], "");
    EXPECT_EQ(second["scenes"][1]["name"], "Preface");  // case differs: outside the table
    // A type outside the table becomes the name as written, with underscores turned into spaces.
    EXPECT_EQ(second["scenes"][2]["name"], "cold open");
    // A chapter without scenes is kept, with an empty array and not null.
    EXPECT_EQ(content["chapters"][3]["scenes"], json::array());

    EXPECT_EQ(error("export_book_content", {{"projectId", project_id}, {"bookId", "nope"}}), "Book not found: nope");
    EXPECT_EQ(call("export_book_content", {{"projectId", project_id}, {"bookId", "nope"}}).value["type"], "not_found");
    // These two bytes can never be valid UTF-8. The path is inside manuscripts/, so the file is
    // read, and the failure ends the whole export, unlike the missing file above.
    write_file(dir / "manuscripts/bad.md", std::string("\xff\xfe", 2));
    exec("UPDATE scenes SET manuscript_path = 'manuscripts/bad.md' WHERE id = '" + dedication + "'");
    EXPECT_THAT(error("export_book_content", {{"projectId", project_id}, {"bookId", book_id}}),
                ::testing::StartsWith("IO error: "));
}

// A struct may come as an object with named keys or as an array of its fields in order. The first
// sample mixes both: its one scene is an array of name, html and type.
TEST(ContentReader, ObjectsArraysAndRefusals) {
    const json object = {
        {"book_name", "B"},
        {"chapters", {{{"name", "C"}, {"chapter_type", "regular"}, {"scenes", {{"S", "<p>a</p>", "none"}}}}}}};
    const auto read = args::read_value<ExportBookContent>(object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->chapters[0].scenes[0].html, "<p>a</p>");
    EXPECT_TRUE(args::read_value<ExportBookContent>(json::array({"B", json::array()})));

    // The messages name the field or the type but not where in the value it was. The scene with an
    // "id" is refused for its missing html, not for the key it should not have.
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"book_name", "B"}}, "missing field `chapters`"},
        {json::array({"B"}), "invalid length 1, expected struct ExportBookContent with 2 elements"},
        {{{"book_name", "B"},
          {"chapters",
           {{{"name", "C"}, {"chapter_type", "x"}, {"scenes", {{{"name", "S"}, {"scene_type", "none"}, {"id", 1}}}}}}}},
         "missing field `html`"},
        {{{"book_name", "B"}, {"chapters", json::array({json::array({"C", "x"})})}},
         "invalid length 2, expected struct ExportChapter with 3 elements"},
        {"text", "invalid type: string \"text\", expected struct ExportBookContent"},
        {{{"book_name", 3}, {"chapters", json::array()}}, "invalid type: integer `3`, expected a string"},
    };
    for (const auto& [value, message] : refused) {
        const auto result = args::read_value<ExportBookContent>(value);
        ASSERT_FALSE(result) << value.dump();
        EXPECT_EQ(result.error(), message) << value.dump();
    }
}

// Leaves out the nine keys that have defaults, so that what remains is the least a settings object
// may hold.
json required_only() {
    json settings = trade_settings();
    for (const char* key : {"pageNumbers", "includeToc", "titlePageAlignment", "hyphenation", "dropCaps",
                            "chapterNumberFormat", "paragraphSpacing", "headingFontFamily", "runningHeads"}) {
        settings.erase(key);
    }
    return settings;
}

TEST(SettingsReader, DefaultsAndArrays) {
    const auto read = exporter::read_export_settings(required_only());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->page_numbers, "");
    EXPECT_EQ(read->heading_font_family, "");
    // Settings kept from before running heads existed keep their look.
    EXPECT_FALSE(read->include_toc || read->hyphenation || read->drop_caps || read->running_heads);
    EXPECT_EQ(read->paragraph_spacing, 0);
    EXPECT_EQ(read->title_page_alignment, "center");
    EXPECT_EQ(read->chapter_number_format, "none");
    EXPECT_DOUBLE_EQ(read->font_size, 11.0);  // the integer 11

    // An array is read by position, so the keys below must stay in the order of the struct's
    // fields. It stops after 19 of the 27, at pageNumbers, and the eight that follow take their
    // defaults.
    json array = json::array();
    const ExportSettings full = *exporter::read_export_settings(trade_settings());
    const json written = full;
    for (const char* key :
         {"pageWidth", "pageHeight", "marginTop", "marginBottom", "marginInside", "marginOutside", "mirrorMargins",
          "fontFamily", "fontSize", "lineSpacing", "firstLineIndent", "paragraphStyle", "chapterAlignment",
          "chapterStartOn", "sceneBreakText", "sceneBreakSpacing", "includeTitlePage", "authorName", "pageNumbers"}) {
        array.push_back(written[key]);
    }
    const auto from_array = exporter::read_export_settings(array);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(from_array->page_numbers, "bottom-center");
    EXPECT_EQ(from_array->chapter_number_format, "none");
    // Writing and reading again must lose nothing, so a field left out of either direction shows
    // here when its value is not the default.
    EXPECT_EQ(json(*exporter::read_export_settings(written)), written);
}

TEST(SettingsReader, Refusals) {
    auto without = [](std::initializer_list<const char*> keys) {
        json s = trade_settings();
        for (const char* k : keys) s.erase(k);
        return s;
    };
    auto with = [](const char* key, json value) {
        json s = trade_settings();
        s[key] = std::move(value);
        return s;
    };
    // With two fields missing, the one named is the first in the struct's order, not in the order
    // they were erased. A null is refused even for a key that may be absent, and neither text nor
    // numbers are converted to the type wanted.
    const std::vector<std::pair<json, std::string>> cases = {
        {without({"authorName", "fontFamily"}), "missing field `fontFamily`"},
        {with("headingFontFamily", nullptr), "invalid type: null, expected a string"},
        {with("fontSize", "11"), "invalid type: string \"11\", expected f64"},
        {with("dropCaps", 1), "invalid type: integer `1`, expected a boolean"},
        {json::array({1, 2, 3}), "invalid length 3, expected struct ExportSettings with 27 elements"},
        {json(5), "invalid type: integer `5`, expected struct ExportSettings"},
    };
    for (const auto& [value, message] : cases) {
        const auto read = exporter::read_export_settings(value);
        ASSERT_FALSE(read) << value.dump();
        EXPECT_EQ(read.error(), message);
    }
    // Unknown keys are ignored.
    EXPECT_TRUE(exporter::read_export_settings(with("somethingElse", json::array())));
}

// The reader accepts all these settings because their types are right; the limits are checked
// later, by the commands that typeset. Both commands must give the same message.
TEST_F(BookContent, SettingsThatMakeNoBookAreRefusedByName) {
    auto with = [](const char* key, double value) {
        json s = trade_settings();
        s[key] = value;
        return s;
    };
    // The last two margins are within their own limits but leave too little page. An inside margin
    // of 5 leaves 0.83 of the 5.83 inches even before the outside margin is taken off, and a
    // bottom margin of 7.5 leaves 0.77 of 8.27.
    const std::vector<std::pair<json, std::string>> cases = {
        {with("pageWidth", 0), "The page width (pageWidth) must be from 1 to 50 inches; it is 0."},
        {with("pageHeight", -8.27), "The page height (pageHeight) must be from 1 to 50 inches; it is -8.27."},
        {with("pageWidth", 100), "The page width (pageWidth) must be from 1 to 50 inches; it is 100."},
        {with("marginTop", -0.5), "The top margin (marginTop) must be from 0 to 20 inches; it is -0.5."},
        {with("fontSize", 0), "The font size (fontSize) must be from 4 to 72 points; it is 0."},
        {with("fontSize", 5000), "The font size (fontSize) must be from 4 to 72 points; it is 5000."},
        {with("lineSpacing", 0), "The line spacing (lineSpacing) must be from 0.5 to 5 times the font size; it is 0."},
        {with("firstLineIndent", -1), "The first-line indent (firstLineIndent) must be from 0 to 5 inches; it is -1."},
        {with("paragraphSpacing", 50), "The paragraph spacing (paragraphSpacing) must be from 0 to 10 em; it is 50."},
        {with("marginInside", 5),
         "The inside and outside margins (marginInside, marginOutside) leave less than an "
         "inch of the 5.83 in page width for the text."},
        {with("marginBottom", 7.5),
         "The top and bottom margins (marginTop, marginBottom) leave less than an inch "
         "of the 8.27 in page height for the text."},
    };
    const json content = {{"book_name", "B"}, {"chapters", json::array()}};
    // The preview command takes no content of its own, so the book is handed over once before the
    // loop.
    ok("set_preview_content", {{"content", content}});
    for (const auto& [settings, message] : cases) {
        EXPECT_EQ(error("generate_pdf", {{"content", content}, {"settings", settings}}), message);
        EXPECT_EQ(error("generate_preview", {{"settings", settings}, {"requestId", 1}}), message);
    }
    // Negative paragraph spacing is the automatic spacing, not an error.
    EXPECT_FALSE(exporter::typeset_settings_problem(*exporter::read_export_settings(with("paragraphSpacing", -2))));
}

// Each call has one bad argument and is otherwise well formed, so the message can only be about
// that one. The checks look for a part of the message because the command puts more text around
// it.
TEST_F(BookContent, CommandsRefuseBadArgumentsBeforeRunning) {
    json no_font = trade_settings();
    no_font.erase("fontFamily");
    EXPECT_THAT(error("generate_pdf", {{"content", {{"book_name", "B"}}}, {"settings", trade_settings()}}),
                ::testing::HasSubstr("missing field `chapters`"));
    EXPECT_THAT(error("generate_epub", {{"content", {{"book_name", "B"}, {"chapters", json::array()}}},
                                        {"settings", no_font},
                                        {"coverImagePath", nullptr}}),
                ::testing::HasSubstr("missing field `fontFamily`"));
    // The number itself is what is wrong here: the preview tests above pass 1 for the same
    // argument and get as far as the settings.
    EXPECT_THAT(error("generate_preview", {{"settings", trade_settings()}, {"requestId", -1}}),
                ::testing::HasSubstr("invalid args `requestId`"));
}

}  // namespace
}  // namespace tolvan::testing
