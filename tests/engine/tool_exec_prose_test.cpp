// Prose written into scenes, the marking of the assistant's text and the
// anchor search of insertions.

#include "engine/tool_exec_fixture.hpp"

namespace tolvan::testing {
namespace {

using engine::tools::find_insert_position;
using engine::tools::markdown_to_scene_html;

// Checks how the assistant's text becomes scene HTML, how an insertion finds its place, and how
// the scene tools store the result. The first tests pass literal strings to the text functions.
// The later ones run the tools on a project and compare the database row with the manuscript file,
// because a failed write must leave both as they were. The span around assistant text links the
// two halves: this opening tag has to match the generated one byte for byte.
const std::string kOpen = "<span data-ai-authored=\"true\">";

// Adds the span without escaping, so callers pass the text as it should stand in the HTML, such as
// "a &lt; b".
std::string mark(const std::string& s) { return kOpen + s + "</span>"; }

TEST(SceneHtml, BlocksAndMarking) {
    // A single line break is enough to start a new paragraph, as the two sentences in the middle
    // show. The scene break gets a class of its own and no authorship span.
    EXPECT_EQ(markdown_to_scene_html("# Arrival\n\nShe came in.\nThe door shut.\n\n***\n\nLater.", std::nullopt),
              "<h1>" + mark("Arrival") + "</h1><p>" + mark("She came in.") + "</p><p>" + mark("The door shut.") +
                  "</p><p class=\"scene-break\">***</p><p>" + mark("Later.") + "</p>");
    // Four hashes, or one hash with no text, do not make a heading. The line stays a paragraph and
    // keeps its hashes.
    EXPECT_EQ(markdown_to_scene_html("#### Note\n\n#", std::nullopt),
              "<p>" + mark("#### Note") + "</p><p>" + mark("#") + "</p>");
    EXPECT_EQ(markdown_to_scene_html("a < b & *very*", std::nullopt), "<p>" + mark("a &lt; b &amp; *very*") + "</p>");
    // Input of nothing but blanks gives an empty string, not an empty paragraph.
    EXPECT_EQ(markdown_to_scene_html("  \n\n ", std::nullopt), "");
}

TEST(SceneHtml, OnlyTheAssistantsOwnTextIsMarkedAfterAnEdit) {
    const std::string first = "The rain fell hard on the roof.\n\nShe waited by the door for hours.";
    // The second argument is the assistant's first version. Text that still equals it is marked in
    // full.
    EXPECT_EQ(markdown_to_scene_html(first, first), "<p>" + mark("The rain fell hard on the roof.") + "</p><p>" +
                                                        mark("She waited by the door for hours.") + "</p>");
    // Taking out "hard" splits the sentence into two matching runs, and each gets its own span.
    // The other two paragraphs have no counterpart in the first version and stay unmarked.
    EXPECT_EQ(
        markdown_to_scene_html("The rain fell on the roof.\n\nA line the user wrote entirely.\n\nShort one.", first),
        "<p>" + mark("The rain fell ") + mark("on the roof.") +
            "</p><p>A line the user wrote entirely.</p><p>Short one.</p>");
    // A blank first version is not the same as none. With nullopt everything is marked, but here
    // there is nothing to match, so nothing is.
    EXPECT_EQ(markdown_to_scene_html("Anything at all here.", std::string("  \n\n")), "<p>Anything at all here.</p>");
}

TEST(InsertPosition, ExactCaseAndTagFree) {
    const std::string html = "<p>One two.</p><p>Three <span data-note-id=\"n\">four</span>\n  five.</p><p>Six.</p>";
    const auto after_second = html.find("<p>Six.");
    // The expected position lies behind the closing tag of the paragraph that holds the anchor,
    // not behind the matched words. Case, inline tags and runs of white space do not count, so
    // "three four five" matches across the span and the line break. A blank anchor finds nothing.
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {"One two.", html.find("<p>Three")},
        {"one TWO", html.find("<p>Three")},
        {"three four five", after_second},
        {"Six.", html.size()},
        {"  ", std::nullopt},
        {"seven", std::nullopt},
    };
    for (const auto& [anchor, expected] : cases) EXPECT_EQ(find_insert_position(html, anchor), expected) << anchor;
    // The words do occur, but no closing tag that counts as the end of a block follows them, so
    // there is no position.
    EXPECT_EQ(find_insert_position("<div>No block end</div>", "No block"), std::nullopt);
}

class ProseTools : public ToolProject {};

TEST_F(ProseTools, WriteSceneAppendsMarkedProseWithLinks) {
    // The arguments name no chapter, so storm_id is passed as the current one.
    auto r = write("write_scene",
                   {{"content", "She came in."},
                    {"synopsis", "Arrival."},
                    {"pov_character", "Liz"},
                    {"characters", json::array({"Elizabeth", "Ben"})},
                    {"location", "Atlantis"}},
                   storm_id);
    ASSERT_TRUE(r.success) << r.message;
    // The length is that of the given text, 12 characters, and not of the stored HTML with its
    // tags.
    EXPECT_EQ(r.message, "Created new scene in 'The Storm' with 12 characters of prose (marked as ai_updated)");
    const auto path = (*r.data)["manuscript_path"].get<std::string>();
    EXPECT_EQ(read_file(path), "<p>" + mark("She came in.") + "</p>");
    // Joins the columns so that one comparison covers them all. IFNULL is needed because a single
    // NULL would turn the whole string into NULL. The unknown place Atlantis leaves the location
    // empty instead of failing the call.
    EXPECT_EQ(text("SELECT status || '|' || synopsis || '|' || character_ids || '|' || event_position || '|' || "
                   "IFNULL(location_id, 'none') || '|' || word_count FROM scenes WHERE id = ?1",
                   *r.entity_id),
              "ai_updated|Arrival.|" + json::array({elizabeth_id, ben_id}).dump() + "|during|none|3");
    EXPECT_EQ(scenes(storm_id).back().id, *r.entity_id);
}

TEST_F(ProseTools, ReplaceAndInsert) {
    const auto scene = scenes(arrival_id)[0];
    auto bad = write("replace_scene_content", {{"chapter_name", "Arrival"}, {"scene_number", 2}, {"content", "x"}});
    EXPECT_EQ(bad.message, "Scene 2 not found in 'Arrival' (has 1 scenes)");
    auto r =
        write("replace_scene_content", {{"chapter_name", "1"}, {"scene_number", 1}, {"content", "First.\n\nLast."}});
    ASSERT_TRUE(r.success) << r.message;
    // "First.", two line breaks and "Last." make 6 + 2 + 5 = 13 characters.
    EXPECT_EQ(r.message, "Replaced scene 1 in 'Arrival' (13 characters, marked as ai_updated)");
    EXPECT_EQ((*r.data)["scene_number"], 1);
    // New prose may no longer fit the old synopsis, so replacing it sets the stale flag.
    EXPECT_EQ(count("SELECT synopsis_stale FROM scenes WHERE id = ?1", scene.id), 1);

    // The é takes two bytes, the 60th and 61st. A cut after 60 bytes would split it, so the quoted
    // anchor ends after the 59 z's.
    auto missing = write("insert_into_scene", {{"chapter_name", "1"},
                                               {"scene_number", 1},
                                               {"insert_after", std::string(59, 'z') + "é and more text"},
                                               {"content", "x"}});
    EXPECT_EQ(missing.message, "Could not find anchor text in scene. Tried: \"" + std::string(59, 'z') + "...\"");
    // The anchor differs in case and sits inside a marking span, yet it is found. The new
    // paragraph goes behind that block, and the marks already there are kept.
    auto inserted =
        write("insert_into_scene",
              {{"chapter_name", "1"}, {"scene_number", 1}, {"insert_after", "first."}, {"content", "Mid."}});
    ASSERT_TRUE(inserted.success) << inserted.message;
    EXPECT_EQ(read_file(scene.manuscript_path),
              "<p>" + mark("First.") + "</p><p>" + mark("Mid.") + "</p><p>" + mark("Last.") + "</p>");

    const auto empty = scenes(after_id)[0];
    EXPECT_EQ(write("insert_into_scene",
                    {{"chapter_name", "3"}, {"scene_number", 1}, {"insert_after", "x"}, {"content", "y"}})
                  .message,
              "Scene has no existing content to insert into");
    (void)empty;
}

TEST_F(ProseTools, ASceneFileThatIsNotUtf8IsNeitherShownNorBuiltOn) {
    const auto scene = scenes(arrival_id)[0];
    // The byte E9 opens a three-byte sequence in UTF-8, but a space follows it, which makes the
    // text invalid.
    const std::string damaged = "<p>Caf\xE9 at dawn.</p>";
    write_file(scene.manuscript_path, damaged);
    // The read tool shows no damaged bytes to the model...
    auto shown = read("read_manuscript", {{"chapter_name", "1"}, {"scene_number", 1}});
    // Reading still succeeds; the damaged text is just left out of the answer.
    ASSERT_TRUE(shown.success) << shown.message;
    EXPECT_EQ(shown.message.find("Caf"), std::string::npos) << shown.message;
    // ...and an insertion, which keeps the rest of the scene, refuses
    // instead of writing a scene made from a text it could not read.
    auto inserted = write("insert_into_scene",
                          {{"chapter_name", "1"}, {"scene_number", 1}, {"insert_after", "Caf"}, {"content", "More."}});
    EXPECT_FALSE(inserted.success);
    // Text that cannot be decoded is reported like an empty scene. The file keeps its exact bytes,
    // and the status is not raised to ai_updated.
    EXPECT_EQ(inserted.message, "Scene has no existing content to insert into");
    EXPECT_EQ(read_file(scene.manuscript_path), damaged);
    EXPECT_EQ(text("SELECT status FROM scenes WHERE id = ?1", scene.id), "draft");
}

TEST_F(ProseTools, ModelCannotSwitchOffMarking) {
    // The blank _original_content would leave everything unmarked if it were honoured, so these
    // arguments tell the two paths apart.
    const json args = {{"chapter_name", "Arrival"},
                       {"scene_number", 1},
                       {"content", "A paragraph the model wrote."},
                       {"_original_content", "   "}};
    // From the agent loop the hidden argument is ignored: everything is marked.
    ASSERT_TRUE(write("replace_scene_content", args).success);
    const auto path = scenes(arrival_id)[0].manuscript_path;
    EXPECT_EQ(read_file(path), "<p>" + mark("A paragraph the model wrote.") + "</p>");
    // The accept path honours it: the user's edit of a blank first version stays unmarked.
    auto accepted =
        engine::execute_accepted_tool(conn, {"1", "replace_scene_content", args}, book_id, std::nullopt, dir);
    ASSERT_TRUE(accepted.success);
    EXPECT_EQ(read_file(path), "<p>A paragraph the model wrote.</p>");

    // The arguments are stripped in place, so this works on a copy of the const object.
    json stripped = args;
    engine::strip_hidden_arguments(stripped);
    EXPECT_FALSE(stripped.contains("_original_content"));
}

TEST_F(ProseTools, SceneFilesStayInsideTheManuscriptsFolder) {
    const auto scene = scenes(arrival_id)[0];
    // Puts the path straight into the row, so the check under test is the one made when the file
    // is written.
    run("UPDATE scenes SET manuscript_path = '../escape.md' WHERE id = ?1", scene.id);
    auto r = write("replace_scene_content", {{"chapter_name", "1"}, {"scene_number", 1}, {"content", "Out."}});
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with("Failed to write: ")) << r.message;
    EXPECT_FALSE(std::filesystem::exists(dir / "../escape.md"));
    // The status change rolled back with the failed write.
    EXPECT_EQ(text("SELECT status FROM scenes WHERE id = ?1", scene.id), "draft");
}

TEST_F(ProseTools, FailedFileWriteLeavesNoSceneRow) {
    // A plain file now has the folder's name, so creating the directory must fail. The stream is a
    // temporary and closes at the end of its statement, before the tool runs.
    std::filesystem::remove_all(dir / "manuscripts");
    std::ofstream(dir / "manuscripts") << "a file where the folder should be";
    const auto before = scenes(storm_id).size();
    auto r = write("write_scene", {{"content", "Lost?"}, {"chapter_name", "The Storm"}});
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with("Failed to write: Failed to create directory: ")) << r.message;
    // The scene row must not outlive the failed write, or it would point to a file that does not
    // exist.
    EXPECT_EQ(scenes(storm_id).size(), before);
}

}  // namespace
}  // namespace tolvan::testing
