/*
 * Translates between the program's chat types and the JSON of Anthropic's Messages API. On the way
 * out, anthropic_request_body has build_anthropic_messages separate the system text from the turns
 * and then adds the model, limits and tools. Up to two cache points are set there, one in the
 * system text and one in the conversation. On the way back, anthropic_chat_response gathers text
 * and tool calls from the reply's blocks and converts its token counts. The functions share no
 * state.
 */
#include "providers/formats.hpp"
#include "util/log.hpp"

namespace tolvan::providers {

namespace {

// A cached block carries the cache_control mark, which tells the API to cache the prompt up to and
// including this block.
json text_block(std::string_view text, bool cached) {
    json block = json::object();
    block["type"] = "text";
    block["text"] = text;
    if (cached) block["cache_control"] = json{{"type", "ephemeral"}};
    return block;
}

json message(std::string_view role, json content) {
    json m = json::object();
    m["role"] = role;
    m["content"] = std::move(content);
    return m;
}

// The second cache point: the user turn before the newest one, so that an
// agent loop reuses everything up to its previous tool result.
void mark_conversation_cache_point(json& messages) {
    std::optional<std::size_t> last;
    // Testing i before the decrement lets the loop reach index 0 without the unsigned counter
    // wrapping, and an empty array skips it.
    for (std::size_t i = messages.size(); i-- > 0;) {
        if (messages[i]["role"] == "user") {
            last = i;
            break;
        }
    }
    if (!last) return;
    // With a single user turn the mark falls on that turn. For user, assistant, user, assistant,
    // user, the newest is index 4 and the mark goes to index 2. Tool results count, as they are
    // sent with the user role.
    std::size_t chosen = *last;
    for (std::size_t i = *last; i-- > 0;) {
        if (messages[i]["role"] == "user") {
            chosen = i;
            break;
        }
    }
    auto& content = messages[chosen]["content"];
    // The mark belongs to a block, so plain string content is first turned into a one-block array.
    // Content that is already an array, such as a tool result, gets it on its last block.
    if (content.is_string()) {
        content = json::array({text_block(content.get<std::string>(), true)});
    } else if (content.is_array() && !content.empty() && content.back().is_object()) {
        content.back()["cache_control"] = json{{"type", "ephemeral"}};
    }
}

}  // namespace

AnthropicMessages build_anthropic_messages(const std::vector<ChatMessage>& messages) {
    AnthropicMessages out{std::nullopt, json::array()};
    // These views point into the caller's messages, which outlive them here.
    std::vector<std::string_view> system_texts;
    for (const auto& m : messages) {
        switch (m.role) {
            case ChatRole::System: system_texts.push_back(m.content); break;
            case ChatRole::User: out.messages.push_back(message("user", m.content)); break;
            case ChatRole::Assistant:
                if (!m.tool_calls) {
                    out.messages.push_back(message("assistant", m.content));
                } else {
                    json blocks = json::array();
                    // Empty text is left out because the API rejects empty text blocks; an
                    // assistant turn may consist of tool calls alone.
                    if (!m.content.empty()) blocks.push_back(text_block(m.content, false));
                    for (const auto& call : *m.tool_calls) {
                        json block = json::object();
                        block["type"] = "tool_use";
                        block["id"] = call.id;
                        block["name"] = call.name;
                        block["input"] = call.arguments;
                        blocks.push_back(std::move(block));
                    }
                    out.messages.push_back(message("assistant", std::move(blocks)));
                }
                break;
            // The API has no tool role: a result travels in a user message and names the call it
            // answers.
            case ChatRole::Tool: {
                json block = json::object();
                block["type"] = "tool_result";
                block["tool_use_id"] = m.tool_call_id.value_or("");
                block["content"] = m.content;
                out.messages.push_back(message("user", json::array({std::move(block)})));
                break;
            }
        }
    }
    if (!system_texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < system_texts.size(); ++i) {
            if (i > 0) joined += "\n\n";
            joined += system_texts[i];
        }
        json blocks = json::array();
        // The marker splits stable text from changing text and is itself dropped: "A", marker, "B"
        // gives a cached block A and an uncached block B. Without a marker the whole text is
        // cached.
        const auto at = joined.find(cache_marker);
        if (at == std::string::npos) {
            blocks.push_back(text_block(joined, true));
        } else {
            blocks.push_back(text_block(std::string_view(joined).substr(0, at), true));
            const auto rest = std::string_view(joined).substr(at + cache_marker.size());
            if (!rest.empty()) blocks.push_back(text_block(rest, false));
        }
        out.system = std::move(blocks);
    }
    // Has to run once all turns are in place, since it searches back from the end.
    mark_conversation_cache_point(out.messages);
    return out;
}

json anthropic_request_body(const ChatRequest& request, bool stream) {
    auto built = build_anthropic_messages(request.messages);
    json body = json::object();
    body["model"] = request.model;
    // The API requires this field, so a default is filled in when the request sets none.
    body["max_tokens"] = request.max_tokens.value_or(stream ? 4096U : 16384U);
    if (built.system) body["system"] = std::move(*built.system);
    body["messages"] = std::move(built.messages);
    body["temperature"] = wire_float(request.temperature);
    if (stream) body["stream"] = true;
    if (!stream && request.tools) {
        json tools = json::array();
        for (const auto& tool : *request.tools) {
            json t = json::object();
            t["name"] = tool.name;
            t["description"] = tool.description;
            t["input_schema"] = tool.parameters;
            tools.push_back(std::move(t));
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

// Anthropic's input_tokens leaves out cached tokens, so the three counts are added: 100 input,
// 2000 read and 300 written give a prompt of 2400, and 50 output tokens make the total 2450. Cache
// counts of zero stay unset.
TokenUsage anthropic_token_usage(const wire::AnthropicUsage& usage) {
    const std::uint64_t input = usage.input_tokens.value_or(0);
    const std::uint64_t read = usage.cache_read_input_tokens.value_or(0);
    const std::uint64_t write = usage.cache_creation_input_tokens.value_or(0);
    const std::uint64_t prompt = input + read + write;
    TokenUsage out;
    out.prompt_tokens = prompt;
    out.completion_tokens = usage.output_tokens;
    out.total_tokens = prompt + usage.output_tokens.value_or(0);
    if (read != 0) out.cache_read_tokens = read;
    if (write != 0) out.cache_creation_tokens = write;
    return out;
}

// Text blocks are joined without a separator, and blocks of other types are skipped. A tool call
// needs a name and an input; a missing id is replaced by a new one, so that its result can refer
// to it.
ChatResponse anthropic_chat_response(const wire::AnthropicChatResp& reply) {
    ChatResponse response;
    for (const auto& block : reply.content) {
        if (block.type == "text" && block.text) {
            response.content += *block.text;
        } else if (block.type == "tool_use" && block.name && block.input) {
            response.tool_calls.push_back(
                ToolCall{block.id ? *block.id : new_tool_call_id(), *block.name, *block.input});
        }
    }
    response.truncated = reply.stop_reason == "max_tokens";
    if (reply.usage) {
        response.usage = anthropic_token_usage(*reply.usage);
        const auto read = reply.usage->cache_read_input_tokens.value_or(0);
        const auto write = reply.usage->cache_creation_input_tokens.value_or(0);
        if (read != 0 || write != 0) {
            logging::get("app_lib::providers::anthropic")
                ->info("Anthropic cache: read={} write={} uncached={}", read, write,
                       reply.usage->input_tokens.value_or(0));
        }
    }
    return response;
}

}  // namespace tolvan::providers
