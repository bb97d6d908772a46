// The story picture, the author's notes, the entity index and the story-bible
// overview are kept between turns: any change to the story or its world shows
// in the next turn, and conversations alone do not make them be drawn again.

#include <gtest/gtest.h>

#include "engine/context.hpp"
#include "engine/prompt.hpp"
#include "engine_fixture.hpp"

namespace tolvan::engine {
namespace {

class ContextCacheTest : public testing::EngineProject {
protected:
    ContextCacheTest() {
        book = add_book("Saga", 0, "Wolves at sea.");
        chapter = add_chapter(book, "Opening", 0);
        mara = add_character("Mara", "protagonist");
        scene = add_scene(chapter, 0, "Mara sails.", mara);
        run("INSERT INTO timelines (id, name) VALUES ('t1', 'Main')");
        run("INSERT INTO events (id, timeline_id, name) VALUES ('e1', 't1', 'The Storm')");
    }

    // What a turn shows of the project: its picture, the entity index and the overview.
    std::string shown(store::Connection& c) {
        auto context = build_project_context(c, group_id, std::nullopt);
        EXPECT_TRUE(context) << context.error().display();
        const auto bible = build_bible_context(c, "full", std::nullopt);
        return fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}", context->concept_.value_or(""), context->world.value_or(""),
                           context->structure.value_or(""), context->memory.value_or(""), context->notes.value_or(""),
                           build_entity_index(c).value_or(""), bible.value_or(""));
    }

    std::string book, chapter, mara, scene;
};

TEST_F(ContextCacheTest, EveryChangeToTheStoryShowsInTheNextTurn) {
    // Another command's connection, as the writer's edits arrive.
    auto writer = std::move(*store::open_project_db_by_id(project_id));
    struct Case {
        const char* what;
        std::string sql;
        std::string shows;
    };
    const std::vector<Case> cases = {
        {"a renamed chapter", "UPDATE chapters SET name = 'Reckoning'", "Chapter 1: Reckoning"},
        {"a changed concept", "UPDATE books SET concept = 'Wolves on land.'", "Wolves on land."},
        {"a world entry", "INSERT INTO world_entries (id, name, category) VALUES ('w1', 'Tidecraft', 'magic')",
         "\"Tidecraft\""},
        {"a character", "INSERT INTO characters (id, name, role) VALUES ('c2', 'Osric', 'antagonist')",
         "**Osric** (antagonist)"},
        {"a point of view", "UPDATE scenes SET pov_character_id = 'c2'", "(POV: Osric)"},
        {"an item", "INSERT INTO items (id, name) VALUES ('i1', 'Lantern')", "**Lantern**"},
        {"a renamed item", "UPDATE items SET name = 'Lamp'", "Items: Lamp"},
        {"a location", "INSERT INTO locations (id, name) VALUES ('l1', 'Greyhaven')", "Locations: Greyhaven"},
        {"a character's role", "UPDATE characters SET role = 'foil' WHERE name = 'Mara'", "Mara (foil)"},
        {"a book note", "INSERT INTO book_notes (id, title, content) VALUES ('n1', 'Ending', 'The wolves win.')",
         "- **Ending**: The wolves win."},
        {"a changed note", "UPDATE book_notes SET content = 'The sea wins.'", "- **Ending**: The sea wins."},
        {"an event", "INSERT INTO events (id, timeline_id, name, sort_order) VALUES ('e2', 't1', 'The Wreck', 1)",
         "**The Wreck**"},
        {"knowledge",
         "INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) VALUES ('k1', "
         "'character', 'c2', 'e1', 'Knows the map is false')",
         "Knows the map is false"},
        {"a relationship",
         "INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES ('r1', 'c2', "
         "'" +
             mara + "', 'rival')",
         "Osric ↔ (rival)"},
        {"a deleted character", "DELETE FROM characters WHERE id = 'c2'", "STORY BIBLE: 1 characters"},
    };
    for (const auto& c : cases) {
        (void)shown(conn);  // drawn and kept
        ASSERT_TRUE(writer.exec(c.sql)) << c.what << ": " << writer.last_error();
        const auto after = shown(conn);
        EXPECT_NE(after.find(c.shows), std::string::npos) << c.what << ":\n" << after;
    }
}

TEST_F(ContextCacheTest, ConversationsKeepThePictureAndItsOwnPartsStayFresh) {
    const auto first = shown(conn);
    // A write no watched connection made (not the way the program writes)
    // stays unseen while only conversations change: the kept picture is used.
    {
        auto unwatched = store::Connection::open(dir / "database.sqlite");
        ASSERT_TRUE(unwatched);
        ASSERT_TRUE(unwatched->exec("UPDATE chapters SET name = 'Unseen'"));
        ASSERT_TRUE(unwatched->exec("INSERT INTO locations (id, name) VALUES ('l9', 'Hidden Cove')"));
        ASSERT_TRUE(unwatched->exec("INSERT INTO book_notes (id, title) VALUES ('n9', 'Hidden note')"));
    }
    run("INSERT INTO chat_messages (id, group_id, role, content) VALUES ('m1', ?1, 'user', 'Hello')", group_id);
    run("INSERT INTO project_memories (id, category, content) VALUES ('p1', 'constraint', 'No magic')");
    const auto during = shown(conn);
    for (const auto* unseen : {"Unseen", "Hidden Cove", "Hidden note"}) {
        EXPECT_EQ(during.find(unseen), std::string::npos) << unseen << ":\n" << during;
    }
    // The conversation's own parts are read every turn.
    EXPECT_NE(during.find("No magic"), std::string::npos) << during;
    // Any change to the story draws it again.
    run("UPDATE scenes SET synopsis = 'Mara sails north.'");
    const auto after = shown(conn);
    for (const auto* seen : {"Chapter 1: Unseen", "Locations: Hidden Cove", "- **Hidden note**"}) {
        EXPECT_NE(after.find(seen), std::string::npos) << seen << ":\n" << after;
    }
    (void)first;
}

}  // namespace
}  // namespace tolvan::engine
