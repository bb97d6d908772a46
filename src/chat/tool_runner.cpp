// What the agent loop runs its tool calls with.

#include <fmt/format.h>

#include "chat/chat_internal.hpp"

namespace tolvan::chat {

ToolRunResult ToolRunResult::failure(std::string tool_name, std::string message) {
    ToolRunResult result;
    result.tool_name = std::move(tool_name);
    result.message = std::move(message);
    result.data = nullptr;
    return result;
}

json ToolRunResult::to_json() const {
    auto optional = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    json out = json::object();
    out["tool_name"] = tool_name;
    out["success"] = success;
    out["message"] = message;
    out["entity_type"] = optional(entity_type);
    out["entity_id"] = optional(entity_id);
    out["entity_name"] = optional(entity_name);
    out["data"] = data;
    return out;
}

// MERGE POINT: wire these to the tool executors (execute_read_tool,
// execute_write_tool and tool_activity_label of engine/tool_execution.hpp),
// converting their ToolResult field by field. Until then every call fails.
ToolRunner production_tool_runner() {
    ToolRunner runner;
    runner.read = [](Connection&, const std::filesystem::path&, const providers::ToolCall& call,
                     const std::optional<std::string>&) {
        return ToolRunResult::failure(call.name, fmt::format("Unknown tool: {}", call.name));
    };
    runner.write = [](Connection&, const providers::ToolCall& call, const std::optional<std::string>&,
                      const std::optional<std::string>&, const std::optional<std::filesystem::path>&) {
        return ToolRunResult::failure(call.name, fmt::format("Unknown tool: {}", call.name));
    };
    runner.label = [](std::string_view name, const json&) { return fmt::format("Using tool: {}", name); };
    return runner;
}

}  // namespace tolvan::chat
