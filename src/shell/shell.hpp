#pragma once
// The application shell's public face: its commands.

#include "shell/command_table.hpp"

namespace tolvan {

namespace shell {
void register_commands(CommandTable& table);
}  // namespace shell

}  // namespace tolvan
