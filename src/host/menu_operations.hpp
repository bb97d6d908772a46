#pragma once
// The menu bar as host operations, for a host that has no native menus (the
// browser host) and for the page that draws it there:
//   plugin:menu|model               -> the menu tree (MenuBar::to_json)
//   plugin:menu|activate {id}     -> the click: its event goes to the asking window only

#include "host/bridge.hpp"
#include "shell/app_menu.hpp"

namespace tolvan::host {

void add_menu_operations(Bridge& bridge, const Services& services, std::shared_ptr<shell::MenuBar> bar);

}  // namespace tolvan::host
