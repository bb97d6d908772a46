#include "host/menu_operations.hpp"

#include <algorithm>

namespace tolvan::host {

void add_menu_operations(Bridge& bridge, const Services& services, std::shared_ptr<shell::MenuBar> bar,
                         MenuClickTarget target) {
    bridge.add_operation("menu|model",
                         [bar](std::string_view, const json&) { return Answer::success(bar->to_json()); });
    auto bus = services.bus;
    bridge.add_operation("menu|activate", [bar, bus, target](std::string_view window, const json& args) {
        if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
            return Answer::plain("plugin:menu|activate needs the item id");
        }
        const auto id = args["id"].get<std::string>();
        // A disabled item does nothing, as in a native menu.
        if (auto item = bar->find(id); item && !item->enabled()) return Answer::success(false);
        const auto known = shell::known_menu_events();
        if (std::ranges::find(known, id) == known.end()) return Answer::success(false);
        if (target == MenuClickTarget::EveryWindow) {
            shell::handle_menu_event(*bus, id);
        } else {
            // A menu drawn in a page belongs to that window alone: a click there must
            // not save, open or close the project of another browser window.
            bus->emit_to(window, id, nullptr);
        }
        return Answer::success(true);
    });
}

}  // namespace tolvan::host
