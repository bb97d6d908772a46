// Books, chapters and scenes through the command table: orders, front matter,
// the book lock and the files that go with the rows.

#include <gmock/gmock.h>

#include "manuscript/project_fixture.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Structure = ManuscriptProject;

// Builds the whole message so that tests can compare with exact equality. The status is quoted as
// stored: locked("final") contains "(status: final)".
std::string locked(const std::string& status) {
    return "Invalid project: Book is locked (status: " + status + "). Change the status to edit.";
}

// A new project holds one book with two chapters, the front matter at 0 and "Chapter 1" at 1, and
// each chapter starts with one scene. The later tests count from this state.
TEST_F(Structure, WorkspaceOfANewProjectAndItsRecordShapes) {
    json data = workspace();
    ASSERT_EQ(data["books"].size(), 1u);
    // The whole object is compared, so an added or missing key fails here just as a wrong value
    // does.
    EXPECT_EQ(data["books"][0], (json{{"id", book_id},
                                      {"name", "Book 1"},
                                      {"sort_order", 0},
                                      {"status", "draft"},
                                      {"synopsis", ""},
                                      {"concept", ""},
                                      {"blurb", ""},
                                      {"word_count", 0},
                                      {"cover_image", ""}}));
    ASSERT_EQ(data["chapters"].size(), 2u);
    EXPECT_EQ(data["chapters"][0]["name"], "Book Pages");
    EXPECT_EQ(data["chapters"][0]["chapter_type"], "front_matter");
    EXPECT_EQ(data["chapters"][1]["name"], "Chapter 1");
    EXPECT_EQ(data["chapters"][1]["sort_order"], 1);
    ASSERT_EQ(data["scenes"].size(), 2u);
    const json& scene = data["scenes"][0];
    EXPECT_EQ(scene["tags"], "[]");  // the array text itself, as a string
    EXPECT_TRUE(scene["pov_character_id"].is_null());
    EXPECT_EQ(scene["synopsis_stale"], false);
    // The path is relative to the project and built from the scene's id, which lets other tests
    // rebuild it as "manuscripts/" + id + ".md".
    EXPECT_EQ(scene["manuscript_path"], "manuscripts/" + scene["id"].get<std::string>() + ".md");
    EXPECT_TRUE(fs::exists(file(scene["manuscript_path"])));
}

TEST_F(Structure, ScenesComeGroupedByChapterIdText) {
    // Foreign keys are switched off because a chapter and its scenes are renamed in separate
    // statements, and between them the scenes point to an id that no longer exists. The new ids
    // sort the opposite way to the chapters' places in the book, so the two orders can be told
    // apart.
    exec(
        "PRAGMA foreign_keys = OFF;"
        "UPDATE chapters SET id = 'zzz' WHERE id = '" +
        front_id +
        "';"
        "UPDATE scenes SET chapter_id = 'zzz' WHERE chapter_id = '" +
        front_id +
        "';"
        "UPDATE chapters SET id = 'aaa' WHERE id = '" +
        chapter_id +
        "';"
        "UPDATE scenes SET chapter_id = 'aaa' WHERE chapter_id = '" +
        chapter_id + "';");
    json data = workspace();
    EXPECT_EQ(data["chapters"][0]["id"], "zzz");        // book order
    EXPECT_EQ(data["scenes"][0]["chapter_id"], "aaa");  // identifier order
}

TEST_F(Structure, StrictColumnsFailTheWholeQuery) {
    exec("UPDATE scenes SET synopsis_stale = 'yes' WHERE id = '" + scene_id + "'");
    EXPECT_EQ(workspace()["scenes"].size(), 2u);  // an unreadable flag reads as false
    // SQLite stores this number without complaint, but it is above 2147483647, the largest signed
    // 32-bit value. One such row makes the whole workspace call fail; it is neither cut down nor
    // skipped.
    exec("UPDATE books SET word_count = 5000000000");
    EXPECT_THAT(error("get_workspace_data"), HasSubstr("Invalid project: Database error: "));
}

