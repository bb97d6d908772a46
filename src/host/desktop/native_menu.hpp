#pragma once
// The menu bar model drawn as the GTK application's menu bar: one action per
// item ("app.<id>" for items with an event id, "app.<role>" for standard
// items), so every window shows the same items in the same state.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/app_menu.hpp"

namespace tolvan::host {

struct NativeMenuHandlers {
    std::function<void(std::string_view id)> clicked;
    std::function<void(shell::MenuRole role)> standard;
};

// "Ctrl+Shift+S" -> "<Primary><Shift>s"; empty for an empty accelerator.
std::string gtk_accelerator(std::string_view accelerator);

// Fills `menubar` (already the application's menu bar, so that windows made
// before the set-up show it) and binds the items' enabled states to their actions.
void install_native_menu(GtkApplication* app, GMenu* menubar, shell::MenuBar& bar, NativeMenuHandlers handlers);

}  // namespace tolvan::host
