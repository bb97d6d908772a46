// Book covers, book notes and reader notes.

#include <gmock/gmock.h>

#include "manuscript/project_fixture.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

using Covers = ManuscriptProject;

// Runs the cover, book note and reader note commands by name against the fixture's project and
// checks their answers, the database rows and the files on disk. The tests use ok where a command
// should succeed and call where the refusal itself is examined. Steps within a test build on one
// another: later counts and orders depend on what was added, replaced or deleted before, so moving
// a step changes the expected values after it.
TEST_F(Covers, UploadReplaceFindAndDelete) {
    const fs::path png = home.path() / "Cover.PNG";
    write(png, "png bytes");
    // The stored name is the book id with the extension in lower case; nothing of "Cover" remains.
    // The path is relative to the project, while get_book_cover_path answers with the project
    // directory in front.
    const std::string stored = "assets/covers/" + book_id + ".png";
    EXPECT_EQ(ok("upload_book_cover", {{"bookId", book_id}, {"sourcePath", png.string()}}), stored);
    EXPECT_EQ(read(dir / stored), "png bytes");
    EXPECT_TRUE(fs::exists(png));  // copied, not moved
    EXPECT_EQ(ok("get_book_cover_path", {{"bookId", book_id}}), (dir / stored).string());

    const fs::path jpeg = home.path() / "photo.jpeg";
    write(jpeg, "jpeg bytes");
    ok("upload_book_cover", {{"bookId", book_id}, {"sourcePath", jpeg.string()}});
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "assets/covers")) files.push_back(e.path().filename());
    // The new extension gives another file name, so the upload does not overwrite the old cover.
    // The listing shows that the .png was removed.
    EXPECT_THAT(files, ElementsAre(book_id + ".jpeg"));
    EXPECT_EQ(query_text("SELECT cover_image FROM books"), "assets/covers/" + book_id + ".jpeg");

    ok("delete_book_cover", {{"bookId", book_id}});
    EXPECT_FALSE(fs::exists(dir / "assets/covers" / (book_id + ".jpeg")));
    EXPECT_EQ(query_text("SELECT cover_image FROM books"), "");
    ok("delete_book_cover", {{"bookId", book_id}});  // no cover: still fine
    EXPECT_EQ(ok("get_book_cover_path", {{"bookId", book_id}}), "");
    // An unknown book gets the same empty answer as a book without a cover, not an error.
    EXPECT_EQ(ok("get_book_cover_path", {{"bookId", "unknown"}}), "");
}

TEST_F(Covers, RefusalsInTheirOrder) {
    const fs::path none = home.path() / "noext";
    write(none, "x");
    // The last extension decides, so this counts as a gif and gets as far as the size check.
    // 6,000,000 / 1,048,576 is 5.72, shown as 5.7 MB.
    const fs::path big = home.path() / "big.txt.gif";
    write(big, std::string(6'000'000, 'x'));
    // 5 * 1024 * 1024 is 5,242,880, so this file has exactly the largest size that is still
    // accepted.
    const fs::path exact = home.path() / "exact.webp";
    write(exact, std::string(5'242'880, 'x'));
    // Wrong in both format and size; the expected message names the format, which shows that it is
    // checked first.
    const fs::path big_bmp = home.path() / "big.bmp";
    write(big_bmp, std::string(6'000'000, 'x'));
    struct Case {
        std::string book;
        std::string source;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {book_id, (home.path() / "missing.png").string(),
         "Project not found at path: " + (home.path() / "missing.png").string()},
        {book_id, none.string(), "Invalid project: Unsupported image format '.'. Use jpg, png, gif, or webp."},
        {book_id, big_bmp.string(), "Invalid project: Unsupported image format '.bmp'. Use jpg, png, gif, or webp."},
        {book_id, big.string(), "Invalid project: Image is too large (5.7 MB). Maximum size is 5 MB."},
        {book_id, exact.string(), ""},
        {"../../escape", exact.string(), "Invalid project: Invalid book id: ../../escape"},
        {"2b7e1516-28ae-4d2a-a6f7-15887dd1c0ff", exact.string(),
         "Invalid project: Database error: Query returned no rows"},
    };
    // The rows run in order on one project, so the cover accepted in the fifth row is still there
    // when the files are counted.
    for (const auto& c : cases) {
        Answer answer = call("upload_book_cover", {{"bookId", c.book}, {"sourcePath", c.source}});
        if (c.message.empty()) {
            EXPECT_TRUE(answer.ok) << c.source;
        } else {
            EXPECT_EQ(answer.value["message"], c.message) << c.source;
        }
    }
    // A well-formed id of no book is refused only with a database error, so the count also shows
    // that this refusal leaves no image behind.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "assets/covers")) ++count;
    EXPECT_EQ(count, 1u);  // only the accepted cover
    EXPECT_FALSE(call("delete_book_cover", {{"bookId", "../x"}}).ok);
}

