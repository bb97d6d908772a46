// The frame of tool calls: dispatch by exact name, required arguments, the
// cleaning of failure texts, the JSON form, name resolution and labels.

#include "engine/tool_exec_fixture.hpp"
#include "engine/tool_table.hpp"

namespace tolvan::testing {
namespace {

using engine::ToolResult;

// Pins down how far the cleaning goes. In the first case the two outer prefixes are dropped but
// the inner "Database error: " stays. An id in parentheses disappears together with the
// parentheses and the space before them, while a bare id leaves both of its surrounding spaces. An
// uppercase id is left as it is.
TEST(ToolFailure, CleansStorePrefixesAndIds) {
    const std::pair<std::string, std::string> cases[] = {
        {"Database error: Invalid project: Database error: UNIQUE constraint failed",
         "Database error: UNIQUE "
         "constraint failed"},
        {"Invalid project: Cannot delete the last scene in a chapter", "Cannot delete the last scene in a chapter"},
        {"Character 'Anna (id: 0b7f3c2e-1a2b-4c3d-8e9f-0a1b2c3d4e5f)' not found", "Character 'Anna' not found"},
        {"Scene 0b7f3c2e-1a2b-4c3d-8e9f-0a1b2c3d4e5f missing", "Scene  missing"},
        {"Scene 0B7F3C2E-1A2B-4C3D-8E9F-0A1B2C3D4E5F missing", "Scene 0B7F3C2E-1A2B-4C3D-8E9F-0A1B2C3D4E5F missing"},
        {"  padded  ", "padded"},
    };
    for (const auto& [raw, cleaned] : cases) {
        auto r = engine::tool_failure("t", raw);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, cleaned) << raw;
    }
}

// Compares the dumped text instead of single fields, so an unset field that is left out rather
// than written as null fails the test, as does a change in key order.
TEST(ToolResultJson, HasAllSevenKeysSortedWithNulls) {
    auto r = engine::tool_failure("x", "bad");
    const auto j = engine::serialize_tool_result(r);
    EXPECT_EQ(j.dump(), R"({"data":null,"entity_id":null,"entity_name":null,"entity_type":null,"message":"bad",)"
                        R"("success":false,"tool_name":"x"})");
}

// An empty string is treated like a missing key, which is why the write tools report "name": "" as
// a missing field. Arguments that are not an object give an empty string too, and string_arg_or
// falls back even when the key is present but empty.
TEST(StringArg, OnlyJsonStringsCount) {
    const json args = {{"s", "x"}, {"n", 42}, {"z", nullptr}, {"b", true}, {"a", json::array()}, {"e", ""}};
    EXPECT_EQ(engine::string_arg(args, "s"), "x");
    for (auto key : {"n", "z", "b", "a", "e", "missing"}) EXPECT_EQ(engine::string_arg(args, key), "") << key;
    EXPECT_EQ(engine::string_arg(json::array({"x"}), "s"), "");
    EXPECT_EQ(engine::string_arg_or(args, "e", "fallback"), "fallback");
}

// Gives the tests below their suite name and a seeded project each.
class Frame : public ToolProject {};

TEST_F(Frame, UnknownNamesAreExactAndCaseSensitive) {
    for (std::string name : {"Create_Character", "create_character ", "read_entity", ""}) {
        auto r = write(name, {{"name", "X"}});
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.tool_name, name);
        const auto expected = "Unknown tool: " + name;
        // Failure texts are trimmed at the end, so the expectation is too: "create_character "
        // loses its last space, and the empty name leaves "Unknown tool:". The tool_name field
        // checked above keeps the name exactly as sent.
        EXPECT_EQ(r.message, expected.substr(0, expected.find_last_not_of(' ') + 1));
    }
    auto r = read("search_manuscript", {{"query", "x"}});
    EXPECT_EQ(r.message, "Unknown read tool: search_manuscript");
}

