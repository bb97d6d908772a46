#include "assist/assist.hpp"
#include "chat/chat.hpp"
#include "import/import.hpp"
#include "manuscript/manuscript.hpp"
#include "shell/app_config.hpp"
#include "shell/app_menu.hpp"
#include "shell/opened_files.hpp"
#include "shell/shell.hpp"

namespace tolvan::shell {

void register_states(ManagedStates& states) {
    states.manage(std::make_shared<OpenedFiles>());
    // The store reaches the manuscript only through what is registered here.
    manuscript::register_states(states);
    importer::register_states(states);
    chat::register_states(states);
    assist::register_states(states);
}

void register_commands(CommandTable& table) {
    table.sync("get_app_version", [](const CommandContext&) -> Result<json> { return json(kAppVersion); });
    table.sync("get_opened_files",
               [](const CommandContext& ctx) -> Result<json> { return json(ctx.state<OpenedFiles>().take_all()); });
    table.sync(
        "set_project_menu_enabled",
        [](const CommandContext& ctx, bool enabled) -> Result<json> {
            auto changed = ctx.state<ProjectMenuItems>().set_enabled(enabled);
            if (!changed) return fail(changed.error());
            return json(nullptr);
        },
        "enabled");
}

}  // namespace tolvan::shell
