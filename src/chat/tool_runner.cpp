// What the agent loop runs its tool calls with.

#include <fmt/format.h>

#include "chat/chat_internal.hpp"
#include "engine/tool_execution.hpp"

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

namespace {

ToolRunResult from_engine(engine::ToolResult result) {
    ToolRunResult out;
    out.tool_name = std::move(result.tool_name);
    out.success = result.success;
    out.message = std::move(result.message);
    out.entity_type = std::move(result.entity_type);
    out.entity_id = std::move(result.entity_id);
    out.entity_name = std::move(result.entity_name);
    out.data = result.data ? std::move(*result.data) : json(nullptr);
    return out;
}

}  // namespace

ToolRunner production_tool_runner() {
    ToolRunner runner;
    runner.read = [](Connection& conn, const std::filesystem::path& working_dir, const providers::ToolCall& call,
                     const std::optional<std::string>& book_id) {
        return from_engine(engine::execute_read_tool(conn, working_dir, call, book_id));
    };
    runner.write = [](Connection& conn, const providers::ToolCall& call, const std::optional<std::string>& book_id,
                      const std::optional<std::string>& chapter_id,
                      const std::optional<std::filesystem::path>& working_dir) {
        return from_engine(engine::execute_write_tool(conn, call, book_id, chapter_id, working_dir));
    };
    runner.label = [](std::string_view name, const json& arguments) {
        return engine::tool_activity_label(name, arguments);
    };
    return runner;
}

}  // namespace tolvan::chat