// Every row the agent loop or the accept path runs reaches an executor that knows it.
TEST_F(Frame, EveryToolInTheTableIsRunByAnExecutor) {
    // Calls with empty arguments may fail for other reasons; the one outcome ruled out is the
    // unknown-tool message. A row added to the table without a matching executor is therefore
    // caught here.
    for (const auto& row : engine::tool_specs()) {
        const std::string name(row.name);
        if (row.kind == engine::ToolCallKind::Read) {
            // The chat turn answers a manuscript search itself, from the index.
            if (name == "search_manuscript") continue;
            EXPECT_NE(read(name, json::object()).message, "Unknown read tool: " + name);
        } else {
            EXPECT_NE(write(name, json::object()).message, "Unknown tool: " + name);
        }
    }
}

TEST_F(Frame, MissingRequiredArgumentsWriteNothing) {
    // The message lists the tool's whole set of required fields, not just the absent ones:
    // create_world_entry lacks only category, yet name and content are named as well. A value of
    // the wrong type counts as missing, and so do the scene numbers 1.5 and 0. For manage_outline,
    // operations that are not an array count as missing, while an empty array has its own message.
    const std::tuple<std::string, json, std::string> cases[] = {
        {"create_character", {{"name", 42}}, "Missing required field: name"},
        {"create_character", {{"name", ""}}, "Missing required field: name"},
        {"create_character", {{"name", nullptr}}, "Missing required field: name"},
        {"create_character", json::array({"Anna"}), "Missing required field: name"},
        {"create_world_entry",
         {{"name", "Magic"}, {"content", "x"}},
         "Missing required fields: name, category, "
         "content"},
        {"update_world_entry", {{"name", "Magic"}}, "Missing required fields: name, content"},
        {"patch_entity", {{"name", "Anna"}}, "Missing required fields: entity_type, name, field, action"},
        {"manage_memories", {{"actions", "add"}}, "Missing required field: actions"},
        {"create_relationship", {{"character_a", "Anna"}}, "Missing character names"},
        {"create_timeline_event", {{"name", "X"}}, "Missing required fields: timeline_name, name"},
        {"update_timeline_event", json::object(), "Missing required field: name"},
        {"add_knowledge_entry",
         {{"entity_type", "character"}},
         "Missing required fields: entity_type, entity_name, "
         "event_name, content"},
        {"link_entities_to_scene",
         {{"chapter_name", "1"}, {"scene_number", 1.5}},
         "Missing required fields: "
         "chapter_name, scene_number"},
        {"create_book", json::object(), "Missing required field: title"},
        {"create_chapter", json::object(), "Missing required field: title"},
        {"update_scene_synopsis", json::object(), "Missing required field: synopsis"},
        {"update_scene_synopsis",
         {{"synopsis", "s"}, {"chapter_name", "1"}, {"scene_number", "2"}},
         "Provide either scene_id, or chapter_name + scene_number"},
        {"delete_scene", {{"chapter_name", "1"}}, "Missing required fields: chapter_name, scene_number"},
        {"reorder_scene",
         {{"chapter_name", "1"}, {"scene_number", 1}},
         "Missing required fields: chapter_name, "
         "scene_number, target_position"},
        {"manage_outline", {{"operations", "x"}}, "Missing required field: operations"},
        {"manage_outline", {{"operations", json::array()}}, "Operations array is empty"},
        {"write_scene", json::object(), "Missing required field: content"},
        {"replace_scene_content",
         {{"chapter_name", "1"}, {"scene_number", 0}, {"content", "x"}},
         "Missing required fields: chapter_name, scene_number, content"},
        {"insert_into_scene",
         {{"chapter_name", "1"}, {"scene_number", 1}, {"content", "x"}},
         "Missing required fields: chapter_name, scene_number, insert_after, content"},
    };
    // Taken once ahead of the whole loop and compared once after it, so a row added by one of the
    // refused calls would shift the total.
    const auto before = count(
        "SELECT (SELECT COUNT(*) FROM characters) + (SELECT COUNT(*) FROM world_entries) + "
        "(SELECT COUNT(*) FROM scenes) + (SELECT COUNT(*) FROM chapters)");
    for (const auto& [tool, args, message] : cases) {
        auto r = write(tool, args);
        EXPECT_FALSE(r.success) << tool;
        EXPECT_EQ(r.message, message) << tool << " " << args.dump();
    }
    EXPECT_EQ(before, count("SELECT (SELECT COUNT(*) FROM characters) + (SELECT COUNT(*) FROM world_entries) + "
                            "(SELECT COUNT(*) FROM scenes) + (SELECT COUNT(*) FROM chapters)"));
}

