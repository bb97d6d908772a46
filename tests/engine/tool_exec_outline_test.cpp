// Book, chapter and scene tools, outline operations, the outline preview and
// its apply command.

#include <git2.h>
#include <sqlite3.h>

#include "engine/tool_exec_fixture.hpp"

namespace tolvan::testing {
namespace {

// Drives the tools that change a project's structure, and the outline operations, then checks the
// returned messages together with the rows they leave in the database. Structure cases send JSON
// arguments through the fixture's write helper. Outline cases apply a list of operations directly,
// preview it through manage_outline, or apply and commit it with the apply_outline_preview
// command. State carries over inside a test: later calls see the chapters and scene numbers left
// by earlier ones, so the order of calls matters.
class StructureTools : public ToolProject {};

TEST_F(StructureTools, BooksChaptersAndScenes) {
    auto book = write("create_book", {{"title", "Third"}});
    EXPECT_EQ(book.message, "Created book 'Third'");
    // A new book is not empty: it comes with two chapter rows of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chapters WHERE book_id = ?1", *book.entity_id), 2);

    auto chapter = write("create_chapter", {{"title", "Coda"}, {"book_name", "Book 2"}});
    EXPECT_EQ(text("SELECT book_id FROM chapters WHERE id = ?1", *chapter.entity_id), second_book_id);
    // A book name that matches nothing is no error here. The chapter falls back to the book being
    // edited.
    auto current = write("create_chapter", {{"title", "Tail"}, {"book_name", "Nowhere"}});
    EXPECT_EQ(text("SELECT book_id FROM chapters WHERE id = ?1", *current.entity_id), book_id);
    // Calls the engine directly so that no current book is passed. With neither a book_name nor a
    // current book there is nothing to fall back on, and the tool refuses.
    auto nobook =
        engine::execute_write_tool(conn, {"1", "create_chapter", {{"title", "X"}}}, std::nullopt, std::nullopt, dir);
    EXPECT_EQ(nobook.message,
              "Could not determine which book to add the chapter to. Specify a book_name or ensure a "
              "book is selected.");

    // "The Storm" exists in both books: the one of the book being edited is taken.
    auto scene = write("create_scene", {{"chapter_name", "the storm"}, {"title", "Squall"}});
    EXPECT_EQ(scene.message, "Created scene 'Squall'");
    EXPECT_EQ(text("SELECT chapter_id FROM scenes WHERE id = ?1", *scene.entity_id), storm_id);
    // The same name with the second book as the current one reaches that book's chapter. No title
    // is given, so the message drops the quoted name.
    auto elsewhere = engine::execute_write_tool(conn, {"1", "create_scene", {{"chapter_name", "The Storm"}}},
                                                second_book_id, std::nullopt, dir);
    EXPECT_EQ(elsewhere.message, "Created scene");
    EXPECT_EQ(text("SELECT chapter_id FROM scenes WHERE id = ?1", *elsewhere.entity_id), second_storm_id);
    EXPECT_EQ(write("create_scene", json::object()).message,
              "Could not determine which chapter to add the scene to. Specify a chapter_name or ensure a chapter is "
              "selected.");
}

TEST_F(StructureTools, SynopsisDeleteAndReorder) {
    // Copy of the scenes in their starting order. The moves below change the positions, so the
    // later checks go by these ids.
    const auto storm = scenes(storm_id);
    // The chapter name "2" is taken as a number. It reaches The Storm, because Book Pages stands
    // first but is not counted, which leaves Arrival as 1. Scene numbers start at 1, so scene 3 is
    // storm[2].
    auto synopsis =
        write("update_scene_synopsis", {{"synopsis", "Waves."}, {"chapter_name", "2"}, {"scene_number", 3}});
    EXPECT_EQ(synopsis.entity_id, storm[2].id);
    EXPECT_EQ(text("SELECT synopsis FROM scenes WHERE id = ?1", storm[2].id), "Waves.");
    EXPECT_EQ(write("update_scene_synopsis", {{"synopsis", "x"}, {"scene_id", "nope"}}).message, "Scene not found");
    EXPECT_EQ(write("update_scene_synopsis", {{"synopsis", "x"}, {"chapter_name", "2"}, {"scene_number", 9}}).message,
              "Scene 9 not found in 'The Storm' (has 3 scenes)");

    // Position 9 lies beyond a chapter of three scenes, so the scene goes to the end: 1, 2, 3
    // becomes 2, 3, 1. The message repeats the position that was asked for, not the one reached.
    auto moved = write("reorder_scene", {{"chapter_name", "The Storm"}, {"scene_number", 1}, {"target_position", 9}});
    EXPECT_EQ(moved.message, "Moved scene 1 to position 9 in 'The Storm'");
    std::vector<std::string> ids;
    for (const auto& s : scenes(storm_id)) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{storm[1].id, storm[2].id, storm[0].id}));

