#pragma once
// The menu bar as host operations, for a host that has no native menus (the
// browser host) and for the page that draws it there:
//   plugin:menu|model               -> the menu tree (MenuBar::to_json)
//   plugin:menu|activate {id}     -> the click, handled like a native one

#include "host/bridge.hpp"
#include "shell/app_menu.hpp"

namespace tolvan::host {

// Who receives the event of a click: every window, as for a native menu, or
// only the window whose page drew the menu (the browser host, where every
// window has its own menu bar).
enum class MenuClickTarget { EveryWindow, AskingWindow };

void add_menu_operations(Bridge& bridge, const Services& services, std::shared_ptr<shell::MenuBar> bar,
                         MenuClickTarget target = MenuClickTarget::EveryWindow);

}  // namespace tolvan::host