TEST_F(Frame, TextsLongerThanAFieldMayHoldAreRefusedBeforeAnythingIsWritten) {
    const auto limit = engine::kMaxToolTextBytes;
    // Exactly at the limit of 65536 bytes, which must still be accepted; the next string is one
    // byte longer and must be refused. The huge one is 5 * 1024 * 1024 = 5242880 bytes, the number
    // the refusals quote.
    const std::string fits(limit, 's');
    const std::string over(limit + 1, 'o');
    const std::string huge(5 * 1024 * 1024, 'h');
    // A case without refused text is expected to succeed. Several cases hide the long text inside
    // arrays, and the refusal then names the key that holds it, such as content within actions. In
    // the manage_memories case the first action is short and valid, yet it must not be stored
    // either, because the call is refused as a whole.
    const struct {
        const char* tool;
        json args;
        std::optional<std::string> refused;  // the key and size the refusal names
        bool accepted_path = false;          // run as an accepted proposal instead
    } cases[] = {
        {"update_scene_synopsis",
         {{"chapter_name", "The Storm"}, {"scene_number", 1}, {"synopsis", huge}},
         "synopsis is 5242880 bytes long"},
        {"update_scene_synopsis", {{"chapter_name", "The Storm"}, {"scene_number", 1}, {"synopsis", fits}}, {}},
        {"create_character", {{"name", over}}, "name is 65537 bytes long"},
        {"create_character", {{"name", "Cora"}, {"backstory", over}}, "backstory is 65537 bytes long", true},
        {"manage_memories",
         {{"actions",
           json::array({{{"action", "add"}, {"content", "short"}}, {{"action", "add"}, {"content", over}}})}},
         "content is 65537 bytes long"},
        {"manage_outline",
         {{"operations", json::array({{{"action", "add_scene"}, {"chapter_name", "The Storm"}, {"title", over}}})}},
         "title is 65537 bytes long"},
        {"create_scene", {{"chapter_name", "The Storm"}, {"title", over}}, "title is 65537 bytes long", true},
        {"write_scene", {{"chapter_name", "The Storm"}, {"content", huge}}, "content is 5242880 bytes long"},
        {"create_relationship",
         {{"character_a", "Anna"}, {"character_b", "Ben"}, {"description", json::array({over})}},
         "description is 65537 bytes long"},
    };
    // Adds the total synopsis length to the row counts, because overwriting a synopsis changes no
    // count. COALESCE turns the NULL that SUM gives when there is nothing to add into 0, which
    // would otherwise make the whole sum NULL.
    const auto written = [&] {
        return count(
            "SELECT (SELECT COUNT(*) FROM characters) + (SELECT COUNT(*) FROM project_memories) + "
            "(SELECT COUNT(*) FROM scenes) + (SELECT COUNT(*) FROM relationships) + "
            "(SELECT COALESCE(SUM(LENGTH(synopsis)), 0) FROM scenes)");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.tool, c.refused.value_or("fits")));
        // Measured again for each case, since the accepted synopsis changes the total by its own
        // length and a single starting value would no longer match afterwards.
        const auto before = written();
        engine::ToolResult r;
        if (c.accepted_path) {
            // A refused tool call is still a successful command: answer.ok is true and the refusal
            // sits in the value. Copying success and message into r lets both paths share the
            // checks below.
            const auto answer = call("execute_tool_call", {{"toolName", c.tool}, {"arguments", c.args}});
            ASSERT_TRUE(answer.ok);
            r.success = answer.value["success"];
            r.message = answer.value["message"];
        } else {
            r = write(c.tool, c.args);
        }
        if (c.refused) {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.message, fmt::format("Refused: the text of {}, more than the 65536 bytes it may hold. Nothing "
                                             "was changed; send a shorter text.",
                                             *c.refused));
            EXPECT_EQ(written(), before);
        } else {
            EXPECT_TRUE(r.success) << r.message;
            // The first scene by sort_order is the one the call addressed as scene_number 1.
            EXPECT_EQ(text("SELECT synopsis FROM scenes WHERE chapter_id = ?1 ORDER BY sort_order LIMIT 1", storm_id),
                      fits);
        }
    }
}

