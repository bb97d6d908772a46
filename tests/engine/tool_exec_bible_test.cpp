// Story-bible, relationship, timeline, knowledge and scene-link writes.

#include "engine/tool_exec_fixture.hpp"

namespace tolvan::testing {
namespace {

// The tests rely on rows prepared by the base fixture, among them Anna, Ben, London, the Sword of
// Ash and the timeline Main.
class BibleTools : public ToolProject {};

// Creating a character has three outcomes: a match that already has content is a conflict, a match
// without content is filled in, and no match gives a new row.
TEST_F(BibleTools, CreateConflictsFillsInOrCreates) {
    // Anna has a description: a create by her alias is a conflict and writes nothing.
    auto conflict = write("create_character", {{"name", "Annie"}, {"backstory", "new"}});
    EXPECT_FALSE(conflict.success);
    EXPECT_EQ(conflict.message, "A character named 'Annie' already exists with content.");
    // The conflict points to the existing row by id but repeats the name as it was asked for, here
    // the alias.
    EXPECT_EQ(conflict.entity_id, anna_id);
    EXPECT_EQ(conflict.entity_name, "Annie");
    EXPECT_EQ(engine::serialize_tool_result(conflict)["data"], json({{"conflict", true}}));
    EXPECT_EQ(text("SELECT backstory FROM characters WHERE id = ?1", anna_id), "");

    // Ben has no content: filled in, keeping his id, name in the argument's case.
    run("UPDATE characters SET appearance = 'tall' WHERE id = ?1", ben_id);
    // The appearance set above does not count as content, so this create fills Ben in where it
    // would otherwise report a conflict.
    auto filled = write("create_character", {{"name", "BEN"}, {"role", "Villain"}, {"goals", "gold"}});
    EXPECT_TRUE(filled.success);
    EXPECT_EQ(filled.message, "Character 'BEN' already existed — updated with new details");
    // Given fields are written, with Villain stored as antagonist, and the appearance that was not
    // mentioned survives.
    EXPECT_EQ(
        text("SELECT name || '|' || role || '|' || appearance || '|' || goals FROM characters WHERE id = ?1", ben_id),
        "BEN|antagonist|tall|gold");

    auto created = write("create_character", {{"name", "Mara"}, {"role", "co-lead"}, {"backstory", "b"}});
    EXPECT_TRUE(created.success);
    EXPECT_EQ(created.message, "Created character 'Mara'");
    // The three columns are joined into one string: the role co-lead stored as protagonist, the
    // backstory b, and an empty JSON list of aliases.
    EXPECT_EQ(text("SELECT role || backstory || aliases FROM characters WHERE id = ?1", *created.entity_id),
              "protagonistb[]");
}

// Letter case is ignored and the order of the checks decides mixed roles: main antagonist counts
// as protagonist because of main, and Minor villain as minor. A leading space is not trimmed, so
// that role falls back to supporting like an unknown or empty one.
TEST_F(BibleTools, RoleNormalisation) {
    const std::pair<std::string, std::string> cases[] = {
        {"Hero", "protagonist"},    {"heroine", "protagonist"},     {"Main character", "protagonist"},
        {"co-lead", "protagonist"}, {"Villain", "antagonist"},      {"main antagonist", "protagonist"},
        {"Minor villain", "minor"}, {"foil character", "foil"},     {"mentor", "supporting"},
        {"", "supporting"},         {" protagonist", "supporting"}, {"Antagonist", "antagonist"},
    };
    for (const auto& [role, expected] : cases)
        EXPECT_EQ(engine::tools::normalize_character_role(role), expected) << role;
}

TEST_F(BibleTools, UpdateCharacterListsChangedFields) {
    // Sending the value already stored is not a change, so the call reports none. The message
    // repeats the caller's spelling of the name.
    auto same = write("update_character", {{"name", "anna"}, {"description", "A sailor."}});
    EXPECT_EQ(same.message, "Updated 'anna' (no fields changed)");
    auto changed = write("update_character", {{"name", "Anna"}, {"description", "A captain."}, {"goals", "home"}});
    EXPECT_EQ(changed.message, "Updated 'Anna' (description, goals)");
    // Finding a character by a differently spelled name must not change the stored spelling.
    EXPECT_EQ(text("SELECT name FROM characters WHERE id = ?1", anna_id), "Anna");
    // Unlike a create, an update passes the role on as given, so villain is not turned into
    // antagonist and the table refuses it.
    auto refused = write("update_character", {{"name", "Anna"}, {"role", "villain"}});
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.message.starts_with("Database error: ")) << refused.message;
    auto id_suffix = write("update_character", {{"name", "Anna (id: " + anna_id + ")"}});
    EXPECT_EQ(id_suffix.message, "Character 'Anna' not found");
}

TEST_F(BibleTools, AliasPrefixNeverRenames) {
    // "Lon" finds London through its alias Londinium; without new_name the stored name stays.
    auto r = write("update_location", {{"name", "Lon"}, {"mood", "grey"}});
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(text("SELECT name || '|' || mood FROM locations WHERE id = ?1", london_id), "London|grey");
    // A rename happens through new_name; the name argument just finds the row.
    write("update_location", {{"name", "london"}, {"new_name", "New London"}});
    EXPECT_EQ(text("SELECT name FROM locations WHERE id = ?1", london_id), "New London");

    // Items are found by their full name in any letter case. A mere beginning such as Sword finds
    // nothing, in contrast to the location alias above.
    auto item = write("update_item", {{"name", "sword of ash"}, {"significance", "key"}});
    ASSERT_TRUE(item.success) << item.message;
    EXPECT_EQ(text("SELECT name || '|' || significance FROM items"), "Sword of Ash|key");
    EXPECT_EQ(write("update_item", {{"name", "Sword"}}).message, "Item 'Sword' not found");
}

TEST_F(BibleTools, LocationsParentsAndItems) {
    auto missing_parent = write("create_location", {{"name", "Dock"}, {"parent_location", "Paris"}});
    EXPECT_EQ(missing_parent.message, "Parent location 'Paris' not found");
    // The parent is looked up before anything is inserted, so a missing one leaves London as the
    // single location.
    EXPECT_EQ(count("SELECT COUNT(*) FROM locations"), 1);
    auto dock = write("create_location", {{"name", "Dock"}, {"parent_location", "London"}, {"sensory", "salt"}});
    ASSERT_TRUE(dock.success);
    // The parent is given by name and stored as an id.
    EXPECT_EQ(text("SELECT parent_id FROM locations WHERE id = ?1", *dock.entity_id), london_id);
    // Only sensory set: no content, so a second create fills in.
    EXPECT_EQ(write("create_location", {{"name", "dock"}}).message,
              "Location 'dock' already existed — updated with new details");

    // The text true is not a JSON boolean, so the flag stays at 0.
    auto item = write("create_item", {{"name", "Map"}, {"requires_resolution", "true"}});
    EXPECT_EQ(count("SELECT requires_resolution FROM items WHERE id = ?1", *item.entity_id), 0);
    // The existing sword has content, so the same conflict rule holds for items, again in any
    // letter case.
    EXPECT_EQ(write("create_item", {{"name", "sword of ash"}}).message,
              "An item named 'sword of ash' already exists with content.");
}

TEST_F(BibleTools, WorldEntries) {
    // World entries have no conflict check: sending the same arguments twice makes two rows with
    // one name.
    auto args = json{{"name", "Magic"}, {"category", "lore"}, {"content", "Old."}};
    EXPECT_TRUE(write("create_world_entry", args).success);
    EXPECT_TRUE(write("create_world_entry", args).success);
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_entries WHERE name = 'Magic'"), 2);
    auto updated = write("update_world_entry", {{"name", "MAGIC"}, {"content", "New."}, {"category", ""}});
    EXPECT_EQ(updated.message, "Updated world entry 'MAGIC'");
    // The message repeats the caller's spelling, while entity_name gives the stored one.
    EXPECT_EQ(updated.entity_name, "Magic");
    EXPECT_EQ(write("update_world_entry", {{"name", "Nope"}, {"content", "x"}}).message,
              "World entry 'Nope' not found");
}

TEST_F(BibleTools, PatchEntity) {
    run("UPDATE characters SET backstory = 'One. Two. Three.' WHERE id = ?1", anna_id);
    // The cases share one row and build on each other, so their order matters: goals grows from
    // home to home and sea, then gets first in front. An empty message or stored value in a case
    // means that part is not checked. Additions are joined with a line break, but an empty field
    // gets none. Removing Three. from One. Three. also trims the space left at the end.
    const std::tuple<json, bool, std::string, std::string> cases[] = {
        {{{"field", "goals"}, {"action", "append"}, {"content", "home"}},
         true,
         "Patched character.goals (append on "
         "'Anna')",
         "home"},
        {{{"field", "goals"}, {"action", "append"}, {"content", "sea"}}, true, "", "home\nsea"},
        {{{"field", "goals"}, {"action", "prepend"}, {"content", "first"}}, true, "", "first\nhome\nsea"},
        {{{"field", "backstory"}, {"action", "remove_section"}, {"find", "Two. "}}, true, "", "One. Three."},
        {{{"field", "backstory"}, {"action", "remove_section"}, {"find", "Three."}}, true, "", "One."},
        {{{"field", "backstory"}, {"action", "replace_section"}, {"find", "Nine"}, {"content", "x"}},
         false,
         "Could not find text to replace in Anna.backstory",
         "One."},
        {{{"field", "backstory"}, {"action", "replace_section"}},
         false,
         "replace_section requires 'find' parameter",
         "One."},
        {{{"field", "role"}, {"action", "append"}}, false, "Invalid field 'role' for character", ""},
        {{{"field", "goals"}, {"action", "Append"}},
         false,
         "Invalid action: Append. Use append, prepend, replace_section, or remove_section",
         ""},
    };
    for (const auto& [extra, ok, message, stored] : cases) {
        json args = {{"entity_type", "character"}, {"name", "Anna"}};
        // The case's own arguments are laid over the common ones, which lets a case leave out find
        // or content to test their absence.
        args.update(extra);
        auto r = write("patch_entity", args);
        EXPECT_EQ(r.success, ok) << args.dump() << r.message;
        if (!message.empty()) {
            EXPECT_EQ(r.message, message);
        }
        if (!stored.empty()) {
            // A column name cannot be bound as an SQL parameter, so it is put into the query text
            // from the table above.
            const std::string field = extra["field"];
            EXPECT_EQ(text("SELECT " + field + " FROM characters WHERE id = ?1", anna_id), stored) << args.dump();
        }
    }
    // Entity types are matched with exact letter case, as actions are: Append was refused in the
    // same way.
    EXPECT_EQ(write("patch_entity",
                    {{"entity_type", "Character"}, {"name", "Anna"}, {"field", "goals"}, {"action", "append"}})
                  .message,
              "Invalid entity_type: Character");
}

TEST_F(BibleTools, Relationships) {
    // One character is named by an alias, which the message repeats. Turning bidirectional off
    // gives a one-way arrow; the next call leaves it out and gets the two-way arrow.
    auto one_way = write("create_relationship", {{"character_a", "Annie"},
                                                 {"character_b", "Ben"},
                                                 {"type", "mentor"},
                                                 {"label", "Teacher"},
                                                 {"bidirectional", false}});
    ASSERT_TRUE(one_way.success) << one_way.message;
    EXPECT_EQ(one_way.message, "Annie → Ben (Teacher)");
    auto friends = write("create_relationship",
                         {{"character_a", "Ben"}, {"character_b", "Anna"}, {"type", "friend"}, {"label", "Mates"}});
    EXPECT_EQ(friends.message, "Ben ↔ Anna (Mates)");
    // A pair may have several relationships of different types, but not a second one of the same
    // type, even with the two names swapped.
    auto duplicate =
        write("create_relationship", {{"character_a", "Anna"}, {"character_b", "Ben"}, {"type", "friend"}});
    EXPECT_FALSE(duplicate.success);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 2);
    // Both rows were created moments apart. Fixed dates make sure that the next message lists
    // mentor before friend.
    run("UPDATE relationships SET created_at = CASE type WHEN 'mentor' THEN '2020-01-01' ELSE '2021-01-01' END");

