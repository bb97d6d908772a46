#pragma once
// The project store's public face: its commands, and the helpers other
// subsystems (import, templates, manuscript) build projects with.

#include "shell/command_table.hpp"
#include "store/app_state.hpp"
#include "store/archive.hpp"
#include "store/manifest.hpp"
#include "store/project_lifecycle.hpp"
#include "store/sync_record.hpp"
#include "store/vcs.hpp"

namespace tolvan::store {

void register_commands(CommandTable& table);

}  // namespace tolvan::store
