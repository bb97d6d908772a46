// Characters, locations, items, world entries and knowledge through the table.

#include <gmock/gmock.h>

#include "world_fixture.hpp"

namespace tolvan::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the order of the list, so one comparison checks both which records came back and how they
// were sorted.
std::vector<std::string> names_of(const json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["name"]);
    return out;
}

// Runs the commands of the story bible against a test database and checks both their answers and
// the rows left behind. The tests reach the table through ok, error and call, and use SQL or the
// world functions where a command would not show or set what they need.
class BibleTest : public WorldTest {
protected:
    // A book, chapter and scene written directly: the manuscript is not ours.
    std::string add_scene(const std::string& extra_columns = "", const std::string& extra_values = "") {
        // The extra columns and values are pasted into the scene's INSERT as they are, so both
        // must begin with a comma, match in number and bring their own quotes.
        const std::string scene = new_uuid();
        const std::string book = new_uuid();
        const std::string chapter = new_uuid();
        // Book, chapter and scene go in from parent to child, so that each row refers to one
        // already there.
        exec("INSERT INTO books (id) VALUES ('" + book +
             "');"
             "INSERT INTO chapters (id, book_id) VALUES ('" +
             chapter + "', '" + book +
             "');"
             "INSERT INTO scenes (id, chapter_id" +
             extra_columns + ") VALUES ('" + scene + "', '" + chapter + "'" + extra_values + ");");
        return scene;
    }
};

// Byte order puts capitals before small letters: "Bea", "Zed", then "adam", with the empty name
// ahead of them all.
TEST_F(BibleTest, CharactersListByByteOrderAndAddAnswersTheStoredRecord) {
    // An empty table answers an empty array, not null.
    EXPECT_EQ(ok("get_all_characters"), json::array());
    for (const char* name : {"Zed", "adam", "Bea"}) add_character(name);
    auto added = ok("add_character", {{"name", ""}, {"role", "foil"}});
    EXPECT_EQ(added["aliases"], "[]");
    // Text fields the command was not given come back as empty strings, so a reader need not
    // handle null.
    for (const char* key : {"description", "appearance", "personality", "speaking_style", "backstory", "goals",
                            "strengths", "weaknesses", "arc_notes", "featured_image"}) {
        EXPECT_EQ(added[key], "") << key;
    }
    auto list = ok("get_all_characters");
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"", "Bea", "Zed", "adam"}));
    // The answer to the add must equal the record read back later, field for field.
    EXPECT_EQ(list[0], added);

    // The table's own CHECK refuses the unknown role, and its message reaches the caller behind
    // the database prefix.
    EXPECT_THAT(error("add_character", {{"name", "X"}, {"role", "hero"}}),
                AllOf(StartsWith(kDbError), HasSubstr("CHECK constraint failed")));
    // Three named characters and the one with an empty name; the refused one left no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM characters"), 4);
}

TEST_F(BibleTest, ANameWithANulIsRefusedAndNothingStored) {
    // The explicit length of 5 keeps the NUL and the "a" after it; built from the literal alone,
    // the string would end at "Ann".
    const std::string nul("Ann\0a", 5);
    const std::vector<std::pair<std::string, json>> cases = {
        {"add_character", {{"name", nul}, {"role", "protagonist"}}},
        {"add_location", {{"name", nul}}},
        {"add_item", {{"name", nul}}},
    };
    for (const auto& [command, args] : cases) {
        // The whole message is compared, so it must name both the argument and the command.
        EXPECT_EQ(error(command, args),
                  fmt::format("invalid args `name` for command `{}`: a text may not contain a NUL character", command));
    }
    // No count can be negative, so a sum of 0 proves that each table is empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM characters") + count("SELECT COUNT(*) FROM locations") +
                  count("SELECT COUNT(*) FROM items"),
              0);
}

