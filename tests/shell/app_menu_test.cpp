/*
 * Checks the menu at three points: the built bar with its initial state and JSON form, the group
 * of project items switched as one, and the path from a menu id to the windows.
 * ProjectMenuItems::from works on the same items as the bar, so the tests switch the group and
 * read the result through bar.find. Ids are sent over a recording bus, which lets the tests
 * compare label, event and payload.
 */
#include "shell/app_menu.hpp"

#include <gtest/gtest.h>

#include "shell/app_setup.hpp"
#include "support/recording_bus.hpp"

namespace tolvan::shell {
namespace {

using testing::RecordingBus;

// "label event payload" for each message sent.
std::vector<std::string> lines(const RecordingBus& bus) {
    std::vector<std::string> out;
    // The payload is dumped as JSON, so an event without data ends in the word null.
    for (const auto& [label, message] : bus.sent())
        out.push_back(label + " " + message["event"].get<std::string>() + " " + message["payload"].dump());
    return out;
}

TEST(AppMenu, ProjectItemsStartDisabledAndSwitchTogether) {
    const MenuBar bar = build_menu_bar();
    auto items = ProjectMenuItems::from(bar);
    EXPECT_EQ(items->labels(),
              (std::vector<std::string>{"Save", "Save As\u2026", "Export Backup\u2026", "Create Snapshot\u2026",
                                        "Version History\u2026", "Export\u2026"}));
    const std::vector<std::string> project_ids = {
        "file-save",    "file-save-as", "file-export-backup", "file-create-snapshot", "file-version-history",
        "export-dialog"};
    for (const auto& menu : bar.menus()) {
        for (const auto& entry : menu.entries) {
            // Entries that carry no item have no enabled state to compare.
            if (!entry.item) continue;
            const bool project_item = std::ranges::find(project_ids, entry.item->id()) != project_ids.end();
            // Checks both directions: the listed ids start disabled, and an item outside the list
            // starts enabled.
            EXPECT_EQ(entry.item->enabled(), !project_item) << entry.item->label();
        }
    }

    ASSERT_TRUE(items->set_enabled(true));
    for (const auto& id : project_ids) EXPECT_TRUE(bar.find(id)->enabled()) << id;
    ASSERT_TRUE(items->set_enabled(false));
    for (const auto& id : project_ids) EXPECT_FALSE(bar.find(id)->enabled()) << id;
}

TEST(AppMenu, AFailingNativeItemStopsTheChangeThere) {
    const MenuBar bar = build_menu_bar();
    auto items = ProjectMenuItems::from(bar);
    // Records each value the native side is given, to show how often it was called.
    std::vector<bool> native_save;
    bar.find("file-save")->bind([&](bool enabled) -> Result<void> {
        native_save.push_back(enabled);
        return {};
    });
    // Export Backup is third in the group, after Save and Save As, so the failure comes when two
    // items have already changed.
    bar.find("file-export-backup")->bind([](bool) -> Result<void> { return fail(AppError::invalid("menu gone")); });

    auto changed = items->set_enabled(true);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), "menu gone");
    // A single entry means that binding alone calls nothing and that the failure does not switch
    // Save back.
    EXPECT_EQ(native_save, std::vector<bool>{true});
    EXPECT_TRUE(bar.find("file-save")->enabled());
    EXPECT_TRUE(bar.find("file-save-as")->enabled());
    // The failing item keeps its old state, so the model changes only after the native call
    // succeeds; the item behind it is not reached.
    EXPECT_FALSE(bar.find("file-export-backup")->enabled());
    EXPECT_FALSE(bar.find("file-create-snapshot")->enabled());
}

TEST(AppMenu, MenuBarModelForThePage) {
    const auto model = build_menu_bar().to_json();
    ASSERT_EQ(model.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& menu : model) titles.push_back(menu["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Tolvan", "File", "Edit", "Window", "Help"}));
    const auto& file = model[1]["items"];
    EXPECT_EQ(file.size(), 16u);  // eleven items, five separators
    EXPECT_EQ(file[0], (tolvan::json{{"label", "New Project"},
                                     {"accelerator", "Ctrl+N"},
                                     {"enabled", true},
                                     {"kind", "item"},
                                     {"id", "file-new-workspace"}}));
    // Separators count as entries, so they shift the indexes of the items behind them: Save is
    // found at index 6.
    EXPECT_EQ(file[3], (tolvan::json{{"kind", "separator"}, {"label", ""}, {"enabled", true}}));
    EXPECT_EQ(file[6]["label"], "Save");
    EXPECT_EQ(file[6]["enabled"], false);
    EXPECT_EQ(model[0]["items"][0]["role"], "about");
    EXPECT_EQ(model[0]["items"][0]["kind"], "predefined");
    EXPECT_EQ(model[4]["items"][0]["id"], "check-for-updates");
}

TEST(AppMenu, KnownIdsReachEveryWindowAndOthersAreDropped) {
    const char* known[] = {"file-new-workspace",
                           "file-new-from-template",
                           "file-new-from-ai-chat",
                           "file-open",
                           "file-save",
                           "file-save-as",
                           "export-dialog",
                           "file-export-backup",
                           "file-create-snapshot",
                           "file-version-history",
                           "file-new-window",
                           "check-for-updates",
                           "help-setup-wizard",
                           "help-replay-walkthrough",
                           "help-reset-onboarding"};
    // The equal size catches an id that is added to the known events but not to this list.
    EXPECT_EQ(known_menu_events().size(), std::size(known));
    for (const char* id : known) {
        RecordingBus bus({"main", "ref-character-7"});
        handle_menu_event(bus, id);
        EXPECT_EQ(lines(bus), (std::vector<std::string>{std::string("main ") + id + " null",
                                                        std::string("ref-character-7 ") + id + " null"}));
    }
    // Matching is exact: a different case, a trailing space, an empty id and names outside the
    // list send nothing.
    for (const char* id : {"File-Open", "file-open ", "", "quit", "log://log"}) {
        RecordingBus bus({"main", "ref-character-7"});
        handle_menu_event(bus, id);
        EXPECT_TRUE(bus.sent().empty()) << id;
    }
}

}  // namespace
}  // namespace tolvan::shell
