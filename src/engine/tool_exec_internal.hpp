#pragma once
// Helpers shared by the tool executors; not for other subsystems.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_execution.hpp"
#include "manuscript/manuscript.hpp"
#include "world/world.hpp"

namespace tolvan::engine::tools {

using manuscript::Chapter;
using manuscript::Scene;
using store::Connection;

// What every arm may use besides its arguments.
struct ToolContext {
    std::optional<std::string> book_id;
    std::optional<std::string> chapter_id;
    std::optional<std::filesystem::path> working_dir;
    // The model's first version of edited prose; set only on the accept path.
    std::optional<std::string> original_content;
    // Where scene files are staged to land with the caller's commit; none for a call of its own.
    store::FileBatch* files = nullptr;
};

ToolResult success(std::string_view tool, std::string message);
ToolResult success(std::string_view tool, std::string message, std::string_view entity_type,
                   std::optional<std::string> entity_id, std::optional<std::string> entity_name = std::nullopt);
// "Database error: {}" around the error's display text.
std::string database_error(const AppError& error);

// A JSON integer within the signed 64-bit range (negative ones kept); anything
// else reads as 0.
std::int64_t int_arg(const json& arguments, std::string_view key);
// A JSON integer (signed 64-bit range), else none.
std::optional<std::int64_t> integer_arg(const json& arguments, std::string_view key);
// A JSON boolean, else none.
std::optional<bool> bool_arg(const json& arguments, std::string_view key);
// Decimal digits with an optional leading '+', within 64 bits; anything else is none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// The string elements of an array argument; anything else in it is skipped.
std::vector<std::string> string_elements(const json& arguments, std::string_view key);
// Appends `id` unless the list has it already.
void add_unique(std::vector<std::string>& ids, const std::string& id);

// The live scenes of a chapter in sort order; a failed query gives none.
std::vector<Scene> chapter_scenes(const std::vector<Scene>& all, const std::string& chapter_id);
Result<std::vector<Scene>> list_chapter_scenes(Connection& conn, const std::string& chapter_id);

// Relationship between two characters in either direction.
struct RelationshipMatch {
    std::string id, type, label;
    bool bidirectional = true;
};
// Nothing found is none; a failure or an ambiguity is its text.
std::expected<std::optional<RelationshipMatch>, std::string> find_relationship_between(
    Connection& conn, const std::string& a_id, const std::string& b_id, const std::optional<std::string>& current_type);

// Runs `body` in a savepoint: its writes land together or not at all.
template <class F>
ToolResult in_savepoint(Connection& conn, std::string_view tool, F&& body) {
    auto savepoint = conn.savepoint("tool_write");
    if (!savepoint) return tool_failure(tool, database_error(savepoint.error()));
    ToolResult result = body();
    if (!result.success) return result;  // rolled back as the savepoint goes
    if (auto released = savepoint->release(); !released) return tool_failure(tool, database_error(released.error()));
    return result;
}

// ---- arms ----

ToolResult execute_bible_tool(Connection& conn, std::string_view name, const json& args);
ToolResult execute_relationship_tool(Connection& conn, std::string_view name, const json& args);
ToolResult execute_create_timeline_event(Connection& conn, const json& args);
ToolResult execute_update_timeline_event(Connection& conn, const json& args);
ToolResult execute_add_knowledge_entry(Connection& conn, const json& args);
ToolResult execute_link_entities_to_scene(Connection& conn, const json& args, const std::optional<std::string>& book);
ToolResult execute_structure_tool(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx);
ToolResult execute_manage_outline(Connection& conn, const json& args, const std::optional<std::string>& book);
ToolResult execute_prose_tool(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx);
ToolResult execute_manage_memories(Connection& conn, const json& args);

// ---- prose ----

std::string markdown_to_scene_html(std::string_view content, const std::optional<std::string>& original);
bool texts_mostly_overlap(std::string_view text, std::string_view line);
std::size_t common_affix_len(std::string_view text, std::string_view line);
std::optional<std::size_t> find_insert_position(std::string_view html, std::string_view anchor);
std::optional<std::size_t> find_block_close_tag(std::string_view html, std::size_t position);
std::string collapse_whitespace(std::string_view text);

// ---- read helpers ----

std::string normalize_character_role(std::string_view role);
std::string memory_content_cut(std::string_view content);

}  // namespace tolvan::engine::tools
