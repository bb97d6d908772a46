// The files an export writes, the per-project presets, the last selection and the author.

#include <gmock/gmock.h>

#include "export/export_fixture.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

using ExportFiles = ExportProject;

// One target runs through the whole test: three writes by the export commands, then the opening
// near the end, which a local file earns only by having been exported. The refusals in between
// must leave that permission as it is.
TEST_F(ExportFiles, WritesOnlyAbsolutePathsOutsideTheDataFolder) {
    const fs::path target = home.path() / "out/deeper/book.pdf";
    // Sent as plain JSON, the contents are a list of byte values: 37, 80, 68, 70 spell "%PDF".
    ok("write_export_file", {{"path", target.string()}, {"contents", {37, 80, 68, 70}}});
    EXPECT_EQ(read_file(target), "%PDF");
    // The bridge hands byte arguments over as bytes.
    ok("write_export_file", {{"path", target.string()}, {"contents", bytes_result(std::string("%PDF\0\xff", 6))}});
    // The length 6 counts four characters, the NUL and the 0xff byte. Without it the expected text
    // would end at "%PDF", and a file cut at the NUL would pass.
    EXPECT_EQ(read_file(target), std::string("%PDF\0\xff", 6));
    ok("write_export_text_file", {{"path", target.string()}, {"contents", "# Book\n"}});
    EXPECT_EQ(read_file(target), "# Book\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target.parent_path())) left.push_back(e.path().filename());
    EXPECT_THAT(left, ::testing::ElementsAre("book.pdf"));  // no temporary file stays behind

    const fs::path data = home.data_dir();
    const std::string outside = "An export cannot be written into the application's data folder";
    // The path with ".." lies in the data folder only once it is resolved, so comparing its
    // beginning as text would let it through. The length 10 keeps the NUL and the ending behind it
    // in the last path.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"book.pdf", "The export needs an absolute file path"},
        {(dir / "database.sqlite").string(), outside},
        {(data / "settings.json").string(), outside},
        {(home.path() / "out/../.local/share/Tolvan/x.md").string(), outside},
        // The system would stop reading the path at the NUL and write "nul": the command layer refuses it.
        {(home.path() / "out").string() + std::string("/nul\0.epub", 10),
         "invalid args `path` for command `{}`: a text may not contain a NUL character"},
    };
    // Both commands must refuse alike. Only the NUL message has a "{}" for the command's name;
    // formatting leaves the others as they are.
    for (const auto& [path, message] : refused) {
        EXPECT_EQ(error("write_export_text_file", {{"path", path}, {"contents", "x"}}),
                  fmt::format(fmt::runtime(message), "write_export_text_file"))
            << path;
        EXPECT_EQ(error("write_export_file", {{"path", path}, {"contents", {37}}}),
                  fmt::format(fmt::runtime(message), "write_export_file"))
            << path;
    }
    // This is the file a path cut at its NUL would have created; its folder already exists, so
    // nothing else would have stopped the write.
    EXPECT_FALSE(fs::exists(home.path() / "out/nul"));
    // 300 does not fit in a byte, so the argument is rejected instead of being wrapped to 44.
    EXPECT_THAT(error("write_export_file", {{"path", target.string()}, {"contents", {300}}}),
                HasSubstr("invalid args `contents`"));
    // The path is an existing folder: it passes the path rules and fails in the write itself.
    EXPECT_THAT(error("write_export_file", {{"path", (home.path() / "out").string()}, {"contents", json::array()}}),
                HasSubstr("IO error"));

    // Only exported files (and web addresses) are opened.
    write_file(home.path() / "other.sh", "echo");
    EXPECT_EQ(error("open_path_in_system", {{"path", (home.path() / "other.sh").string()}}),
              "Only exported files can be opened");
    EXPECT_EQ(error("open_path_in_system", {{"path", "file:///etc/passwd"}}), "Only exported files can be opened");
    // Cut at the NUL, this would be the exported file, so the refusal has to come before the path
    // is compared.
    EXPECT_EQ(error("open_path_in_system", {{"path", target.string() + std::string("\0.sh", 4)}}),
              "invalid args `path` for command `open_path_in_system`: a text may not contain a NUL character");
    EXPECT_THAT(opened, ::testing::IsEmpty());
    ok("open_path_in_system", {{"path", target.string()}});
    // Another spelling of the exported file is accepted, and it is handed on as it was given, not
    // in its resolved form.
    ok("open_path_in_system", {{"path", (home.path() / "out/deeper/../deeper/book.pdf").string()}});
    ok("open_path_in_system", {{"path", "https://example.org/help"}});
    EXPECT_THAT(opened,
                ::testing::ElementsAre(target.string(), (home.path() / "out/deeper/../deeper/book.pdf").string(),
                                       "https://example.org/help"));

    const json temp = ok("get_export_temp_dir");
    EXPECT_EQ(temp, (data / "export_temp").string());
    EXPECT_TRUE(fs::is_directory(temp.get<std::string>()));
}

TEST_F(ExportFiles, OverridesSelectionAndAuthor) {
    const json id = {{"projectId", project_id}};
    EXPECT_EQ(ok("get_export_last_selection", id), json::array({"print-book-trade", "pdf"}));
    EXPECT_EQ(ok("get_project_author", id), "");
    EXPECT_EQ(ok("get_export_overrides", id), json::array());

    // The object is taken by value, so the project id is added to a copy for each call.
    auto with = [&](json extra) {
        extra["projectId"] = project_id;
        return extra;
    };
    // Overrides are kept one per preset: the second save for "amazon-kdp" replaces format and
    // settings of the first. Settings are stored as plain text, which is why broken JSON comes
    // back unchanged.
    ok("save_export_override", with({{"presetId", "amazon-kdp"}, {"format", "pdf"}, {"settings", "{}"}}));
    ok("save_export_override", with({{"presetId", "amazon-kdp"}, {"format", "epub"}, {"settings", "{not json"}}));
    ok("save_export_override", with({{"presetId", "large-print"}, {"format", "word"}, {"settings", "{}"}}));
    const json overrides = ok("get_export_overrides", id);
    EXPECT_THAT(overrides, ::testing::UnorderedElementsAre(json::array({"amazon-kdp", "epub", "{not json"}),
                                                           json::array({"large-print", "word", "{}"})));
    ok("delete_export_override", with({{"presetId", "large-print"}}));
    // Deleting an override that does not exist succeeds and removes nothing else.
    ok("delete_export_override", with({{"presetId", "never-saved"}}));
    EXPECT_EQ(ok("get_export_overrides", id).size(), 1u);

    // With no saved selection, this key supplies the format alone and the preset stays the
    // default. A saved selection then wins over it.
    exec("INSERT INTO schema_meta (key, value) VALUES ('export_last_format', 'epub')");
    EXPECT_EQ(ok("get_export_last_selection", id), json::array({"print-book-trade", "epub"}));
    ok("save_export_last_selection", with({{"presetId", "large-print"}, {"format", "markdown"}}));
    EXPECT_EQ(ok("get_export_last_selection", id), json::array({"large-print", "markdown"}));
    ok("set_project_author", with({{"authorName", "Ada"}}));
    EXPECT_EQ(ok("get_project_author", id), "Ada");
}

}  // namespace
}  // namespace tolvan::testing
