// Relationships, their phases and graph positions through the table.

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "world_fixture.hpp"

namespace tolvan::testing {
namespace {

using ::testing::HasSubstr;

// Drives relationships, their phases and the graph's node positions through the command table,
// reading results back by listing commands or direct SQL counts. A relationship is created
// together with a first phase, and later phase commands copy the first phase's type back to the
// relationship, so many tests compare the two after each step. Refused calls are followed by row
// counts, which show what a failure left behind. One test goes below the table and races several
// connections against the duplicate rule.
class RelationshipTest : public WorldTest {
protected:
    // The base fixture is constructed first, so the project is ready when the characters are
    // added. Ann and Bob exist in every test here and count towards its listings.
    RelationshipTest() : ann(add_character("Ann")), bob(add_character("Bob")) {}

    // A null bidirectional is left out of the arguments altogether, which exercises the command's
    // own default. The raw value is returned, not checked for success.
    json add(const std::string& a, const std::string& b, const std::string& type, json bidirectional = nullptr) {
        json args = {{"characterAId", a}, {"characterBId", b}, {"relType", type}, {"label", type + " label"}};
        if (!bidirectional.is_null()) args["bidirectional"] = bidirectional;
        return call("add_relationship", args).value;
    }
    // Gives JSON null when the id is not listed. Indexing that null yields another null, so a
    // missing row fails the caller's comparison instead of throwing.
    json relationship(const std::string& id) {
        for (const auto& r : ok("get_all_relationships")) {
            if (r["id"] == id) return r;
        }
        return nullptr;
    }
    std::string add_phase(const std::string& rel, const std::string& type) {
        return ok("add_relationship_phase", {{"relationshipId", rel}, {"relType", type}, {"label", type}})["id"];
    }
    // Pairs keep the listed order, so one comparison checks the sequence and the stored numbers,
    // gaps included.
    std::vector<std::pair<std::string, int>> phases(const std::string& rel) {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& p : ok("get_relationship_phases", {{"relationshipId", rel}})) {
            out.emplace_back(p["type"], p["sort_order"]);
        }
        return out;
    }

    std::string ann, bob;
};

TEST_F(RelationshipTest, DuplicateOfTheSameTypeIsRefusedEitherWayRound) {
    auto first = add(ann, bob, "friend");
    const std::string first_id = first["id"];
    EXPECT_EQ(first["character_a_name"], "Ann");
    EXPECT_EQ(first["bidirectional"], true);

    for (auto [a, b] : {std::pair{ann, bob}, std::pair{bob, ann}}) {
        EXPECT_EQ(
            error("add_relationship", {{"characterAId", a}, {"characterBId", b}, {"relType", "friend"}, {"label", ""}}),
            "Invalid project: A friend relationship already exists between these characters (id: " + first_id + ")");
    }
    // The duplicate rule covers the pair and the type together: the same two characters may hold a
    // second relationship of another type.
    EXPECT_EQ(add(bob, ann, "rival")["type"], "rival");
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 2);
    // Adding the relationship also wrote its first phase, with the same type and number 0.
    EXPECT_EQ(phases(first_id), (std::vector<std::pair<std::string, int>>{{"friend", 0}}));

    // A refused type or character writes neither the row nor its phase.
    EXPECT_THAT(
        error("add_relationship", {{"characterAId", ann}, {"characterBId", bob}, {"relType", "boss"}, {"label", ""}}),
        HasSubstr("CHECK constraint failed"));
    EXPECT_THAT(error("add_relationship",
                      {{"characterAId", ann}, {"characterBId", new_uuid()}, {"relType", "ally"}, {"label", ""}}),
                HasSubstr("FOREIGN KEY constraint failed"));
    // One phase each for friend and rival.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_phases"), 2);
}

