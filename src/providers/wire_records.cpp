/*
 * Turns JSON answers from Ollama, OpenAI, Anthropic and a subscription service into typed records.
 * A public reader hands its text and a callback to decode, and the callback walks the parsed value
 * from the outside in: object takes the value with a record name, then the required_, optional_
 * and as_ helpers pull the members out. Callbacks return plain records with no error slot, so the
 * failure side of Read comes from decode. Shapes that are nested or shared between readers have
 * private functions, and nothing here keeps state between calls.
 */
#include "providers/wire_records.hpp"

#include "providers/embed_reply_scan.hpp"
#include "providers/strict_json.hpp"

namespace tolvan::providers::wire {

namespace {

// T appears only in the return type, so callers must spell it out, while Reader is deduced from
// the argument. The reader runs only on a member that optional_member found and so need not handle
// absence itself.
template <class T, class Reader>
std::optional<T> optional_record(const json& obj, const char* key, Reader reader) {
    const json* v = optional_member(obj, key);
    if (v == nullptr) return std::nullopt;
    return reader(*v);
}

// Keeps a left-out list apart from an empty one: without the member the result is nullopt, while
// "tool_calls": [] gives an optional that holds an empty vector. Code that tests only the optional
// must still expect zero elements.
template <class T, class Reader>
std::optional<std::vector<T>> optional_array(const json& obj, const char* key, Reader reader) {
    const json* v = optional_member(obj, key);
    if (v == nullptr) return std::nullopt;
    return read_array<T>(*v, key, reader);
}

// --- Ollama ---

OllamaToolCall ollama_tool_call(const json& v) {
    const auto& obj = object(v, "OllamaToolCall");
    const auto& fn = object(required_member(obj, "function"), "OllamaFnCall");
    // The arguments stay a JSON value here, whereas openai_tool_call takes them as a string.
    // Ollama calls carry no id in this record.
    return OllamaToolCall{
        OllamaFnCall{required_string(fn, "name"), as_any(required_member(fn, "arguments"), "arguments")}};
}

OllamaRespMsg ollama_message(const json& v) {
    const auto& obj = object(v, "OllamaRespMsg");
    OllamaRespMsg msg;
    msg.content = optional_string(obj, "content");
    msg.thinking = optional_string(obj, "thinking");
    msg.tool_calls = optional_array<OllamaToolCall>(obj, "tool_calls", ollama_tool_call);
    return msg;
}

// Shared by read_ollama_chat_resp and read_ollama_stream_line, so making a member required or
// optional here changes both the whole answer and each streamed line.
OllamaChatResp ollama_chat(const json& v) {
    const auto& obj = object(v, "OllamaChatResp");
    OllamaChatResp resp;
    resp.message = optional_record<OllamaRespMsg>(obj, "message", ollama_message);
    // The one member asked for with a required_ helper; the message, the error text and both
    // counts may be left out.
    resp.done = required_bool(obj, "done");
    resp.error = optional_string(obj, "error");
    resp.prompt_eval_count = optional_count(obj, "prompt_eval_count");
    resp.eval_count = optional_count(obj, "eval_count");
    return resp;
}

// --- OpenAI ---

OpenAiRespToolCall openai_tool_call(const json& v) {
    const auto& obj = object(v, "OpenAiRespToolCall");
    OpenAiRespToolCall call;
    // Optional here, while proxy_tool_call demands an id, so code that pairs a result with its
    // call must be ready for nullopt.
    call.id = optional_string(obj, "id");
    const auto& fn = object(required_member(obj, "function"), "OpenAiRespFnCall");
    // The arguments must be a JSON string. For "arguments": "{\"x\":1}" the record keeps the seven
    // characters {"x":1} as text, and parsing them is left to the caller.
    call.function = OpenAiRespFnCall{required_string(fn, "name"), required_string(fn, "arguments")};
    return call;
}

OpenAiChoice openai_choice(const json& v) {
    const auto& obj = object(v, "OpenAiChoice");
    OpenAiChoice choice;
    choice.message = optional_record<OpenAiRespMsg>(obj, "message", [](const json& m) {
        const auto& msg = object(m, "OpenAiRespMsg");
        // Filled by position: content first, then tool_calls, as OpenAiRespMsg declares them.
        return OpenAiRespMsg{optional_string(msg, "content"),
                             optional_array<OpenAiRespToolCall>(msg, "tool_calls", openai_tool_call)};
    });
    choice.finish_reason = optional_string(obj, "finish_reason");
    return choice;
}

// Streaming counterpart of openai_choice: the text sits under "delta" instead of "message", and
// content is the only member of the delta that is read.
OpenAiStreamChoice openai_stream_choice(const json& v) {
    const auto& obj = object(v, "OpenAiStreamChoice");
    OpenAiStreamChoice choice;
    choice.delta = optional_record<OpenAiDelta>(
        obj, "delta", [](const json& d) { return OpenAiDelta{optional_string(object(d, "OpenAiDelta"), "content")}; });
    choice.finish_reason = optional_string(obj, "finish_reason");
    return choice;
}

// Serves OpenAI and Anthropic alike, since both nest the text as "error"."message". A body without
// "error" is not a failure: it gives a record whose message is nullopt, so callers must test the
// message as well as the Read.
ErrorMessageResp error_message_resp(const json& v) {
    const auto& obj = object(v, "ErrorResp");
    ErrorMessageResp resp;
    const json* error = optional_member(obj, "error");
    if (error != nullptr) resp.message = optional_string(object(*error, "ErrorBody"), "message");
    return resp;
}

// --- Anthropic ---

AnthropicUsage anthropic_usage(const json& v) {
    const auto& obj = object(v, "AnthropicUsage");
    // The four counts share one type, so swapping two would still compile. Their order has to
    // follow the fields of AnthropicUsage.
    return AnthropicUsage{optional_count(obj, "input_tokens"), optional_count(obj, "output_tokens"),
                          optional_count(obj, "cache_creation_input_tokens"),
                          optional_count(obj, "cache_read_input_tokens")};
}

// One record covers every kind of block, so only type is required; which other members are present
// depends on it. A "text" block fills text, and a "tool_use" block fills id, name and input.
AnthropicContentBlock anthropic_block(const json& v) {
    const auto& obj = object(v, "AnthropicContentBlock");
    AnthropicContentBlock block;
    block.type = required_string(obj, "type");
    block.id = optional_string(obj, "id");
    block.text = optional_string(obj, "text");
    block.name = optional_string(obj, "name");
    // input stays nullopt when optional_member finds nothing, which keeps a block without input
    // apart from one with an empty object.
    if (const json* input = optional_member(obj, "input")) block.input = as_any(*input, "input");
    return block;
}

// --- Subscription service ---

ProxyUsage proxy_usage(const json& v) {
    const auto& obj = object(v, "ProxyUsage");
    // Both counts have the same type, so the order must match ProxyUsage: prompt first, then
    // completion.
    return ProxyUsage{optional_count(obj, "prompt_tokens"), optional_count(obj, "completion_tokens")};
}

// Stricter than the OpenAI reader: the id is required too, and the arguments are a JSON value
// rather than text.
ProxyToolCall proxy_tool_call(const json& v) {
    const auto& obj = object(v, "ProxyToolCall");
    return ProxyToolCall{required_string(obj, "id"), required_string(obj, "name"),
                         as_any(required_member(obj, "arguments"), "arguments")};
}

}  // namespace

Read<OllamaChatResp> read_ollama_chat_resp(std::string_view body) { return decode<OllamaChatResp>(body, ollama_chat); }

Read<OllamaStreamLine> read_ollama_stream_line(std::string_view line) {
    return decode<OllamaStreamLine>(line, ollama_chat);
}

Read<OllamaTagsResp> read_ollama_tags_resp(std::string_view body) {
    return decode<OllamaTagsResp>(body, [](const json& v) {
        const auto& obj = object(v, "OllamaTagsResp");
        // The list itself is optional, so an answer without "models" gives nullopt, not an empty
        // list. Within an entry only the name is required; size and details may be absent.
        return OllamaTagsResp{optional_array<OllamaModelEntry>(obj, "models", [](const json& e) {
            const auto& entry = object(e, "OllamaModelEntry");
            OllamaModelEntry out;
            out.name = required_string(entry, "name");
            out.size = optional_count(entry, "size");
            out.details = optional_record<OllamaModelDetails>(entry, "details", [](const json& d) {
                const auto& details = object(d, "OllamaModelDetails");
                return OllamaModelDetails{optional_string(details, "parameter_size"),
                                          optional_string(details, "quantization_level")};
            });
            return out;
        })};
    });
}

Read<OllamaShowResp> read_ollama_show_resp(std::string_view body) {
    return decode<OllamaShowResp>(body, [](const json& v) {
        const auto& obj = object(v, "OllamaShowResp");
        OllamaShowResp resp;
        // find tells a missing key from one that is present with null. optional_member is not used
        // here, because the two cases must end differently: required_member gets to judge whatever
        // value is present.
        const auto it = obj.find("capabilities");
        // Missing gives the empty list; null is refused.
        if (it != obj.end()) {
            resp.capabilities = read_array<std::string>(required_member(obj, "capabilities"), "capabilities",
                                                        [](const json& c) { return as_string(c, "capabilities"); });
        }
        return resp;
    });
}

Read<OllamaEmbedResp> read_ollama_embed_resp(std::string_view body) {
    // The scanner gets the first try on the raw text, and its vectors are moved into the record
    // without a copy. When it yields nothing, that is not yet an error: the full JSON path below
    // reads the same body again and decides between a record and a failure.
    if (auto vectors = scan_ollama_embeddings(body)) return OllamaEmbedResp{std::move(*vectors)};
    return decode<OllamaEmbedResp>(body, [](const json& v) {
        const auto& obj = object(v, "OllamaEmbedResp");
        return OllamaEmbedResp{
            read_array<std::vector<float>>(required_member(obj, "embeddings"), "embeddings",
                                           [](const json& e) { return as_vector(e, "embeddings"); })};
    });
}

Read<OpenAiChatResp> read_openai_chat_resp(std::string_view body) {
    return decode<OpenAiChatResp>(body, [](const json& v) {
        const auto& obj = object(v, "OpenAiChatResp");
        OpenAiChatResp resp;
        // The list must be present, but nothing here demands an element, so callers check for an
        // empty list before they take the first choice.
        resp.choices = read_array<OpenAiChoice>(required_member(obj, "choices"), "choices", openai_choice);
        resp.usage = optional_record<OpenAiUsage>(obj, "usage", [](const json& u) {
            const auto& usage = object(u, "OpenAiUsage");
            return OpenAiUsage{optional_count(usage, "prompt_tokens"), optional_count(usage, "completion_tokens"),
                               optional_count(usage, "total_tokens")};
        });
        return resp;
    });
}

// Reads one event's payload. The closing [DONE] of an OpenAI stream is not JSON, so a caller has
// to recognise it before coming here. Only the choices are kept; usage in a chunk is not read.
Read<OpenAiStreamChunk> read_openai_stream_chunk(std::string_view payload) {
    return decode<OpenAiStreamChunk>(payload, [](const json& v) {
        const auto& obj = object(v, "OpenAiStreamChunk");
        return OpenAiStreamChunk{
            read_array<OpenAiStreamChoice>(required_member(obj, "choices"), "choices", openai_stream_choice)};
    });
}

Read<OpenAiModelsResp> read_openai_models_resp(std::string_view body) {
    return decode<OpenAiModelsResp>(body, [](const json& v) {
        const auto& obj = object(v, "OpenAiModelsResp");
        // Flattens the list to bare ids: {"data": [{"id": "gpt-4o"}]} becomes ids = {"gpt-4o"}. No
        // filtering happens here; is_openai_chat_model is a separate step for the caller.
        return OpenAiModelsResp{read_array<std::string>(required_member(obj, "data"), "data", [](const json& e) {
            return required_string(object(e, "OpenAiModelEntry"), "id");
        })};
    });
}

Read<OpenAiEmbedResp> read_openai_embed_resp(std::string_view body) {
    return decode<OpenAiEmbedResp>(body, [](const json& v) {
        const auto& obj = object(v, "OpenAiEmbedResp");
        // Only the "embedding" of an item is taken, so its place in "data" is all that later ties
        // a vector to its input.
        return OpenAiEmbedResp{read_array<std::vector<float>>(required_member(obj, "data"), "data", [](const json& e) {
            return as_vector(required_member(object(e, "OpenAiEmbedItem"), "embedding"), "embedding");
        })};
    });
}

Read<ErrorMessageResp> read_openai_error_resp(std::string_view body) {
    return decode<ErrorMessageResp>(body, error_message_resp);
}

// The comparison is case-sensitive and looks at the start only: "gpt-4o" and "o1" pass, while
// "GPT-4", "dall-e-3" and an empty id do not.
bool is_openai_chat_model(std::string_view id) { return id.starts_with("gpt-") || id.starts_with('o'); }

Read<AnthropicChatResp> read_anthropic_chat_resp(std::string_view body) {
    return decode<AnthropicChatResp>(body, [](const json& v) {
        const auto& obj = object(v, "AnthropicChatResp");
        AnthropicChatResp resp;
        // content has to be present, as does the type of each block; stop_reason and usage may be
        // missing.
        resp.content = read_array<AnthropicContentBlock>(required_member(obj, "content"), "content", anthropic_block);
        resp.stop_reason = optional_string(obj, "stop_reason");
        resp.usage = optional_record<AnthropicUsage>(obj, "usage", anthropic_usage);
        return resp;
    });
}

// The delta and its type are required, the two texts are not. A "text_delta" fills text and a
// "thinking_delta" fills thinking; for another type, such as "input_json_delta", both stay empty
// and the event still reads as a success.
Read<AnthropicDeltaEvent> read_anthropic_delta_event(std::string_view payload) {
    return decode<AnthropicDeltaEvent>(payload, [](const json& v) {
        const auto& delta = object(required_member(object(v, "AnthropicDeltaEvent"), "delta"), "AnthropicDeltaContent");
        return AnthropicDeltaEvent{AnthropicDeltaContent{required_string(delta, "type"), optional_string(delta, "text"),
                                                         optional_string(delta, "thinking")}};
    });
}

Read<AnthropicMessageDelta> read_anthropic_message_delta(std::string_view payload) {
    return decode<AnthropicMessageDelta>(payload, [](const json& v) {
        // Takes the token counts and nothing else from the event; its "delta" member is not looked
        // at.
        return AnthropicMessageDelta{
            optional_record<AnthropicUsage>(object(v, "AnthropicMessageDelta"), "usage", anthropic_usage)};
    });
}

Read<ErrorMessageResp> read_anthropic_error_resp(std::string_view body) {
    return decode<ErrorMessageResp>(body, error_message_resp);
}

// Works on a payload that is already parsed and tests each level before stepping into it, so an
// odd shape gives nullopt instead of a failure. {"error": {"message": "Overloaded"}} yields
// "Overloaded", while {"error": "Overloaded"} yields nullopt because the error is not an object.
std::optional<std::string> parse_anthropic_error(const std::optional<json>& payload) {
    if (!payload || !payload->is_object()) return std::nullopt;
    const auto error = payload->find("error");
    // The end test must come first, since the iterator may be dereferenced only when the key was
    // found.
    if (error == payload->end() || !error->is_object()) return std::nullopt;
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

// Takes the result of parse_anthropic_error. Only a missing message gets the stock text; an empty
// string counts as a message and is passed on as it is.
std::string unknown_anthropic_error(const std::optional<std::string>& message) {
    return message ? *message : std::string("Unknown Anthropic error");
}

// Every member is optional, so an empty object reads as a valid answer without content, tool
// calls, usage or cost.
Read<ProxyChatResp> read_proxy_chat_resp(std::string_view body) {
    return decode<ProxyChatResp>(body, [](const json& v) {
        const auto& obj = object(v, "ProxyChatResp");
        ProxyChatResp resp;
        resp.content = optional_string(obj, "content");
        resp.thinking = optional_string(obj, "thinking");
        resp.tool_calls = optional_array<ProxyToolCall>(obj, "tool_calls", proxy_tool_call);
        resp.usage = optional_record<ProxyUsage>(obj, "usage", proxy_usage);
        resp.cost_credits = optional_number(obj, "cost_credits");
        return resp;
    });
}

Read<ProxyStreamEvent> read_proxy_stream_event(std::string_view payload) {
    return decode<ProxyStreamEvent>(payload, [](const json& v) {
        const auto& obj = object(v, "ProxyStreamEvent");
        // Only the type is required, so the caller switches on it first and then looks at content
        // or usage.
        return ProxyStreamEvent{required_string(obj, "type"), optional_string(obj, "content"),
                                optional_record<ProxyUsage>(obj, "usage", proxy_usage)};
    });
}

Read<ProxyModelsResp> read_proxy_models_resp(std::string_view body) {
    return decode<ProxyModelsResp>(body, [](const json& v) {
        const auto& obj = object(v, "ProxyModelsResp");
        return ProxyModelsResp{read_array<ProxyModelEntry>(required_member(obj, "models"), "models", [](const json& e) {
            const auto& entry = object(e, "ProxyModelEntry");
            // Three strings in a row: the order id, name, tier must follow the struct, as the
            // compiler would not notice a swap.
            return ProxyModelEntry{required_string(entry, "id"), required_string(entry, "name"),
                                   required_string(entry, "tier")};
        })};
    });
}

Read<BalanceApiResp> read_balance_resp(std::string_view body) {
    return decode<BalanceApiResp>(body, [](const json& v) {
        const auto& obj = object(v, "BalanceApiResp");
        // The three amounts are read independently and none is worked out from the others. With a
        // budget of 100, 40 spent and no "remaining_credits", the last field stays nullopt rather
        // than becoming 60.
        return BalanceApiResp{optional_number(obj, "budget_credits"), optional_number(obj, "spent_credits"),
                              optional_number(obj, "remaining_credits")};
    });
}

// Here "error" is itself the text, as in {"error": "..."}, not an object with a "message", so
// error_message_resp cannot be used.
Read<ProxyErrorResp> read_proxy_error_resp(std::string_view body) {
    return decode<ProxyErrorResp>(
        body, [](const json& v) { return ProxyErrorResp{optional_string(object(v, "ProxyErrorResp"), "error")}; });
}

}  // namespace tolvan::providers::wire