// The orders build on each other: Book 1 is at 0 and Book 2 is appended at 1. Inserting Prequel at
// 0 moves them to 1 and 2. The copy of Book 1 goes straight after its source at 2, which pushes
// Book 2 to 3.
TEST_F(Structure, BooksAppendInsertDuplicateAndReorder) {
    json second = ok("add_book", {{"name", "Book 2"}});
    EXPECT_EQ(second["book"]["sort_order"], 1);
    ASSERT_EQ(second["chapters"].size(), 2u);
    EXPECT_EQ(second["chapters"][0]["chapter_type"], "front_matter");
    EXPECT_EQ(second["chapters"][1]["sort_order"], 1);
    for (const auto& scene : second["scenes"]) EXPECT_EQ(read(file(scene["manuscript_path"])), "");

    json first = ok("insert_book_at", {{"name", "Prequel"}, {"position", 0}});
    EXPECT_EQ(first["book"]["sort_order"], 0);
    // Fields get values that differ from a new book's, so that the checks on the copy can tell a
    // copied field from a reset one. "revision" does not lock the book, or the duplication below
    // would be refused.
    ok("update_book", {{"id", book_id},
                       {"name", "Saga"},
                       {"status", "revision"},
                       {"synopsis", "s"},
                       {"concept", "c"},
                       {"blurb", "b"}});
    json copy = ok("duplicate_book", {{"sourceId", book_id}});
    // Only the name is carried over, with a suffix; status and synopsis start again as in a new
    // book.
    EXPECT_EQ(copy["book"]["name"], "Saga (copy)");
    EXPECT_EQ(copy["book"]["status"], "draft");
    EXPECT_EQ(copy["book"]["synopsis"], "");

    std::vector<std::pair<std::string, int>> orders;
    // The workspace is kept in a named variable because looping over workspace()["books"] directly
    // would, before C++23, leave a reference into a temporary that is already destroyed.
    const json data = workspace();
    for (const auto& b : data["books"]) orders.emplace_back(b["name"], b["sort_order"]);
    EXPECT_THAT(orders, ElementsAre(std::pair{"Prequel", 0}, std::pair{"Saga", 1}, std::pair{"Saga (copy)", 2},
                                    std::pair{"Book 2", 3}));

    // The index in the list becomes the sort order, so Book 2 gets 0 and Saga 1. The list may name
    // just some of the books; the other two are left out here.
    ok("reorder_books", {{"bookIds", {second["book"]["id"], book_id}}});
    EXPECT_EQ(query_int("SELECT sort_order FROM books WHERE name = 'Book 2'"), 0);
    EXPECT_EQ(query_int("SELECT sort_order FROM books WHERE name = 'Saga'"), 1);
    // An empty list is accepted as a request that has nothing to do.
    ok("reorder_books", {{"bookIds", json::array()}});
}

TEST_F(Structure, DeletingBooksRemovesTheirFilesButNeverTheLastBook) {
    EXPECT_EQ(error("delete_book", {{"id", book_id}}), "Invalid project: Cannot delete the last book");
    json second = ok("add_book", {{"name", "Book 2"}});
    ok("delete_book", {{"id", book_id}});
    json data = workspace();
    ASSERT_EQ(data["books"].size(), 1u);
    EXPECT_EQ(data["books"][0]["sort_order"], 1);  // a gap remains
    // The count has no filter on deleted_at, so it shows that the deleted book's scenes are gone
    // as rows. Deleting a single scene, in contrast, keeps its row and marks it.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scenes"), 2);
    std::vector<std::string> left;
    // Counting the directory's entries, not just looking for known names, would also reveal a file
    // left behind by the deleted book.
    for (const auto& entry : fs::directory_iterator(dir / "manuscripts")) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), 2u);
}