TEST_F(BibleTest, ShortListingsKeepTheFullListingsOrderWithRepeatedNames) {
    // Repeated and differently cased names, added out of order, with long texts
    // in the full rows: enough of them that SQLite sorts the full listing in
    // several runs.
    std::vector<std::string> names;
    // 60 rounds of 6 names make 360 rows, with "Bea" and "adam" 120 times each, so the order among
    // equal names matters a great deal.
    for (int i = 0; i < 60; ++i) {
        for (const char* name : {"Bea", "adam", "Bea", "Zed", "", "adam"}) names.emplace_back(name);
    }
    auto conn = db();
    // One transaction spans all 1080 inserts, which would otherwise each commit on their own.
    ASSERT_TRUE(conn.exec("BEGIN"));
    // The numbers in the ids fall from 1000 to 641 as rows are added, so id order is not insertion
    // order and a listing that broke ties differently would show it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto long_text = std::string(9000 + i, 'x');
        ASSERT_TRUE(
            conn.execute("INSERT INTO characters (id, name, role, description, backstory) VALUES (?1, ?2, "
                         "'minor', ?3, ?4)",
                         "c" + std::to_string(1000 - i), names[i], "d" + std::to_string(i), long_text));
        ASSERT_TRUE(conn.execute("INSERT INTO locations (id, name, history) VALUES (?1, ?2, ?3)",
                                 "l" + std::to_string(1000 - i), names[i], long_text));
        ASSERT_TRUE(conn.execute("INSERT INTO items (id, name, provenance) VALUES (?1, ?2, ?3)",
                                 "i" + std::to_string(1000 - i), names[i], long_text));
    }
    ASSERT_TRUE(conn.exec("COMMIT"));
    const auto full_listing = world::query_all_characters(conn);
    const auto brief_listing = world::query_character_listing(conn);
    ASSERT_TRUE(full_listing && brief_listing);
    const auto& full = *full_listing;
    const auto& brief = *brief_listing;
    // The loop below indexes both lists by one counter, so the sizes must agree first.
    ASSERT_EQ(brief.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        // Each id and description occurs once, so two rows with the same name cannot trade places
        // unnoticed.
        EXPECT_EQ(std::tie(brief[i].id, brief[i].name, brief[i].role, brief[i].description),
                  std::tie(full[i].id, full[i].name, full[i].role, full[i].description));
    }
    // For locations and items the short queries return names alone, so they are held against the
    // names taken from the full rows in order.
    std::vector<std::string> location_names, item_names;
    const auto locations = world::query_all_locations(conn);
    const auto items = world::query_all_items(conn);
    ASSERT_TRUE(locations && items);
    for (const auto& l : *locations) location_names.push_back(l.name);
    for (const auto& i : *items) item_names.push_back(i.name);
    EXPECT_EQ(*world::query_location_names(conn), location_names);
    EXPECT_EQ(*world::query_item_names(conn), item_names);
}

TEST_F(BibleTest, UpdateCharacterReplacesNamedColumnsOnly) {
    auto id = add_character("Ann");
    // The image path is set by SQL because the update arguments below do not carry it; the update
    // must leave it as it is.
    exec("UPDATE characters SET featured_image = 'assets/entities/x.png' WHERE id = '" + id + "'");
    // The aliases are deliberately not JSON: the command stores the text as given. Arguments use
    // camel case, while the records read back use snake case.
    json args = {{"id", id},           {"name", "Anna"},    {"aliases", "not json"}, {"role", "protagonist"},
                 {"description", "d"}, {"appearance", "a"}, {"personality", "p"},    {"speakingStyle", "s"},
                 {"backstory", "b"},   {"goals", "g"},      {"strengths", "st"},     {"weaknesses", "w"},
                 {"arcNotes", "arc"}};
    EXPECT_EQ(ok("update_character", args), nullptr);
    auto c = ok("get_all_characters")[0];
    EXPECT_EQ(c["aliases"], "not json");
    EXPECT_EQ(c["speaking_style"], "s");
    EXPECT_EQ(c["arc_notes"], "arc");
    EXPECT_EQ(c["featured_image"], "assets/entities/x.png");

    // An id that matches no row is not an error: update and delete change nothing and still answer
    // null.
    args["id"] = new_uuid();
    EXPECT_EQ(ok("update_character", args), nullptr);
    EXPECT_EQ(ok("delete_character", {{"id", new_uuid()}}), nullptr);

    // The command layer refuses before the database is touched.
    args.erase("arcNotes");
    EXPECT_THAT(error("update_character", args), HasSubstr("missing required key arcNotes"));
}

