// Timelines, branches, events, links and pinned entities through the table.

#include <gmock/gmock.h>

#include "world_fixture.hpp"

namespace tolvan::testing {
namespace {

using ::testing::HasSubstr;

// Drives timelines, branches, events, event links and pinned entities through the command table,
// with SQL used for counts and for states the tests set up directly. Most checks read
// get_timeline_data, which lists timelines by sort order but groups events by timeline id, so a
// test must work out where an event will appear. Other checks cover what a deletion takes along or
// merely clears, how the next sort number is chosen, and, with temporary triggers that refuse an
// insert, that multi-step commands leave nothing half done.
class TimelineTest : public WorldTest {
protected:
    // name -> sort order of the events of one timeline, in listed order.
    std::vector<std::pair<std::string, int>> events_of(const std::string& timeline) {
        std::vector<std::pair<std::string, int>> out;
        // The whole answer is kept in a local because a range-for over an element of a temporary
        // does not extend that temporary's life before C++23.
        const auto data = ok("get_timeline_data");
        for (const auto& e : data["events"]) {
            if (e["timeline_id"] == timeline) out.emplace_back(e["name"], e["sort_order"]);
        }
        return out;
    }
    std::vector<std::string> timeline_names() {
        std::vector<std::string> out;
        const auto data = ok("get_timeline_data");
        for (const auto& t : data["timelines"]) out.push_back(t["name"]);
        return out;
    }
    using Events = std::vector<std::pair<std::string, int>>;
};

TEST_F(TimelineTest, NewTimelinesTakeTheNextNumberAndItsPaletteColour) {
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        auto t = ok("add_timeline", {{"name", "T" + std::to_string(i)}});
        EXPECT_EQ(t["sort_order"], i);
        EXPECT_EQ(t["color"], world::TIMELINE_PALETTE[i]);
        EXPECT_EQ(t["branch_from_event_id"], nullptr);
        ids.push_back(t["id"]);
    }
    // The loop compared numbers 0 to 5 with the palette; number 6 is compared with a literal
    // colour, not with a palette entry.
    EXPECT_EQ(ok("add_timeline", {{"name", "T6"}})["color"], "#60a5fa");
    ok("delete_timeline", {{"id", ids[5]}});
    // With T5 gone, index 5 of the list is T6. Numbers 0 to 4 remain, so the next timeline takes 5
    // again along with that number's colour, however many were created before.
    ok("delete_timeline", {{"id", ok("get_timeline_data")["timelines"][5]["id"]}});
    auto again = ok("add_timeline", {{"name", ""}});
    EXPECT_EQ(again["sort_order"], 5);
    EXPECT_EQ(again["color"], "#fb923c");

    // An extra without a colour is not an error: the timeline is listed with a default colour.
    exec("UPDATE timelines SET extra = '{}' WHERE id = '" + ids[1] + "'");
    EXPECT_EQ(ok("get_timeline_data")["timelines"][1]["color"], "#60a5fa");