TEST_F(Structure, UpdateBookOnALockedBookChangesOnlyItsStatus) {
    // Returns the raw answer, since some of these calls are meant to be refused. Only status and
    // synopsis vary; the other fields repeat what is stored.
    auto update = [&](const std::string& status, const std::string& synopsis) {
        return call("update_book", {{"id", book_id},
                                    {"name", "Book 1"},
                                    {"status", status},
                                    {"synopsis", synopsis},
                                    {"concept", ""},
                                    {"blurb", ""}});
    };
    // The lock goes by the status stored before the call. The book is still a draft here, so the
    // same call may change the synopsis and lock the book.
    EXPECT_TRUE(update("final", "locked by the same call").ok);
    // Now the stored status is "final", and sending "final" again with another synopsis is refused
    // as an edit.
    Answer refused = update("final", "changed");
    EXPECT_EQ(refused.value["message"], locked("final"));
    EXPECT_EQ(query_text("SELECT synopsis FROM books"), "locked by the same call");
    // Unlocking has to send the complete record, so the synopsis repeats the stored text exactly
    // and the status is the only difference.
    Answer unlock = call("update_book", {{"id", book_id},
                                         {"name", "Book 1"},
                                         {"status", "draft"},
                                         {"synopsis", "locked by the same call"},
                                         {"concept", ""},
                                         {"blurb", ""}});
    EXPECT_TRUE(unlock.ok);
    EXPECT_EQ(query_text("SELECT status FROM books"), "draft");
}

TEST_F(Structure, TheLockRefusesChangesBelowAFinalOrPublishedBook) {
    // A second scene is needed because a chapter's only scene can be neither deleted nor moved
    // out. With two, those commands would succeed if the book were not locked.
    json extra = ok("add_scene", {{"chapterId", chapter_id}});
    const std::string extra_id = extra["id"];
    for (std::string status : {"final", "published"}) {
        // There is no WHERE clause, so in the second round this also locks the book "Another" that
        // the first round added.
        exec("UPDATE books SET status = '" + status + "'");
        const std::string before = read(file(extra["manuscript_path"]));
        struct Case {
            std::string command;
            json args;
        };
        // Some of these calls break another rule too: in the first round the book is the last one,
        // the chapter is the only regular one, and the move crosses into front matter. The lock's
        // message is still expected, so the lock must be checked ahead of those rules.
        const std::vector<Case> refused = {
            {"add_chapter", {{"bookId", book_id}, {"name", ""}}},
            {"insert_chapter_at", {{"bookId", book_id}, {"name", ""}, {"position", 1}}},
            {"duplicate_chapter", {{"sourceId", chapter_id}}},
            {"update_chapter", {{"id", chapter_id}, {"name", "x"}, {"summary", ""}}},
            {"delete_chapter", {{"id", chapter_id}, {"bookId", book_id}}},
            {"duplicate_book", {{"sourceId", book_id}}},
            {"delete_book", {{"id", book_id}}},
            {"add_scene", {{"chapterId", chapter_id}}},
            {"insert_scene_at", {{"chapterId", chapter_id}, {"position", 0}}},
            {"duplicate_scene", {{"sourceId", scene_id}}},
            {"update_scene_status", {{"id", scene_id}, {"status", "clean"}}},
            {"delete_scene", {{"id", extra_id}, {"chapterId", chapter_id}}},
            {"move_scene", {{"sceneId", extra_id}, {"targetChapterId", front_id}, {"position", 0}}},
            {"write_manuscript", {{"manuscriptPath", extra["manuscript_path"]}, {"content", "<p>new</p>"}}},
            {"delete_manuscript", {{"manuscriptPath", extra["manuscript_path"]}}},
        };
        // Taken after the status change, so that the comparison below covers the locked state and
        // any difference can only come from the refused commands.
        const json data_before = workspace();
        for (const auto& c : refused) EXPECT_EQ(error(c.command, c.args), locked(status)) << c.command;
        EXPECT_EQ(workspace(), data_before);
        EXPECT_EQ(read(file(extra["manuscript_path"])), before);

        // Reordering, staleness, reading and notes stay open.
        ok("reorder_scenes", {{"sceneIds", {extra_id, scene_id}}});
        // The list keeps front matter first, as any other place for it is refused by a rule of its
        // own.
        ok("reorder_chapters", {{"chapterIds", {front_id, chapter_id}}});
        ok("set_synopsis_stale", {{"id", scene_id}, {"stale", true}});
        ok("read_manuscript", {{"manuscriptPath", extra["manuscript_path"]}});
        // A new book changes nothing inside the locked ones, so the lock does not apply to it.
        ok("add_book", {{"name", "Another"}});
    }
    exec("UPDATE books SET status = 'Final'");  // the test is case-sensitive
    ok("add_scene", {{"chapterId", chapter_id}});
}

