// The read tools and the project-memory tool.

#include "engine/tool_exec_fixture.hpp"

namespace tolvan::testing {
namespace {

// Pins the text the read tools hand back to the model, including hints and error wording, and the
// lines manage_memories returns. Each test first puts rows or prose files into the project, then
// calls a tool and compares its message. Long prose comes back in windows, so those messages must
// also carry the offset or scene numbers needed for the next call. The memory tests work on one
// table, where later actions see what earlier ones stored.
bool has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

class ReadTools : public ToolProject {
protected:
    // Takes a chapter id and an index from 0, while the tools count scenes from 1. It writes only
    // the file and leaves the scene row alone.
    void prose(const std::string& chapter, std::size_t index, const std::string& body) {
        write_file(scenes(chapter)[index].manuscript_path, body);
    }
};

TEST_F(ReadTools, OutlineScopesAndSceneNumbers) {
    const auto storm = scenes(storm_id);
    // Scenes 2 and 3 get something to show and scene 1 gets nothing. The outline skips scene 1,
    // but the others keep their real numbers. The stale flag is what adds the warning to the
    // synopsis.
    run("UPDATE scenes SET synopsis = 'Gale.', synopsis_stale = 1 WHERE id = ?1", storm[1].id);
    run("UPDATE scenes SET pov_character_id = ?2 WHERE id = ?1", storm[2].id, anna_id);
    auto all = read("read_outline", json::object());
    ASSERT_TRUE(all.success);
    EXPECT_TRUE(
        all.message.starts_with("# The Long Road\n\n## Book Pages [Front Matter]\n\n## Arrival\n\n## The "
                                "Storm\n  - Scene 2: Gale. [synopsis may be outdated — read_manuscript for "
                                "current content]\n  - Scene 3 (POV: Anna)\n\n"))
        << all.message;
    EXPECT_TRUE(has(all.message, "# Second Voyage"));
    // The flag says whether Second Voyage must be missing from the outline. An empty or zero book
    // number leaves it out, LONG matches part of the other title in any case, and "fog", which
    // matches no title, still shows it.
    const std::pair<std::string, bool> scopes[] = {
        {"book:2", false}, {"book:", true}, {"book:0", true}, {"book:LONG", true}, {"book:fog", false}};
    for (const auto& [scope, only_first] : scopes) {
        auto r = read("read_outline", {{"scope", scope}});
        EXPECT_EQ(!has(r.message, "Second Voyage"), only_first) << scope;
    }
}

TEST_F(ReadTools, ManuscriptWindowsAndChapterReading) {
    const std::string long_text(30'000, 'a');
    prose(storm_id, 0, long_text);
    auto first = read("read_manuscript", {{"chapter_name", "The Storm"}, {"scene_number", 1}});
    ASSERT_TRUE(first.success) << first.message;
    EXPECT_EQ(first.entity_type, "scene");
    // The hint repeats the chapter, the scene and the next offset, so the model can continue with
    // exactly these arguments.
    EXPECT_TRUE(
        first.message.ends_with("*(Content truncated at character 12000 of 30000. Use read_manuscript with "
                                "chapter_name: \"The Storm\", scene_number: 1, offset: 12000 to continue "
                                "reading.)*"));
    auto second = read("read_manuscript", {{"chapter_name", "2"}, {"scene_number", 1}, {"offset", 12000}});
    EXPECT_TRUE(second.message.starts_with("## The Storm — Scene 1 (continued from offset 12000)\n\n"));
    // An offset equal to the length is already past the end; the last valid one here is 29999.
    EXPECT_EQ(read("read_manuscript", {{"chapter_name", "2"}, {"scene_number", 1}, {"offset", 30000}}).message,
              "Offset 30000 is past the end of the scene (30000 characters total)");
    // A scene without prose gets a hint on how to fill it, which keeps it apart from a scene
    // number that does not exist.
    EXPECT_EQ(read("read_manuscript", {{"chapter_name", "2"}, {"scene_number", 2}}).message,
              "## The Storm — Scene 2\n\n*This scene exists but has no content yet. Use write_scene or "
              "replace_scene_content to add prose.*");

    // Whole chapter: two scenes fit whole, the third is cut where the 12,000 bytes end.
    for (int i = 0; i < 3; ++i) prose(storm_id, i, "<p>" + std::string(4993, 'b' + i) + "</p>");
    (void)manuscript::append_scene_row(conn, storm_id);
    // The fourth scene has a row and a synopsis only. It falls behind the cut, so its synopsis is
    // listed in place of its text.
    run("UPDATE scenes SET synopsis = 'Calm.' WHERE id = ?1", scenes(storm_id)[3].id);
    // The scene number is given as a string and not as a number. It does not select a scene, and
    // the whole chapter is read.
    auto chapter = read("read_manuscript", {{"chapter_name", "The Storm"}, {"scene_number", "3"}});
    ASSERT_TRUE(chapter.success);
    EXPECT_EQ(chapter.entity_name, "The Storm");
    EXPECT_TRUE(has(chapter.message, "[Scene 3 truncated at character 2014 of 4993."));
    EXPECT_TRUE(
        chapter.message.ends_with("[CONTENT CONTINUES: Scenes 4-4 not included due to length. To read them, "
                                  "call read_manuscript with chapter_name=\"The Storm\" and scene_number for "
                                  "each.\n\nUnread scene summaries:\n- Scene 4: Calm.]"));
    EXPECT_EQ(read("read_manuscript", {{"chapter_name", "Nowhere"}}).message, "Chapter 'Nowhere' not found");
}

TEST_F(ReadTools, EntitiesWorldBuildingAndLists) {
    run("UPDATE characters SET backstory = 'Born at sea.', role = 'protagonist' WHERE id = ?1", anna_id);
    // A list of fields limits the answer to those fields: the role was set as well but must not
    // appear.
    auto only_backstory =
        read("read_entity", {{"name", "anna"}, {"entity_type", "character"}, {"fields", json::array({"backstory"})}});
    EXPECT_EQ(only_backstory.message, "# Anna\n**Backstory:** Born at sea.");
    // An empty list is not the same as a missing one. It asks for no fields, so only the heading
    // is left.
    auto heading = read("read_entity", {{"name", "Anna"}, {"entity_type", "character"}, {"fields", json::array()}});
    EXPECT_EQ(heading.message, "# Anna");
    write("create_relationship",
          {{"character_a", "Anna"}, {"character_b", "Ben"}, {"type", "friend"}, {"label", "Mates"}});
    auto full = read("read_entity", {{"name", "Anna"}, {"entity_type", "character"}});
    // The relationship is told from the side of the character being read, so it names Ben and not
    // Anna.
    EXPECT_TRUE(full.message.ends_with("**Relationships:**\n- Ben (friend: Mates)")) << full.message;
    auto nobody = read("read_entity", {{"name", "Zed"}, {"entity_type", "character"}});
    // An unknown name counts as a successful read whose text says so, so callers cannot tell it
    // from the success flag.
    EXPECT_TRUE(nobody.success);
    EXPECT_TRUE(nobody.message.starts_with("Character 'Zed' does not exist in this project."));
    EXPECT_EQ(read("read_entity", {{"name", "Zed"}, {"entity_type", "world"}}).message,
              "Unknown entity type: 'world'. Use character, location, or item.");

    write("create_world_entry", {{"name", "Tides"}, {"category", "Nature"}, {"content", "Twice a day."}});
    // The name decides on its own: a category that does not fit the entry is ignored.
    EXPECT_EQ(read("read_world_building", {{"name", "tides"}, {"category", "x"}}).message,
              "# Tides (Nature)\n\nTwice a day.");
    // The category matches in any case, and the heading repeats it as it was asked for, in lower
    // case, not as it is stored.
    EXPECT_EQ(read("read_world_building", {{"category", "nature"}}).message,
              "## World Building: nature\n\n### Tides\nTwice a day.");
    EXPECT_EQ(read("read_world_building", json::object()).message, "Provide either a 'name' or 'category' parameter.");

    EXPECT_EQ(read("list_entities", {{"entity_type", "character"}}).message,
              "3 characters found: Anna, Ben, Elizabeth");
    // The noun stays plural even for a single item.
    EXPECT_EQ(read("list_entities", {{"entity_type", "item"}}).message, "1 items found: Sword of Ash");
    EXPECT_EQ(read("list_entities", {{"entity_type", "items"}}).message,
              "Unknown entity type: 'items'. Use character, location, or item.");
    EXPECT_TRUE(read("read_story_bible", json::object()).success);
    // An unknown scope is answered like a project without data, not with an error about the scope.
    EXPECT_EQ(read("read_story_bible", {{"scope", "weather"}}).message, "No structural data found in this project.");
}

class MemoryTool : public ToolProject {
protected:
    // Gives the message alone, in which each action has its own line in the order given. An empty
    // list gives an empty message.
    std::string run_actions(json actions) {
        return write("manage_memories", {{"actions", std::move(actions)}}).message;
    }
    std::int64_t memories() { return count("SELECT COUNT(*) FROM project_memories"); }
};

TEST_F(MemoryTool, ContentCut) {
    // 150 + 2 + 49 makes 201 bytes, one over the limit of 200. The cut falls back to the last full
    // sentence, keeping its full stop and dropping the space.
    auto sentence = std::string(150, 'a') + ". " + std::string(49, 'b');
    EXPECT_EQ(engine::tools::memory_content_cut(sentence), std::string(150, 'a') + ".");
    // There is no sentence end here, so the cut goes to the last semicolon within the first 200
    // bytes. That semicolon is dropped, but the space before it stays, which leaves 152 bytes.
    auto clauses = std::string(100, 'a') + ";" + std::string(50, 'b') + " ;" + std::string(148, 'c');
    EXPECT_EQ(engine::tools::memory_content_cut(clauses), std::string(100, 'a') + ";" + std::string(50, 'b') + " ");
    // With no sentence or clause end the cut is made at 200 bytes. That would split the é, which
    // takes bytes 200 and 201, so it moves back to 199.
    auto plain = std::string(199, 'a') + "é" + "zz";
    EXPECT_EQ(engine::tools::memory_content_cut(plain), std::string(199, 'a'));
}

TEST_F(MemoryTool, ActionsAndLines) {
    EXPECT_EQ(run_actions(json::array()), "");
    // One bad action does not stop the rest. The second add differs only in case, the article and
    // the full stop, so it counts as similar and adds no row. Action names are case-sensitive,
    // which makes "Add" unknown. The bare string has no action name, hence the two spaces in
    // "Skipped  —".
    EXPECT_EQ(run_actions(json::array({{{"action", "add"}, {"content", " The ship is called Gull. "}},
                                       {{"action", "add"}, {"content", "ship is called gull"}},
                                       {{"action", "update"}, {"match_text", "Gull"}, {"content", "The ship is Wren."}},
                                       {{"action", "Add"}, {"content", "x"}},
                                       {{"action", "add"}},
                                       "not an object",
                                       {{"action", "delete"}},
                                       {{"action", "delete"}, {"match_text", "Nothing like it at all"}}})),
              "Added: The ship is called Gull.\n"
              "Updated existing similar memory instead of adding duplicate\n"
              "Updated: The ship is Wren.\n"
              "Unknown action: Add\n"
              "Skipped add — empty content\n"
              "Skipped  — empty content\n"
              "Skipped delete — empty content\n"
              "No matching memory found for: Nothing like it at all");
    // Two adds and an update leave a single row. No category was given, so it is stored as a note.
    EXPECT_EQ(memories(), 1);
    EXPECT_EQ(text("SELECT category || ':' || content FROM project_memories"), "note:The ship is Wren.");
    EXPECT_EQ(run_actions(json::array({{{"action", "delete"}, {"match_text", "ship is wren"}}})),
              "Deleted memory matching: ship is wren");
    EXPECT_EQ(memories(), 0);
}

TEST_F(MemoryTool, LimitOfTwenty) {
    for (int i = 0; i < 20; ++i) {
        // Inserted by SQL so that neither the similarity check nor the limit of the tool comes
        // into play. The number and the growing tail make each text different.
        run("INSERT INTO project_memories (id, category, content) VALUES (?1, 'note', ?2)", new_uuid(),
            fmt::format("Distinct fact number {} about harbour{}", i, std::string(i, 'q')));
    }
    // An update without a match would need a new row, so a full table stops it as well, with a
    // message of its own.
    EXPECT_EQ(run_actions(json::array({{{"action", "add"}, {"content", "Completely unrelated zebra"}},
                                       {{"action", "update"}, {"content", "Another unrelated llama"}}})),
              "Memory limit reached (20/20)\nNo match found to update and memory limit reached");
    EXPECT_EQ(memories(), 20);
}

}  // namespace
}  // namespace tolvan::testing
