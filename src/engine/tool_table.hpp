#pragma once
// The tool table: one row per tool the model may call, and everything the
// offering, the agent loop and the accept path need to know about it. Every
// list of tool names is derived from these rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvan::store {
class Connection;
}

namespace tolvan::providers {
struct ToolDefinition;
}

namespace tolvan::engine {

struct ToolResult;
namespace tools {
struct ToolContext;
}

// A read answers at once; a write runs at once (up to the turn's share of
// them) or waits as a proposal the writer accepts. A name outside the table
// is a proposal, which fails as an unknown tool when accepted.
enum class ToolCallKind : std::uint8_t { Read, AutoRun, Proposal };

// The group a tool is offered in, and the order of the groups: the read
// switch offers the reads, the write switch the rest.
enum class ToolSet : std::uint8_t { Read, Write, Prose, Outline };

using WriteHandler = ToolResult (*)(store::Connection& conn, std::string_view name, const json& arguments,
                                    const tools::ToolContext& ctx);
// A key made from a call's arguments; none when the call has no key.
using ArgumentKey = std::optional<std::string> (*)(std::string_view name, const json& arguments);
using DefinitionBuilder = providers::ToolDefinition (*)();
using ActivityLabel = std::string (*)(const json& arguments);

// Accepted proposals without a priority of their own run last.
inline constexpr int kLastInBatch = 10;

struct ToolSpec {
    std::string_view name;
    ToolCallKind kind;
    ToolSet set;
    // Accepted proposals run in ascending priority: entities before the links
    // to them, structure before prose.
    int batch_priority = kLastInBatch;
    // What runs a write; none for a read.
    WriteHandler write = nullptr;
    // A later proposal with the same key replaces an earlier one of the turn.
    ArgumentKey dedup_key = nullptr;
    // A read with a key is answered once per key and turn.
    ArgumentKey cache_key = nullptr;
    // None for a tool that is run but never offered.
    DefinitionBuilder definition = nullptr;
    // None: "Using tool: <name>".
    ActivityLabel label = nullptr;
};

// Every row, in the order the tools are offered.
std::span<const ToolSpec> tool_specs();
const ToolSpec* find_tool_spec(std::string_view name);

// The definitions of one offered group, in table order.
std::vector<providers::ToolDefinition> tool_definitions(ToolSet set);

// The key under which a later proposal replaces an earlier one.
std::optional<std::string> proposal_key(std::string_view tool_name, const json& arguments);
int batch_priority(std::string_view tool_name);

}  // namespace tolvan::engine
