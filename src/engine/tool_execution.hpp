#pragma once
// Tool execution: where a model's tool call becomes rows and files.
//
// Every executor takes the caller's connection, reads the call's arguments
// leniently (a value of the wrong JSON type counts as absent) and answers a
// ToolResult; nothing escapes as an error. Writes that touch more than one row
// run in one savepoint, so a call either lands whole or reports failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/request_model.hpp"
#include "store/file_batch.hpp"
#include "store/sqlite.hpp"
#include "util/json.hpp"

namespace tolvan {
class CommandTable;
}

namespace tolvan::manuscript {
struct Chapter;
}

namespace tolvan::engine {

// The outcome of one tool call, read or write.
struct ToolResult {
    std::string tool_name;
    bool success = false;
    std::string message;
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
    std::optional<std::string> entity_name;
    std::optional<json> data;
};

// All seven keys, unset ones as null, every object's keys in byte order.
json serialize_tool_result(const ToolResult& result);

// A failed result whose message is cleaned of store prefixes and ids.
ToolResult tool_failure(std::string_view tool_name, std::string_view message);

// The value under `key` when it is a JSON string; otherwise empty.
std::string string_arg(const json& arguments, std::string_view key);
std::string string_arg_or(const json& arguments, std::string_view key, std::string_view fallback);

// The write tools. The connection, book, chapter and working directory are
// the caller's; a hidden `_original_content` in the arguments is ignored here,
// since a model must not be able to switch off the marking of its prose.
ToolResult execute_write_tool(store::Connection& conn, const providers::ToolCall& call,
                              const std::optional<std::string>& book_id, const std::optional<std::string>& chapter_id,
                              const std::optional<std::filesystem::path>& working_dir);

// The same for a proposal the user accepted in the interface: only this path
// honours `_original_content` (the model's first version of prose the user
// then edited). Scene files go into `files` when given, to land with the
// caller's commit; without it a call's rows and files are one change of their own.
ToolResult execute_accepted_tool(store::Connection& conn, const providers::ToolCall& call,
                                 const std::optional<std::string>& book_id,
                                 const std::optional<std::string>& chapter_id,
                                 const std::optional<std::filesystem::path>& working_dir,
                                 store::FileBatch* files = nullptr);

// Accepted proposals ({tool_name, arguments}) run as one change: every call's
// rows and scene files are stored together or, when the process stops on the
// way, not at all. Answers one serialised result per proposal, in their order.
Result<json> execute_accepted_batch(store::Connection& conn, const std::vector<json>& proposals,
                                    const std::optional<std::string>& book_id,
                                    const std::optional<std::string>& chapter_id,
                                    const std::optional<std::filesystem::path>& working_dir,
                                    const store::FileBatchProbe& probe = {});

// The longest text argument a write may carry; no field a tool fills needs
// more (a memory keeps only its first 200 bytes).
inline constexpr std::size_t kMaxToolTextBytes = 64 * 1024;
// The failed result of a write call with a text argument, at any depth, past
// kMaxToolTextBytes; none when every text fits. Nothing is read or written.
std::optional<ToolResult> refuse_oversized_text(const providers::ToolCall& call);

// Removes the arguments only the interface may set; the chat turn applies it
// to a model's call before the call is kept as a proposal.
void strip_hidden_arguments(json& arguments);

ToolResult execute_read_tool(store::Connection& conn, const std::optional<std::filesystem::path>& working_dir,
                             const providers::ToolCall& call, const std::optional<std::string>& book_id);

// The one-line label the chat panel shows while a call runs.
std::string tool_activity_label(std::string_view tool_name, const json& arguments);

// ---- chapters, books and number words ----

const manuscript::Chapter* resolve_chapter(const std::vector<manuscript::Chapter>& chapters, std::string_view name,
                                           const std::optional<std::string>& book_id);
std::optional<std::string> resolve_book(store::Connection& conn, std::string_view name);

// ---- outline operations ----

struct OutlineOperationsOutcome {
    std::string summary;
    std::uint32_t applied = 0;
    std::uint32_t errors = 0;
};

// Applies the operations in order on the connection; each succeeds or fails
// on its own and adds a line to the summary.
OutlineOperationsOutcome apply_outline_operations(store::Connection& conn, const std::string& book_id,
                                                  const json& operations);

// The engine's commands: execute_tool_call, execute_batch, apply_outline_preview,
// dismiss_outline_preview (the chat's own commands call the rest of the engine).
void register_commands(CommandTable& table);

}  // namespace tolvan::engine
