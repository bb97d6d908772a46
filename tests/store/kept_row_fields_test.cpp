// A kept row the project holds otherwise, compared field by field and one
// field taken back; every way back recorded on the entry; a kept scene named
// by its synopsis cut between words.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lifecycle_fixture.hpp"
#include "store/project_lock.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// Every test starts from the state SetUp leaves: one project whose file went back to an older
// copy, and the kept entry the open made of the newer work. The ids, the scene path and the folder
// are filled in there, and the helpers below read them.
class KeptRowFields : public LifecycleTest {
protected:
    std::string id;
    std::string scene;
    std::string scene_id;
    std::string ada;
    std::string folder;

    // Sends the same empty text for every field but name, description and goals, so the saved and
    // the later version of Ada can differ in nothing else the test sets.
    void set_character(const std::string& name, const std::string& description, const std::string& goals) {
        ok("update_character", {{"projectId", id},
                                {"id", ada},
                                {"name", name},
                                {"aliases", "[]"},
                                {"role", "minor"},
                                {"description", description},
                                {"appearance", ""},
                                {"personality", ""},
                                {"speakingStyle", ""},
                                {"backstory", ""},
                                {"goals", goals},
                                {"strengths", ""},
                                {"weaknesses", ""},
                                {"arcNotes", ""}});
    }
    // Finds Ada by id, not by name. A missing row gives null, so comparing one of its fields with
    // a text fails instead of matching.
    json character() {
        for (const auto& c : ok("get_all_characters", {{"projectId", id}})) {
            if (c["id"] == ada) return c;
        }
        return nullptr;
    }
    // Asks for the list anew on each call, so a record written since the last call is seen.
    json entry() { return ok("list_kept_aside")[0]; }
    // Keys in `more` win over the three shared ones, because update() overwrites a key that is
    // already there.
    json args(json more) {
        json out = {{"projectId", id}, {"folder", folder}, {"id", ada}};
        out.update(more);
        return out;
    }

    // Ada saved in the project file as "to sail"; this computer then gives
    // her other goals, a description and a scene's synopsis and saves; an
    // older copy of the file is put back and opened.
    void SetUp() override {
        id = ok("create_project", {{"name", "Fields"}})["project_id"];
        const json data = ok("get_workspace_data", {{"projectId", id}});
        scene = data["scenes"][0]["manuscript_path"];
        scene_id = data["scenes"][0]["id"];
        ada = ok("add_character", {{"projectId", id}, {"name", "Ada"}, {"role", "minor"}})["id"];
        set_character("Ada", "", "to sail");
        const fs::path file = files.path() / "fields.tolvan";
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        const fs::path older = files.path() / "fields-older.tolvan";
        // Copied before the second round of edits, so this copy still has "to sail", an empty
        // description and the scene as it was created.
        fs::copy_file(file, older);
        // Name and role stay the same; description and goals are the two fields the comparison
        // should list.
        set_character("Ada", "tall, grey-eyed", "to fly");
        ok("write_manuscript", {{"projectId", id}, {"manuscriptPath", scene}, {"content", "<p>Kept lines.</p>"}});
        // The synopsis is longer than a kept scene's title can hold, which the last test relies
        // on.
        ok("update_scene", {{"projectId", id},
                            {"id", scene_id},
                            {"synopsis",
                             "The bell that rang at dawn woke every gull on the harbour wall and half "
                             "the town besides"},
                            {"outlineNotes", ""},
                            {"povCharacterId", nullptr},
                            {"locationId", nullptr},
                            {"eventId", nullptr},
                            {"eventPosition", "during"},
                            {"sceneType", "none"},
                            {"characterIds", "[]"},
                            {"itemIds", "[]"},
                            {"tags", "[]"}});
        ok("save_project", {{"projectId", id}});
        store::release_project_lock(id);
        // Has to come after the save, which would otherwise write the newer work over the older
        // copy again.
        fs::copy_file(older, file, fs::copy_options::overwrite_existing);
        ok("open_project", {{"filePath", file.string()}});
        // The folder is known only now, since opening the older file is what makes the entry.
        folder = entry()["folder"];
    }
};

