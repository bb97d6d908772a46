// What the agent loop runs its tool calls with.

#include "chat/chat_internal.hpp"
#include "engine/tool_execution.hpp"

namespace tolvan::chat {

// The agent loop reaches its tools through these three functions instead of calling the engine
// directly, so a runner filled with other functions can take their place. The lambdas capture
// nothing and can be copied freely.
ToolRunner production_tool_runner() {
    ToolRunner runner;
    runner.read = [](Connection& conn, const std::filesystem::path& working_dir, const providers::ToolCall& call,
                     const std::optional<std::string>& book_id) {
        return engine::execute_read_tool(conn, working_dir, call, book_id);
    };
    // Here the working folder is optional and comes last, whereas read requires it.
    runner.write = [](Connection& conn, const providers::ToolCall& call, const std::optional<std::string>& book_id,
                      const std::optional<std::string>& chapter_id,
                      const std::optional<std::filesystem::path>& working_dir) {
        return engine::execute_write_tool(conn, call, book_id, chapter_id, working_dir);
    };
    runner.label = [](std::string_view name, const json& arguments) {
        return engine::tool_activity_label(name, arguments);
    };
    return runner;
}

}  // namespace tolvan::chat
