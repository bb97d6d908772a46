/*
 * Runs the finalise_import command against a freshly imported project and checks the outcome
 * through SQL on the project's database. The fixture's constructor imports two small chapters and
 * keeps the project id, which the argument helper and the query helper both rely on. The tests
 * cover a call with nothing to add, a full call with loosely written names and roles, and calls
 * that must fail without leaving partial data behind.
 */
#include <gtest/gtest.h>

#include "import/import_fixture.hpp"

namespace tolvan::importer {
namespace {

using test::ImportCommands;

class FinaliseImport : public ImportCommands {
protected:
    FinaliseImport() {
        // Chapter One has two scenes and Two has one, so the link test can tell a link set on a
        // whole chapter from one set on a single scene.
        const json chapters = json::array({
            {{"title", "One"},
             {"scenes", json::array({{{"title", "a"}, {"content", "x"}}, {{"title", "b"}, {"content", "y"}}})}},
            {{"title", "Two"}, {"scenes", json::array({{{"title", "c"}, {"content", "z"}}})}},
        });
        project_id = import_project(chapters)["project_info"]["project_id"];
    }

    // Takes args by value, so the project id and the empty lists are added to a copy.
    // chapterEntities is not filled in, so a test that omits it sends the command without that
    // key.
    json finalise(json args) {
        args["projectId"] = project_id;
        for (const char* key : {"characters", "locations", "items", "events", "relationships"}) {
            if (!args.contains(key)) args[key] = json::array();
        }
        return ok("finalise_import", args);
    }

    // A failed query comes back as its error text in angle brackets, so the cause shows up in the
    // EXPECT_EQ message instead of ending the test early.
    std::string text(const std::string& sql) {
        auto conn = db(project_id);
        auto value = conn.query_value<std::string>(sql);
        return value ? *value : "<" + value.error().display() + ">";
    }