TEST_F(BibleTest, DeletingACharacterCascadesAsTheTablesSay) {
    auto ann = add_character("Ann");
    auto bob = add_character("Bob");
    ok("add_relationship", {{"characterAId", ann}, {"characterBId", bob}, {"relType", "friend"}, {"label", ""}});
    ok("save_node_position", {{"characterId", ann}, {"x", 1}, {"y", 2}, {"pinned", true}});
    auto timeline = add_timeline("Main");
    auto event = add_event(timeline, "Start");
    ok("add_knowledge_entry",
       {{"entityType", "character"}, {"entityId", ann}, {"eventId", event}, {"content", "knows"}});
    ok("add_timeline_entity", {{"timelineId", timeline}, {"entityType", "character"}, {"entityId", ann}});
    // The scene takes Ann as its point of view, to show that deleting her does not delete the
    // scene.
    auto scene = add_scene(", pov_character_id", ", '" + ann + "'");

    ok("delete_character", {{"id", ann}});
    // The relationship goes even though Bob, its other end, still exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_phases"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationship_node_positions"), 0);
    // The scene row stays and only its reference is cleared.
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes WHERE pov_character_id IS NULL"), 1);
    // Knowledge entries and timeline links name their entity by type and id and outlive it, so a
    // reader of these rows must expect an id with no character behind it.
    EXPECT_EQ(ok("get_knowledge_for_entity", {{"entityType", "character"}, {"entityId", ann}}).size(), 1u);
    EXPECT_EQ(ok("get_timeline_entities", {{"timelineId", timeline}, {"entityType", "character"}}).size(), 1u);
}

TEST_F(BibleTest, LocationsNestAndLoseTheirParentOnDelete) {
    auto added = ok("add_location", {{"name", "City"}});
    EXPECT_EQ(added["aliases"], "[]");
    EXPECT_EQ(added["parent_id"], nullptr);
    const std::string city = added["id"];
    const std::string street = ok("add_location", {{"name", "Alley"}})["id"];
    const std::string house = ok("add_location", {{"name", "House"}})["id"];
    // A discarded JSON value means that parentId is left out altogether. Null could not serve as
    // that signal, since it is a value that may be sent.
    auto update = [&](const std::string& id, const std::string& name, json parent) {
        json args = {{"id", id},          {"name", name}, {"aliases", "[\"x\"]"}, {"locationType", "t"},
                     {"description", ""}, {"mood", ""},   {"sensory", ""},        {"history", ""}};
        if (!parent.is_discarded()) args["parentId"] = parent;
        return call("update_location", args);
    };
    // Builds a chain of three: the house under the alley, the alley under the city.
    EXPECT_TRUE(update(street, "Alley", city).ok);
    EXPECT_TRUE(update(house, "House", street).ok);
    EXPECT_TRUE(update(city, "City", city).ok);  // its own parent is stored as given

    // The new name and the unknown parent arrive in one update. The listing below still shows
    // "Alley", so a refused parent also keeps the name from being stored.
    auto refused = update(street, "Renamed", new_uuid());
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value["message"].get<std::string>(), HasSubstr("FOREIGN KEY constraint failed"));
    auto list = ok("get_all_locations");
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"Alley", "City", "House"}));  // by name only
    EXPECT_EQ(list[0]["parent_id"], city);

    auto scene = add_scene(", location_id", ", '" + city + "'");
    // Only direct references to the city are cleared: its child and the scene lose theirs, and the
    // house stays under the alley.
    ok("delete_location", {{"id", city}});
    list = ok("get_all_locations");
    // With the city gone, index 0 is the alley and index 1 the house.
    EXPECT_EQ(list[0]["parent_id"], nullptr);  // the child is top-level now
    EXPECT_EQ(list[1]["parent_id"], street);   // the grandchild keeps its parent
    EXPECT_EQ(count("SELECT COUNT(*) FROM scenes WHERE location_id IS NULL"), 1);

    EXPECT_TRUE(update(house, "House", json(json::value_t::discarded)).ok);  // no parentId: top-level
    EXPECT_EQ(ok("get_all_locations")[1]["parent_id"], nullptr);
}

