// Reconciliation of scene rows with the files in manuscripts/.

#include <gmock/gmock.h>

#include <set>

#include "manuscript/project_fixture.hpp"
#include "store/database.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using Reconcile = ManuscriptProject;

// Tests compare the whole report, so a quiet run must still return all three keys, each with an
// empty array.
json empty_report() {
    return json{{"restored", json::array()}, {"soft_deleted", json::array()}, {"recovered", json::array()}};
}

TEST_F(Reconcile, AgreeingProjectChangesNothing) {
    const json before = workspace();
    EXPECT_EQ(ok("reconcile_scenes", {{"chapterId", nullptr}}), empty_report());
    EXPECT_EQ(workspace(), before);
}

TEST_F(Reconcile, OnOpenSoftDeletesMissingFilesAndRestoresReturningOnes) {
    json extra = ok("add_scene", {{"chapterId", chapter_id}});
    const std::string id = extra["id"];
    const fs::path path = file(extra["manuscript_path"]);
    ok("write_manuscript", {{"manuscriptPath", extra["manuscript_path"]}, {"content", "kept"}});
    // The new place is in the project folder but outside manuscripts/, so the scene loses its file
    // and the moved file is not taken for an orphan.
    fs::rename(path, dir / "aside");

    auto open_project = [&] {
        auto conn = db();
        manuscript::reconcile_scenes_on_open(conn, dir);
    };
    open_project();
    // Absence from the live scenes together with a row count of 1 tells a soft delete from a
    // removed row.
    EXPECT_FALSE(scene_orders(chapter_id).contains(id));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scenes WHERE id = '" + id + "'"), 1);  // the row stays

    fs::rename(dir / "aside", path);
    open_project();
    // Indexing the map with a missing id would give 0, so the value 1 also shows that the scene is
    // live again.
    EXPECT_EQ(scene_orders(chapter_id)[id], 1);  // its old place
    EXPECT_EQ(query_int("SELECT synopsis_stale FROM scenes WHERE id = '" + id + "'"), 1);
    open_project();  // a second run changes nothing more
    EXPECT_EQ(ok("reconcile_scenes", {{"chapterId", nullptr}}), empty_report());
}

TEST_F(Reconcile, CommandRestoresADeletedSceneWhoseFileCameBack) {
    json extra = ok("add_scene", {{"chapterId", chapter_id}});
    ok("write_manuscript", {{"manuscriptPath", extra["manuscript_path"]}, {"content", "words"}});
    // The text is taken before delete_scene, so that the same content can be put back at the same
    // path afterwards.
    const std::string text = read(file(extra["manuscript_path"]));
    ok("delete_scene", {{"id", extra["id"]}, {"chapterId", chapter_id}});
    write(file(extra["manuscript_path"]), text);  // as the version history restores it
    json report = ok("reconcile_scenes", {{"chapterId", nullptr}});
    EXPECT_EQ(report["restored"], json::array({extra["id"]}));
    EXPECT_TRUE(scene_orders(chapter_id).contains(extra["id"]));
}

TEST_F(Reconcile, OrphanFilesBecomeScenesOfTheFirstRegularChapter) {
    write(file("manuscripts/notes.md"), "<p>found words</p>");
    // Only the exact extension .md counts: upper.MD and other.txt stay out of the recovered list.
    write(file("manuscripts/upper.MD"), "ignored");
    write(file("manuscripts/other.txt"), "ignored");
    // This file's path belongs to an existing row, so new content does not make it an orphan.
    write(file("manuscripts/" + scene_id + ".md"), "still its own");
    json report = ok("reconcile_scenes", {{"chapterId", nullptr}});
    EXPECT_EQ(report["recovered"], json::array({"notes"}));
    json data = workspace();
    json notes;
    for (const auto& s : data["scenes"])
        if (s["id"] == "notes") notes = s;
    EXPECT_EQ(notes["chapter_id"], chapter_id);
    EXPECT_EQ(notes["manuscript_path"], "manuscripts/notes.md");
    EXPECT_EQ(notes["sort_order"], 1);
    // Recovery does not count the file's two words; the row starts at 0 and is marked stale.
    EXPECT_EQ(notes["word_count"], 0);
    EXPECT_EQ(notes["synopsis_stale"], true);
    // The two scenes of the new project plus the recovered one.
    EXPECT_EQ(data["scenes"].size(), 3u);
}