    std::string project_id;
};

TEST_F(FinaliseImport, NothingToWrite) {
    EXPECT_EQ(finalise(json::object()), (json{{"characters_added", 0},
                                              {"locations_added", 0},
                                              {"items_added", 0},
                                              {"events_added", 0},
                                              {"relationships_added", 0}}));
    // Start and End are in the project before the command runs, and an empty events list leaves
    // them there.
    EXPECT_EQ(text("SELECT group_concat(name) FROM (SELECT name FROM events ORDER BY sort_order)"), "Start,End");
}

TEST_F(FinaliseImport, WritesEntitiesRelationshipsAndChapterLinks) {
    // The input is uneven on purpose: roles with spaces, odd wording or none at all, an item given
    // as a positional array instead of an object, names in a different case, an alias in place of
    // a full name, and names that match nothing.
    const json result = finalise({
        {"characters", json::array({{{"name", "Elizabeth Bennet"}, {"aliases", {"Lizzy"}}, {"role", "protagonist"}},
                                    {{"name", "Jane"}, {"role", " Minor "}},
                                    {{"name", "Darcy"}, {"role", "love interest"}},
                                    {{"name", "Wickham"}}})},
        {"locations", json::array({{{"name", "Longbourn"}, {"location_type", "house"}}})},
        {"items", json::array({json::array({"The Letter", "letter"})})},
        {"events", json::array({{{"name", "The Ball"}}, {{"name", "Proposal"}, {"description", "He asks."}}})},
        {"relationships",
         json::array({
             {{"character_a", "LIZZY"}, {"character_b", "Jane"}, {"relationship_type", "Sibling"}},
             {{"character_a", "Darcy"},
              {"character_b", "Elizabeth Bennet"},
              {"relationship_type", "admirer"},
              {"label", "proud"},
              {"changes",
               json::array({{{"new_type", "romantic"}, {"trigger", "the ball"}},
                            {{"new_type", "Betrothed"}, {"new_label", "engaged"}, {"trigger", "PROPOSAL"}}})}},
             {{"character_a", "Wickham"}, {"character_b", "Nobody"}},
         })},
        {"chapterEntities", json::array({{{"chapter_index", 0},
                                          {"character_names", {"Lizzy", "Unknown"}},
                                          {"location_names", {"Nowhere", "longbourn"}},
                                          {"item_names", {"the letter"}}},
                                         {{"chapter_index", 1}, {"character_names", {"nobody"}}},
                                         {{"chapter_index", 7}}})},
    });
    // Three relationships go in but two are counted: Wickham's points to Nobody, who is not among
    // the characters, so that entry is dropped without failing the call.
    EXPECT_EQ(result, (json{{"characters_added", 4},
                            {"locations_added", 1},
                            {"items_added", 1},
                            {"events_added", 2},
                            {"relationships_added", 2}}));
    // AI-written roles are normalised instead of failing the whole import.
    EXPECT_EQ(text("SELECT group_concat(role) FROM (SELECT role FROM characters ORDER BY rowid)"),
              "protagonist,minor,supporting,supporting");
    EXPECT_EQ(text("SELECT aliases FROM characters WHERE name = 'Elizabeth Bennet'"), R"(["Lizzy"])");
    // Given events take the place of Start and End rather than joining them.
    EXPECT_EQ(text("SELECT group_concat(name) FROM (SELECT name FROM events ORDER BY sort_order)"),
              "The Ball,Proposal");
    // In SQL, joining text with NULL gives NULL, so this result also shows that a missing label is
    // stored as an empty string.
    EXPECT_EQ(text("SELECT type || '|' || label || '|' || bidirectional FROM relationships ORDER BY rowid LIMIT 1"),
              "sibling||1");
    // "admirer" is not kept as a type: it becomes custom, and the original word survives in
    // brackets after the label. Unlike the sibling link, this one is stored as one-way.
    EXPECT_EQ(
        text("SELECT type || '|' || label || '|' || bidirectional FROM relationships ORDER BY rowid LIMIT 1 OFFSET 1"),
        "custom|proud (admirer)|0");
    // Two changes make three phases, each ending at the event where the next begins. Triggers find
    // events regardless of case, so "PROPOSAL" matches Proposal. "Betrothed" turns into custom,
    // but here the label stays plain "engaged". The coalesce calls matter because the first phase
    // has no start event and the last no end, and a NULL would blank out the whole row.
    EXPECT_EQ(text("SELECT group_concat(x) FROM (SELECT p.sort_order || ':' || p.type || ':' || p.label || ':' || "
                   "coalesce(s.name, '-') || ':' || coalesce(e.name, '-') AS x FROM relationship_phases p "
                   "LEFT JOIN events s ON s.id = p.start_event_id LEFT JOIN events e ON e.id = p.end_event_id "
                   "JOIN relationships r ON r.id = p.relationship_id WHERE r.type = 'custom' ORDER BY p.sort_order)"),
              "0:custom:proud (admirer):-:The Ball,1:romantic::The Ball:Proposal,2:custom:engaged:Proposal:-");

    // chapter_index 0 is the first imported chapter (sort order 1).
    const auto links = text(
        "SELECT group_concat(x, ';') FROM (SELECT c.sort_order || ':' || s.character_ids || ':' || s.item_ids || ':' "
        "|| "
        "coalesce(l.name, '-') || ':' || coalesce(p.name, '-') AS x FROM scenes s JOIN chapters c ON c.id = "
        "s.chapter_id "
        "LEFT JOIN locations l ON l.id = s.location_id LEFT JOIN characters p ON p.id = s.pov_character_id "
        "ORDER BY c.sort_order, s.sort_order)");
    const std::string lizzy = text("SELECT id FROM characters WHERE name = 'Elizabeth Bennet'");
    const std::string letter = text("SELECT id FROM items");
    const std::string one = fmt::format("1:[\"{}\"]:[\"{}\"]:Longbourn:Elizabeth Bennet", lizzy, letter);
    // Both scenes of chapter One carry the same links, hence {0} twice. Unmatched names are
    // skipped, so "longbourn" is used after "Nowhere" fails, and chapter Two stays empty because
    // "nobody" matches no one. The entry for chapter_index 7, beyond the two imported chapters,
    // changes nothing and raises no error.
    EXPECT_EQ(links, fmt::format("0:[]:[]:-:-;{0};{0};2:[]:[]:-:-", one));
}

TEST_F(FinaliseImport, AFailureWritesNothing) {
    {
        // The trigger is stored in the database itself, so it also fires for the command's own
        // connection. The inner block destroys conn before the command runs.
        auto conn = db(project_id);
        ASSERT_TRUE(
            conn.exec("CREATE TRIGGER refuse BEFORE INSERT ON locations WHEN NEW.name = 'Boom' "
                      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    }
    json args{{"projectId", project_id},
              {"characters", json::array({{{"name", "A"}}})},
              {"locations", json::array({{{"name", "Boom"}}})},
              {"items", json::array()},
              {"events", json::array({{{"name", "E"}}})},
              {"relationships", json::array()}};
    EXPECT_EQ(error("finalise_import", args), "Invalid project: Failed to insert location: refused by test");
    // Character A is valid by itself, so a count of 0 shows that the refused location keeps the
    // whole call from being saved. Event E likewise must not displace Start and End.
    EXPECT_EQ(count(project_id, "SELECT count(*) FROM characters"), 0);
    EXPECT_EQ(text("SELECT group_concat(name) FROM (SELECT name FROM events ORDER BY sort_order)"), "Start,End");

    // Without the location Boom the trigger can no longer fire, so the error that follows comes
    // from reading the arguments.
    args["locations"] = json::array();
    args["chapterEntities"] = json::array({{{"chapter_index", -1}}});
    EXPECT_EQ(
        error("finalise_import", args),
        "invalid args `chapterEntities` for command `finalise_import`: invalid value: integer `-1`, expected u64");
    args["chapterEntities"] = nullptr;
    // A missing field rejects the whole call, unlike a name that matches nobody, which costs just
    // its own relationship.
    args["relationships"] = json::array({{{"character_a", "A"}}});
    EXPECT_EQ(error("finalise_import", args),
              "invalid args `relationships` for command `finalise_import`: missing field `character_b`");
}

}  // namespace
}  // namespace tolvan::importer