TEST_F(Structure, LockChecksOfMissingRowsAreDatabaseErrors) {
    // The lock check must first find the row that leads to the book's status. When an id is
    // unknown that lookup fails, and the command stops there with this error.
    const std::string no_rows = "Invalid project: Database error: Query returned no rows";
    EXPECT_EQ(error("add_chapter", {{"bookId", "nope"}, {"name", ""}}), no_rows);
    EXPECT_EQ(error("add_scene", {{"chapterId", "nope"}}), no_rows);
    EXPECT_EQ(error("update_scene_status", {{"id", "nope"}, {"status", "clean"}}), no_rows);
    // A soft-deleted scene still resolves its book.
    json extra = ok("add_scene", {{"chapterId", chapter_id}});
    // The chapter has two live scenes at this point, so the deletion is allowed. The row stays
    // with deleted_at set, which is why the status update that follows still finds its chapter and
    // book.
    ok("delete_scene", {{"id", extra["id"]}, {"chapterId", chapter_id}});
    ok("update_scene_status", {{"id", extra["id"]}, {"status", "modified"}});
}

TEST_F(Structure, ChapterOrdersAfterAddInsertDuplicateAndDelete) {
    // An empty name is accepted and stored as it is; it shows up as "" in the list of orders
    // below.
    json added = ok("add_chapter", {{"bookId", book_id}, {"name", ""}});
    EXPECT_EQ(added["chapter"]["sort_order"], 2);
    EXPECT_EQ(added["scene"]["sort_order"], 0);
    EXPECT_TRUE(fs::exists(file(added["scene"]["manuscript_path"])));
    ok("add_chapter", {{"bookId", book_id}, {"name", "Three"}});  // 3
    json inserted = ok("insert_chapter_at", {{"bookId", book_id}, {"name", "New"}, {"position", 2}});
    EXPECT_EQ(inserted["chapter"]["chapter_type"], "regular");
    ok("update_chapter", {{"id", chapter_id}, {"name", "Arrival"}, {"summary", "sum"}});
    json copy = ok("duplicate_chapter", {{"sourceId", chapter_id}});
    EXPECT_EQ(copy["chapter"]["name"], "Arrival (copy)");
    EXPECT_EQ(copy["chapter"]["summary"], "");
    EXPECT_EQ(copy["chapter"]["sort_order"], 2);

    std::vector<std::pair<std::string, int>> orders;
    const json data = workspace();
    for (const auto& c : data["chapters"]) orders.emplace_back(c["name"], c["sort_order"]);
    // Before the insertion the orders are Book Pages 0, Chapter 1 at 1, "" at 2 and Three at 3.
    // New at 2 moves the last two to 3 and 4. The copy of Chapter 1, by then called Arrival, takes
    // 2 and moves New, "" and Three to 3, 4 and 5.
    EXPECT_THAT(orders, ElementsAre(std::pair{"Book Pages", 0}, std::pair{"Arrival", 1}, std::pair{"Arrival (copy)", 2},
                                    std::pair{"New", 3}, std::pair{"", 4}, std::pair{"Three", 5}));

    const std::string doomed_file = inserted["scene"]["manuscript_path"];
    // New stands at 3 when it is deleted, and the chapters at 4 and 5 keep their numbers.
    ok("delete_chapter", {{"id", inserted["chapter"]["id"]}, {"bookId", book_id}});
    EXPECT_FALSE(fs::exists(file(doomed_file)));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM chapters WHERE sort_order = 3"), 0);  // a gap remains
}