    // Scene numbers follow the current order. After the move above, scene 1 is storm[1], and that
    // is the id expected at the front of Arrival.
    auto across = write("reorder_scene", {{"chapter_name", "The Storm"},
                                          {"scene_number", 1},
                                          {"target_position", 1},
                                          {"target_chapter_name", "Arrival"}});
    EXPECT_EQ(across.message, "Moved scene 1 from 'The Storm' to position 1 in 'Arrival'");
    EXPECT_EQ(scenes(arrival_id).front().id, storm[1].id);

    // After the Storm has a single scene, and this tool keeps at least one in a chapter.
    EXPECT_EQ(write("delete_scene", {{"chapter_name", "After the Storm"}, {"scene_number", 1}}).message,
              "Cannot delete the last scene in a chapter");
    // Arrival has a second scene only because of the move above. Deleting number 2 removes its
    // original scene and leaves the moved one.
    auto deleted = write("delete_scene", {{"chapter_name", "Arrival"}, {"scene_number", 2}});
    EXPECT_EQ(deleted.message, "Deleted scene 2 from 'Arrival'");
    EXPECT_EQ(scenes(arrival_id).size(), 1U);
}

class Outline : public ToolProject {
protected:
    // Runs the operations on the edited book without the preview's rollback, so their effects stay
    // for the queries that follow.
    engine::OutlineOperationsOutcome apply(json ops) { return engine::apply_outline_operations(conn, book_id, ops); }
};

TEST_F(Outline, AddChapterThenFillIt) {
    // Operations run in order, and each looks up names in the state the earlier ones left. The
    // second finds "the siege" only because the first created it, with new_name winning over
    // chapter_name. The last one's "2" resolves to The Storm, which makes it a duplicate.
    auto outcome = apply(json::array({
        {{"action", "add_chapter"}, {"chapter_name", "Chapter 4"}, {"new_name", "The Siege"}, {"summary", " War "}},
        {{"action", "add_scene"}, {"chapter_name", "the siege"}, {"synopsis", "Walls."}},
        {{"action", "add_scene"}, {"chapter_name", "chapter 4"}, {"summary", std::string(70, 'x')}},
        {{"action", "add_chapter"}, {"chapter_name", "2"}},
    }));
    // A refused operation is counted as an error and neither stops the list nor undoes the others:
    // four given, three applied, one error.
    EXPECT_EQ(outcome.applied, 3U);
    EXPECT_EQ(outcome.errors, 1U);
    // The first line counts the applied operations by kind, with errors apart, and the lines after
    // the blank one follow the order of the list. A scene without a synopsis is described by its
    // summary, cut to 60 characters: 70 x's become 60 and an ellipsis.
    EXPECT_EQ(outcome.summary,
              "3 outline operations: 1 chapter added, 2 scenes added, 1 error\n\n"
              "Added chapter \"The Siege\"\n"
              "Added scene to \"The Siege\": Walls.\n"
              "Added scene to \"The Siege\": " +
                  std::string(60, 'x') +
                  "...\n"
                  "Cannot add chapter \"The Storm\" — a chapter with that name already exists. Use update_chapter to "
                  "modify it, or choose a different name.");
    const auto siege = text("SELECT id FROM chapters WHERE name = 'The Siege'");
    // The summary was given as " War " and is stored trimmed.
    EXPECT_EQ(text("SELECT summary FROM chapters WHERE id = ?1", siege), "War");
    const auto added = scenes(siege);
    // Only the two scenes asked for are there, with no blank one beside them. The assertion also
    // guards the index below.
    ASSERT_EQ(added.size(), 2U);
    EXPECT_EQ(added[0].synopsis, "Walls.");
    // An empty list still gives the headline, ending in the colon and a space, with no body after
    // it.
    EXPECT_EQ(apply(json::array()).summary, "0 outline operations: ");
}

