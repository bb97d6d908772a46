#include "shell/shell.hpp"
#include "store/store.hpp"
#include "world/world.hpp"

namespace tolvan {

CommandTable build_command_table() {
    CommandTable table;
    shell::register_commands(table);
    store::register_commands(table);
    world::register_commands(table);
    return table;
}

}  // namespace tolvan