TEST_F(Frame, ProseToolsNeedAWorkingDirectory) {
    // The arguments are complete, so the failure comes from the absent directory in the last
    // parameter and not from the check for required fields.
    auto r = engine::execute_write_tool(
        conn, {"1", "replace_scene_content", {{"chapter_name", "1"}, {"scene_number", 1}, {"content", "x"}}}, book_id,
        std::nullopt, std::nullopt);
    EXPECT_EQ(r.message, "No working directory available");
}

TEST_F(Frame, ChapterResolutionByNumbersWordsAndNames) {
    auto chapters = *manuscript::query_all_chapters(conn);
    // An empty id stands for no match. Numbers skip the front matter, so 1 is Arrival, 2 is The
    // Storm and 3 is After the Storm; 0 also gives Arrival, and 4 finds nothing. A leading number
    // may be followed by a title, as in "2: The Storm", but the spelled-out "Chapter Three: x" is
    // not resolved. "STORM" occurs in two titles of this book and must give The Storm, while
    // "after" is enough to find After the Storm.
    const std::pair<std::string, std::string> cases[] = {
        {"Chapter 1", arrival_id},   {"chapter 1", arrival_id},
        {"1", arrival_id},           {"first", arrival_id},
        {"Chapter One", arrival_id}, {"chapterchapter 1", arrival_id},
        {"0", arrival_id},           {"2: The Storm", storm_id},
        {"third", after_id},         {"4", ""},
        {"Front Matter", front_id},  {"frontmatter", front_id},
        {"Book Pages", front_id},    {"the storm", storm_id},
        {"after", after_id},         {"STORM", storm_id},
        {"Chapter Three: x", ""},
    };
    for (const auto& [name, expected] : cases) {
        const auto* found = engine::resolve_chapter(chapters, name, book_id);
        EXPECT_EQ(found ? found->id : "", expected) << name;
    }
    // The book being edited wins over a same-named chapter of another book.
    EXPECT_EQ(engine::resolve_chapter(chapters, "The Storm", second_book_id)->id, second_storm_id);
    // The second book has no chapter seeded with this title, so the search goes on to the other
    // book instead of failing.
    EXPECT_EQ(engine::resolve_chapter(chapters, "Arrival", second_book_id)->id, arrival_id);
}

TEST_F(Frame, BookResolution) {
    // Part of a title is enough, as "voyage" shows, and case does not matter. Number 0 gives the
    // first book, much as it gives the first chapter above. Spelled-out numbers are not understood
    // here, unlike in chapter names.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Book 2", second_book_id}, {"2", second_book_id}, {"the long road", book_id}, {"voyage", second_book_id},
        {"book two", std::nullopt}, {"%", std::nullopt},   {"_", std::nullopt},        {"Book 0", book_id},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(engine::resolve_book(conn, name), expected) << name;
}