TEST_F(KeptRowFields, ARowHeldOtherwiseIsComparedFieldByFieldAndOneFieldTakenBack) {
    // Ada, and the scene whose synopsis changed, each held otherwise.
    std::map<std::string, std::string> states;
    const json listed = entry();
    for (const auto& row : listed["rows"]) states[row.value("table", "")] = row.value("state", "");
    // Comparing the whole map also shows that no other table is listed.
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"characters", "different"}, {"scenes", "different"}}));

    // Only the writer's fields that differ, in column order: not the stamps.
    const json compared = ok("get_kept_aside_row", args({{"table", "characters"}}));
    EXPECT_EQ(compared["table"], "characters");
    // True because a row with Ada's id is still in the project; the last test deletes her and gets
    // false.
    EXPECT_EQ(compared["in_project"], true);
    EXPECT_EQ(compared["fields"],
              (json{{{"field", "description"}, {"label", "Description"}, {"kept", "tall, grey-eyed"}, {"current", ""}},
                    {{"field", "goals"}, {"label", "Goals"}, {"kept", "to fly"}, {"current", "to sail"}}}));
    // An entry that names only the row's kind finds the same table.
    EXPECT_EQ(ok("get_kept_aside_row", args({{"table", "character"}}))["fields"], compared["fields"]);

    // `current` is the value the caller last saw. It matches the project's "to sail", so the write
    // goes ahead; the next test sends "to swim" and is refused.
    ok("use_kept_value", args({{"table", "characters"}, {"field", "goals"}, {"current", "to sail"}}));
    EXPECT_EQ(character()["goals"], "to fly");
    // Only the named field is written: the kept description "tall, grey-eyed" stays out of the
    // project.
    EXPECT_EQ(character()["description"], "");
    EXPECT_EQ(ok("get_all_characters", {{"projectId", id}}).size(), 1u);
    // Goals now agree on both sides, so the list shrinks from two fields to one.
    const json after = ok("get_kept_aside_row", args({{"table", "characters"}}))["fields"];
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["field"], "description");

    const json restored = entry()["restored"];
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["table"], "characters");
    EXPECT_EQ(restored[0]["id"], ada);
    EXPECT_EQ(restored[0]["field"], "goals");
    EXPECT_TRUE(restored[0]["at"].is_string());
}

TEST_F(KeptRowFields, WhatCannotBeTakenBackIsRefusedAndNothingIsWritten) {
    // `what` labels a failure, `args` is the whole call and `type` is the error expected.
    struct Case {
        const char* what;
        json args;
        const char* type;
    };
    // The folder really exists on disk, so the refusal cannot come from a missing path.
    const std::string outside = (files.path() / "_replaced-elsewhere").string();
    fs::create_directories(outside);
    // The column and table cases carry a double quote, which would end a quoted SQL name if it
    // were pasted into a statement. A bad column answers "invalid", a bad table "not_found".
    const Case cases[] = {
        {"a value changed since it was compared",
         args({{"table", "characters"}, {"field", "goals"}, {"current", "to swim"}}), "refused"},
        {"the row's id", args({{"table", "characters"}, {"field", "id"}, {"current", ada}}), "invalid"},
        {"a stamp the program keeps", args({{"table", "characters"}, {"field", "updated_at"}, {"current", ""}}),
         "invalid"},
        {"a column that is not there",
         args({{"table", "characters"}, {"field", "goals\" = 'x', name = \"y"}, {"current", "to sail"}}), "invalid"},
        {"a table that is not there",
         args({{"table", "characters\"; DROP TABLE characters; --"}, {"field", "goals"}, {"current", "to sail"}}),
         "not_found"},
        {"a folder that is no kept entry",
         {{"projectId", id},
          {"folder", outside},
          {"table", "characters"},
          {"id", ada},
          {"field", "goals"},
          {"current", "to sail"}},
         "not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error("use_kept_value", c.args)["type"], c.type);
        // Checked after each case, because they share one project and a write that slipped through
        // should be reported under the case that made it.
        EXPECT_EQ(character()["goals"], "to sail");
        EXPECT_EQ(character()["name"], "Ada");
    }
    // A refused attempt leaves no record on the entry either.
    EXPECT_TRUE(entry()["restored"].empty());
}

TEST_F(KeptRowFields, EveryWayBackIsRecordedOnTheEntry) {
    const json kept_scene = entry()["scene_list"][0];
    // Cut between words, never inside one.
    EXPECT_EQ(kept_scene["title"], "Scene 1: The bell that rang at dawn woke every gull on the harbour\u2026");

    ok("restore_kept_aside_scene", {{"projectId", id}, {"folder", folder}, {"path", scene}});
    ok("delete_character", {{"projectId", id}, {"id", ada}});
    // With Ada deleted there is no current row, yet the kept one can still be looked up.
    EXPECT_EQ(ok("get_kept_aside_row", args({{"table", "characters"}}))["in_project"], false);
    ok("add_back_kept_aside_row", {{"projectId", id}, {"folder", folder}, {"kind", "character"}, {"id", ada}});

    const json restored = entry()["restored"];
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0]["path"], scene);
    EXPECT_EQ(restored[1]["id"], ada);
    // A whole row came back, so the record names no single field, unlike one made by
    // use_kept_value.
    EXPECT_FALSE(restored[1].contains("field"));
    // The times are compared as text; equal is allowed because both steps can fall on the same
    // tick.
    EXPECT_LE(restored[0]["at"].get<std::string>(), restored[1]["at"].get<std::string>());
}

}  // namespace
}  // namespace tolvan::testing
