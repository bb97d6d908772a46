#pragma once
// Native open, save and message dialogs. They run without blocking the main
// loop; `done` gets the answer when the user closes the dialog.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/command_table.hpp"
#include "util/json.hpp"

namespace tolvan::host {

// operation: "open", "save" or "message" (also "ask" and "confirm", which are
// messages with Yes/No and Ok/Cancel buttons). An unknown operation or bad
// arguments are answered at once.
void run_dialog(GtkWindow* parent, std::string_view operation, const json& args, std::function<void(Answer)> done);

}  // namespace tolvan::host
