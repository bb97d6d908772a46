#pragma once
// The application shell's public face: its commands and the composition of the
// whole command table from every subsystem.

#include "shell/command_table.hpp"

namespace tolvan {

namespace shell {
void register_commands(CommandTable& table);
// Registers the shell's managed state (opened files) in its fixed place.
void register_states(ManagedStates& states);
}  // namespace shell

// The table of every command built so far, each subsystem adding its own.
CommandTable build_command_table();

}  // namespace tolvan