    // With two relationships between the pair, an update without current_type could mean either,
    // so it is refused and the choices are listed.
    auto ambiguous = write("update_relationship", {{"character_a", "Anna"}, {"character_b", "Ben"}, {"label", "x"}});
    EXPECT_EQ(ambiguous.message,
              "Multiple relationships exist between these characters (mentor, friend). Specify "
              "current_type to identify which one.");
    auto wrong =
        write("update_relationship", {{"character_a", "Anna"}, {"character_b", "Ben"}, {"current_type", "enemy"}});
    EXPECT_EQ(wrong.message, "No enemy relationship found between 'Anna' and 'Ben'");
    // The names may come in either order, and the message follows the caller's order, not the
    // stored one.
    auto relabel =
        write("update_relationship",
              {{"character_a", "Ben"}, {"character_b", "Anna"}, {"current_type", "friend"}, {"label", "Old Friends"}});
    EXPECT_EQ(relabel.message, "Ben ↔ Anna (Old Friends)");

    // The start event exists, so it is the optional end event that stops the call.
    auto missing_event = write("add_relationship_phase", {{"character_a", "Anna"},
                                                          {"character_b", "Ben"},
                                                          {"current_type", "friend"},
                                                          {"type", "rival"},
                                                          {"start_event", "Departure"},
                                                          {"end_event", "Nowhere"}});
    EXPECT_EQ(missing_event.message, "Event 'Nowhere' not found");
    auto phase = write("add_relationship_phase", {{"character_a", "Anna"},
                                                  {"character_b", "Ben"},
                                                  {"current_type", "friend"},
                                                  {"type", "rival"},
                                                  {"label", "Split"},
                                                  {"start_event", "Departure"}});
    // The phase is described with its own type and label, and with the event from which it holds.
    EXPECT_EQ(phase.message, "Anna ↔ Ben now rival (Split) from Departure");