TEST_F(BibleTest, ItemsKeepSceneLinksUntilTheSceneRowGoes) {
    auto added = ok("add_item", {{"name", "Key"}});
    // A new item starts unresolved and without scene links, which are null rather than empty
    // strings.
    EXPECT_EQ(added["requires_resolution"], false);
    EXPECT_EQ(added["introduced_in_scene_id"], nullptr);
    const std::string id = added["id"];
    const auto scene = add_scene();
    json args = {{"id", id},
                 {"name", "Key"},
                 {"itemType", "tool"},
                 {"createdDate", "1900"},
                 {"description", ""},
                 {"provenance", ""},
                 {"significance", ""},
                 {"requiresResolution", true},
                 {"introducedInSceneId", scene},
                 {"resolvedInSceneId", scene}};
    EXPECT_TRUE(call("update_item", args).ok);
    auto item = ok("get_all_items")[0];
    EXPECT_EQ(item["requires_resolution"], true);
    EXPECT_EQ(item["resolved_in_scene_id"], scene);

    // A scene link that is left out is cleared, not kept, so a caller must send each link it wants
    // to hold on to.
    args.erase("resolvedInSceneId");
    EXPECT_TRUE(call("update_item", args).ok);
    EXPECT_EQ(ok("get_all_items")[0]["resolved_in_scene_id"], nullptr);

    // An empty string is not taken as "no scene": it is looked up as an id and fails the foreign
    // key.
    args["introducedInSceneId"] = "";
    args["name"] = "Changed";
    EXPECT_THAT(error("update_item", args), HasSubstr("FOREIGN KEY constraint failed"));
    // The name sent along with the bad link was not stored either, so the update takes effect as a
    // whole or not at all.
    EXPECT_EQ(ok("get_all_items")[0]["name"], "Key");

    // The flag, unlike the links, must be present. The empty scene id is still in the arguments,
    // yet the error is about the key, which shows that the keys are checked before the database is
    // asked.
    args.erase("requiresResolution");
    EXPECT_THAT(error("update_item", args), HasSubstr("missing required key requiresResolution"));

    // The refused update left the first link in place, so there is still one for the deletion to
    // clear.
    exec("DELETE FROM scenes");
    EXPECT_EQ(ok("get_all_items")[0]["introduced_in_scene_id"], nullptr);
}

TEST_F(BibleTest, WorldEntriesListByCategoryThenNameAndUpdateTheImagePath) {
    // The categories are free text, and the empty one is accepted. "Magic" and "magic" are two
    // categories, which byte order puts on either side of "general".
    for (auto [name, category] : std::vector<std::pair<std::string, std::string>>{
             {"Spells", "magic"}, {"Crowns", "general"}, {"Ages", "general"}, {"Runes", "Magic"}, {"Void", ""}}) {
        auto added = ok("add_world_entry", {{"name", name}, {"category", category}});
        EXPECT_EQ(added["category"], category);
        EXPECT_EQ(added["content"], "");
    }
    auto list = ok("get_all_world_entries");
    // The empty category comes first, then "Magic", "general" and "magic"; within "general",
    // "Ages" precedes "Crowns".
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"Void", "Runes", "Ages", "Crowns", "Spells"}));

    const std::string id = list[1]["id"];
    json args = {
        {"id", id}, {"name", "Runes"}, {"category", "Magic"}, {"content", "old"}, {"featuredImage", "a/b.png"}};
    ok("update_world_entry", args);
    EXPECT_EQ(ok("get_all_world_entries")[1]["featured_image"], "a/b.png");
    // An empty path clears the image. Leaving the key out is an error, so an image cannot be lost
    // by omission.
    args["featuredImage"] = "";
    ok("update_world_entry", args);
    EXPECT_EQ(ok("get_all_world_entries")[1]["featured_image"], "");
    args.erase("featuredImage");
    EXPECT_THAT(error("update_world_entry", args), HasSubstr("missing required key featuredImage"));
}