TEST_F(Outline, RefusesToDestroyProse) {
    const auto storm = scenes(storm_id);
    // Only the word count in the row is set, and that alone is enough to make both removals below
    // refuse.
    run("UPDATE scenes SET word_count = 120 WHERE id = ?1", storm[1].id);
    // Each operation is refused on its own ground. "Front Matter" and "frontmatter" both reach the
    // chapter named Book Pages, and the update is turned down even though it changes only the
    // summary.
    auto outcome = apply(json::array({
        {{"action", "remove_chapter"}, {"chapter_name", "The Storm"}},
        {{"action", "remove_scene"}, {"chapter_name", "The Storm"}, {"scene_number", 2}},
        {{"action", "remove_chapter"}, {"chapter_name", "Front Matter"}},
        {{"action", "update_chapter"}, {"chapter_name", "frontmatter"}, {"summary", "x"}},
        {{"action", "dance"}},
    }));
    EXPECT_EQ(outcome.applied, 0U);
    // The leading number counts what was applied, so five refused operations are reported as 0
    // with 5 errors.
    EXPECT_EQ(outcome.summary,
              "0 outline operations: 5 errors\n\n"
              "Cannot remove chapter \"The Storm\" — has manuscript prose: scene 2 (120 words). "
              "Delete content manually first.\n"
              "Cannot remove scene 2 from \"The Storm\" — has 120 words of prose. Delete content "
              "manually first.\n"
              "Cannot remove Book Pages\n"
              "Cannot rename Book Pages\n"
              "Unknown action: dance");
    EXPECT_EQ(scenes(storm_id).size(), 3U);
}

