/*
 * Turns the menu bar model into GIO menus and actions. For each item it creates one action on the
 * application and one menu entry that refers to it by name, so a click reaches the action, which
 * calls the shared handlers with the item's id or role. State flows the other way through the
 * binding: a change of an item's enabled state in the model is passed on to its action.
 */
#include "host/desktop/native_menu.hpp"

#include <cctype>
#include <memory>
#include <string>

#include "util/unicode.hpp"

namespace tolvan::host {
using shell::MenuRole;

namespace {

// What one action needs when it is activated. The signal connection owns it, while the handlers
// are shared by the actions of all menus.
struct ActionData {
    std::shared_ptr<NativeMenuHandlers> handlers;
    std::string id;
    MenuRole role;
};

// An item's id is used unchanged. Otherwise each capital in the role name becomes a hyphen and its
// small letter, so "selectAll" would give "select-all".
std::string action_name(const shell::MenuItem& item) {
    if (!item.id().empty()) return item.id();
    std::string name;
    for (char c : shell::role_name(item.role())) {
        // The cast matters because std::isupper is undefined for a negative char.
        if (std::isupper(static_cast<unsigned char>(c))) {
            name.push_back('-');
            name.push_back(lower_ascii(c));
        } else {
            name.push_back(c);
        }
    }
    return name;
}

// Editing keys stay with the web view, which handles them itself (and lets the
// page see them); the menu only shows them.
bool binds_keys(const shell::MenuItem& item) {
    switch (item.role()) {
        case MenuRole::Undo:
        case MenuRole::Redo:
        case MenuRole::Cut:
        case MenuRole::Copy:
        case MenuRole::Paste:
        case MenuRole::SelectAll: return false;
        default: return true;
    }
}

}  // namespace

std::string gtk_accelerator(std::string_view accelerator) {
    std::string out;
    while (!accelerator.empty()) {
        const auto plus = accelerator.find('+');
        const std::string_view part = accelerator.substr(0, plus);
        // After the last part the rest must be emptied by hand: npos + 1 wraps to 0, so substr
        // would return the same text and the loop would never end.
        accelerator = plus == std::string_view::npos ? std::string_view{} : accelerator.substr(plus + 1);
        if (part == "Ctrl" || part == "CmdOrCtrl") {
            out += "<Primary>";
        } else if (part == "Shift") {
            out += "<Shift>";
        } else if (part == "Alt") {
            out += "<Alt>";
        } else {
            out += lower_ascii(part);
        }
    }
    return out;
}

void install_native_menu(GtkApplication* app, GMenu* menubar, shell::MenuBar& bar, NativeMenuHandlers native_handlers) {
    // The actions outlive this call, so they share ownership of the handlers.
    auto handlers = std::make_shared<NativeMenuHandlers>(std::move(native_handlers));

    for (const auto& menu : bar.menus()) {
        GMenu* submenu = g_menu_new();
        GMenu* section = g_menu_new();
        for (const auto& entry : menu.entries) {
            if (!entry.item) {
                // An entry without an item is a separator: it closes the current section, and GTK
                // draws the line between sections. The submenu takes its own reference, so ours is
                // dropped.
                g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
                g_object_unref(section);
                section = g_menu_new();
                continue;
            }
            const shell::MenuItem& item = *entry.item;
            const std::string name = action_name(item);
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            g_simple_action_set_enabled(action, item.enabled());
            // Owned here until release() hands it to the connection, whose destroy notify deletes
            // it when the handler is disconnected or the action goes away.
            auto data = std::make_unique<ActionData>(ActionData{handlers, item.id(), item.role()});
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer user_data) {
                    const auto& d = *static_cast<ActionData*>(user_data);
                    if (!d.id.empty()) {
                        d.handlers->clicked(d.id);
                    } else {
                        d.handlers->standard(d.role);
                    }
                }),
                data.release(),
                [](gpointer user_data, GClosure*) { std::unique_ptr<ActionData>(static_cast<ActionData*>(user_data)); },
                GConnectFlags(0));
            // Only items with an id follow later changes; standard items keep the enabled state
            // set above.
            if (!item.id().empty()) {
                // The model's item and the action change together; the action
                // lives as long as the item.
                g_object_ref(action);
                entry.item->bind([action](bool enabled) -> Result<void> {
                    g_simple_action_set_enabled(action, enabled);
                    return {};
                });
            }
            g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
            g_object_unref(action);

            // Actions of a GtkApplication are addressed with the "app." prefix, in menus and
            // accelerators alike.
            const std::string detailed = "app." + name;
            GMenuItem* menu_item = g_menu_item_new(item.label().c_str(), detailed.c_str());
            const std::string accel = gtk_accelerator(item.accelerator());
            if (!accel.empty()) {
                if (binds_keys(item)) {
                    const char* accels[] = {accel.c_str(), nullptr};
                    gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
                } else {
                    g_menu_item_set_attribute(menu_item, "accel", "s", accel.c_str());
                }
            }
            g_menu_append_item(section, menu_item);
            g_object_unref(menu_item);
        }
        // The last section has no separator after it, so it is added here; a menu without
        // separators consists of this one section.
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        g_menu_append_submenu(menubar, menu.title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
}

}  // namespace tolvan::host