TEST_F(RelationshipTest, ConcurrentWritersCannotSlipADuplicateIn) {
    constexpr int kWriters = 6;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference, which holds because the threads are joined before those locals
        // go out of scope.
        writers.emplace_back([&, i] {
            // Each writer has a connection of its own, so the rule must hold between connections
            // and not just within one.
            auto conn = store::open_project_db_by_id(project_id);
            ASSERT_TRUE(conn);
            // Alternate the order of the pair: the rule is symmetric.
            auto made = i % 2 ? world::insert_relationship(*conn, ann, bob, "ally", "", std::nullopt)
                              : world::insert_relationship(*conn, bob, ann, "ally", "", std::nullopt);
            if (made) ++succeeded;
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 1);
    // A single phase shows that the five losing writers left nothing behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_phases"), 1);
}

TEST_F(RelationshipTest, UpdateSwapAndListing) {
    const std::string id = add(bob, ann, "parent")["id"];
    EXPECT_EQ(relationship(id)["bidirectional"], true);  // as given: no derivation on add
    add(ann, bob, "sibling");
    // Names are listed in byte order, where 'a' comes after 'B', so adam is expected last and not
    // first.
    auto lowercase = add_character("adam");
    add(lowercase, ann, "ally");
    std::vector<std::string> order;
    for (const auto& r : ok("get_all_relationships")) order.push_back(r["character_a_name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"Ann", "Bob", "adam"}));
    EXPECT_EQ(ok("get_relationships_for_character", {{"characterId", lowercase}}).size(), 1u);

    ok("update_relationship", {{"id", id}, {"relType", "enemy"}, {"label", "x"}, {"bidirectional", false}});
    EXPECT_EQ(relationship(id)["type"], "enemy");
    EXPECT_EQ(relationship(id)["bidirectional"], false);
    // update_relationship changed the relationship but not its phase. Adding any phase copies the
    // first one back, which replaces "enemy" with "parent".
    add_phase(id, "friend");  // the first phase is still "parent"
    EXPECT_EQ(relationship(id)["type"], "parent");
    EXPECT_EQ(relationship(id)["bidirectional"], false);

    // The relationship was added as Bob to Ann, so one swap puts Ann on side A and a second
    // restores Bob.
    ok("swap_relationship_direction", {{"id", id}});
    EXPECT_EQ(relationship(id)["character_a_id"], ann);
    ok("swap_relationship_direction", {{"id", id}});
    EXPECT_EQ(relationship(id)["character_a_id"], bob);
    // An unknown id is answered with null, not an error.
    EXPECT_EQ(ok("swap_relationship_direction", {{"id", new_uuid()}}), nullptr);

    // Rows written without foreign keys list with a null name instead of failing.
    exec(
        "PRAGMA foreign_keys = OFF; INSERT INTO relationships (id, character_a_id, character_b_id) "
        "VALUES ('r-orphan', 'gone', '" +
        ann + "')");
    EXPECT_EQ(relationship("r-orphan")["character_a_name"], nullptr);

    ok("delete_relationship", {{"id", id}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_phases WHERE relationship_id = '" + id + "'"), 0);
}

TEST_F(RelationshipTest, PhasesNumberAppendAndKeepTheRelationshipInSync) {
    const std::string rel = add(ann, bob, "friend")["id"];
    const auto r = add_phase(rel, "rival");
    const auto e = add_phase(rel, "enemy");
    const auto last = add_phase(rel, "ally");
    // Removing rival leaves a gap at 1. The next phase takes the highest number plus one, so
    // sibling gets 4 although only three phases remain.
    ok("delete_relationship_phase", {{"id", r}});
    add_phase(rel, "sibling");
    using Phases = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(phases(rel), (Phases{{"friend", 0}, {"enemy", 2}, {"ally", 3}, {"sibling", 4}}));

    // Reordering makes the first listed phase the relationship's.
    const std::string f = ok("get_relationship_phases", {{"relationshipId", rel}})[0]["id"];
    ok("reorder_relationship_phases", {{"phaseIds", {e, f, last}}});
    EXPECT_EQ(relationship(rel)["type"], "enemy");
    EXPECT_EQ(relationship(rel)["bidirectional"], true);
    // Editing the phase that is currently first also updates the relationship's type, label and
    // direction. Direction follows the type here: enemy gave true, mentor gives false.
    ok("update_relationship_phase", {{"id", e}, {"relType", "mentor"}, {"label", "m"}});
    EXPECT_EQ(relationship(rel)["type"], "mentor");
    EXPECT_EQ(relationship(rel)["label"], "m");
    EXPECT_EQ(relationship(rel)["bidirectional"], false);

    // An empty list changes nothing; an unknown first id uses its place and syncs nothing.
    ok("update_relationship", {{"id", rel}, {"relType", "custom"}, {"label", ""}});
    // "custom" was written to the relationship alone, so any sync from the phases would overwrite
    // it and show up in the checks below.
    ok("reorder_relationship_phases", {{"phaseIds", json::array()}});
    EXPECT_EQ(relationship(rel)["type"], "custom");
    ok("reorder_relationship_phases", {{"phaseIds", {new_uuid(), f}}});
    EXPECT_EQ(relationship(rel)["type"], "custom");
    // The unknown id used up place 0, so the phase listed second is stored with 1.
    EXPECT_EQ(count("SELECT sort_order FROM relationship_phases WHERE id = '" + f + "'"), 1);

    // Deleting every phase leaves the relationship as it last was.
    for (const auto& p : ok("get_relationship_phases", {{"relationshipId", rel}})) {
        // The list was read once before the loop, so deleting inside it is fine. Phases go in
        // listed order, which leaves sibling, numbered 4, as the only one before the final delete.
        ok("delete_relationship_phase", {{"id", p["id"]}});
    }
    EXPECT_EQ(relationship(rel)["type"], "sibling");  // the last phase standing was first
    EXPECT_EQ(phases(rel), Phases{});
    EXPECT_EQ(ok("delete_relationship_phase", {{"id", new_uuid()}}), nullptr);
}

TEST_F(RelationshipTest, PhaseEventsAndFailures) {
    const std::string rel = add(ann, bob, "friend")["id"];
    auto timeline = add_timeline("Main");
    auto start = add_event(timeline, "Meeting");
    auto end = add_event(timeline, "Parting");
    auto phase = ok(
        "add_relationship_phase",
        {{"relationshipId", rel}, {"relType", "rival"}, {"label", ""}, {"startEventId", start}, {"endEventId", end}});
    EXPECT_EQ(phase["start_event_name"], "Meeting");
    EXPECT_EQ(phase["end_event_name"], "Parting");
    const std::string id = phase["id"];

    ok("update_relationship_phase", {{"id", id}, {"relType", "rival"}, {"label", ""}, {"startEventId", start}});
    // Index 0 is the friend phase that came with the relationship; the rival phase added here is
    // index 1.
    auto listed = ok("get_all_relationship_phases")[1];
    EXPECT_EQ(listed["end_event_id"], nullptr);  // omitted: cleared
    // Deleting the event keeps the phase and only clears its reference, so the same index still
    // finds it.
    ok("delete_event", {{"id", start}});
    listed = ok("get_all_relationship_phases")[1];
    EXPECT_EQ(listed["start_event_id"], nullptr);
    EXPECT_EQ(listed["start_event_name"], nullptr);

    EXPECT_THAT(error("add_relationship_phase", {{"relationshipId", new_uuid()}, {"relType", "ally"}, {"label", ""}}),
                HasSubstr("FOREIGN KEY constraint failed"));
    EXPECT_THAT(error("add_relationship_phase", {{"relationshipId", rel}, {"relType", "boss"}, {"label", ""}}),
                HasSubstr("CHECK constraint failed"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_phases"), 2);
}

// The whole list reads the events' names apart from the phases: it must
// answer what each relationship's own list answers (which reads them with the
// phase), in the order of relationship id and then sort order.
TEST_F(RelationshipTest, TheWholePhaseListMatchesEachRelationshipsOwnList) {
    const std::string carl = add_character("Carl");
    std::vector<std::string> rels = {add(ann, bob, "friend")["id"], add(bob, carl, "rival")["id"],
                                     add(ann, carl, "sibling")["id"]};
    auto timeline = add_timeline("Main");
    // Two events share the name "Meeting" under different ids, so names must be matched to phases
    // by event id.
    const std::vector<std::string> events = {add_event(timeline, "Meeting"), add_event(timeline, "Parting"),
                                             add_event(timeline, "Meeting"), add_event(timeline, "Gone")};
    // Holds indexes into rels and events, since the ids themselves are known only at run time. An
    // empty optional means the argument is not sent.
    struct Phase {
        std::size_t rel;
        std::optional<std::size_t> start, end;
    };
    const std::vector<Phase> added = {
        {0, 0, 1}, {0, 1, std::nullopt}, {1, std::nullopt, 2}, {1, 3, 3}, {2, 2, 0}, {0, 3, std::nullopt},
    };
    for (const auto& p : added) {
        json args = {{"relationshipId", rels[p.rel]}, {"relType", "ally"}, {"label", ""}};
        if (p.start) args["startEventId"] = events[*p.start];
        if (p.end) args["endEventId"] = events[*p.end];
        ok("add_relationship_phase", args);
    }
    // A deleted event leaves its phases without it; a reorder changes the order within one relationship.
    ok("delete_event", {{"id", events[3]}});
    auto first = ok("get_relationship_phases", {{"relationshipId", rels[0]}});
    // The third phase is left out of this list, so the reorder covers only part of the
    // relationship's phases. Both commands must still agree on the resulting sequence.
    ok("reorder_relationship_phases", {{"phaseIds", {first[3]["id"], first[1]["id"], first[0]["id"]}}});

    // Sorting has to wait until here, because the indexes above refer to creation order. From now
    // on the order matches the whole list, which goes by relationship id.
    std::ranges::sort(rels);
    json expected = json::array();
    for (const auto& rel : rels) {
        for (auto& p : ok("get_relationship_phases", {{"relationshipId", rel}})) expected.push_back(p);
    }
    // Six added phases plus the three that came with the relationships make nine. Stopping here on
    // a mismatch keeps two empty lists from passing as equal.
    ASSERT_EQ(expected.size(), added.size() + rels.size());
    EXPECT_EQ(ok("get_all_relationship_phases"), expected);
    const auto named =
        std::ranges::count_if(expected, [](const json& p) { return p["start_event_name"] == "Meeting"; });
    // The phases {0, 0, 1} and {2, 2, 0} start at the two Meeting events; ends are not counted.
    EXPECT_EQ(named, 2);
}

TEST_F(RelationshipTest, NodePositionsUpsertAndBatchStopsAtTheFirstFailure) {
    ok("save_node_position", {{"characterId", ann}, {"x", 10}, {"y", 20}, {"pinned", true}});
    ok("save_node_position", {{"characterId", ann}, {"x", 30.5}, {"y", -4}, {"pinned", false}});
    EXPECT_EQ(ok("get_node_positions"), (json{{{"character_id", ann}, {"x", 30.5}, {"y", -4.0}, {"pinned", false}}}));

    EXPECT_EQ(ok("save_node_positions_batch", {{"positions", json::array()}}), nullptr);
    // Bob's entry is valid, the second names an unknown character, and Ann's comes after the
    // failure.
    json batch = {{{"character_id", bob}, {"x", 1}, {"y", 1}, {"pinned", false}},
                  {{"character_id", new_uuid()}, {"x", 2}, {"y", 2}, {"pinned", false}},
                  {{"character_id", ann}, {"x", 3}, {"y", 3}, {"pinned", true}}};
    EXPECT_THAT(error("save_node_positions_batch", {{"positions", batch}}), HasSubstr("FOREIGN KEY"));
    // The batch is not rolled back: Bob's row, written before the failure, stays beside Ann's
    // earlier one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_node_positions"), 2);
    // Ann's entry asked for pinned but was not reached, so her earlier false remains.
    EXPECT_EQ(count("SELECT pinned FROM relationship_node_positions WHERE character_id = '" + ann + "'"), 0);

    batch = {{{"character_id", bob}, {"x", 9}, {"y", 9}}};
    EXPECT_THAT(error("save_node_positions_batch", {{"positions", batch}}), HasSubstr("missing field `pinned`"));

    exec("UPDATE relationship_node_positions SET x = 120 WHERE character_id = '" + bob + "'");
    for (const auto& p : ok("get_node_positions")) {
        if (p["character_id"] == bob) {
            // The type is checked separately because the JSON library treats 120 and 120.0 as
            // equal.
            EXPECT_TRUE(p["x"].is_number_float());
            EXPECT_EQ(p["x"], 120.0);
        }
    }
}

}  // namespace
}  // namespace tolvan::testing
