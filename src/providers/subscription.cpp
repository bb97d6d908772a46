/*
 * Translates between the program's chat types and the JSON of the subscription back end, in both
 * directions. The request side builds a body from the messages and settings, leaving out optional
 * fields that are not set; the response side copies a decoded reply into a ChatResponse. Nothing
 * is sent or parsed here.
 */
#include "providers/formats.hpp"

namespace tolvan::providers {

json to_subscription_messages(const std::vector<ChatMessage>& messages) {
    json out = json::array();
    for (const auto& message : messages) {
        json m = json::object();
        m["role"] = role_text(message.role);
        m["content"] = message.content;
        // Tested for presence, not for content: a list that is set but empty is written as an
        // empty array.
        if (message.tool_calls) {
            json calls = json::array();
            for (const auto& call : *message.tool_calls) {
                json c = json::object();
                c["id"] = call.id;
                c["name"] = call.name;
                c["arguments"] = call.arguments;
                calls.push_back(std::move(c));
            }
            m["tool_calls"] = std::move(calls);
        }
        if (message.tool_call_id) m["tool_call_id"] = *message.tool_call_id;
        out.push_back(std::move(m));
    }
    return out;
}

json subscription_request_body(const ChatRequest& request, bool stream) {
    json body = json::object();
    body["messages"] = to_subscription_messages(request.messages);
    body["model"] = request.model;
    body["temperature"] = wire_float(request.temperature);
    // `stream` decides this alone and is not written into the body: a streamed request leaves its
    // tools out even when it has some.
    if (!stream && request.tools) {
        json tools = json::array();
        for (const auto& tool : *request.tools) {
            json t = json::object();
            t["name"] = tool.name;
            t["description"] = tool.description;
            t["parameters"] = tool.parameters;
            tools.push_back(std::move(t));
        }
        body["tools"] = std::move(tools);
    }
    if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
    return body;
}

ChatResponse subscription_chat_response(const wire::ProxyChatResp& reply) {
    ChatResponse response;
    // A reply without content, such as one with tool calls only, gives an empty text.
    response.content = reply.content.value_or("");
    response.thinking = reply.thinking;
    if (reply.tool_calls) {
        for (const auto& call : *reply.tool_calls)
            response.tool_calls.push_back(ToolCall{call.id, call.name, call.arguments});
    }
    if (reply.usage) {
        // A missing count adds 0 to the total but stays missing in its own field: 12 prompt tokens
        // and no completion count give a total of 12.
        const auto total = reply.usage->prompt_tokens.value_or(0) + reply.usage->completion_tokens.value_or(0);
        response.usage =
            TokenUsage{reply.usage->prompt_tokens, reply.usage->completion_tokens, total, std::nullopt, std::nullopt};
    }
    return response;
}

}  // namespace tolvan::providers
