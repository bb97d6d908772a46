#pragma once
// The application menu bar as data: the five menus, their items, which items
// only make sense with an open project, and the events their clicks send.
// Each host draws this one model (native menus in the desktop host, drawn in
// the page by the browser host), so enabled states are kept here once.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_bus.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::shell {

// The system's standard items; each host gives them their usual action.
enum class MenuRole { None, About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, CloseWindow };

std::string_view role_name(MenuRole role);

class MenuItem {
public:
    MenuItem(std::string id, std::string label, std::string accelerator, bool enabled, MenuRole role = MenuRole::None)
        : id_(std::move(id)),
          label_(std::move(label)),
          accelerator_(std::move(accelerator)),
          role_(role),
          enabled_(enabled) {}

    // Empty for standard items, which send no event.
    const std::string& id() const { return id_; }
    const std::string& label() const { return label_; }
    // "Ctrl+Shift+S" form; empty when the item has none.
    const std::string& accelerator() const { return accelerator_; }
    MenuRole role() const { return role_; }
    bool enabled() const { return enabled_.load(); }

    // A host's native counterpart of this item, told about every change.
    using Binding = std::function<Result<void>(bool enabled)>;
    void bind(Binding binding);

    // Applies the state to every native counterpart, then records it; the
    // first failing counterpart ends the change with its failure.
    Result<void> set_enabled(bool enabled);

    json to_json() const;

private:
    std::string id_;
    std::string label_;
    std::string accelerator_;
    MenuRole role_;
    std::atomic<bool> enabled_;
    std::mutex bindings_mutex_;
    std::vector<Binding> bindings_;
};

struct MenuEntry {
    std::shared_ptr<MenuItem> item;  // null: a separator
};

struct Menu {
    std::string title;
    std::vector<MenuEntry> entries;
};

class MenuBar {
public:
    explicit MenuBar(std::vector<Menu> menus) : menus_(std::move(menus)) {}
    const std::vector<Menu>& menus() const { return menus_; }
    // The item with this event id, or null.
    std::shared_ptr<MenuItem> find(std::string_view id) const;
    // [{title, items: [{id?, role?, label, accelerator, enabled} | {separator: true}]}]
    json to_json() const;

private:
    std::vector<Menu> menus_;
};

// The menu bar with every item in its state at start.
MenuBar build_menu_bar();

// The six File items that need an open project, in their fixed order; they
// are the same objects as those of the menu bar.
class ProjectMenuItems {
public:
    explicit ProjectMenuItems(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}
    static std::shared_ptr<ProjectMenuItems> from(const MenuBar& bar);

    // Item by item in the list's order; stops at the first failure.
    Result<void> set_enabled(bool enabled);
    std::vector<std::string> labels() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<MenuItem>> items_;
};

// The ids that become events: those of the menu items and one more that no
// item carries but that is passed on all the same.
std::span<const std::string_view> known_menu_events();

// A click on a menu item: a known id goes to every window as an event of the
// same name with a null payload; anything else is dropped.
void handle_menu_event(WindowBus& bus, std::string_view id);

}  // namespace tolvan::shell
