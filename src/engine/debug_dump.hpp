#pragma once
// The request debug dump: what a turn sent and received, written as Markdown
// below the project folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/request_model.hpp"

namespace tolvan::engine {

using providers::ChatMessage;
using providers::ChatRequest;
using providers::ChatResponse;
using providers::TokenUsage;

// Letters and digits of any script, spaces, "-" and "_" kept, all else "_"; trimmed.
std::string debug_group_tag(std::string_view group_name);
std::string write_messages_debug_section(const std::vector<ChatMessage>& messages);
std::string write_usage_debug_table(const std::optional<TokenUsage>& usage);
std::string request_debug_text(const ChatRequest& request, std::string_view provider_name, std::string_view timestamp);
// Creates debug/chat_<date>/<time>_<tag>/ under the project folder and writes
// request.md; absent when there is no folder. Failures are silent.
std::optional<std::filesystem::path> write_request_debug_dump(const std::optional<std::filesystem::path>& project_dir,
                                                              std::string_view group_tag,
                                                              std::string_view provider_name,
                                                              const ChatRequest& request);
// Appends one iteration to loop.md.
void append_loop_debug_section(const std::filesystem::path& folder, std::size_t iteration,
                               const std::vector<ChatMessage>& request_messages, std::size_t first_request_count,
                               const ChatResponse& response);
void write_response_debug_dump(const std::filesystem::path& folder, std::uint64_t elapsed_ms,
                               std::size_t agent_iterations, const std::optional<TokenUsage>& usage,
                               std::string_view answer);

}  // namespace tolvan::engine
