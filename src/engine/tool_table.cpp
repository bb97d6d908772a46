// The tool table and the lists made from it.

#include "engine/tool_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "engine/tool_parts_internal.hpp"
#include "engine/tools.hpp"

namespace tolvan::engine {

namespace {

using store::Connection;
using tools::ToolContext;
using enum ToolCallKind;

// The fallback stands in when args is not an object, the key is absent or its value is not a
// string. A string that is present but empty is returned as it is, so callers that care must test
// for it themselves.
std::string arg_text_or(const json& args, std::string_view key, std::string_view fallback) {
    if (args.is_object()) {
        if (auto found = args.find(key); found != args.end() && found->is_string()) return found->get<std::string>();
    }
    return std::string(fallback);
}

// ---- keys ----

std::optional<std::string> entity_cache_key(std::string_view, const json& args) {
    // A read without a name gets no key and is therefore not shared with another call. Otherwise
    // {"entity_type": "character", "name": "Anna"} gives "character:anna": the name is lower-cased
    // so that "ANNA" finds the same answer, while the type keeps its case.
    const auto name = arg_text_or(args, "name", "");
    if (name.empty()) return std::nullopt;
    return arg_text_or(args, "entity_type", "") + ":" + text::lower(name);
}

// The tool name leads the key because more than one row uses this function: without it an outline
// and a story bible of the same scope would share one answer. A read_outline call with no
// arguments gives "read_outline:all:default", the same key as one that spells out those two
// values.
std::optional<std::string> scoped_cache_key(std::string_view tool, const json& args) {
    return fmt::format("{}:{}:{}", tool, arg_text_or(args, "scope", "all"), arg_text_or(args, "book_name", "default"));
}

// There is a key for every call: without a type it is "list:all", so a plain call and one asking
// for "all" share an answer.
std::optional<std::string> list_cache_key(std::string_view, const json& args) {
    return "list:" + arg_text_or(args, "entity_type", "all");
}

// Two updates of one record: the later one stands.
std::optional<std::string> named_record_key(std::string_view tool, const json& args) {
    // An update without a name gets no key, so it neither replaces another proposal nor is
    // replaced. The tool name in the key keeps records of different kinds apart: for "Lantern",
    // update_item gives "update_item:lantern" and update_location gives "update_location:lantern".
    const auto name = arg_text_or(args, "name", "");
    if (name.empty()) return std::nullopt;
    return fmt::format("{}:{}", tool, text::lower(name));
}

// Two replacements of one scene's text: the later one stands.
std::optional<std::string> scene_key(std::string_view tool, const json& args) {
    // Chapter "One" and scene 2 give "replace_scene_content:one:2". The chapter is lower-cased so
    // that a change of case still names the same scene. Unlike named_record_key this does not
    // decline: a missing chapter_name leaves the middle part empty.
    return fmt::format("{}:{}:{}", tool, text::lower(arg_text_or(args, "chapter_name", "")),
                       tools::int_arg(args, "scene_number"));
}

// ---- write handlers ----

ToolResult bible(Connection& conn, std::string_view name, const json& args, const ToolContext&) {
    // The handlers from here on fit the differing tools::execute_* functions to the one
    // WriteHandler signature the table stores. This one serves many rows, from create_character to
    // update_world_entry, so the name has to be passed on to tell them apart.
    return tools::execute_bible_tool(conn, name, args);
}
// One row uses this handler, so the tool name carries no information and is dropped.
ToolResult memories(Connection& conn, std::string_view, const json& args, const ToolContext&) {
    return tools::execute_manage_memories(conn, args);
}
// Shared by the create, update, delete and add-phase rows; the name selects among them.
ToolResult relationship(Connection& conn, std::string_view name, const json& args, const ToolContext&) {
    return tools::execute_relationship_tool(conn, name, args);
}
// Creating and updating an event have separate executors, so each gets its own handler and neither
// needs the name.
ToolResult create_event(Connection& conn, std::string_view, const json& args, const ToolContext&) {
    return tools::execute_create_timeline_event(conn, args);
}
ToolResult update_event(Connection& conn, std::string_view, const json& args, const ToolContext&) {
    return tools::execute_update_timeline_event(conn, args);
}
ToolResult knowledge(Connection& conn, std::string_view, const json& args, const ToolContext&) {
    return tools::execute_add_knowledge_entry(conn, args);
}
// Only the book id is taken from the context; the executor sees nothing else of the turn.
ToolResult link(Connection& conn, std::string_view, const json& args, const ToolContext& ctx) {
    return tools::execute_link_entities_to_scene(conn, args, ctx.book_id);
}
// Serves rows of both kinds: create_scene is AutoRun, delete_scene is a Proposal. Whether a call
// waits for the writer is settled by the row's kind, not here, so changing a row's kind needs no
// change to this handler.
ToolResult structure(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx) {
    return tools::execute_structure_tool(conn, name, args, ctx);
}
// As with link, the executor gets the book id rather than the whole context.
ToolResult outline(Connection& conn, std::string_view, const json& args, const ToolContext& ctx) {
    return tools::execute_manage_outline(conn, args, ctx.book_id);
}
// Writing, replacing and inserting share this handler. Only the replace row also has a dedup_key,
// so two insertions into one scene both stay, while a second replacement takes the place of the
// first.
ToolResult prose(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx) {
    return tools::execute_prose_tool(conn, name, args, ctx);
}

// ---- the table ----

namespace c = catalogue;
namespace l = labels;

// In the order the tools are offered.
constexpr ToolSpec kTools[] = {
    {.name = "read_entity",
     .kind = Read,
     .set = ToolSet::Read,
     .cache_key = entity_cache_key,
     .definition = c::read_entity,
     .label = l::read_entity},
    {.name = "read_manuscript",
     .kind = Read,
     .set = ToolSet::Read,
     .definition = c::read_manuscript,
     .label = l::read_manuscript},
    {.name = "search_manuscript",
     .kind = Read,
     .set = ToolSet::Read,
     .definition = c::search_manuscript,
     .label = l::search_manuscript},
    {.name = "read_outline",
     .kind = Read,
     .set = ToolSet::Read,
     .cache_key = scoped_cache_key,
     .definition = c::read_outline,
     .label = l::read_outline},
    {.name = "read_world_building",
     .kind = Read,
     .set = ToolSet::Read,
     .definition = c::read_world_building,
     .label = l::read_world_building},
    {.name = "read_story_bible",
     .kind = Read,
     .set = ToolSet::Read,
     .cache_key = scoped_cache_key,
     .definition = c::read_story_bible,
     .label = l::read_story_bible},
    // Answered when called, never offered.
    {.name = "list_entities",
     .kind = Read,
     .set = ToolSet::Read,
     .cache_key = list_cache_key,
     .label = l::list_entities},

    {.name = "create_character",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 0,
     .write = bible,
     .definition = c::create_character,
     .label = l::create_character},
    {.name = "update_character",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 1,
     .write = bible,
     .dedup_key = named_record_key,
     .definition = c::update_character,
     .label = l::update_character},
    {.name = "create_relationship",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 2,
     .write = relationship,
     .definition = c::create_relationship,
     .label = l::create_relationship},
    {.name = "update_relationship",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 2,
     .write = relationship,
     .definition = c::update_relationship,
     .label = l::update_relationship},
    {.name = "add_relationship_phase",
     .kind = Proposal,
     .set = ToolSet::Write,
     .write = relationship,
     .definition = c::add_relationship_phase,
     .label = l::add_relationship_phase},
    {.name = "delete_relationship",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 2,
     .write = relationship,
     .definition = c::delete_relationship,
     .label = l::delete_relationship},
    {.name = "create_location",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 0,
     .write = bible,
     .definition = c::create_location,
     .label = l::create_location},
    {.name = "create_item",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 0,
     .write = bible,
     .definition = c::create_item,
     .label = l::create_item},
    {.name = "update_location",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 1,
     .write = bible,
     .dedup_key = named_record_key,
     .definition = c::update_location,
     .label = l::update_location},
    {.name = "update_item",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 1,
     .write = bible,
     .dedup_key = named_record_key,
     .definition = c::update_item,
     .label = l::update_item},
    {.name = "patch_entity",
     .kind = Proposal,
     .set = ToolSet::Write,
     .write = bible,
     .definition = c::patch_entity,
     .label = l::patch_entity},
    {.name = "create_book",
     .kind = AutoRun,
     .set = ToolSet::Write,
     .batch_priority = 5,
     .write = structure,
     .definition = c::create_book},
    {.name = "create_chapter",
     .kind = AutoRun,
     .set = ToolSet::Write,
     .batch_priority = 6,
     .write = structure,
     .definition = c::create_chapter},
    {.name = "create_scene",
     .kind = AutoRun,
     .set = ToolSet::Write,
     .batch_priority = 7,
     .write = structure,
     .definition = c::create_scene},
    {.name = "update_scene_synopsis",
     .kind = AutoRun,
     .set = ToolSet::Write,
     .batch_priority = 8,
     .write = structure,
     .definition = c::update_scene_synopsis},
    {.name = "create_timeline_event",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 3,
     .write = create_event,
     .definition = c::create_timeline_event,
     .label = l::create_timeline_event},
    {.name = "update_timeline_event",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 3,
     .write = update_event,
     .definition = c::update_timeline_event,
     .label = l::update_timeline_event},
    {.name = "delete_scene",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 7,
     .write = structure,
     .definition = c::delete_scene,
     .label = l::delete_scene},
    {.name = "reorder_scene",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 7,
     .write = structure,
     .definition = c::reorder_scene,
     .label = l::reorder_scene},
    {.name = "link_entities_to_scene",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 8,
     .write = link,
     .definition = c::link_entities_to_scene,
     .label = l::link_entities_to_scene},
    {.name = "add_knowledge_entry",
     .kind = Proposal,
     .set = ToolSet::Write,
     .batch_priority = 4,
     .write = knowledge,
     .definition = c::add_knowledge_entry,
     .label = l::add_knowledge_entry},
    {.name = "create_world_entry",
     .kind = Proposal,
     .set = ToolSet::Write,
     .write = bible,
     .definition = c::create_world_entry,
     .label = l::create_world_entry},
    {.name = "update_world_entry",
     .kind = Proposal,
     .set = ToolSet::Write,
     .write = bible,
     .definition = c::update_world_entry,
     .label = l::update_world_entry},
    {.name = "manage_memories",
     .kind = AutoRun,
     .set = ToolSet::Write,
     .write = memories,
     .definition = c::manage_memories,
     .label = l::manage_memories},

    {.name = "write_scene",
     .kind = Proposal,
     .set = ToolSet::Prose,
     .batch_priority = 9,
     .write = prose,
     .definition = c::write_scene,
     .label = l::write_scene},
    {.name = "replace_scene_content",
     .kind = Proposal,
     .set = ToolSet::Prose,
     .batch_priority = 9,
     .write = prose,
     .dedup_key = scene_key,
     .definition = c::replace_scene_content,
     .label = l::replace_scene_content},
    {.name = "insert_into_scene",
     .kind = Proposal,
     .set = ToolSet::Prose,
     .batch_priority = 9,
     .write = prose,
     .definition = c::insert_into_scene,
     .label = l::insert_into_scene},

    {.name = "manage_outline",
     .kind = AutoRun,
     .set = ToolSet::Outline,
     .write = outline,
     .definition = c::manage_outline,
     .label = l::manage_outline},
};

}  // namespace

// The span views a constexpr array at namespace scope, so it stays valid for the whole run and
// callers may keep it.
std::span<const ToolSpec> tool_specs() { return kTools; }

// Names are matched exactly, case included, by a linear search. The result points into the table
// itself: it must not be freed, it stays valid for the whole run, and it is null for an unknown
// name, which callers have to test before using a row.
const ToolSpec* find_tool_spec(std::string_view name) {
    const auto* found = std::ranges::find(kTools, name, &ToolSpec::name);
    return found == std::end(kTools) ? nullptr : found;
}

std::vector<ToolDefinition> tool_definitions(ToolSet set) {
    std::vector<ToolDefinition> out;
    for (const auto& row : kTools) {
        // A row without a definition is passed over even when its set matches. For ToolSet::Read
        // this leaves out list_entities, so six of the seven read rows are offered, though
        // find_tool_spec still finds the seventh when it is called.
        if (row.set == set && row.definition) out.push_back(row.definition());
    }
    return out;
}

std::vector<ToolDefinition> build_read_tool_definitions() { return tool_definitions(ToolSet::Read); }
// Despite the broad name this holds the Write group alone; the prose and outline tools also change
// data but come from the two functions below.
std::vector<ToolDefinition> build_write_tool_definitions() { return tool_definitions(ToolSet::Write); }
std::vector<ToolDefinition> build_prose_tool_definitions() { return tool_definitions(ToolSet::Prose); }
std::vector<ToolDefinition> build_outline_tool_definition() { return tool_definitions(ToolSet::Outline); }

// An unknown name falls back to Proposal, so a call to a tool that does not exist is held instead
// of being run at once. The lookup ignores whether a tool is offered: list_entities is still
// classed as Read.
ToolCallKind classify_tool_call(std::string_view name) {
    const auto* row = find_tool_spec(name);
    return row ? row->kind : Proposal;
}

// No key comes back in three cases: the tool is unknown, its row has no cache_key
// (read_manuscript, for one), or the key function declines, as entity_cache_key does without a
// name. A caller can treat them alike and answer the read afresh.
std::optional<std::string> read_cache_key(std::string_view tool_name, const json& arguments) {
    const auto* row = find_tool_spec(tool_name);
    if (!row || !row->cache_key) return std::nullopt;
    return row->cache_key(row->name, arguments);
}

// Rows without a dedup_key, such as create_character, give no key, so two creations in one turn
// remain two proposals even with equal arguments.
std::optional<std::string> proposal_key(std::string_view tool_name, const json& arguments) {
    const auto* row = find_tool_spec(tool_name);
    if (!row || !row->dedup_key) return std::nullopt;
    return row->dedup_key(row->name, arguments);
}

// Lower numbers run first: create_character (0) comes before create_relationship (2), and that
// before write_scene (9). An unknown tool gets 10, the same as a row that sets no priority, such
// as patch_entity. Equal numbers say nothing about the order between their tools.
int batch_priority(std::string_view tool_name) {
    const auto* row = find_tool_spec(tool_name);
    return row ? row->batch_priority : kLastInBatch;
}

}  // namespace tolvan::engine
