/*
 * Declares two families of free functions that share tool names and are told apart by their
 * namespace. Those in catalogue take nothing and return a definition by value, so a caller may
 * move or change its own copy. Those in labels take a call's arguments and return display text.
 * The two lists do not match one to one, so a tool's presence in one says nothing about the other.
 */
#pragma once
// What the rows of the tool table point at: each tool's definition (what the
// model reads) and its activity label (what the writer reads while it runs).

#include <string>

#include "providers/request_model.hpp"
#include "util/json.hpp"

namespace tolvan::engine::catalogue {

providers::ToolDefinition read_entity();
providers::ToolDefinition read_manuscript();
providers::ToolDefinition search_manuscript();
// select_offered_tools removes this tool by comparing the definition's name with the literal
// "read_outline", so the two have to change together.
providers::ToolDefinition read_outline();
providers::ToolDefinition read_world_building();
providers::ToolDefinition read_story_bible();
providers::ToolDefinition create_character();
providers::ToolDefinition update_character();
providers::ToolDefinition create_relationship();
providers::ToolDefinition update_relationship();
providers::ToolDefinition add_relationship_phase();
providers::ToolDefinition delete_relationship();
providers::ToolDefinition create_location();
providers::ToolDefinition create_item();
// This tool, update_item and patch_entity have no sentence in describe_tool_proposal, so as held
// proposals they add no line to the default answer.
providers::ToolDefinition update_location();
providers::ToolDefinition update_item();
providers::ToolDefinition patch_entity();
// From here to update_scene_synopsis the tools have a definition but no label function below.
providers::ToolDefinition create_book();
providers::ToolDefinition create_chapter();
providers::ToolDefinition create_scene();
providers::ToolDefinition update_scene_synopsis();
providers::ToolDefinition create_timeline_event();
providers::ToolDefinition update_timeline_event();
providers::ToolDefinition delete_scene();
providers::ToolDefinition reorder_scene();
providers::ToolDefinition link_entities_to_scene();
providers::ToolDefinition add_knowledge_entry();
providers::ToolDefinition create_world_entry();
providers::ToolDefinition update_world_entry();
providers::ToolDefinition manage_memories();
providers::ToolDefinition write_scene();
providers::ToolDefinition replace_scene_content();
providers::ToolDefinition insert_into_scene();
// Its operations argument is the array that describe_tool_proposal counts for the proposal line;
// renaming it there or here alone would make that count 0.
providers::ToolDefinition manage_outline();

}  // namespace tolvan::engine::catalogue

namespace tolvan::engine::labels {

// All labels share one signature and receive the whole arguments value, so a table can hold any of
// them in the same kind of function pointer.
std::string read_entity(const json& arguments);
std::string read_manuscript(const json& arguments);
std::string read_outline(const json& arguments);
std::string read_world_building(const json& arguments);
std::string read_story_bible(const json& arguments);
// Has a label but no definition under this name in catalogue.
std::string list_entities(const json& arguments);
std::string search_manuscript(const json& arguments);
std::string create_character(const json& arguments);
std::string update_character(const json& arguments);
std::string create_location(const json& arguments);
std::string update_location(const json& arguments);
std::string create_item(const json& arguments);
std::string update_item(const json& arguments);
std::string create_world_entry(const json& arguments);
std::string update_world_entry(const json& arguments);
std::string create_timeline_event(const json& arguments);
std::string update_timeline_event(const json& arguments);
std::string patch_entity(const json& arguments);
std::string add_knowledge_entry(const json& arguments);
std::string create_relationship(const json& arguments);
std::string update_relationship(const json& arguments);
std::string delete_relationship(const json& arguments);
std::string add_relationship_phase(const json& arguments);
std::string write_scene(const json& arguments);
std::string replace_scene_content(const json& arguments);
std::string insert_into_scene(const json& arguments);
std::string delete_scene(const json& arguments);
std::string reorder_scene(const json& arguments);
std::string link_entities_to_scene(const json& arguments);
std::string manage_outline(const json& arguments);
std::string manage_memories(const json& arguments);

}  // namespace tolvan::engine::labels
