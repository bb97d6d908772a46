/*
 * Fills one command table by passing it by reference to the registrar of each story-world area in
 * turn. A new area needs its own call here, otherwise its commands are absent from the table.
 */
#include "world/world.hpp"

#include "world/world_commands.hpp"

namespace tolvan::world {

void register_commands(CommandTable& table) {
    detail::register_character_commands(table);
    detail::register_location_commands(table);
    detail::register_item_commands(table);
    detail::register_world_entry_commands(table);
    detail::register_knowledge_commands(table);
    detail::register_relationship_commands(table);
    detail::register_phase_commands(table);
    detail::register_node_position_commands(table);
    detail::register_timeline_commands(table);
    detail::register_event_commands(table);
    detail::register_event_link_commands(table);
    detail::register_suggestion_commands(table);
    detail::register_image_commands(table);
}

}  // namespace tolvan::world