TEST_F(Frame, LikeWildcardsInModelNamesMatchLiterally) {
    // A name of "%" or "_" must not find the first character with any alias.
    for (std::string name : {"%", "_", "An_a", "%nna"}) {
        // As LIKE patterns, "An_a" and "%nna" would both match the seeded Anna, and her
        // description would be overwritten.
        auto r = write("update_character", {{"name", name}, {"description", "changed"}});
        EXPECT_FALSE(r.success) << name;
        EXPECT_EQ(r.message, "Character '" + name + "' not found");
    }
    // The opposite check: a name that really contains both wildcard characters must still be
    // found, and still without regard to case.
    character("100% Real_Name", "[]", "");
    auto r = write("update_character", {{"name", "100% real_name"}, {"goals", "x"}});
    EXPECT_TRUE(r.success) << r.message;
    // create_scene's chapter by name: "%" is literal too, and falls back to the current chapter.
    auto s = write("create_scene", {{"chapter_name", "%"}}, after_id);
    ASSERT_TRUE(s.success) << s.message;
    // Reads the chapter back from the stored row, so the test does not rest on the tool's own
    // report of where the scene went.
    EXPECT_EQ(text("SELECT chapter_id FROM scenes WHERE id = ?1", *s.entity_id), after_id);
}

// Uses no project, because a label is made from the tool name and arguments alone, before anything
// is looked up or validated. Incomplete or odd arguments must therefore still give a readable
// text.
TEST(ActivityLabel, FromTheCallAlone) {
    // A purely numeric chapter name gains the word "Chapter", and an offset of 0 is not mentioned.
    // A missing scene number prints as 0, while -2 is shown unchanged. The string "false" is not a
    // boolean, so that relationship keeps the two-way arrow, and its missing second character
    // becomes "?". The query of 60 letters is cut to 40. An empty name still takes precedence over
    // the category, and create_book gets the generic text.
    const std::tuple<std::string, json, std::string> cases[] = {
        {"read_manuscript", {{"chapter_name", "3"}, {"scene_number", 2}}, "Reading Chapter 3 scene 2"},
        {"read_manuscript",
         {{"chapter_name", "Arrival"}, {"scene_number", 2}, {"offset", 12000}},
         "Reading Arrival scene 2 (continuing from offset 12000)"},
        {"read_manuscript",
         {{"chapter_name", "Arrival"}, {"scene_number", 2}, {"offset", 0}},
         "Reading Arrival scene 2"},
        {"read_manuscript", json::object(), "Reading manuscript"},
        {"delete_scene", {{"chapter_name", "Arrival"}}, "Deleting scene 0 from \"Arrival\""},
        {"delete_scene", {{"chapter_name", "Arrival"}, {"scene_number", -2}}, "Deleting scene -2 from \"Arrival\""},
        {"manage_outline", {{"operations", json::array()}}, "Updating outline..."},
        {"manage_outline", {{"operations", json::array({json::object()})}}, "Building outline (1 operation)"},
        {"manage_memories", json::object(), "Updating project memories (0 changes)"},
        {"create_relationship",
         {{"character_a", "A"}, {"character_b", "B"}, {"bidirectional", false}},
         "Creating relationship A → B"},
        {"create_relationship", {{"character_a", "A"}, {"bidirectional", "false"}}, "Creating relationship A ↔ ?"},
        {"search_manuscript",
         {{"query", std::string(60, 'q')}},
         "Searching manuscript for \"" + std::string(40, 'q') + "\""},
        {"read_world_building", {{"name", ""}, {"category", "magic"}}, "Reading world entry \"\""},
        {"read_story_bible", {{"scope", "timeline"}}, "Reading story timeline"},
        {"list_entities", {{"entity_type", "item"}}, "Listing all items"},
        {"patch_entity", {{"name", "Anna"}}, "Patching field \"Anna\""},
        {"create_book", {{"title", "X"}}, "Using tool: create_book"},
    };
    for (const auto& [tool, args, label] : cases) EXPECT_EQ(engine::tool_activity_label(tool, args), label) << tool;
}

}  // namespace
}  // namespace tolvan::testing
