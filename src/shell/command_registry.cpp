#include "shell/shell.hpp"

namespace tolvan {

CommandTable build_command_table() {
    CommandTable table;
    shell::register_commands(table);
    return table;
}

}  // namespace tolvan
