#pragma once
// The composition root, the one place that knows every subsystem: it sits in
// the top layer, beside the process entry, so nothing below includes upward.

#include "shell/command_table.hpp"

namespace tolvan {

// The table of every command built so far, each subsystem adding its own.
CommandTable build_command_table();
// Every subsystem's managed state (the shell's opened files, the store's way
// to the manuscript, the running chat and brainstorm turns, the import and
// export caches), each in its fixed place.
void register_all_states(ManagedStates& states);

}  // namespace tolvan