TEST_F(Structure, FrontMatterRules) {
    EXPECT_EQ(error("duplicate_chapter", {{"sourceId", front_id}}),
              "Invalid project: Cannot duplicate the front matter chapter");
    ok("add_chapter", {{"bookId", book_id}, {"name", "B"}});
    EXPECT_EQ(error("delete_chapter", {{"id", front_id}, {"bookId", book_id}}),
              "Invalid project: Cannot delete the front matter chapter");

    const std::string b = query_text("SELECT id FROM chapters WHERE name = 'B'");
    EXPECT_EQ(error("reorder_chapters", {{"chapterIds", {b, front_id, chapter_id}}}),
              "Invalid project: Front matter must remain the first chapter");
    EXPECT_EQ(query_int("SELECT sort_order FROM chapters WHERE name = 'B'"), 2);  // nothing changed
    ok("reorder_chapters", {{"chapterIds", {front_id, b, chapter_id}}});
    EXPECT_EQ(query_int("SELECT sort_order FROM chapters WHERE name = 'B'"), 1);
    // The rule checks where front matter stands in a list that names it, so a list without it
    // passes. Here b gets 0 and chapter_id gets 1, while front matter keeps its old 0.
    ok("reorder_chapters", {{"chapterIds", {b, chapter_id}}});  // front matter left out shares 0
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM chapters WHERE sort_order = 0"), 2);

    ok("delete_chapter", {{"id", b}, {"bookId", book_id}});
    // Front matter is still in the book but does not count: a book must keep at least one regular
    // chapter.
    EXPECT_EQ(error("delete_chapter", {{"id", chapter_id}, {"bookId", book_id}}),
              "Invalid project: Cannot delete the last chapter in a book");
    // The scene is also the only one in its chapter, so this shows that the rule on chapter kinds
    // is reported before the one on last scenes.
    EXPECT_EQ(error("move_scene", {{"sceneId", front_scene_id}, {"targetChapterId", chapter_id}, {"position", 0}}),
              "Invalid project: Cannot move scenes between front matter and regular chapters");
}

TEST_F(Structure, SceneOrdersCountSoftDeletedRowsAsThePartsSay) {
    const std::string s0 = scene_id;
    const std::string s1 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    const std::string s2 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    const std::string s3 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    ok("delete_scene", {{"id", s3}, {"chapterId", chapter_id}});  // soft-deleted at 3
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scenes WHERE id = '" + s3 + "' AND deleted_at IS NOT NULL"), 1);

    // Append sees live rows only: the new scene shares 3 with the deleted one.
    const std::string s4 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    // The live scenes are at 0, 1 and 2, so appending gives 3, the number that the deleted row
    // still holds.
    EXPECT_EQ(scene_orders(chapter_id)[s4], 3);

    // Insert shifts every row of the chapter, the soft-deleted one too.
    json inserted = ok("insert_scene_at", {{"chapterId", chapter_id}, {"position", 1}});
    EXPECT_EQ(inserted["sort_order"], 1);
    // Inserting at 1 adds one to each row at 1 or above: s1 goes from 1 to 2, s2 from 2 to 3, and
    // s4 and the deleted s3 from 3 to 4.
    auto orders = scene_orders(chapter_id);
    EXPECT_EQ(orders[s0], 0);
    EXPECT_EQ(orders[s1], 2);
    EXPECT_EQ(orders[s2], 3);
    EXPECT_EQ(orders[s4], 4);
    // Read by SQL because scene_orders gives live scenes only.
    EXPECT_EQ(query_int("SELECT sort_order FROM scenes WHERE id = '" + s3 + "'"), 4);

    // The copy goes straight after its source: s2 is at 3, so the copy takes 4 and s4 moves from 4
    // to 5.
    json copy = ok("duplicate_scene", {{"sourceId", s2}});
    EXPECT_EQ(copy["sort_order"], 4);
    EXPECT_EQ(copy["status"], "draft");
    EXPECT_EQ(read(file(copy["manuscript_path"])), "");
    EXPECT_EQ(scene_orders(chapter_id)[s4], 5);
}

