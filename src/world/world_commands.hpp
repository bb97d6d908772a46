/*
 * Declares the registrars through which register_commands fills a table without seeing any
 * handler. Each takes the table by reference and returns nothing, so the caller gets no error
 * value back. A new one needs a definition in a source file as well as the call.
 */
#pragma once
// Each story-world file registers its own commands; register_commands (world.hpp)
// calls them all.

#include "shell/command_table.hpp"

namespace tolvan::world::detail {

void register_character_commands(CommandTable& table);
void register_location_commands(CommandTable& table);
void register_item_commands(CommandTable& table);
void register_world_entry_commands(CommandTable& table);
void register_knowledge_commands(CommandTable& table);
void register_relationship_commands(CommandTable& table);
void register_phase_commands(CommandTable& table);
void register_node_position_commands(CommandTable& table);
void register_timeline_commands(CommandTable& table);
void register_event_commands(CommandTable& table);
void register_event_link_commands(CommandTable& table);
void register_suggestion_commands(CommandTable& table);
void register_image_commands(CommandTable& table);

}  // namespace tolvan::world::detail
