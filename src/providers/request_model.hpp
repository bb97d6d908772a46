#pragma once
// One back-end-neutral request model shared by every AI feature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvan::providers {

enum class ChatRole : std::uint8_t { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_text(ChatRole role);

struct ToolCall {
    std::string id;
    std::string name;
    json arguments;

    bool operator==(const ToolCall&) const = default;
};

// A tool offered to the model: its name, description and parameter schema.
struct ToolDefinition {
    std::string name;
    std::string description;
    json parameters;

    bool operator==(const ToolDefinition&) const = default;
};

struct ChatMessage {
    ChatRole role = ChatRole::User;
    std::string content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> tool_call_id;

    bool operator==(const ChatMessage&) const = default;
};

struct ChatRequest {
    std::vector<ChatMessage> messages;
    std::string model;
    // Absent means no tools; an empty list is sent as one.
    std::optional<std::vector<ToolDefinition>> tools;
    std::optional<std::string> keep_alive;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::uint32_t> num_ctx;
    float temperature = 0.0F;
    std::optional<bool> think;

    bool operator==(const ChatRequest&) const = default;
};

struct TokenUsage {
    std::optional<std::uint64_t> prompt_tokens;
    std::optional<std::uint64_t> completion_tokens;
    std::optional<std::uint64_t> total_tokens;
    std::optional<std::uint64_t> cache_read_tokens;
    std::optional<std::uint64_t> cache_creation_tokens;

    bool operator==(const TokenUsage&) const = default;
};

struct ChatResponse {
    std::string content;
    std::optional<std::string> thinking;
    std::vector<ToolCall> tool_calls;
    std::optional<TokenUsage> usage;
    bool truncated = false;

    bool operator==(const ChatResponse&) const = default;
};

ChatMessage new_chat_message(ChatRole role, std::string_view text);
// A deep copy: messages, their tool calls and the tool definitions are copied
// element by element (the values own their JSON, so the copy is independent).
ChatRequest clone_chat_request(const ChatRequest& request);

// A fresh UUID v4 text (36 characters, lower-case, hyphenated) for tool calls
// the back end sent without an id.
std::string new_tool_call_id();

}  // namespace tolvan::providers
