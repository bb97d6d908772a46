/*
 * Fills a small project database with rows and checks the exact text that the context builders
 * make of them for a chat prompt: the project overview, the story bible, the cards for mentioned
 * names and the line placing the user in the book. Rows go in through the fixture helpers first,
 * and the builders then read them over the same connection. The ids the helpers return tie rows
 * together, so a book is added before its chapters and a chapter before its scenes.
 */
#include "engine/context.hpp"

#include <gtest/gtest.h>

#include "engine/conversation.hpp"
#include "engine_fixture.hpp"

namespace tolvan::engine {
namespace {

// GoogleTest constructs the fixture anew for each test, and its constructor makes a project under
// a new id, so several tests can insert fixed ids such as 'e1' without colliding.
class ProjectContextTest : public testing::EngineProject {};

TEST_F(ProjectContextTest, SingleBookListsInDetailUnderFiftyScenes) {
    const auto book = add_book("Only", 0, "A thief steals the moon.");
    const auto mara = add_character("Mara", "protagonist");
    // Front matter takes no chapter number: this is listed as Book Pages, and The Heist after it
    // is still Chapter 1.
    add_chapter(book, "Front", 0, "front_matter");
    const auto one = add_chapter(book, "The Heist", 1, "regular", "They plan. Then they fail.");
    const auto two = add_chapter(book, "", 2, "regular", std::string(180, 'x') + ".");
    add_scene(one, 0, "plan");
    // The first scene has no POV, so the name in the chapter heading has to come from this later
    // one.
    add_scene(one, 1, "go", mara);
    add_scene(two, 0);
    // One character over the limit for a note: 121 go in, and 120 come out followed by an
    // ellipsis.
    run("INSERT INTO book_notes (id, title, content, pinned) VALUES ('n1', '', ?1, 1)", std::string(121, 'n'));
    run("INSERT INTO project_memories (id, category, content) VALUES ('m1', 'note', 'Keep it light')");
    run("INSERT INTO project_memories (id, category, content) VALUES ('m2', 'constraint', 'No magic')");
    run("INSERT INTO world_entries (id, name, category) VALUES ('w1', 'Moon', 'astronomy')");
    run("INSERT INTO chat_pinned_context (id, group_id, content) VALUES ('p1', ?1, 'Working on the heist')", group_id);
    run("UPDATE chat_groups SET system_prompt = 'Be brief.' WHERE id = ?1", group_id);

    auto context = build_project_context(conn, group_id, std::nullopt);
    ASSERT_TRUE(context) << context.error().display();
    EXPECT_EQ(context->concept_, "A thief steals the moon.");
    EXPECT_EQ(context->world, "- **astronomy**: \"Moon\"");
    EXPECT_EQ(context->structure,
              "### Book Pages: Front\n"
              "### Chapter 1: The Heist (POV: Mara)\n  They plan.\n  (2 scenes)\n"
              "### Chapter 2: \n  " +
                  std::string(180, 'x') +
                  ".\n"
                  "\n\nSTORY BIBLE: 1 characters — use read_story_bible to see characters, relationships, items, "
                  "timelines, and what each character knows at each story event.");
    EXPECT_EQ(context->prompt, "Be brief.");
    EXPECT_EQ(context->memory, "### Constraints\n- No magic\n### Notes\n- Keep it light");
    EXPECT_EQ(context->notes, "- **Untitled**: " + std::string(120, 'n') + "…");
    EXPECT_EQ(context->thread_context, "- Working on the heist");
}

// The excerpt must run past the stops in "Dr.", "St." and the initial "J." and halt where the
// sentence ends, whether a space or a line break follows. Splitting at the first stop and space
// would leave just "Dr." of the first summary.
TEST_F(ProjectContextTest, ChapterSummaryExcerptEndsAtARealSentenceEnd) {
    const auto book = add_book("Only", 0);
    add_scene(add_chapter(book, "A", 0, "regular", "Dr. Vale meets St. Clair. Then they part."), 0);
    add_scene(add_chapter(book, "B", 1, "regular", "They meet J. Hale.\nLater more."), 0);
    auto context = build_project_context(conn, group_id, std::nullopt);
    ASSERT_TRUE(context) << context.error().display();
    const auto structure = context->structure.value_or("");
    EXPECT_NE(structure.find("### Chapter 1: A\n  Dr. Vale meets St. Clair.\n"), std::string::npos) << structure;
    EXPECT_NE(structure.find("### Chapter 2: B\n  They meet J. Hale.\n"), std::string::npos) << structure;
}

// How a book is listed depends on its own scene count and on the book open in the editor. First
// has 1 scene; Second has 50, which is already enough to lose the detailed listing.
TEST_F(ProjectContextTest, ListingModesFollowSceneCountsAndTheEditorBook) {
    const auto first = add_book("First", 0);
    const auto second = add_book("Second", 1);
    const auto c1 = add_chapter(first, "Dawn", 0);
    add_chapter(first, "Dusk", 1);
    const auto c2 = add_chapter(second, "Big", 0);
    add_scene(c1, 0);
    for (int i = 0; i < 50; ++i) add_scene(c2, i);

    auto on_second = build_project_context(conn, group_id, second);
    ASSERT_TRUE(on_second);
    EXPECT_EQ(on_second->structure,
              "## Book 1: First\n  Chapters: Chapter 1: Dawn, Chapter 2: Dusk\n\n"
              "## Book 2: Second (1 chapters, 50 scenes)\n  Chapter 1: Big (50 scenes)\n");
    // An id that matches no book differs from having no editor book: neither book counts as open,
    // so both shrink to chapter names instead of being judged by size.
    auto nowhere = build_project_context(conn, group_id, std::string("no-such-book"));
    EXPECT_EQ(nowhere->structure,
              "## Book 1: First\n  Chapters: Chapter 1: Dawn, Chapter 2: Dusk\n\n"
              "## Book 2: Second (1 chapters, 50 scenes)\n  Chapters: Chapter 1: Big\n");
    auto no_editor = build_project_context(conn, group_id, std::nullopt);
    EXPECT_EQ(no_editor->structure,
              "## Book 1: First\n### Chapter 1: Dawn\n### Chapter 2: Dusk\n\n"
              "## Book 2: Second (1 chapters, 50 scenes)\n  Chapter 1: Big (50 scenes)\n");
    EXPECT_FALSE(no_editor->concept_);
    EXPECT_FALSE(no_editor->prompt);
}

TEST_F(ProjectContextTest, StoryBibleSections) {
    const auto book = add_book("B", 0);
    add_chapter(book, "FM", 0, "front_matter");
    const auto ch = add_chapter(book, "One", 1);
    const auto a = add_character("Ada", "protagonist", "Leader.\nSecond line");
    const auto b = add_character("Bo", "minor");
    // Sort order 1 becomes Sc2 although this is the chapter's sole scene: the bible numbers scenes
    // by stored order plus one.
    const auto scene = add_scene(ch, 1, "", a);
    // Ada is now both the POV and in the cast list, yet her entry must name the scene once. Bo is
    // found through the list alone.
    run("UPDATE scenes SET character_ids = ?1 WHERE id = ?2", "[\"" + a + "\",\"" + b + "\"]", scene);
    run("INSERT INTO relationships (id, character_a_id, character_b_id, type, label, bidirectional) "
        "VALUES ('r1', ?1, ?2, 'rival', 'Old foes', 0)",
        a, b);
    run("INSERT INTO timelines (id, name, sort_order) VALUES ('t1', 'Main', 0)");
    run("INSERT INTO timelines (id, name, sort_order) VALUES ('t2', 'Empty', 1)");
    run("INSERT INTO events (id, timeline_id, name, description, sort_order) VALUES ('e1', 't1', 'Heist', 'Go', 0)");
    run("UPDATE scenes SET event_id = 'e1' WHERE id = ?1", scene);
    run("INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) VALUES ('k1', 'character', ?1, "
        "'e1', 'Knows the plan')",
        a);

    const auto characters = build_bible_context(conn, "characters", std::nullopt);
    ASSERT_TRUE(characters);
    EXPECT_EQ(*characters,
              "## Characters (2)\n"
              "- **Ada** (protagonist) — Leader.\n  - Relationships: Bo → (rival): Old foes\n  - Appears in: Ch1 Sc2\n"
              "- **Bo** (minor)\n  - Relationships: Ada ← (rival): Old foes\n  - Appears in: Ch1 Sc2\n");
    EXPECT_EQ(build_bible_context(conn, "timeline", std::nullopt),
              "## Timeline: Main\n1. **Heist** — Go → Ch1 Sc2\n## Timeline: Empty\n");
    // The filter ignores case and accepts part of a name, so AD finds Ada. One that matches nobody
    // yields no value, not a bare heading.
    EXPECT_EQ(build_bible_context(conn, "knowledge", std::string("AD")),
              "## Knowledge Timeline\n\n### Ada\n- **Heist**: Knows the plan\n");
    EXPECT_FALSE(build_bible_context(conn, "knowledge", std::string("zed")));
    EXPECT_FALSE(build_bible_context(conn, "Full", std::nullopt));
    const auto full = build_bible_context(conn, "full", std::nullopt);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->starts_with(*characters + "\n\n\n\n## Timeline: Main"));  // the empty items section keeps its gap
}

TEST_F(ProjectContextTest, MentionCards) {
    const auto ada = add_character("Ada", "protagonist", std::string(2000, 'd'));
    run("UPDATE characters SET aliases = '[\"The Captain\"]', appearance = 'Tall' WHERE id = ?1", ada);
    add_character("Bo");
    run("INSERT INTO relationships (id, character_a_id, character_b_id, type, label) "
        "SELECT 'r1', a.id, b.id, 'ally', '' FROM characters a, characters b WHERE a.name = 'Ada' AND b.name = 'Bo'");
    // Ada is now a character and a location, and Fall below is an event and a world entry. One
    // card is expected per name: the character and the event win.
    run("INSERT INTO locations (id, name) VALUES ('l1', 'Ada')");
    run("INSERT INTO timelines (id, name) VALUES ('t1', 'Main')");
    run("INSERT INTO events (id, timeline_id, name, description) VALUES ('e1', 't1', 'Fall', 'It falls')");
    run("INSERT INTO world_entries (id, name, category, content) VALUES ('w1', 'Fall', 'lore', 'x')");

    // Four names give two cards: "the captain" reaches Ada through her alias despite the case and
    // adds no second card, and Nobody is passed over without an error.
    auto cards = resolve_mentions(conn, {"Ada", "the captain", "Fall", "Nobody"}, true);
    ASSERT_TRUE(cards) << cards.error().display();
    ASSERT_TRUE(*cards);
    EXPECT_EQ(**cards, "## Character: Ada\n**Role:** protagonist\n**Aliases:** [\"The Captain\"]\n**Description:** " +
                           std::string(800, 'd') +
                           " [truncated — use read_entity for full text]\n\n### Relationships\n- ally of Bo\n"
                           "*(Compact profile — appearance available via read_entity but omitted here to save space.)*"
                           "\n\n---\n\n## Event: Fall\n**Timeline:** Main\n**Description:** It falls");
    EXPECT_FALSE(*resolve_mentions(conn, {"Nobody"}, false));

    // The cut moves back to a sentence end, even when that keeps just 7 of the 800 characters
    // allowed.
    EXPECT_EQ(truncate_field("a b, c. " + std::string(900, 'x'), 800),
              "a b, c. [truncated — use read_entity for full text]");
    // A blank line also ends the field: this text has 306 characters, well under 800, yet it is
    // cut at the break and marked.
    EXPECT_EQ(truncate_field(std::string(300, 'p') + "\n\nmore", 800),
              std::string(300, 'p') + " [truncated — use read_entity for full text]");
    EXPECT_EQ(truncate_field(std::string(300, 'p'), 800), std::string(300, 'p'));

    const std::vector<MessageInput> history{
        {"assistant", "<!--tool_entities:[\"ada\",\"Bo\"]-->\nDone"},
        {"user", "thanks"},
    };
    // Names differing in case count once in the merged list, and the explicit mention's spelling
    // wins over the one from history.
    const auto names = collect_mention_names(std::vector<std::string>{"Ada"}, history);
    EXPECT_EQ(names.from_history, (std::vector<std::string>{"ada", "Bo"}));
    EXPECT_EQ(names.all_resolved, (std::vector<std::string>{"Ada", "Bo"}));
}

TEST_F(ProjectContextTest, ScenePositionHeader) {
    const auto book = add_book("Tide", 5);
    add_chapter(book, "Pages", 0, "front_matter");
    add_chapter(book, "A", 1);
    add_chapter(book, "B", 2);
    // Sort order 5 still gives Chapter 3, a rank among regular chapters. The book's number is its
    // sort order plus one, so 5 gives Book 6.
    const auto c = add_chapter(book, "C", 5);
    const auto pov = add_character("Ada");
    add_scene(c, 0);
    // Here the scene number is a rank as well: orders 0 and 3 make this Scene 2. The synopsis
    // takes 82 bytes in UTF-8, and the expected cut falls after 80 (78 + 2), between the two
    // accented letters, so neither is split.
    const auto scene = add_scene(c, 3, std::string(78, 's') + "éé", pov);
    EXPECT_EQ(*build_scene_position_context(conn, book, std::nullopt), "Book 6: \"Tide\"");
    EXPECT_FALSE(*build_scene_position_context(conn, std::string("nope"), std::nullopt));
    EXPECT_EQ(*build_scene_position_context(conn, std::nullopt, scene),
              "Book 6: \"Tide\", Chapter 3: \"C\", Scene 2, (" + std::string(78, 's') + "é...), POV: Ada");
    EXPECT_EQ(*build_scene_position_context(conn, book, std::string("nope")), "Book 6: \"Tide\"");
}

}  // namespace
}  // namespace tolvan::engine