TEST_F(Covers, AStoredPathOutsideTheCoversFolderIsNotFollowed) {
    // Set directly in the row, because an upload builds the stored path from the book id. The
    // answer is then the same as for a book without a cover.
    exec("UPDATE books SET cover_image = '../../../../etc/passwd'");
    EXPECT_EQ(ok("get_book_cover_path", {{"bookId", book_id}}), "");
}

using BookNotes = ManuscriptProject;

TEST_F(BookNotes, OrderPinningAndUpdates) {
    json first = ok("add_book_note", {{"title", "First"}});
    EXPECT_EQ(first["sort_order"], 0);
    EXPECT_EQ(first["pinned"], false);
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    EXPECT_FALSE(first["created_at"].get<std::string>().empty());
    json second = ok("add_book_note", {{"title", "Second"}});
    json third = ok("add_book_note", {{"title", "Third"}});
    ok("delete_book_note", {{"id", second["id"]}});
    // The deleted note had order 1 and "Third" keeps 2, so the next order is the highest plus one,
    // 3, and not the number of notes left, 2.
    EXPECT_EQ(ok("add_book_note", {{"title", "Fourth"}})["sort_order"], 3);

    ok("update_book_note",
       {{"id", third["id"]}, {"title", "Third"}, {"content", "c"}, {"tags", "t"}, {"pinned", true}});
    json notes = ok("get_all_book_notes");
    std::vector<std::string> titles;
    for (const auto& n : notes) titles.push_back(n["title"]);
    // "Third" has order 2 but is pinned, which puts it before "First" with order 0.
    EXPECT_THAT(titles, ElementsAre("Third", "First", "Fourth"));
    EXPECT_EQ(notes[0]["content"], "c");
    // The times are compared as strings, which works because their fixed form sorts by time.
    EXPECT_GT(notes[0]["updated_at"], notes[0]["created_at"]);

    // Only the two unpinned notes are listed. "Third" is left out and still comes first, because
    // pinning outranks the order.
    ok("reorder_book_notes", {{"noteIds", {notes[2]["id"], notes[1]["id"]}}});
    titles.clear();
    const json reordered = ok("get_all_book_notes");
    for (const auto& n : reordered) titles.push_back(n["title"]);
    EXPECT_THAT(titles, ElementsAre("Third", "Fourth", "First"));
    ok("reorder_book_notes", {{"noteIds", json::array()}});
    // Updating an unknown id succeeds with null and is not reported as an error.
    EXPECT_EQ(
        ok("update_book_note", {{"id", "unknown"}, {"title", ""}, {"content", ""}, {"tags", ""}, {"pinned", false}}),
        nullptr);
}

TEST_F(BookNotes, EqualOrdersComeNewestFirst) {
    // Inserted by SQL because the add command gives each note a new order, and this test needs two
    // equal ones with known creation times.
    exec(
        "INSERT INTO book_notes (id, title, sort_order, created_at) VALUES "
        "('a', 'old', 0, '2020-01-01T00:00:00.000Z'), ('b', 'new', 0, '2021-01-01T00:00:00.000Z')");
    json notes = ok("get_all_book_notes");
    EXPECT_EQ(notes[0]["title"], "new");
}

