/*
 * Builds the menu bar as a tree of shared items, writes it out as JSON and routes clicks by item
 * id. The id ties the parts together: the bar is searched by it, the project items are picked out
 * by it, and a click becomes a window event only if its id is in the known list. Build the bar
 * first, then take the project items from it; both then hold the same objects, so a change of
 * enabled state through one shows in the other.
 */
#include "shell/app_menu.hpp"

#include <algorithm>
#include <array>

#include "util/log.hpp"

namespace tolvan::shell {

namespace {

// Keep the size equal to the number of ids. A spare slot would be an empty string, and the empty
// id of a standard item would then pass as a known event.
constexpr std::array<std::string_view, 15> kKnownEvents = {
    "file-new-workspace",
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
    "help-reset-onboarding",
};

// Each id must belong to an item in the bar, and these are the items built disabled. The order
// here is the order of updates and labels, not that of the File menu, where the export dialog
// comes before the backup.
constexpr std::array<std::string_view, 6> kProjectItemIds = {
    "file-save", "file-save-as", "file-export-backup", "file-create-snapshot", "file-version-history", "export-dialog",
};

std::shared_ptr<MenuItem> item(std::string id, std::string label, std::string accelerator, bool enabled) {
    return std::make_shared<MenuItem>(std::move(id), std::move(label), std::move(accelerator), enabled);
}

// The empty id keeps a standard item out of searches by id; hosts tell it by its role instead.
std::shared_ptr<MenuItem> standard(MenuRole role, std::string label, std::string accelerator) {
    return std::make_shared<MenuItem>("", std::move(label), std::move(accelerator), true, role);
}

MenuEntry separator() { return MenuEntry{nullptr}; }

}  // namespace

std::string_view role_name(MenuRole role) {
    switch (role) {
        case MenuRole::None: return "";
        case MenuRole::About: return "about";
        case MenuRole::Quit: return "quit";
        case MenuRole::Undo: return "undo";
        case MenuRole::Redo: return "redo";
        case MenuRole::Cut: return "cut";
        case MenuRole::Copy: return "copy";
        case MenuRole::Paste: return "paste";
        case MenuRole::SelectAll: return "selectAll";
        case MenuRole::Minimize: return "minimize";
        case MenuRole::CloseWindow: return "closeWindow";
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler that
    // warns about switches can point out a new role without a name.
    return "";
}

// The binding isn't called here, so it learns of later changes only; a host takes the present
// state from enabled().
void MenuItem::bind(Binding binding) {
    std::lock_guard lock(bindings_mutex_);
    bindings_.push_back(std::move(binding));
}

Result<void> MenuItem::set_enabled(bool enabled) {
    // Held while the bindings run, so a binding must not call bind or set_enabled on the same
    // item: the mutex is not recursive.
    std::lock_guard lock(bindings_mutex_);
    for (const auto& binding : bindings_) {
        auto applied = binding(enabled);
        if (!applied) return fail(applied.error());
    }
    // Stored last. If the second of three bindings fails, the first has been told, the third has
    // not, and enabled() still gives the old value.
    enabled_.store(enabled);
    return {};
}

json MenuItem::to_json() const {
    json out{{"label", label_},
             {"accelerator", accelerator_},
             {"enabled", enabled()},
             {"kind", role_ == MenuRole::None ? "item" : "predefined"}};
    // The id and role keys are left out when there is nothing to say: Save has an id and kind
    // "item", while Quit has role "quit", kind "predefined" and no id.
    if (!id_.empty()) out["id"] = id_;
    if (role_ != MenuRole::None) out["role"] = role_name(role_);
    return out;
}

std::shared_ptr<MenuItem> MenuBar::find(std::string_view id) const {
    for (const auto& menu : menus_) {
        for (const auto& entry : menu.entries) {
            // Separators have no item to ask, and the check for an empty id makes a search for ""
            // give null instead of the first standard item, About.
            if (entry.item && !entry.item->id().empty() && entry.item->id() == id) return entry.item;
        }
    }
    return nullptr;
}

json MenuBar::to_json() const {
    json menus = json::array();
    for (const auto& menu : menus_) {
        json items = json::array();
        for (const auto& entry : menu.entries) {
            items.push_back(entry.item ? entry.item->to_json()
                                       : json{{"kind", "separator"}, {"label", ""}, {"enabled", true}});
        }
        menus.push_back({{"title", menu.title}, {"items", std::move(items)}});
    }
    return menus;
}

MenuBar build_menu_bar() {
    // The File and Help items first, as their handles are kept apart.
    auto new_workspace = item("file-new-workspace", "New Project", "Ctrl+N", true);
    auto new_from_template = item("file-new-from-template", "New from Template\u2026", "Ctrl+Shift+T", true);
    auto new_from_chat = item("file-new-from-ai-chat", "New from AI Chat\u2026", "", true);
    auto open = item("file-open", "Open\u2026", "Ctrl+O", true);
    // The items passed false here start disabled, as no project is open yet; they match
    // kProjectItemIds.
    auto save = item("file-save", "Save", "Ctrl+S", false);
    auto save_as = item("file-save-as", "Save As\u2026", "Ctrl+Shift+S", false);
    auto export_dialog = item("export-dialog", "Export\u2026", "Ctrl+Shift+E", false);
    auto export_backup = item("file-export-backup", "Export Backup\u2026", "", false);
    auto snapshot = item("file-create-snapshot", "Create Snapshot\u2026", "", false);
    auto history = item("file-version-history", "Version History\u2026", "", false);
    auto new_window = item("file-new-window", "New Window", "Ctrl+Shift+N", true);
    auto updates = item("check-for-updates", "Check for Updates\u2026", "", true);
    auto wizard = item("help-setup-wizard", "Start Setup Wizard\u2026", "", true);
    auto walkthrough = item("help-replay-walkthrough", "Replay Walkthrough", "", true);

    // Linux has no application menu of the system's own: the first menu
    // carries About and Quit only.
    Menu app{
        "Tolvan",
        {{standard(MenuRole::About, "About Tolvan", "")}, separator(), {standard(MenuRole::Quit, "Quit", "Ctrl+Q")}}};
    Menu file{"File",
              {{new_workspace},
               {new_from_template},
               {new_from_chat},
               separator(),
               {open},
               separator(),
               {save},
               {save_as},
               separator(),
               {export_dialog},
               {export_backup},
               separator(),
               {snapshot},
               {history},
               separator(),
               {new_window}}};
    Menu edit{"Edit",
              {{standard(MenuRole::Undo, "Undo", "Ctrl+Z")},
               {standard(MenuRole::Redo, "Redo", "Ctrl+Shift+Z")},
               separator(),
               {standard(MenuRole::Cut, "Cut", "Ctrl+X")},
               {standard(MenuRole::Copy, "Copy", "Ctrl+C")},
               {standard(MenuRole::Paste, "Paste", "Ctrl+V")},
               separator(),
               {standard(MenuRole::SelectAll, "Select All", "Ctrl+A")}}};
    Menu window{"Window",
                {{standard(MenuRole::Minimize, "Minimize", "Ctrl+M")},
                 {standard(MenuRole::CloseWindow, "Close Window", "Ctrl+W")}}};
    Menu help{"Help", {{updates}, separator(), {wizard}, {walkthrough}}};
    // The list copies the menus but only shares their items, which hold a mutex and an atomic and
    // so cannot be copied themselves.
    return MenuBar({std::move(app), std::move(file), std::move(edit), std::move(window), std::move(help)});
}

std::shared_ptr<ProjectMenuItems> ProjectMenuItems::from(const MenuBar& bar) {
    std::vector<std::shared_ptr<MenuItem>> items;
    // A missing id would put a null in the list, which set_enabled and labels follow without a
    // check.
    for (auto id : kProjectItemIds) items.push_back(bar.find(id));
    return std::make_shared<ProjectMenuItems>(std::move(items));
}

Result<void> ProjectMenuItems::set_enabled(bool enabled) {
    // Held over the whole pass, so two callers asking for opposite states cannot leave the items
    // mixed. Each item's own lock is taken inside this one.
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        auto changed = item->set_enabled(enabled);
        if (!changed) return fail(changed.error());
    }
    return {};
}

std::vector<std::string> ProjectMenuItems::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& item : items_) out.push_back(item->label());
    return out;
}

std::span<const std::string_view> known_menu_events() { return kKnownEvents; }

void handle_menu_event(WindowBus& bus, std::string_view id) {
    // The list decides, not the menu: an item added to the bar but not to kKnownEvents is drawn,
    // yet its click leaves only a debug line.
    if (std::ranges::find(kKnownEvents, id) == kKnownEvents.end()) {
        logging::get("app_lib")->debug("Unhandled menu event: {}", id);
        return;
    }
    bus.emit_all(id, nullptr);
}

}  // namespace tolvan::shell
