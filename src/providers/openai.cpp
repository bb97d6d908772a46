/*
 * Translates between the request model and OpenAI's chat format, in both directions.
 * `openai_request_body` writes the request around the messages, and `openai_chat_response` reads a
 * decoded reply. Tool arguments travel as text: `to_openai_messages` serialises them and
 * `parse_openai_tool_calls` parses them again. Parts missing from a reply leave the response's
 * defaults instead of raising an error.
 */
#include "providers/formats.hpp"
#include "providers/strict_json.hpp"

namespace tolvan::providers {

json to_openai_messages(const std::vector<ChatMessage>& messages) {
    json out = json::array();
    for (const auto& message : messages) {
        json m = json::object();
        m["role"] = role_text(message.role);
        // The content is left out only when the message has tool calls and no text. An empty
        // message without tool calls still carries an empty string.
        if (!message.tool_calls || !message.content.empty()) m["content"] = message.content;
        if (message.tool_calls) {
            json calls = json::array();
            for (const auto& call : *message.tool_calls) {
                json fn = json::object();
                fn["name"] = call.name;
                // The API takes the arguments as a string that holds JSON, so the object is
                // serialised here rather than nested.
                fn["arguments"] = to_wire_text(call.arguments);
                json c = json::object();
                c["id"] = call.id;
                c["type"] = "function";
                c["function"] = std::move(fn);
                calls.push_back(std::move(c));
            }
            m["tool_calls"] = std::move(calls);
        }
        if (message.tool_call_id) m["tool_call_id"] = *message.tool_call_id;
        out.push_back(std::move(m));
    }
    return out;
}

json openai_request_body(const ChatRequest& request, bool stream) {
    json body = json::object();
    body["model"] = request.model;
    body["messages"] = to_openai_messages(request.messages);
    body["temperature"] = wire_float(request.temperature);
    body["stream"] = stream;
    if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
    // Tools go only into whole requests; a streamed body omits them even when the request holds
    // some.
    if (!stream && request.tools) {
        json tools = json::array();
        for (const auto& tool : *request.tools) {
            json fn = json::object();
            fn["name"] = tool.name;
            fn["description"] = tool.description;
            fn["parameters"] = tool.parameters;
            json t = json::object();
            t["type"] = "function";
            t["function"] = std::move(fn);
            tools.push_back(std::move(t));
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

std::vector<ToolCall> parse_openai_tool_calls(const std::vector<wire::OpenAiRespToolCall>& calls) {
    std::vector<ToolCall> out;
    out.reserve(calls.size());
    for (const auto& call : calls) {
        // Exceptions are switched off, so broken or empty text gives a discarded value, replaced
        // by null below. The call itself survives with its name, and whoever runs it must be ready
        // for null arguments.
        auto arguments = json::parse(call.function.arguments, nullptr, false);
        if (arguments.is_discarded()) arguments = nullptr;
        wire::drop_nul(arguments);
        // A call that came without an id gets a fresh one, so that its result can still be matched
        // to it.
        out.push_back(ToolCall{call.id ? *call.id : new_tool_call_id(), call.function.name, std::move(arguments)});
    }
    return out;
}

ChatResponse openai_chat_response(const wire::OpenAiChatResp& reply) {
    ChatResponse response;
    // Only the first choice is read; further ones are ignored. With no choices the usage below is
    // still taken over.
    if (!reply.choices.empty()) {
        const auto& choice = reply.choices.front();
        if (choice.message) {
            response.content = choice.message->content.value_or("");
            if (choice.message->tool_calls) response.tool_calls = parse_openai_tool_calls(*choice.message->tool_calls);
        }
        // The finish reason "length" means that the answer stopped at the token limit.
        response.truncated = choice.finish_reason == "length";
    }
    if (reply.usage) {
        response.usage = TokenUsage{reply.usage->prompt_tokens, reply.usage->completion_tokens,
                                    reply.usage->total_tokens, std::nullopt, std::nullopt};
    }
    return response;
}

}  // namespace tolvan::providers