using ReaderNotes = ManuscriptProject;

TEST_F(ReaderNotes, AddListUpdateDeleteAndCascade) {
    // Returns the whole answer and not just its value, so the same helper serves accepted and
    // refused notes.
    auto add = [&](const std::string& scene, const std::string& type, int offset) {
        return call("add_reader_note", {{"sceneId", scene},
                                        {"noteType", type},
                                        {"color", "purple"},
                                        {"content", "c"},
                                        {"anchorText", ""},
                                        {"anchorOffset", offset},
                                        {"anchorLength", 0}});
    };
    // The note with the larger offset is added first, so the list below can begin with offset 10
    // only if it is sorted by position.
    Answer late = add(scene_id, "todo", 120);
    ASSERT_TRUE(late.ok);
    EXPECT_EQ(late.value["anchor_offset"], 120);
    EXPECT_EQ(late.value["anchor_text"], "");
    ASSERT_TRUE(add(scene_id, "general", 10).ok);
    Answer refused = add(scene_id, "opinion", 0);
    // The note type is checked by the table itself. Only the start is compared, since SQLite adds
    // details of the constraint after it.
    EXPECT_THAT(refused.value["message"].get<std::string>(),
                ::testing::StartsWith("Invalid project: Database error: CHECK constraint failed"));
    // SQLite enforces foreign keys only on connections that switch them on, so this also shows
    // that the project's connection does.
    EXPECT_EQ(add("no-scene", "todo", 0).value["message"],
              "Invalid project: Database error: FOREIGN KEY constraint failed");

    json scene_notes = ok("get_notes_for_scene", {{"sceneId", scene_id}});
    ASSERT_EQ(scene_notes.size(), 2u);
    EXPECT_EQ(scene_notes[0]["anchor_offset"], 10);

    // Notes of the front-matter chapter come first in the book.
    ASSERT_TRUE(add(front_scene_id, "prose", 500).ok);
    json book_notes = ok("get_notes_for_book", {{"bookId", book_id}});
    ASSERT_EQ(book_notes.size(), 3u);
    // This note has the largest offset, 500, and still leads: the chapter's place in the book
    // counts before the offset in the scene.
    EXPECT_EQ(book_notes[0]["scene_id"], front_scene_id);

    ok("update_reader_note", {{"id", late.value["id"]}, {"content", "new"}, {"noteType", "prose"}, {"color", "red"}});
    EXPECT_EQ(query_text("SELECT color FROM reader_notes WHERE id = '" + late.value["id"].get<std::string>() + "'"),
              "red");
    ok("update_reader_note", {{"id", "unknown"}, {"content", ""}, {"noteType", "todo"}, {"color", "red"}});

    // Soft deletion keeps the notes; deleting the chapter takes them.
    json extra = ok("add_scene", {{"chapterId", chapter_id}});
    ok("delete_scene", {{"id", scene_id}, {"chapterId", chapter_id}});
    // Both notes of the deleted scene are still listed, for the scene and within the book's total
    // of three.
    EXPECT_EQ(ok("get_notes_for_scene", {{"sceneId", scene_id}}).size(), 2u);
    EXPECT_EQ(ok("get_notes_for_book", {{"bookId", book_id}}).size(), 3u);
    ok("add_chapter", {{"bookId", book_id}, {"name", "keep"}});
    ok("delete_chapter", {{"id", chapter_id}, {"bookId", book_id}});
    // Deleting the chapter removes its scenes for good, and their notes go with them.
    EXPECT_EQ(ok("get_notes_for_scene", {{"sceneId", scene_id}}).size(), 0u);

    ok("delete_reader_note", {{"id", "unknown"}});
    // Of three notes, two went with the chapter. The front-matter note remains, and deleting an
    // unknown id did not touch it.
    EXPECT_EQ(ok("get_notes_for_book", {{"bookId", book_id}}).size(), 1u);
}

}  // namespace
}  // namespace tolvan::testing
