/*
 * Builds the command table from three subsystems; a name registered twice among them stops the
 * process.
 */
#include "manuscript/manuscript.hpp"
#include "shell/shell.hpp"
#include "store/store.hpp"

namespace tolvan {

CommandTable build_command_table() {
    CommandTable table;
    shell::register_commands(table);
    store::register_commands(table);
    manuscript::register_commands(table);
    return table;
}

}  // namespace tolvan