TEST_F(Structure, DeletingScenes) {
    const std::string path = query_text("SELECT manuscript_path FROM scenes WHERE id = '" + scene_id + "'");
    EXPECT_EQ(error("delete_scene", {{"id", scene_id}, {"chapterId", chapter_id}}),
              "Invalid project: Cannot delete the last scene in a chapter");
    // A refused deletion must leave the file in place, so the check has to come before any file is
    // removed.
    EXPECT_TRUE(fs::exists(file(path)));
    const std::string s1 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    const std::string s2 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    ok("delete_scene", {{"id", s1}, {"chapterId", chapter_id}});
    EXPECT_FALSE(fs::exists(file("manuscripts/" + s1 + ".md")));
    auto orders = scene_orders(chapter_id);
    EXPECT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[s2], 2);  // no renumbering
}

TEST_F(Structure, MovingScenesBetweenChapters) {
    // Source: live scenes 0, 1, 2; target: 0, 1.
    const std::string a0 = scene_id;
    const std::string a1 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    const std::string a2 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    json target = ok("add_chapter", {{"bookId", book_id}, {"name", "T"}});
    const std::string t = target["chapter"]["id"];
    const std::string b0 = target["scene"]["id"];
    const std::string b1 = ok("add_scene", {{"chapterId", t}})["id"];

    // Both chapters are renumbered. In the target b0 and b1 move up from 0 and 1 to make room; in
    // the source a2 drops from 2 to 1, so a move closes the gap that a deletion would leave.
    ok("move_scene", {{"sceneId", a1}, {"targetChapterId", t}, {"position", 0}});
    auto target_orders = scene_orders(t);
    EXPECT_EQ(target_orders, (std::map<std::string, int>{{a1, 0}, {b0, 1}, {b1, 2}}));
    EXPECT_EQ(scene_orders(chapter_id), (std::map<std::string, int>{{a0, 0}, {a2, 1}}));
    EXPECT_TRUE(fs::exists(file("manuscripts/" + a1 + ".md")));  // the file stays

    ok("move_scene", {{"sceneId", a1}, {"targetChapterId", t}, {"position", 7}});  // same chapter: nothing
    EXPECT_EQ(scene_orders(t)[a1], 0);

    // A position beyond the end is accepted, as the target has three scenes. This leaves a0 alone
    // in the source chapter, which the two refusals below depend on.
    ok("move_scene", {{"sceneId", a2}, {"targetChapterId", t}, {"position", 9}});
    EXPECT_EQ(error("move_scene", {{"sceneId", a0}, {"targetChapterId", t}, {"position", 0}}),
              "Invalid project: Cannot move the last scene out of a chapter");
    // The only scene of a chapter cannot move within it either.
    EXPECT_EQ(error("move_scene", {{"sceneId", a0}, {"targetChapterId", chapter_id}, {"position", 3}}),
              "Invalid project: Cannot move the last scene out of a chapter");
    EXPECT_EQ(scene_orders(chapter_id), (std::map<std::string, int>{{a0, 0}}));
}