    // The type singles out one of the pair's two relationships.
    auto removed = write("delete_relationship", {{"character_a", "Anna"}, {"character_b", "Ben"}, {"type", "mentor"}});
    EXPECT_EQ(removed.message, "Deleted mentor relationship between Anna and Ben");
    EXPECT_EQ(write("delete_relationship", {{"character_a", "Anna"}, {"character_b", "Nobody"}}).message,
              "Character 'Nobody' not found");
}

TEST_F(BibleTools, TimelineAndKnowledge) {
    // The answer lists the timelines that do exist, which gives the caller a name to retry with.
    auto missing = write("create_timeline_event", {{"timeline_name", "Side"}, {"name", "X"}});
    EXPECT_EQ(missing.message, "Timeline 'Side' not found. Available timelines: Main");
    // Positions count from 1, so this event goes before Departure. The timeline is found in any
    // letter case and reported by its stored name.
    auto first = write("create_timeline_event",
                       {{"timeline_name", "main"}, {"name", "Prologue"}, {"position", 1}, {"description", "Before."}});
    ASSERT_TRUE(first.success) << first.message;
    EXPECT_EQ(first.message, "Created event 'Prologue' on timeline 'Main'");
    EXPECT_EQ(text("SELECT group_concat(name, ',') FROM (SELECT name FROM events ORDER BY sort_order)"),
              "Prologue,Departure,Landfall");
    EXPECT_EQ(text("SELECT description FROM events WHERE id = ?1", *first.entity_id), "Before.");
    // A position that is not a whole number does not place the event between two others; it goes
    // to the end of the timeline.
    write("create_timeline_event", {{"timeline_name", "Main"}, {"name", "Epilogue"}, {"position", 2.5}});
    EXPECT_EQ(text("SELECT name FROM events ORDER BY sort_order DESC LIMIT 1"), "Epilogue");

    auto renamed = write("update_timeline_event", {{"name", "landfall"}, {"new_name", "Arrival Day"}});
    // After a rename the message uses the new name.
    EXPECT_EQ(renamed.message, "Updated event 'Arrival Day'");
    EXPECT_EQ(write("update_timeline_event", {{"name", "Nope"}}).message, "Event 'Nope' not found");

    // Each case overrides part of a valid call, so one check at a time fails. The last one
    // succeeds: Londin is the beginning of London's alias Londinium.
    const std::tuple<json, std::string> knowledge[] = {
        {{{"entity_type", "world"}}, "Invalid entity_type: 'world'. Use character, location, or item."},
        {{{"entity_type", "Character"}}, "Invalid entity_type: 'Character'. Use character, location, or item."},
        {{{"entity_type", "character"}, {"entity_name", "Zed"}}, "character 'Zed' not found"},
        {{{"entity_type", "character"}, {"event_name", "Nope"}}, "Event 'Nope' not found"},
        {{{"entity_type", "location"}, {"entity_name", "Londin"}},
         "Added knowledge for location 'Londin' at event "
         "'Departure'"},
    };
    for (const auto& [extra, message] : knowledge) {
        json args = {{"entity_name", "Anna"}, {"event_name", "Departure"}, {"content", "Knows the way."}};
        args.update(extra);
        EXPECT_EQ(write("add_knowledge_entry", args).message, message) << args.dump();
    }
    // The refused calls stored nothing, so this is the entry of the last case, linked to the
    // location that the partial name found.
    EXPECT_EQ(text("SELECT entity_id FROM knowledge_entries"), london_id);
}

