#pragma once
// The settings subsystem's commands: get_settings, update_settings,
// check_provider_status, get_system_info and pull_ollama_model.

#include "shell/command_table.hpp"

namespace tolvan::settings {

void register_commands(CommandTable& table);

}  // namespace tolvan::settings