TEST_F(Structure, ScenePlanningStatusAndStaleness) {
    // The pov argument is json so that it can be either null or an id. The id lists and tags are
    // passed as JSON text, not as arrays.
    auto update = [&](const std::string& synopsis, json pov) {
        return call("update_scene", {{"id", scene_id},
                                     {"synopsis", synopsis},
                                     {"outlineNotes", "n"},
                                     {"povCharacterId", pov},
                                     {"locationId", nullptr},
                                     {"eventId", nullptr},
                                     {"eventPosition", "after"},
                                     {"sceneType", "action"},
                                     {"characterIds", "[\"a\"]"},
                                     {"itemIds", "[]"},
                                     {"tags", "[\"t\"]"}});
    };
    auto stale = [&] { return query_int("SELECT synopsis_stale FROM scenes WHERE id = '" + scene_id + "'"); };

    ok("set_synopsis_stale", {{"id", scene_id}, {"stale", true}});
    EXPECT_TRUE(update("", nullptr).ok);
    EXPECT_EQ(stale(), 1);  // an empty synopsis keeps the flag
    EXPECT_TRUE(update("Plan", nullptr).ok);
    EXPECT_EQ(stale(), 0);

    // The foreign key rejects the statement as a whole, so the synopsis sent with the bad id is
    // not stored either and "Plan" remains.
    Answer missing = update("Other", "no-such-character");
    EXPECT_EQ(missing.value["message"], "Invalid project: Database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(query_text("SELECT synopsis FROM scenes WHERE id = '" + scene_id + "'"), "Plan");

    json scene;
    // The scene is looked up by id because scenes are listed by the text of their chapter's id,
    // which makes its index unpredictable.
    const json data = workspace();
    for (const auto& s : data["scenes"])
        if (s["id"] == scene_id) scene = s;
    EXPECT_EQ(scene["tags"], "[\"t\"]");
    EXPECT_EQ(scene["scene_type"], "action");
    EXPECT_EQ(scene["event_position"], "after");

    ok("set_synopsis_stale", {{"id", scene_id}, {"stale", true}});
    // Any status text is accepted and stored, even an unknown one, but only "clean" clears the
    // stale flag.
    for (std::string status : {"modified", "ai_updated", "anything"}) {
        ok("update_scene_status", {{"id", scene_id}, {"status", status}});
        EXPECT_EQ(stale(), 1) << status;
    }
    EXPECT_EQ(query_text("SELECT status FROM scenes WHERE id = '" + scene_id + "'"), "anything");
    ok("update_scene_status", {{"id", scene_id}, {"status", "clean"}});
    EXPECT_EQ(stale(), 0);
}

TEST_F(Structure, ReordersAreAllOrNothing) {
    const std::string s1 = ok("add_scene", {{"chapterId", chapter_id}})["id"];
    // An unknown id still uses up its place in the list: s1 gets 0, "unknown" would be 1, and
    // scene_id gets 2.
    ok("reorder_scenes", {{"sceneIds", {s1, "unknown", scene_id}}});  // unknown ids change nothing
    EXPECT_EQ(scene_orders(chapter_id), (std::map<std::string, int>{{s1, 0}, {scene_id, 2}}));
    ok("reorder_scenes", {{"sceneIds", json::array()}});

    // A failing statement in the middle leaves no row renumbered.
    exec(
        "CREATE TRIGGER refuse AFTER UPDATE OF sort_order ON scenes WHEN NEW.sort_order = 1 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(error("reorder_scenes", {{"sceneIds", {scene_id, s1}}}), "Invalid project: Database error: refused");
    // The first update, scene_id to 0, succeeds before s1 to 1 sets off the trigger. ABORT undoes
    // only the failing statement, so finding scene_id back at 2 shows that the whole reorder ran
    // in one transaction.
    EXPECT_EQ(scene_orders(chapter_id), (std::map<std::string, int>{{s1, 0}, {scene_id, 2}}));
}

TEST_F(Structure, ABookIsMadeWholeOrNotAtAll) {
    // The trigger lets the front matter chapter in and fails on "Chapter 1", so creation breaks
    // off partway through the book.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON chapters WHEN NEW.name = 'Chapter 1' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(error("add_book", {{"name", "Half"}}), "Invalid project: Database error: refused");
    // The totals are those of the new project, so no row written before the failure has survived.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM books"), 1);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM chapters"), 2);
}

}  // namespace
}  // namespace tolvan::testing