TEST_F(BibleTools, LinkEntitiesToScene) {
    // Scene numbers start at 1, so index 1 is the scene that the calls below name as 2.
    const auto scene = scenes(storm_id)[1];
    // Unknown names are passed over one by one. The call fails because nothing is left to link.
    auto none = write("link_entities_to_scene",
                      {{"chapter_name", "The Storm"}, {"scene_number", 2}, {"characters", json::array({"Nobody"})}});
    EXPECT_EQ(none.message,
              "No valid entities to link. Provide at least one of: characters, items, location, "
              "pov_character, event.");
    // The chapter is given by its number, and the character list holds a value that is not text as
    // well as a repeated name.
    auto linked = write("link_entities_to_scene", {{"chapter_name", "2"},
                                                   {"scene_number", 2},
                                                   {"characters", json::array({"Anna", 7, "Anna"})},
                                                   {"items", json::array({"Sword of Ash"})},
                                                   {"pov_character", "Liz"},
                                                   {"location", "London"},
                                                   {"event", "Landfall"}});
    ASSERT_TRUE(linked.success) << linked.message;
    // The report names Anna twice because it follows the list as given; the number 7 is left out.
    EXPECT_EQ(linked.message,
              "Linked character 'Anna', character 'Anna', item 'Sword of Ash', location 'London', "
              "POV 'Liz', event 'Landfall' to scene 2 in 'The Storm'");
    // The stored list has no repeats, and the point-of-view character is added to it although she
    // was not in the characters argument.
    EXPECT_EQ(text("SELECT character_ids FROM scenes WHERE id = ?1", scene.id),
              json::array({anna_id, elizabeth_id}).dump());
    // Joining the three ids checks all three links in one query.
    EXPECT_EQ(text("SELECT pov_character_id || location_id || event_id FROM scenes WHERE id = ?1", scene.id),
              elizabeth_id + london_id + landfall_id);
    // A number past the last scene is refused, and the message says how many scenes there are.
    auto beyond =
        write("link_entities_to_scene", {{"chapter_name", "The Storm"}, {"scene_number", 4}, {"location", "London"}});
    EXPECT_EQ(beyond.message, "Scene 4 not found in 'The Storm' (has 3 scenes)");
}

