/*
 * Checks the prompt built for a scene, a chapter or a book summary, and the refusals when there is
 * nothing to summarise. The helpers write rows and manuscript files into the project, the command
 * runs against the scripted server, and last_prompt() then reads back what was sent. Each level
 * draws on the one below: a book uses chapter summaries or else their scenes, a chapter uses scene
 * prose or else the synopsis, and a scene needs its own prose. The expected user texts are
 * compared whole, so blank lines and order count.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "assist/assist.hpp"
#include "assist/assist_fixture.hpp"
#include "scripted/scripted_replies.hpp"
#include "support/golden.hpp"
#include "util/uuid.hpp"

namespace tolvan::assist {
namespace {

namespace replies = testing::replies;
using testing::expect_golden;

// Every test begins with one book and one queued reply. The spaces and newline around that reply
// let a test see that the answer is trimmed.
class Summaries : public test::AssistProject {
protected:
    Summaries() {
        use_scripted_ollama("sum-model");
        server.script("POST", "/api/chat", replies::ollama_chat("  - Ada runs.\n"));
        book = add("INSERT INTO books (id, name, sort_order) VALUES (?1, 'The Long Night', 0)");
    }

    // The statement must take the new id as ?1 and have no other parameter.
    std::string add(const std::string& sql) {
        auto id = new_uuid();
        run(sql, id);
        return id;
    }
    // Adds to the fixture's own book. An empty summary counts as none, so a book summary then
    // falls back to the chapter's scenes.
    std::string add_chapter(const std::string& name, int sort_order, const std::string& summary = "") {
        auto id = new_uuid();
        run("INSERT INTO chapters (id, book_id, name, sort_order, summary) VALUES (?1, ?2, ?3, ?4, ?5)", id, book, name,
            sort_order, summary);
        return id;
    }
    // A scene whose file holds `text` (no file when it is null).
    std::string add_scene(const std::string& chapter, int sort_order, std::optional<std::string> text,
                          const std::string& synopsis = "", const std::string& character_ids = "[]",
                          const std::optional<std::string>& pov = std::nullopt,
                          const std::optional<std::string>& location = std::nullopt) {
        auto id = new_uuid();
        // Relative to the project folder, and stored in the row even when no file is written, so a
        // scene can point at a file that does not exist.
        const auto path = "manuscripts/" + id + ".md";
        run("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, manuscript_path, character_ids, "
            "pov_character_id, location_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            id, chapter, sort_order, synopsis, path, character_ids, pov, location);
        // Binary mode keeps newlines as single bytes on Windows too, so the file holds exactly the
        // given text.
        if (text) std::ofstream(dir / path, std::ios::binary) << *text;
        return id;
    }
    json summarise(const std::string& type, const std::string& id) {
        return ok("generate_ai_summary", {{"projectId", project_id}, {"targetType", type}, {"targetId", id}});
    }
    std::string fail_text(const std::string& type, const std::string& id) {
        return error("generate_ai_summary", {{"projectId", project_id}, {"targetType", type}, {"targetId", id}});
    }
    // The last request's system and user texts (the user text without the
    // back end's no-thinking switch).
    std::pair<std::string, std::string> last_prompt() {
        // Call this only after a request has gone out: the check below records a failure but does
        // not stop, and back() needs at least one entry.
        const auto all = bodies();
        EXPECT_FALSE(all.empty());
        const auto& messages = all.back()["messages"];
        std::string user = messages[1]["content"];
        if (user.starts_with("/no_think\n")) user.erase(0, 10);
        return {messages[0]["content"], user};
    }

    std::string book;
};

TEST_F(Summaries, SceneRequestCarriesContextAndTheTextAsRead) {
    const auto ada =
        add("INSERT INTO characters (id, name, role, description, aliases) VALUES (?1, 'Ada', "
            "'protagonist', ' A thief. ', '[\"Red\",\"Al\"]')");
    const auto ben = add("INSERT INTO characters (id, name, role) VALUES (?1, 'Ben', 'supporting')");
    // One-way from Ben to Ada, which the prompt shows as an arrow in that direction. With an empty
    // label, only the type stands in the brackets.
    run("INSERT INTO relationships (id, character_a_id, character_b_id, type, label, bidirectional) VALUES ('r1', ?1, "
        "?2, 'mentor', '', 0)",
        ben, ada);
    const auto harbour = add("INSERT INTO locations (id, name, location_type) VALUES (?1, 'Harbour', ' town ')");
    const auto chapter = add_chapter("Arrival", 0);
    // The POV character is missing from the list and still comes first as POV.
    const auto scene = add_scene(chapter, 0, "<h2>Night</h2><p>Rain.</p>", "", "not json", ada, harbour);

    EXPECT_EQ(summarise("scene", scene), "- Ada runs.");
    const auto body = bodies().back();
    EXPECT_EQ(body["model"], "sum-model");
    EXPECT_EQ(body["keep_alive"], "0");
    // Half of what the memory digest is given, both for the answer's length and for the context
    // window.
    EXPECT_EQ(body["options"]["num_predict"], 1024);
    EXPECT_EQ(body["options"]["num_ctx"], 4096);
    EXPECT_FALSE(body.contains("tools"));
    const auto [system, user] = last_prompt();
    EXPECT_TRUE(system.starts_with("You are a story analyst. Summarise the scene as 2-4 short bullet points."));
    expect_golden("assist", "summary_scene_system.txt", system);
    // Ben is missing under CHARACTERS because the scene does not list him, yet he appears under
    // RELATIONSHIPS through his tie to Ada. The padded description and place type are trimmed, and
    // the HTML heading and paragraph become Markdown.
    EXPECT_EQ(user,
              "Book: The Long Night\nChapter: Arrival\n\nCHARACTERS:\n- Ada aka Red, Al (protagonist, POV) \u2014 A "
              "thief.\n\nRELATIONSHIPS:\n- Ben \u2192 Ada (mentor)\n\nLOCATION:\n- Harbour (town)\n\n\n---\n\nSCENE "
              "CONTENT:\n## Night\n\nRain.");
}

TEST_F(Summaries, ChapterNumbersEveryScene) {
    const auto chapter = add_chapter("Arrival", 0);
    // Added in reverse, so the prompt can only be right if it follows sort_order. The blank middle
    // scene is left out but keeps its number, which is why the text goes from Scene 1 to Scene 3.
    add_scene(chapter, 2, "Third scene prose.");
    add_scene(chapter, 1, "  ");
    // Without a file, the trimmed synopsis is used and labelled as such.
    add_scene(chapter, 0, std::nullopt, "  Ada lands.  ");
    summarise("chapter", chapter);
    const auto [system, user] = last_prompt();
    expect_golden("assist", "summary_chapter_system.txt", system);
    EXPECT_EQ(user,
              "Book: The Long Night\nChapter: Arrival\n\n---\n\nScene 1 synopsis: Ada lands.\n\nScene 3 "
              "content:\nThird scene prose.");
}

TEST_F(Summaries, BookCutsLongProseOnACharacterBoundary) {
    const auto first = add_chapter("One", 0, " Ada arrives. ");
    const auto second = add_chapter("Two", 1);
    add_scene(first, 0, "ignored because the chapter has a summary");
    // 2999 ASCII bytes and a two-byte letter straddle the 3000-byte mark.
    add_scene(second, 0, std::string(2999, 'a') + "\u00e9tail");
    // Exactly 3000 bytes is still within the limit, so this text is sent whole and without dots.
    add_scene(second, 1, std::string(3000, 'b'));
    add_scene(second, 2, std::nullopt, "A synopsis");
    summarise("book", book);
    const auto [system, user] = last_prompt();
    expect_golden("assist", "summary_book_system.txt", system);
    // A cut at byte 3000 would split the two-byte letter, so it moves back to 2999 and "..."
    // follows. Chapter One is given by its summary alone, and its scene is not quoted.
    EXPECT_EQ(user,
              "Book: The Long Night\n\n---\n\nChapter \"One\" summary: Ada arrives.\n\nChapter \"Two\" scenes:\n" +
                  std::string(2999, 'a') + "...\n---\n" + std::string(3000, 'b') + "\n---\nA synopsis");
}

TEST_F(Summaries, Failures) {
    const auto chapter = add_chapter("Arrival", 0);
    // A scene summary needs prose, so the synopsis does not help here, although a chapter summary
    // would use it.
    const auto empty_scene = add_scene(chapter, 0, " \n ", "has a synopsis");
    // A path from the database that leaves manuscripts/ is never read.
    std::ofstream(dir / "secret.md") << "outside";
    const auto escaping = new_uuid();
    // The path climbs out of the project folder and back in, ending at the real file written
    // above. Had it been read, there would be text to summarise and the refusal below would not
    // appear.
    run("INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, 1, '../" +
            dir.filename().string() + "/secret.md')",
        escaping, chapter);
    const auto other_book = add("INSERT INTO books (id, name, sort_order) VALUES (?1, 'Empty', 1)");

    const struct {
        std::string type, id, message;
    } cases[] = {
        {"Scene", empty_scene, "Invalid project: Unknown target type: Scene"},
        {"scene", "missing", "Project not found at path: missing"},
        {"scene", empty_scene, "Invalid project: Scene has no manuscript content to summarise."},
        {"scene", escaping, "Invalid project: Scene has no manuscript content to summarise."},
        {"book", other_book, "Invalid project: Book has no content to summarise."},
    };
    for (const auto& c : cases) EXPECT_EQ(fail_text(c.type, c.id), c.message) << c.type << " " << c.id;
    // All five refusals come before anything is sent to the model.
    EXPECT_EQ(server.request_count(), 0u);

    add_scene(chapter, 2, "prose");
    // Drops the reply queued by the constructor, which would otherwise be used before the two
    // below.
    server.reset();
    server.script("POST", "/api/chat", replies::ollama_chat(" \n "));
    server.script("POST", "/api/chat", testing::ScriptedReply::json(500, {{"error", "model crashed"}}));
    EXPECT_EQ(summarise("chapter", chapter), "");  // a blank answer comes back empty
    EXPECT_TRUE(fail_text("chapter", chapter).starts_with("Invalid project: AI summary generation failed: "));
}

}  // namespace
}  // namespace tolvan::assist
