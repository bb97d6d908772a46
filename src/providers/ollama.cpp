/*
 * Writes a ChatRequest as the JSON body of an Ollama chat call and turns the tool calls of a reply
 * into ToolCall values. Both forms of `ollama_request_body` write the messages first, one copying
 * their text and the other moving it, and then let `ollama_body` add the rest from the request.
 * The OllamaBody kind decides there whether the answer is streamed and whether tools and the
 * `think` switch are sent.
 */
#include <type_traits>

#include "providers/formats.hpp"

namespace tolvan::providers {

namespace {

// The arguments go out as a JSON value, not as text holding JSON as in the OpenAI body. The call's
// id is not written.
json ollama_call(const ToolCall& call) {
    json fn = json::object();
    fn["name"] = call.name;
    fn["arguments"] = call.arguments;
    json out = json::object();
    out["function"] = std::move(fn);
    return out;
}

}  // namespace

namespace {

// The messages as Ollama reads them; a message's text is moved when the
// list is given up (a prompt runs to hundreds of kilobytes).
template <class Messages>
json ollama_messages(Messages&& messages) {
    json out = json::array();
    for (auto& message : messages) {
        json m = json::object();
        m["role"] = role_text(message.role);
        // The reference has to be stripped first: `std::is_const_v` is false for a reference type,
        // even a reference to a const list, and the const list would then take the moving branch.
        if constexpr (std::is_const_v<std::remove_reference_t<Messages>>) {
            m["content"] = message.content;
        } else {
            m["content"] = std::move(message.content);
        }
        if (message.tool_calls) {
            json calls = json::array();
            for (const auto& call : *message.tool_calls) calls.push_back(ollama_call(call));
            m["tool_calls"] = std::move(calls);
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

json to_ollama_messages(const std::vector<ChatMessage>& messages) { return ollama_messages(messages); }

// A named rvalue reference is an lvalue, so the template sees a non-const list and moves each
// message's text out. The caller must not read those texts afterwards.
json to_ollama_messages(std::vector<ChatMessage>&& messages) { return ollama_messages(messages); }

json ollama_tools_json(const std::vector<ToolDefinition>& tools) {
    json out = json::array();
    for (const auto& tool : tools) {
        json fn = json::object();
        fn["name"] = tool.name;
        fn["description"] = tool.description;
        fn["parameters"] = tool.parameters;
        json item = json::object();
        item["type"] = "function";
        item["function"] = std::move(fn);
        out.push_back(std::move(item));
    }
    return out;
}

namespace {

// The body around the messages already written: everything but the messages
// is read from the request.
json ollama_body(const ChatRequest& request, json messages, OllamaBody kind) {
    const bool streamed = kind != OllamaBody::NonStreamed;
    // While this stays unset the body has no `think` key, as in both streamed cases. A whole
    // request with tools sends false whatever the request asks; one without tools sends false only
    // when the request itself says false. True is never sent.
    std::optional<bool> think;
    if (!streamed) {
        const bool has_tools = request.tools.has_value();
        if (request.think == false) {
            think = false;
            if (!has_tools) {
                // Models that read the switch from the prompt: the earliest user message.
                for (auto& m : messages) {
                    if (m["role"] == "user") {
                        // "Hi" becomes "/no_think", a line break and "Hi". The edit touches only
                        // this function's own `messages`, so the request keeps its text.
                        m["content"] = "/no_think\n" + m["content"].get<std::string>();
                        break;
                    }
                }
            }
        } else if (has_tools) {
            think = false;
        }
    }
    json options = json::object();
    options["temperature"] = wire_float(request.temperature);
    if (request.max_tokens) options["num_predict"] = *request.max_tokens;
    if (request.num_ctx) options["num_ctx"] = *request.num_ctx;

    json body = json::object();
    body["model"] = request.model;
    body["messages"] = std::move(messages);
    body["stream"] = streamed;
    body["options"] = std::move(options);
    // A StreamedAnswer body leaves the tools out even when the request holds some; the other kinds
    // carry them.
    const bool send_tools = kind != OllamaBody::StreamedAnswer && request.tools;
    if (send_tools) body["tools"] = ollama_tools_json(*request.tools);
    if (request.keep_alive) body["keep_alive"] = *request.keep_alive;
    if (think) body["think"] = *think;
    return body;
}

}  // namespace

json ollama_request_body(const ChatRequest& request, OllamaBody kind) {
    return ollama_body(request, to_ollama_messages(request.messages), kind);
}

json ollama_request_body(ChatRequest&& request, OllamaBody kind) {
    // Only the message list is given up here. The model, options and tools stay in place, because
    // `ollama_body` still reads them from the request.
    auto messages = to_ollama_messages(std::move(request.messages));
    return ollama_body(request, std::move(messages), kind);
}

std::vector<ToolCall> parse_ollama_tool_calls(const std::vector<wire::OllamaToolCall>& calls) {
    std::vector<ToolCall> out;
    out.reserve(calls.size());
    // Ollama sends no call ids: every call, a repeated one too, gets its own.
    for (const auto& call : calls)
        out.push_back(ToolCall{new_tool_call_id(), call.function.name, call.function.arguments});
    return out;
}

}  // namespace tolvan::providers
