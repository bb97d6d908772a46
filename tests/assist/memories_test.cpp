/*
 * Checks how memories are compared, merged and edited. Texts are reduced to sets of content words,
 * and the duplicate search uses these sets together with plain containment. The automatic writers
 * go through that search and may update, skip or refuse, whereas the commands store what the
 * writer gives after checking only that it is valid. The search tests work on the database
 * connection directly, and the command tests go through the command table.
 */
#include <gtest/gtest.h>

#include "assist/assist.hpp"
#include "assist/assist_fixture.hpp"

namespace tolvan::assist {
namespace {

using Words = std::set<std::string>;

TEST(ContentWordSet, SplitsTrimsLowersAndDropsStopWords) {
    // Words are split at spaces and punctuation, and apostrophes are trimmed only at the ends, so
    // "'Tis" gives "tis" while "don't" stays whole. The least length is three bytes, not letters:
    // "ox" and "12" are dropped, but the two-letter Cyrillic word has four bytes and stays.
    const struct {
        std::string text;
        Words words;
    } cases[] = {
        {"'Tis the Blacksmith's forge!", {"tis", "blacksmith's", "forge"}},
        {"The tavern is called The Green Door", {"tavern", "called", "green", "door"}},
        {"it is an ox at the inn", {"inn"}},           // stop words and words under 3 bytes
        {"Don't DON'T don't", {"don't"}},              // inner apostrophes stay, repeats count once
        {"Ёж живёт в ЛЕСУ", {"ёж", "живёт", "лесу"}},  // Cyrillic: two letters are four bytes
        {"魔法は禁止", {"魔法は禁止"}},                // one run of letters without spaces
        {"Chapter 12, year 1920—the end", {"chapter", "year", "1920", "end"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(content_word_set(c.text), c.words) << c.text;
}

class DuplicateMemory : public test::AssistProject {};

TEST_F(DuplicateMemory, TableOfStoredAndNewTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;  // newest first
        std::string candidate;
        // An empty value means that no stored memory may count as a duplicate.
        std::optional<std::size_t> expected;  // index into stored
    };
    // Containment, ignoring case, wins over word overlap. In the first row the newer memory shares
    // 3 of 5 words (0.6) and the older one only 2 of 4, but the new text contains the older one
    // whole, so that is the match. Otherwise the score is shared words over all distinct words,
    // and 0.35 is enough: 14 and 13 words with 7 shared give 7/20 = 0.35, while 14 and 14 give
    // 7/21, about 0.33, and no match.
    const Case cases[] = {
        {"containment: new contains stored, despite a better score elsewhere",
         {"tavern green door inn", "the green door"},
         "The tavern is called The Green Door",
         1},
        {"containment: stored contains new", {"Mira never lies to her sister"}, "never lies", 0},
        {"jaccard 2/4 is a duplicate", {"green door inn"}, "tavern green door", 0},
        {"jaccard 1/5 is not", {"door bridge river"}, "tavern green door", std::nullopt},
        {"jaccard 7/20 is exactly the threshold",
         {"one1 two2 three3 four4 five5 six6 seven7 s08 s09 s10 s11 s12 s13 s14"},
         "one1 two2 three3 four4 five5 six6 seven7 n08 n09 n10 n11 n12 n13",
         0},
        {"jaccard 7/21 is just below",
         {"one1 two2 three3 four4 five5 six6 seven7 s08 s09 s10 s11 s12 s13 s14"},
         "one1 two2 three3 four4 five5 six6 seven7 n08 n09 n10 n11 n12 n13 n14",
         std::nullopt},
        {"stop words only on both sides score 1.0", {"it is what it was"}, "to be or not", 0},
        {"equal best scores keep the newer", {"green door inn", "green door bar"}, "tavern green door", 0},
        {"non-Latin words compare after lower-casing", {"ЗЕЛЁНАЯ дверь таверны"}, "зелёная дверь замка", 0},
        {"no memories", {}, "anything", std::nullopt},
        {"empty text is contained in every memory", {"first", "second"}, "", 0},
    };
    for (const auto& c : cases) {
        // Rows left by the case before could match this candidate and would have ids unknown to
        // this case.
        run("DELETE FROM project_memories");
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            // The seconds count down from 50, so index 0 gets :50 and index 1 gets :49. That makes
            // the list newest first, the order on which the tie between equal scores depends.
            ids.push_back(add_memory(c.stored[i], fmt::format("2026-01-01T00:00:{:02}.000Z", 50 - i)));
        }
        // Two layers: the outer value fails on a database error, and the inner one is empty when
        // nothing matches. Both are checked before the id is read.
        auto found = find_duplicate_memory(conn, c.candidate);
        ASSERT_TRUE(found) << c.name;
        if (c.expected) {
            ASSERT_TRUE(*found) << c.name;
            EXPECT_EQ((*found)->id, ids[*c.expected]) << c.name;
        } else {
            EXPECT_FALSE(*found) << c.name;
        }
    }
}

// Walks one memory through the outcomes of an automatic write. Each step relies on the row the
// step before has left, so their order matters.
TEST_F(DuplicateMemory, AutomaticWritersKeepTheLongerTextAndTheLimit) {
    const auto longer = add_memory("Mira never lies to her sister, even to protect her", "2026-01-01T00:00:01.000Z");
    const auto read = [&](const std::string& id) {
        return *conn.query_value<std::string>("SELECT content FROM project_memories WHERE id = ?1", id);
    };
    // The new text is contained in the stored one apart from case. It is a duplicate and the
    // shorter of the two, so the stored wording stays.
    EXPECT_EQ(remember_project_memory(conn, "decision", "mira never lies", std::nullopt), Remembered::KeptLonger);
    EXPECT_EQ(read(longer), "Mira never lies to her sister, even to protect her");

    // Now the stored text is contained in the new, longer one, which replaces it in the same row,
    // under the same id.
    EXPECT_EQ(remember_project_memory(conn, "decision", "Mira never lies to her sister, even to protect her. Ever.",
                                      std::nullopt),
              Remembered::Updated);
    EXPECT_EQ(read(longer), "Mira never lies to her sister, even to protect her. Ever.");
    // Reads without a WHERE because an update adds no row and there is still just one. It was
    // added as "note", so the category has been overwritten as well.
    EXPECT_EQ(*conn.query_value<std::string>("SELECT category FROM project_memories"), "decision");

    // U+3000, the ideographic space, counts as blank too, so nothing is left to store.
    EXPECT_EQ(remember_project_memory(conn, "note", "  \n\u3000", std::nullopt), Remembered::Skipped);
    EXPECT_EQ(remember_project_memory(conn, "note", "Dragons exist", std::nullopt, 20), Remembered::LimitReached);
    // Shows also that the refusal before it stored nothing, since otherwise this same text would
    // be a duplicate and not an addition.
    EXPECT_EQ(remember_project_memory(conn, "note", "Dragons exist", std::nullopt), Remembered::Added);
    EXPECT_EQ(*count_project_memories(conn), 2);
}

class MemoryCommands : public test::AssistProject {};

TEST_F(MemoryCommands, AddListUpdateDelete) {
    EXPECT_EQ(ok("list_project_memories", {{"projectId", project_id}}), json::array());
    const auto added =
        ok("add_project_memory", {{"projectId", project_id}, {"category", "constraint"}, {"content", " No magic "}});
    EXPECT_EQ(added["content"], " No magic ");  // stored as given
    EXPECT_TRUE(added["source_group_id"].is_null());
    std::vector<std::string> keys;
    // Pins the number of fields, so one added to the reply fails here.
    for (const auto& [key, _] : added.items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 5u);

    const auto id = added["id"].get<std::string>();
    EXPECT_TRUE(ok("update_project_memory",
                   {{"projectId", project_id}, {"id", id}, {"category", "note"}, {"content", "Some magic"}})
                    .is_null());
    const auto listed = ok("list_project_memories", {{"projectId", project_id}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["category"], "note");
    EXPECT_EQ(listed[0]["content"], "Some magic");
    // An edit keeps the creation time, so an edited memory does not become a newer one.
    EXPECT_EQ(listed[0]["created_at"], added["created_at"]);

    // Unknown ids change nothing and are no failure.
    EXPECT_TRUE(
        ok("update_project_memory", {{"projectId", project_id}, {"id", "nope"}, {"category", "note"}, {"content", "x"}})
            .is_null());
    EXPECT_TRUE(ok("delete_project_memory", {{"projectId", project_id}, {"id", "nope"}}).is_null());
    EXPECT_TRUE(ok("delete_project_memory", {{"projectId", project_id}, {"id", id}}).is_null());
    EXPECT_EQ(ok("list_project_memories", {{"projectId", project_id}}), json::array());
}

TEST_F(MemoryCommands, RefusalsAndNoLimit) {
    // Starts from arguments that would be accepted and overwrites or adds the given keys, so each
    // refusal below comes from the field named in its call.
    const auto add = [&](json extra) {
        json args = {{"projectId", project_id}, {"category", "note"}, {"content", "A fact"}};
        // add({}) passes a JSON null and not an empty object, and update() throws on a null, so
        // only objects are merged.
        if (extra.is_object()) args.update(extra);
        return args;
    };
    const std::string categories = "; one of decision, definition, constraint, note";
    EXPECT_EQ(error("add_project_memory", add({{"category", "idea"}})),
              "Invalid project: Unknown category 'idea'" + categories);
    // Categories compare exactly, capitals included.
    EXPECT_EQ(error("add_project_memory", add({{"category", "Note"}})),
              "Invalid project: Unknown category 'Note'" + categories);
    // The group is checked by the database's foreign key and not by the command, so only the start
    // of the message is compared.
    EXPECT_TRUE(error("add_project_memory", add({{"sourceGroupId", "no-such-group"}}))
                    .starts_with("Invalid project: Database error: FOREIGN KEY constraint"));
    EXPECT_EQ(error("add_project_memory", add({{"content", " \t\n"}})),
              "Invalid project: Memory content cannot be empty");
    const auto id = ok("add_project_memory", add({}))["id"].get<std::string>();
    EXPECT_EQ(error("update_project_memory", add({{"id", id}, {"content", ""}})),
              "Invalid project: Memory content cannot be empty");
    EXPECT_EQ(error("update_project_memory", add({{"id", id}, {"category", "general"}})),
              "Invalid project: Unknown category 'general'" + categories);
    EXPECT_EQ(error("list_project_memories", json::object()),
              "invalid args `projectId` for command `list_project_memories`: "
              "command list_project_memories missing required key projectId");

    // These texts reduce to the single content word "fact", as the digits are under three bytes,
    // so an automatic writer would take them for duplicates. The command stores each of them: 20
    // here and the one above make 21.
    for (int i = 0; i < 20; ++i) ok("add_project_memory", add({{"content", fmt::format("Fact {}", i)}}));
    EXPECT_EQ(ok("list_project_memories", {{"projectId", project_id}}).size(), 21u);
}

}  // namespace
}  // namespace tolvan::assist