TEST_F(BibleTest, KnowledgeListsInStoryOrderAndFollowsItsEvent) {
    auto later = add_timeline("Later");  // sort order 0
    auto first = add_timeline("First");  // sort order 1
    // Puts the timelines in the opposite order to their creation, so that listing by creation
    // would fail below.
    ok("reorder_timelines", {{"timelineIds", {first, later}}});
    auto e_later = add_event(later, "Siege");
    auto e_first_b = add_event(first, "Interview");
    // Position 0 places the arrival before the interview that was added earlier.
    auto e_first_a = ok("insert_event_at", {{"timelineId", first}, {"name", "Arrival"}, {"position", 0}})["id"];
    const std::string who = new_uuid();  // an entity that exists nowhere
    auto add = [&](const std::string& event, const std::string& content) {
        return ok("add_knowledge_entry",
                  {{"entityType", "character"}, {"entityId", who}, {"eventId", event}, {"content", content}});
    };
    // Entries are added from the end of the story to its start, so insertion order cannot pass for
    // story order. The answer also carries the names of the event and its timeline, which the
    // caller did not send.
    auto added = add(e_later, "c");
    EXPECT_EQ(added["event_name"], "Siege");
    EXPECT_EQ(added["timeline_id"], later);
    EXPECT_EQ(added["timeline_name"], "Later");
    add(e_first_b, "b");
    add(e_first_a, "a");
    add(e_first_a, "a2");

    std::vector<std::string> contents;
    for (const auto& k : ok("get_knowledge_for_entity", {{"entityType", "character"}, {"entityId", who}})) {
        contents.push_back(k["content"]);
    }
    ASSERT_EQ(contents.size(), 4u);
    // Both entries belong to the same event and their order is left open, so only the letter they
    // share is compared.
    EXPECT_EQ(contents[0].substr(0, 1), "a");
    EXPECT_EQ(contents[1].substr(0, 1), "a");
    EXPECT_EQ(contents[2], "b");
    EXPECT_EQ(contents[3], "c");

    // The interview's entry and the two of the arrival; the siege lies on the other timeline.
    EXPECT_EQ(ok("get_knowledge_for_timeline", {{"timelineId", first}}).size(), 3u);
    EXPECT_EQ(ok("get_knowledge_for_timeline", {{"timelineId", new_uuid()}}), json::array());

    // The kinds the table accepts, and an unknown event.
    EXPECT_TRUE(
        call("add_knowledge_entry", {{"entityType", "world"}, {"entityId", who}, {"eventId", e_later}, {"content", ""}})
            .ok);
    // The accepted kind is "world", not "world_entry", and the check heeds letter case.
    for (const char* kind : {"world_entry", "Character"}) {
        EXPECT_THAT(error("add_knowledge_entry",
                          {{"entityType", kind}, {"entityId", who}, {"eventId", e_later}, {"content", ""}}),
                    HasSubstr("CHECK constraint failed"));
    }
    EXPECT_THAT(error("add_knowledge_entry",
                      {{"entityType", "item"}, {"entityId", who}, {"eventId", new_uuid()}, {"content", ""}}),
                HasSubstr("FOREIGN KEY constraint failed"));

    // This is the entry at the siege, which the deletion below does not touch.
    const std::string id = added["id"];
    ok("update_knowledge_entry", {{"id", id}, {"content", "changed"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entries WHERE content = 'changed'"), 1);
    EXPECT_EQ(ok("update_knowledge_entry", {{"id", new_uuid()}, {"content", "x"}}), nullptr);
    // The two entries of the arrival go with their event. The changed one and "b" remain; the
    // "world" entry has the same entity id but another type, so it is not counted.
    ok("delete_event", {{"id", e_first_a}});
    EXPECT_EQ(ok("get_knowledge_for_entity", {{"entityType", "character"}, {"entityId", who}}).size(), 2u);
}

TEST_F(BibleTest, NameLookupsMatchNamesAndAliasPrefixesLiterally) {
    auto conn = db();
    auto eliza = world::insert_character(conn, "Elizabeth", "minor");
    ASSERT_TRUE(eliza);
    // The aliases are one JSON text holding two names, and the lookup has to match within it.
    ASSERT_TRUE(world::update_character_row(conn, eliza->id, "Elizabeth", R"(["Liz","Lizzie"])", "minor", "", "", "",
                                            "", "", "", "", "", ""));
    auto percent = world::insert_character(conn, "100%", "minor");
    ASSERT_TRUE(percent);
    struct Case {
        std::string name;
        std::optional<std::string> found;
    };
    // Letter case is ignored. "Lizz" is found as the start of the alias "Lizzie", but "Beth" only
    // occurs inside the name and is not. A trailing space counts as part of the name asked for.
    for (const Case& c : std::vector<Case>{{"Elizabeth", "Elizabeth"},
                                           {"ELIZABETH", "Elizabeth"},
                                           {"liz", "Elizabeth"},
                                           {"Lizz", "Elizabeth"},
                                           {"Beth", std::nullopt},
                                           {"Elizabeth ", std::nullopt},
                                           {"%", std::nullopt},  // a wildcard is a literal character here
                                           {"_iz", std::nullopt},
                                           {"100%", "100%"}}) {
        // There are two layers: the outer result says whether the query ran, the inner one whether
        // a character was found. Finding none is not a failure.
        auto found = world::find_character_by_name(conn, c.name);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(*found ? std::optional<std::string>((*found)->name) : std::nullopt, c.found) << c.name;
    }
    exec("INSERT INTO items (id, name) VALUES ('i1', 'Sword of Ash')");
    // The start of an item's name is not enough; the whole name must match, though in any letter
    // case.
    EXPECT_FALSE(*world::find_item_by_name(conn, "Sword"));
    EXPECT_TRUE(*world::find_item_by_name(conn, "sword of ash"));
}

}  // namespace
}  // namespace tolvan::testing
