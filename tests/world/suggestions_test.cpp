// Canon suggestions for @-mentions: matching, per-kind cut, merge order.

#include <gmock/gmock.h>

#include "world_fixture.hpp"

namespace tolvan::testing {
namespace {

class SuggestionTest : public WorldTest {
protected:
    std::vector<std::string> suggested(const std::string& query, const char* field = "name") {
        std::vector<std::string> out;
        for (const auto& s : ok("suggest_canon_entities", {{"query", query}})) out.push_back(s[field]);
        return out;
    }
    using Names = std::vector<std::string>;
};

TEST_F(SuggestionTest, MatchesAsTheTableSays) {
    for (const char* name : {"Anna", "JOANNE", "Änne", "Mara", "axb", "100 Days"}) add_character(name, "minor");
    const std::string eliza = add_character("Elizabeth");
    exec("UPDATE characters SET aliases = '[\"Liz\"]' WHERE id = '" + eliza + "'");
    ok("add_location", {{"name", "Mara"}});

    struct Case {
        std::string query;
        Names names;
    };
    const std::vector<Case> cases = {
        {"ann", {"Anna", "JOANNE"}},  // ASCII case folds; Ä does not
        {"änne", {}},                 // nor does ä against Ä
        {"Änne", {"Änne"}},
        {"liz", {"Elizabeth"}},  // through the alias text
        {"a_b", {"axb"}},        // the typed text keeps its LIKE meaning
        {"100%", {"100 Days"}},
        {"[", {"100 Days", "Anna", "axb", "Elizabeth", "JOANNE", "Mara", "Änne"}},
        {"nobody", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(suggested(c.query), c.names) << c.query;

    // Same name: the character before the location.
    EXPECT_EQ(suggested("Mara", "entity_type"), (Names{"character", "location"}));
    EXPECT_EQ(suggested("Mara", "subtitle"), (Names{"minor", ""}));
}

TEST_F(SuggestionTest, EachKindIsCutAtTenInByteOrderBeforeTheMerge) {
    add_character("anna");
    for (int i = 0; i < 10; ++i) add_character("Ann" + std::to_string(i));
    auto names = suggested("ann");
    EXPECT_EQ(names.size(), 10u);
    EXPECT_THAT(names, ::testing::Not(::testing::Contains("anna")));
}

TEST_F(SuggestionTest, FiftyCandidatesAreCutToTwenty) {
    auto t = add_timeline("Saga");
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        add_character("c" + n);
        ok("add_location", {{"name", "l" + n}});
        ok("add_item", {{"name", "i" + n}});
        add_event(t, "e" + n);
        ok("add_world_entry", {{"name", "w" + n}, {"category", "magic"}});
    }
    auto list = ok("suggest_canon_entities", {{"query", ""}});
    ASSERT_EQ(list.size(), 20u);
    // c*, e*, i* sort first; each kind gave ten ("c0", "c1", "c10", "c11", "c2", ...).
    EXPECT_EQ(list[0]["name"], "c0");
    EXPECT_EQ(list[9]["name"], "c7");
    EXPECT_EQ(list[10]["name"], "e0");
    EXPECT_EQ(list[10]["subtitle"], "Saga");
    EXPECT_EQ(list[10]["entity_type"], "event");
    EXPECT_EQ(list[19]["name"], "e7");
}

TEST_F(SuggestionTest, MergeSortsByFullUnicodeLowerCase) {
    // Uncased byte order would put É before á and Ω before α.
    add_character("Émile");
    add_character("ábel");
    add_character("Zed");
    ok("add_location", {{"name", "ΩMEGA"}});
    ok("add_item", {{"name", "αlpha"}});
    ok("add_world_entry", {{"name", "beta"}, {"category", "c"}});
    ok("add_world_entry", {{"name", "АННА"}, {"category", "c"}});
    ok("add_location", {{"name", "Ärger"}});
    EXPECT_EQ(suggested(""), (Names{"beta", "Zed", "ábel", "Ärger", "Émile", "αlpha", "ΩMEGA", "АННА"}));
}

TEST_F(SuggestionTest, AnEventWithoutItsTimelineHasAnEmptySubtitle) {
    exec("PRAGMA foreign_keys = OFF; INSERT INTO events (id, timeline_id, name) VALUES ('e1', 'gone', 'Lost')");
    EXPECT_EQ(suggested("Lost", "subtitle"), (Names{""}));
}

}  // namespace
}  // namespace tolvan::testing