    // An unknown id in the middle does not make the call fail. T2 takes 0 and T0 gives it up, so
    // T2 heads the list.
    ok("reorder_timelines", {{"timelineIds", {ids[2], new_uuid(), ids[0]}}});
    EXPECT_EQ(timeline_names()[0], "T2");
    ok("update_timeline", {{"id", ids[2]}, {"name", ""}});
    EXPECT_EQ(timeline_names()[0], "");
}

TEST_F(TimelineTest, TheLastTimelineCannotBeDeleted) {
    auto only = add_timeline("Main");
    // While a single timeline exists, even an unknown id gets this refusal, so the count is tested
    // before the id is looked up.
    for (const auto& id : {only, new_uuid()}) {
        EXPECT_EQ(error("delete_timeline", {{"id", id}}), "Invalid project: Cannot delete the last timeline");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM timelines"), 1);
}

TEST_F(TimelineTest, DeletingATimelineTakesItsEventsAndFreesItsBranches) {
    auto main = add_timeline("Main");
    auto fork = add_event(main, "Fork");
    auto other = add_timeline("Other");
    add_event(other, "Elsewhere");
    ok("link_events", {{"eventIdA", fork}, {"eventIdB", ok("get_timeline_data")["events"][0]["id"]}});
    // The entity id names no row; the entry is tied to the fork event, and it has to disappear
    // with that event.
    ok("add_knowledge_entry", {{"entityType", "item"}, {"entityId", "x"}, {"eventId", fork}, {"content", ""}});
    const std::string branch = ok("create_branch", {{"fromEventId", fork}, {"name", "What if"}})["id"];
    ok("add_timeline_entity", {{"timelineId", main}, {"entityType", "character"}, {"entityId", "c"}});

    // Other and the branch remain, so the rule about the last timeline does not apply.
    ok("delete_timeline", {{"id", main}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE name = 'Fork'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM event_links"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entries"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM timeline_entity_order"), 0);
    // The branch outlives its origin as an ordinary timeline, with its starting event cleared.
    EXPECT_EQ(count("SELECT COUNT(*) FROM timelines WHERE id = '" + branch + "' AND branch_from_event_id IS NULL"), 1);
}

TEST_F(TimelineTest, BranchesStartWithOneEventAndVanishWithTheirLast) {
    auto main = add_timeline("Main");
    auto fork = add_event(main, "Fork");

    EXPECT_THAT(error("create_branch", {{"fromEventId", new_uuid()}, {"name", "Nowhere"}}),
                HasSubstr("FOREIGN KEY constraint failed"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM timelines"), 1);

    // The branch row and its first event land together or not at all.
    exec(
        "CREATE TRIGGER refuse_first BEFORE INSERT ON events WHEN NEW.name = 'New Event' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // "New Event" is the name create_branch gives the first event, so the trigger fails the event
    // insert, and the unchanged count below shows that no branch row stayed.
    EXPECT_THAT(error("create_branch", {{"fromEventId", fork}, {"name", "Half"}}), HasSubstr("refused"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM timelines"), 1);
    // The trigger must go before the next create_branch, which inserts an event of the same name.
    exec("DROP TRIGGER refuse_first");

    auto branch = ok("create_branch", {{"fromEventId", fork}, {"name", "What if"}});
    EXPECT_EQ(branch["branch_from_event_id"], fork);
    EXPECT_EQ(branch["sort_order"], 1);
    EXPECT_EQ(branch["color"], "#f472b6");
    const std::string branch_id = branch["id"];
    EXPECT_EQ(events_of(branch_id), (Events{{"New Event", 0}}));

    ok("add_timeline_entity", {{"timelineId", branch_id}, {"entityType", "character"}, {"entityId", "c"}});
    // Events are grouped by timeline id and both timelines hold one event, so the branch's event
    // is at index 0 if its id sorts before main's and at 1 otherwise.
    ok("delete_event", {{"id", ok("get_timeline_data")["events"][branch_id < main ? 0 : 1]["id"]}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM timelines WHERE id = '" + branch_id + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM timeline_entity_order"), 0);

    // A timeline that is no branch stays when its last event goes.
    ok("delete_event", {{"id", fork}});
    EXPECT_EQ(timeline_names(), (std::vector<std::string>{"Main"}));

    // Unlike removing an absent link, deleting an unknown event is an error.
    EXPECT_THAT(error("delete_event", {{"id", new_uuid()}}), HasSubstr("Query returned no rows"));
}

TEST_F(TimelineTest, EventsAppendInsertAndReorder) {
    auto t = add_timeline("Main");
    EXPECT_THAT(error("add_event", {{"timelineId", new_uuid()}, {"name", "x"}}), HasSubstr("FOREIGN KEY"));
    auto a = add_event(t, "A");
    auto b = add_event(t, "B");
    auto c = add_event(t, "C");
    // This makes the numbers 0, 1 and 5. An appended event takes the highest plus one, so D gets 6
    // and not 3.
    exec("UPDATE events SET sort_order = 5 WHERE id = '" + c + "'");
    auto d = ok("add_event", {{"timelineId", t}, {"name", "D"}});
    EXPECT_EQ(d["sort_order"], 6);
    EXPECT_EQ(d["description"], "");
    EXPECT_EQ(d["is_shared"], false);
    EXPECT_EQ(d["event_date"], nullptr);
    // Closes the gap again, so the table below starts from A 0, B 1, C 2, D 3.
    ok("reorder_events", {{"eventIds", {a, b, c, d["id"]}}});

    struct Case {
        int position;
        Events expected;
    };
    // The cases build on one another and must run in this order. Position 0 shifts all four events
    // up by one, 5 falls just behind D, and 10 is kept as given, which leaves 6 to 9 unused.
    const std::vector<Case> cases = {
        {0, {{"N", 0}, {"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}},
        {5, {{"N", 0}, {"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"N", 5}}},
        {10, {{"N", 0}, {"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"N", 5}, {"N", 10}}},
    };
    for (const auto& c_ : cases) {
        auto e = ok("insert_event_at", {{"timelineId", t}, {"name", "N"}, {"position", c_.position}});
        EXPECT_EQ(e["sort_order"], c_.position);
        EXPECT_EQ(events_of(t), c_.expected) << c_.position;
    }

    // A refused insert leaves the shift undone.
    const auto before = events_of(t);
    exec(
        "CREATE TRIGGER refuse_boom BEFORE INSERT ON events WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THAT(error("insert_event_at", {{"timelineId", t}, {"name", "boom"}, {"position", 0}}), HasSubstr("refused"));
    EXPECT_EQ(events_of(t), before);

    ok("update_event", {{"id", a}, {"name", "A"}, {"description", "d"}, {"eventDate", "1066"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE event_date = '1066'"), 1);
    // An explicit null clears the stored date.
    ok("update_event", {{"id", a}, {"name", "A"}, {"description", "d"}, {"eventDate", nullptr}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE event_date IS NOT NULL"), 0);
}

TEST_F(TimelineTest, DeletingAnEventClearsWhatPointedAtIt) {
    auto t = add_timeline("Main");
    auto e = add_event(t, "E");
    add_event(t, "Keep");
    auto a = add_character("A");
    auto b = add_character("B");
    const std::string rel =
        ok("add_relationship", {{"characterAId", a}, {"characterBId", b}, {"relType", "ally"}, {"label", ""}})["id"];
    exec("UPDATE relationships SET event_id = '" + e + "'");
    ok("add_relationship_phase", {{"relationshipId", rel}, {"relType", "ally"}, {"label", ""}, {"startEventId", e}});
    auto branch = ok("create_branch", {{"fromEventId", e}, {"name", "B"}})["id"];
    ok("delete_event", {{"id", e}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationships WHERE event_id IS NULL"), 1);
    // One is the phase that came with the relationship and had no start event; the other had its
    // start cleared by the deletion.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_phases WHERE start_event_id IS NULL"), 2);
    // Main was no branch to begin with, and B lost its origin but stays because it still holds its
    // own first event.
    EXPECT_EQ(count("SELECT COUNT(*) FROM timelines WHERE branch_from_event_id IS NULL"), 2);
    (void)branch;
}

TEST_F(TimelineTest, LinksAreStoredOnceInByteOrder) {
    auto t = add_timeline("Main");
    auto x = add_event(t, "X");
    auto y = add_event(t, "Y");
    // std::minmax returns references, which stay valid here because x and y are named variables.
    // String comparison goes by bytes, the order in which links are stored.
    const auto [small, large] = std::minmax(x, y);
    const json expected = {{"event_id_a", small}, {"event_id_b", large}};
    EXPECT_EQ(ok("link_events", {{"eventIdA", large}, {"eventIdB", small}}), expected);
    EXPECT_EQ(ok("link_events", {{"eventIdA", small}, {"eventIdB", large}}), expected);
    // Linking in both directions left a single row, smaller id first.
    EXPECT_EQ(ok("get_timeline_data")["event_links"], json::array({expected}));
    EXPECT_THAT(error("link_events", {{"eventIdA", x}, {"eventIdB", new_uuid()}}), HasSubstr("FOREIGN KEY"));

    // The ids are given in reverse, so unlinking has to order the pair before it looks for the
    // row.
    ok("unlink_events", {{"eventIdA", large}, {"eventIdB", small}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM event_links"), 0);
    EXPECT_EQ(ok("unlink_events", {{"eventIdA", x}, {"eventIdB", y}}), nullptr);
}

TEST_F(TimelineTest, PinnedEntitiesNumberAndReorder) {
    auto t = add_timeline("Main");
    auto pin = [&](const std::string& kind, const std::string& id) {
        return ok("add_timeline_entity", {{"timelineId", t}, {"entityType", kind}, {"entityId", id}});
    };
    auto listed = [&] {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : ok("get_timeline_entities", {{"timelineId", t}, {"entityType", "character"}})) {
            out.emplace_back(e["entity_id"], e["sort_order"]);
        }
        return out;
    };
    EXPECT_EQ(pin("character", "a")["sort_order"], 0);
    pin("character", "b");
    pin("character", "c");
    EXPECT_EQ(pin("character", "a")["sort_order"], 3);  // answered, but the stored row keeps 0
    ok("remove_timeline_entity", {{"timelineId", t}, {"entityType", "character"}, {"entityId", "b"}});
    pin("character", "d");
    // Removing b left a gap at 1, and d took the highest number plus one, which is 3. The second
    // pin of a neither moved it nor added a row.
    EXPECT_EQ(listed(), (Events{{"a", 0}, {"c", 2}, {"d", 3}}));

    // Pinning a world entry is answered without an error, but no row is stored and the list stays
    // empty.
    pin("world_entry", "w");
    EXPECT_EQ(count("SELECT COUNT(*) FROM timeline_entity_order WHERE entity_type = 'world_entry'"), 0);
    EXPECT_EQ(ok("get_timeline_entities", {{"timelineId", t}, {"entityType", "world_entry"}}), json::array());
    EXPECT_THAT(error("add_timeline_entity", {{"timelineId", new_uuid()}, {"entityType", "item"}, {"entityId", "i"}}),
                HasSubstr("FOREIGN KEY"));

    ok("reorder_timeline_entities", {{"timelineId", t}, {"entityType", "character"}, {"entityIds", {"d", "a", "c"}}});
    EXPECT_EQ(listed(), (Events{{"d", 0}, {"a", 1}, {"c", 2}}));
}

TEST_F(TimelineTest, TimelineDataGroupsEventsByTimelineAndOrder) {
    // A project without timelines answers with three empty arrays, not with null or missing keys.
    auto empty = ok("get_timeline_data");
    EXPECT_EQ(empty, (json{{"timelines", json::array()}, {"events", json::array()}, {"event_links", json::array()}}));
    auto t1 = add_timeline("One");
    auto t2 = add_timeline("Two");
    // Adding in turns numbers each timeline's events separately, 0 and 1 in both, and the listing
    // must undo the interleaving.
    for (const auto& t : {t2, t1, t2, t1}) add_event(t, "e");
    auto data = ok("get_timeline_data");
    ASSERT_EQ(data["events"].size(), 4u);
    // The ids are generated, so the test works out which timeline's group comes first.
    const auto [first, second] = std::minmax(t1, t2);
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& e : data["events"]) seen.emplace_back(e["timeline_id"], e["sort_order"]);
    EXPECT_EQ(seen, (Events{{first, 0}, {first, 1}, {second, 0}, {second, 1}}));
    // Timelines go by sort order, so One is first whichever id is smaller.
    EXPECT_EQ(data["timelines"][0]["name"], "One");
}

}  // namespace
}  // namespace tolvan::testing