// Orphans found together follow the chapter's live scenes one after another,
// on open and by the command alike; a deleted scene's place is not counted.
TEST_F(Reconcile, OrphansFoundTogetherTakeTheNextPlacesInTurn) {
    // The highest live place becomes 7, so three orphans take 8, 9 and 10. If the deleted scene's
    // 40 counted, they would start at 41.
    exec("UPDATE scenes SET sort_order = 7 WHERE id = '" + scene_id + "'");
    json gone = ok("add_scene", {{"chapterId", chapter_id}});
    exec("UPDATE scenes SET sort_order = 40, deleted_at = '2024-01-01T00:00:00Z' WHERE id = '" +
         gone["id"].get<std::string>() + "'");
    // With its file still there, the deleted scene would be restored, and its 40 would then count
    // as a live place.
    fs::remove(file(gone["manuscript_path"]));
    for (const char* stem : {"open-a", "open-b", "open-c"})
        write(file(std::string("manuscripts/") + stem + ".md"), "x");
    {
        auto conn = db();
        manuscript::reconcile_scenes_on_open(conn, dir);
    }
    // A set is compared because the test does not fix which orphan gets which place, only that the
    // places are distinct and consecutive.
    std::set<int> on_open;
    for (const char* stem : {"open-a", "open-b", "open-c"}) on_open.insert(scene_orders(chapter_id)[stem]);
    EXPECT_EQ(on_open, (std::set<int>{8, 9, 10}));

    for (const char* stem : {"cmd-a", "cmd-b"}) write(file(std::string("manuscripts/") + stem + ".md"), "x");
    ok("reconcile_scenes", {{"chapterId", nullptr}});
    std::set<int> by_command;
    for (const char* stem : {"cmd-a", "cmd-b"}) by_command.insert(scene_orders(chapter_id)[stem]);
    // The scenes recovered on open are live now, so the command continues from 10.
    EXPECT_EQ(by_command, (std::set<int>{11, 12}));
}

TEST_F(Reconcile, WithoutARegularChapterOrphansWait) {
    // Foreign keys are switched off so that the chapter can be removed by hand whatever refers to
    // it. SQLite keeps this setting per connection, and exec() uses its own, so the reconcile
    // calls below are not affected. Only the front chapter remains, and orphans are not placed
    // there.
    exec("PRAGMA foreign_keys = OFF; DELETE FROM scenes WHERE chapter_id = '" + chapter_id +
         "'; DELETE FROM chapters WHERE id = '" + chapter_id + "';");
    // Its row is gone, so this file would be an orphan as well; removing it leaves orphan.md as
    // the only one.
    fs::remove(file("manuscripts/" + scene_id + ".md"));
    write(file("manuscripts/orphan.md"), "x");
    {
        auto conn = db();
        manuscript::reconcile_scenes_on_open(conn, dir);
    }
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scenes WHERE id = 'orphan'"), 0);
    EXPECT_EQ(ok("reconcile_scenes", {{"chapterId", nullptr}})["recovered"], json::array());
}

// The chapter id does two jobs: it limits which scenes may be soft-deleted, and it names the
// chapter that receives the orphans in place of the first regular one.
TEST_F(Reconcile, ChapterScopeLimitsDeletionsButTakesEveryOrphan) {
    json target = ok("add_chapter", {{"bookId", book_id}, {"name", "T"}});
    const std::string t = target["chapter"]["id"];
    fs::remove(file("manuscripts/" + scene_id + ".md"));  // a scene of another chapter
    write(file("manuscripts/orphan.md"), "x");
    json report = ok("reconcile_scenes", {{"chapterId", t}});
    EXPECT_EQ(report["soft_deleted"], json::array());
    EXPECT_EQ(report["recovered"], json::array({"orphan"}));
    EXPECT_EQ(scene_orders(t)["orphan"], 1);
    EXPECT_TRUE(scene_orders(chapter_id).contains(scene_id));
}

// The two entry points differ here: on open, a missing folder leaves both scenes live, while the
// command treats each file as missing and soft-deletes both.
TEST_F(Reconcile, MissingFolderOnOpenAndAsACommand) {
    fs::remove_all(dir / "manuscripts");
    {
        auto conn = db();
        manuscript::reconcile_scenes_on_open(conn, dir);
    }
    EXPECT_EQ(workspace()["scenes"].size(), 2u);
    json report = ok("reconcile_scenes", {{"chapterId", nullptr}});
    EXPECT_THAT(report["soft_deleted"].get<std::vector<std::string>>(), UnorderedElementsAre(scene_id, front_scene_id));
    EXPECT_EQ(workspace()["scenes"].size(), 0u);
}

TEST_F(Reconcile, ACommandThatFailsChangesNothing) {
    fs::remove(file("manuscripts/" + scene_id + ".md"));
    // The orphan is what makes the command fail: its new row would refer to a chapter that does
    // not exist, and the foreign key refuses it.
    write(file("manuscripts/orphan.md"), "x");
    Answer answer = call("reconcile_scenes", {{"chapterId", "no-such-chapter"}});
    EXPECT_EQ(answer.value["message"], "Invalid project: Database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM scenes WHERE deleted_at IS NOT NULL"), 0);
}

}  // namespace
}  // namespace tolvan::testing
