/*
 * Registers the shell's synchronous commands, each a short lambda that reaches shared state
 * through its context. Collecting the opened files also empties their list, so a repeated call
 * returns only what has arrived since.
 */
#include "shell/app_config.hpp"
#include "shell/app_menu.hpp"
#include "shell/opened_files.hpp"
#include "shell/shell.hpp"

namespace tolvan::shell {

void register_commands(CommandTable& table) {
    table.sync("get_app_version", [](const CommandContext&) -> Result<json> { return json(kAppVersion); });
    table.sync("get_opened_files",
               [](const CommandContext& ctx) -> Result<json> { return json(ctx.state<OpenedFiles>().take_all()); });
    table.sync(
        "set_project_menu_enabled",
        [](const CommandContext& ctx, bool enabled) -> Result<json> {
            auto changed = ctx.state<ProjectMenuItems>().set_enabled(enabled);
            if (!changed) return fail(changed.error());
            // Success carries no value, so the answer is null.
            return json(nullptr);
        },
        "enabled");
}

}  // namespace tolvan::shell
