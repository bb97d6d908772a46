#pragma once
// The request bodies of the four back ends and the turning of their whole
// answers into a ChatResponse. Bodies keep their declared key order and leave
// optional keys out; text that holds invalid UTF-8 is written with U+FFFD.

#include <string>

#include "providers/request_model.hpp"
#include "providers/wire_records.hpp"
#include "util/json.hpp"

namespace tolvan::providers {

// The marker between the standing and the changing part of a system prompt.
inline constexpr std::string_view cache_marker = "\n\n---\n\n---DYNAMIC---\n\n---\n\n";

// Compact JSON text; invalid UTF-8 in strings is replaced, never fatal.
std::string to_wire_text(const json& value);
// A 32-bit float as the shortest decimal that reads back to it (0.4, not 0.4000000059604645).
double wire_float(float value);

enum class OllamaBody { NonStreamed, StreamedAnswer, StreamedAgent };

json to_ollama_messages(const std::vector<ChatMessage>& messages);
// The same messages, their texts moved into the JSON instead of copied.
json to_ollama_messages(std::vector<ChatMessage>&& messages);
json ollama_tools_json(const std::vector<ToolDefinition>& tools);
json ollama_request_body(const ChatRequest& request, OllamaBody kind);
// The same body from a request given up: its messages' texts are moved.
json ollama_request_body(ChatRequest&& request, OllamaBody kind);
std::vector<ToolCall> parse_ollama_tool_calls(const std::vector<wire::OllamaToolCall>& calls);

json to_openai_messages(const std::vector<ChatMessage>& messages);
json openai_request_body(const ChatRequest& request, bool stream);
std::vector<ToolCall> parse_openai_tool_calls(const std::vector<wire::OpenAiRespToolCall>& calls);
ChatResponse openai_chat_response(const wire::OpenAiChatResp& reply);

struct AnthropicMessages {
    std::optional<json> system;
    json messages;
};
AnthropicMessages build_anthropic_messages(const std::vector<ChatMessage>& messages);
json anthropic_request_body(const ChatRequest& request, bool stream);
// The usage of a whole answer or of a "message_delta" event.
TokenUsage anthropic_token_usage(const wire::AnthropicUsage& usage);
ChatResponse anthropic_chat_response(const wire::AnthropicChatResp& reply);

json to_subscription_messages(const std::vector<ChatMessage>& messages);
json subscription_request_body(const ChatRequest& request, bool stream);
ChatResponse subscription_chat_response(const wire::ProxyChatResp& reply);

}  // namespace tolvan::providers