TEST_F(BibleTools, FailedSecondWriteLeavesNothingBehind) {
    // The update after the insert fails (an unknown role is refused by the
    // table): the character must not be left half-made.
    run("CREATE TRIGGER refuse_goals BEFORE UPDATE OF goals ON characters WHEN NEW.goals = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger reacts to this one value of goals, so the insert succeeds and the update that
    // follows is what fails.
    auto r = write("create_character", {{"name", "Zed"}, {"goals", "boom"}});
    EXPECT_FALSE(r.success);
    // The text raised by the trigger reaches the caller behind the usual database prefix.
    EXPECT_EQ(r.message, "Database error: refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM characters WHERE name = 'Zed'"), 0);

    // This trigger has no condition, so any update of the content column is refused.
    run("CREATE TRIGGER refuse_content BEFORE UPDATE OF content ON world_entries BEGIN SELECT RAISE(ABORT, 'no'); END");
    auto w = write("create_world_entry", {{"name", "Magic"}, {"category", "lore"}, {"content", "x"}});
    EXPECT_FALSE(w.success);
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_entries"), 0);

    run("CREATE TRIGGER refuse_description BEFORE UPDATE OF description ON events WHEN NEW.description = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'no'); END");
    // Events follow the same rule: the row is inserted first and its description is written
    // afterwards.
    auto e = write("create_timeline_event", {{"timeline_name", "Main"}, {"name", "Storm"}, {"description", "boom"}});
    EXPECT_FALSE(e.success);
    EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE name = 'Storm'"), 0);
}

}  // namespace
}  // namespace tolvan::testing
