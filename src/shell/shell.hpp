#pragma once
// The application shell's public face: its commands and the composition of the
// whole command table from every subsystem.

#include "shell/command_table.hpp"

namespace tolvan {

namespace shell {
void register_commands(CommandTable& table);
}  // namespace shell

// The composition root, the one place that knows every subsystem.
// The table of every command built so far, each subsystem adding its own.
CommandTable build_command_table();
// Every subsystem's managed state (the shell's opened files, the store's way
// to the manuscript, the running chat and brainstorm turns, the import and
// export caches), each in its fixed place.
void register_all_states(ManagedStates& states);

}  // namespace tolvan
