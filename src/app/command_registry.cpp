/*
 * Brings the subsystems together for the process entry. One function collects every subsystem's
 * commands into a table returned by value; the other fills the caller's managed states with the
 * shared objects that commands look up while running, as the brainstorm does for its cancel flag.
 * Both hosts call the two before they start serving.
 */
#include "app/command_registry.hpp"

#include "assist/assist.hpp"
#include "chat/chat.hpp"
#include "engine/tool_execution.hpp"
#include "export/export.hpp"
#include "host/opener.hpp"
#include "import/import.hpp"
#include "index/index.hpp"
#include "manuscript/manuscript.hpp"
#include "settings/settings_commands.hpp"
#include "shell/opened_files.hpp"
#include "shell/run_cancels.hpp"
#include "shell/shell.hpp"
#include "store/store.hpp"
#include "templates/templates.hpp"
#include "world/world.hpp"

namespace tolvan {

CommandTable build_command_table() {
    CommandTable table;
    shell::register_commands(table);
    store::register_commands(table);
    manuscript::register_commands(table);
    world::register_commands(table);
    settings::register_commands(table);
    index::register_commands(table);
    engine::register_commands(table);
    chat::register_commands(table);
    assist::register_commands(table);
    exporter::register_commands(table);
    templates::register_commands(table);
    importer::register_commands(table);
    return table;
}

void register_all_states(ManagedStates& states) {
    states.manage(std::make_shared<OpenedFiles>());
    states.manage(std::make_shared<RunCancels>());
    // The store reaches the manuscript only through what is registered here.
    manuscript::register_states(states);
    importer::register_states(states);
    chat::register_states(states);
    assist::register_states(states);
    // The exporter receives the function that opens a file as an argument, so a different opener
    // can be put in from here.
    exporter::register_states(states, host::open_with_default_application);
}

}  // namespace tolvan