TEST_F(Outline, PositionsAndMoves) {
    // A position below the range is raised to the first allowed one: -3 puts Prelude right behind
    // Book Pages, which stays first. Position 2 then places After the Storm second, with Book
    // Pages left out of the count.
    auto outcome = apply(json::array({
        {{"action", "add_chapter"}, {"chapter_name", "Prelude"}, {"position", -3}},
        {{"action", "reorder_chapter"}, {"chapter_name", "After the Storm"}, {"position", 2}},
        {{"action", "move_scene"}, {"chapter_name", "The Storm"}, {"scene_number", 3}, {"target_position", 1}},
        {{"action", "update_scene"}, {"chapter_name", "The Storm"}, {"scene_number", 1}, {"scene_type", "action"}},
        {{"action", "update_scene"}, {"chapter_name", "The Storm"}, {"scene_number", 1}},
    }));
    // The last update_scene names no field to change, which accounts for the one error.
    EXPECT_EQ(outcome.errors, 1U) << outcome.summary;
    std::vector<std::string> order;
    const auto chapters = *manuscript::query_all_chapters(conn);
    for (const auto& c : chapters) {
        // The query returns the chapters of both books, so the other book's must be dropped before
        // the order is compared.
        if (c.book_id == book_id) order.push_back(c.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Book Pages", "Prelude", "After the Storm", "Arrival", "The Storm"}));
}

TEST_F(Outline, PreviewShowsChangesAndLeavesNothing) {
    run("UPDATE scenes SET synopsis = 'Gale.' WHERE id = ?1", scenes(storm_id)[0].id);
    // Packs two counts into one number, which works while there are fewer than 1000 chapters: 5
    // scenes and 7 chapters would give 5007.
    const auto before = count("SELECT COUNT(*) FROM scenes") * 1000 + count("SELECT COUNT(*) FROM chapters");
    // The second operation calls the chapter Landfall, a name that exists only once the first has
    // run. The preview therefore has to carry out the operations for real before it undoes them.
    auto r = write(
        "manage_outline",
        {{"operations", json::array({
                            {{"action", "update_chapter"}, {"chapter_name", "The Storm"}, {"new_name", "Landfall"}},
                            {{"action", "move_scene"},
                             {"chapter_name", "Landfall"},
                             {"scene_number", 1},
                             {"target_chapter", "Arrival"},
                             {"target_position", 1}},
                            {{"action", "add_chapter"}, {"chapter_name", "Epilogue"}},
                            {{"action", "add_scene"}, {"chapter_name", "epilogue"}, {"synopsis", "End."}},
                            {{"action", "remove_chapter"}, {"chapter_name", "After the Storm"}},
                        })}});
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.entity_type, "outline_preview");
    EXPECT_TRUE(
        r.message.ends_with("Preview shown on the workspace board. The user can accept, dismiss, or ask for "
                            "adjustments."));
    // Both the row counts and the old chapter name must be back, since a rename alone would not
    // show in the counts.
    EXPECT_EQ(before, count("SELECT COUNT(*) FROM scenes") * 1000 + count("SELECT COUNT(*) FROM chapters"));
    EXPECT_EQ(text("SELECT name FROM chapters WHERE id = ?1", storm_id), "The Storm");

    const auto& data = *r.data;
    EXPECT_EQ(data["book_id"], book_id);
    // Indexed by name for the lookups below, which loses the order. The order is checked on the
    // array itself.
    std::map<std::string, json> by_name;
    for (const auto& c : data["chapters"]) by_name[c["name"]] = c;
    EXPECT_EQ(by_name["Landfall"]["change"], "updated");
    // A moved scene appears twice: as moved_in at its new place, with the chapter it came from,
    // and as moved_out at the end of the chapter it left.
    EXPECT_EQ(by_name["Arrival"]["scenes"][0]["change"], "moved_in");
    EXPECT_EQ(by_name["Arrival"]["scenes"][0]["moved_from"], "The Storm");
    EXPECT_EQ(by_name["Landfall"]["scenes"].back()["change"], "moved_out");
    EXPECT_EQ(by_name["Epilogue"]["change"], "added");
    ASSERT_EQ(by_name["Epilogue"]["scenes"].size(), 1U);
    EXPECT_EQ(by_name["Epilogue"]["scenes"][0]["synopsis"], "End.");
    EXPECT_EQ(by_name["After the Storm"]["change"], "removed");
    // A removed chapter is listed last, even behind the newly added Epilogue.
    EXPECT_EQ(data["chapters"].back()["name"], "After the Storm");
    // This is Arrival's own scene, pushed to second place but otherwise untouched, so it carries
    // no old synopsis.
    EXPECT_FALSE(by_name["Arrival"]["scenes"][1].contains("old_synopsis"));

    // Unlike create_chapter, a preview does not fall back to the current book when the name is
    // unknown. That error is reported rather than one about the empty operation.
    auto unknown = write("manage_outline", {{"operations", json::array({json::object()})}, {"book_name", "Nowhere"}});
    EXPECT_EQ(unknown.message, "Book 'Nowhere' not found");
}

// Refuses just the rollback to a savepoint. Opening and releasing one still work, and so does a
// plain ROLLBACK, which SQLite reports under another action code. The null check comes first
// because other actions may pass no argument, and a string_view must not be built from null.
int deny_rollback_to(void*, int action, const char* arg, const char*, const char*, const char*) {
    return action == SQLITE_SAVEPOINT && arg && std::string_view(arg) == "ROLLBACK" ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(Outline, PreviewWhoseRollbackFailsAbandonsItAndFails) {
    sqlite3_set_authorizer(conn.handle(), deny_rollback_to, nullptr);
    auto r = write("manage_outline",
                   {{"operations", json::array({{{"action", "add_chapter"}, {"chapter_name", "Epilogue"}}})}});
    // Taken off before the queries below, so that they run on an unrestricted connection.
    sqlite3_set_authorizer(conn.handle(), nullptr, nullptr);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Failed to roll back the outline preview; nothing was changed");
    // The added chapter must be gone although its own rollback was denied. A nonzero autocommit
    // state shows that no transaction was left open on the connection.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chapters WHERE name = 'Epilogue'"), 0);
    EXPECT_NE(sqlite3_get_autocommit(conn.handle()), 0);
}

TEST_F(Outline, ApplyCommandCommitsAndDismissIsNull) {
    ASSERT_TRUE(store::init_git_repo(dir));
    // Gives the message of the latest commit, or an empty string when the repository or its HEAD
    // cannot be read. The text belongs to the git object, so it is copied into the string before
    // the object is freed.
    auto head_message = [&] {
        auto repo = store::open_git_repo(dir);
        git_object* head = nullptr;
        if (!repo || git_revparse_single(&head, repo->get(), "HEAD") != 0) return std::string();
        std::string message = git_commit_message(reinterpret_cast<git_commit*>(head));
        git_object_free(head);
        return message;
    };
    const auto initial = head_message();
    auto wrong = call("apply_outline_preview", {{"bookId", book_id}, {"operations", json::object()}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value["message"], "Invalid project: operations must be an array");

    // The command itself succeeds even when each operation in the list is refused. Whether
    // something was applied shows only in the summary and in the unchanged HEAD.
    auto refused = call("apply_outline_preview",
                        {{"bookId", book_id},
                         {"operations", json::array({{{"action", "remove_chapter"}, {"chapter_name", "Nowhere"}}})}});
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(head_message(), initial);  // nothing applied, nothing committed

    auto applied = call("apply_outline_preview",
                        {{"bookId", book_id},
                         {"operations", json::array({{{"action", "add_chapter"}, {"chapter_name", "Epilogue"}},
                                                     {{"action", "add_scene"}, {"chapter_name", "Epilogue"}}})}});
    ASSERT_TRUE(applied.ok) << applied.value.dump();
    EXPECT_TRUE(applied.value["summary"].get<std::string>().starts_with("2 outline operations: 1 chapter added"));
    const auto epilogue = text("SELECT id FROM chapters WHERE name = 'Epilogue'");
    // Applying must create the manuscript file of a new scene as well as its row.
    for (const auto& s : scenes(epilogue)) EXPECT_TRUE(std::filesystem::exists(dir / s.manuscript_path));
    EXPECT_TRUE(applied.value["workspace"].contains("chapters"));
    // The commit takes only the headline of the summary after "Outline: ", not the lines about
    // single operations.
    EXPECT_EQ(head_message(), "Outline: 2 outline operations: 1 chapter added, 1 scene added");
    auto dismiss = call("dismiss_outline_preview", json::object());
    EXPECT_TRUE(dismiss.ok);
    EXPECT_TRUE(dismiss.value.is_null());
    // It reads nothing, but a project id of the wrong type is refused as every command refuses it.
    const std::pair<json, std::optional<std::string>> dismissals[] = {
        {json::object(), std::nullopt},
        {{{"projectId", "any"}}, std::nullopt},
        {{{"projectId", 42}},
         "invalid args `projectId` for command `dismiss_outline_preview`: invalid type: integer `42`, expected a "
         "string"},
        {{{"projectId", json::array()}},
         "invalid args `projectId` for command `dismiss_outline_preview`: invalid type"},
    };
    for (const auto& [args, refusal] : dismissals) {
        // The resolver writes into this variable by reference, so it is declared first and
        // outlives the invocation. It is read right after dispatch, which relies on the answer
        // having arrived by then.
        Answer answer;
        Invocation invocation{"dismiss_outline_preview", args, "main",
                              Resolver([&answer](Answer a) { answer = std::move(a); })};
        // Dispatch returns true for refused arguments too. Success or refusal is told only by the
        // answer.
        ASSERT_TRUE(table.dispatch(invocation, services));
        EXPECT_EQ(answer.ok, !refusal) << args.dump();
        if (!refusal) continue;
        // A refusal may be an object with a message or a bare string, and both forms are accepted
        // here.
        const auto message =
            answer.value.is_object() ? answer.value.value("message", std::string()) : answer.value.get<std::string>();
        EXPECT_TRUE(message.starts_with(*refusal)) << message;
    }
}

}  // namespace
}  // namespace tolvan::testing
