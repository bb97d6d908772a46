/*
 * Declares the records that hold back-end answers and the functions that fill them from JSON text.
 * A field in std::optional may be missing from the answer; a field without it is one the reader
 * requires, except OllamaShowResp::capabilities, which is empty when left out. Records own their
 * strings, vectors and JSON values, so they may outlive the text they were read from. The structs
 * are filled by position in many places, so reordering fields means changing the readers too.
 */
#pragma once
// What the core reads from the back ends' answers. Each reader takes the whole
// body (or one stream payload) and yields the record or a reading failure,
// whose text nothing shows to the user.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvan::providers::wire {

// Holds either the record or an error text. Test it before use: a successful read can still hold a
// record with its optional fields empty.
template <class T>
using Read = std::expected<T, std::string>;

// --- Ollama ---

struct OllamaFnCall {
    std::string name;
    // A JSON value, ready to use without a second parse.
    json arguments;
};
struct OllamaToolCall {
    OllamaFnCall function;
};
// Also the message of one streamed line (`OllamaStreamMsg`).
struct OllamaRespMsg {
    std::optional<std::string> content;
    std::optional<std::string> thinking;
    // nullopt when the key is left out; an empty vector when the list is there without calls.
    std::optional<std::vector<OllamaToolCall>> tool_calls;
};
struct OllamaChatResp {
    std::optional<OllamaRespMsg> message;
    // The default matters only until the reader has run, since the key is required in the answer.
    bool done = false;
    // An answer can read successfully and still carry an error text, so check this as well as the
    // Read.
    std::optional<std::string> error;
    std::optional<std::uint64_t> prompt_eval_count;
    std::optional<std::uint64_t> eval_count;
};
// A streamed line has the same keys as the whole answer.
using OllamaStreamLine = OllamaChatResp;
struct OllamaModelDetails {
    // Kept as text, the way the answer gives it, not turned into a number.
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization_level;
};
struct OllamaModelEntry {
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<OllamaModelDetails> details;
};
struct OllamaTagsResp {
    // The optional tells an answer without the list from one that names no models.
    std::optional<std::vector<OllamaModelEntry>> models;
};
struct OllamaShowResp {
    // Empty both when the key is missing and when its list is empty; the two cannot be told apart
    // here.
    std::vector<std::string> capabilities;
};
struct OllamaEmbedResp {
    // One inner vector for each element of the "embeddings" array.
    std::vector<std::vector<float>> embeddings;
};

Read<OllamaChatResp> read_ollama_chat_resp(std::string_view body);
Read<OllamaStreamLine> read_ollama_stream_line(std::string_view line);
Read<OllamaTagsResp> read_ollama_tags_resp(std::string_view body);
Read<OllamaShowResp> read_ollama_show_resp(std::string_view body);
Read<OllamaEmbedResp> read_ollama_embed_resp(std::string_view body);

// --- OpenAI ---

struct OpenAiRespFnCall {
    std::string name;
    std::string arguments;  // JSON text, held unparsed
};
struct OpenAiRespToolCall {
    // May be missing, unlike ProxyToolCall::id.
    std::optional<std::string> id;
    OpenAiRespFnCall function;
};
struct OpenAiRespMsg {
    std::optional<std::string> content;
    std::optional<std::vector<OpenAiRespToolCall>> tool_calls;
};
struct OpenAiChoice {
    std::optional<OpenAiRespMsg> message;
    std::optional<std::string> finish_reason;
};
struct OpenAiUsage {
    std::optional<std::uint64_t> prompt_tokens;
    std::optional<std::uint64_t> completion_tokens;
    // Taken from the answer, not added up from the two counts above, so it may be absent while
    // they are present.
    std::optional<std::uint64_t> total_tokens;
};
struct OpenAiChatResp {
    std::vector<OpenAiChoice> choices;
    std::optional<OpenAiUsage> usage;
};
struct OpenAiDelta {
    std::optional<std::string> content;
};
struct OpenAiStreamChoice {
    // The piece of text added by this chunk, where OpenAiChoice has a whole message.
    std::optional<OpenAiDelta> delta;
    std::optional<std::string> finish_reason;
};
struct OpenAiStreamChunk {
    std::vector<OpenAiStreamChoice> choices;
};
struct OpenAiModelsResp {
    // Only the "id" of each entry in "data"; the rest of the entry is dropped.
    std::vector<std::string> ids;
};
struct OpenAiEmbedResp {
    std::vector<std::vector<float>> embeddings;
};
// `OpenAiErrorResp` and `AnthropicErrorResp`: {"error": {"message": ...}}.
struct ErrorMessageResp {
    // Also nullopt when the answer has no "error" at all.
    std::optional<std::string> message;
};

Read<OpenAiChatResp> read_openai_chat_resp(std::string_view body);
Read<OpenAiStreamChunk> read_openai_stream_chunk(std::string_view payload);
Read<OpenAiModelsResp> read_openai_models_resp(std::string_view body);
Read<OpenAiEmbedResp> read_openai_embed_resp(std::string_view body);
Read<ErrorMessageResp> read_openai_error_resp(std::string_view body);

// True for ids that begin with "gpt-" or with "o".
bool is_openai_chat_model(std::string_view id);

// --- Anthropic ---

struct AnthropicContentBlock {
    // Tells which of the optional fields below to expect.
    std::string type;
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<std::string> name;
    // Held as a JSON value; nullopt for blocks that bring no input, such as plain text.
    std::optional<json> input;
};
struct AnthropicUsage {
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<std::uint64_t> cache_creation_input_tokens;
    std::optional<std::uint64_t> cache_read_input_tokens;
};
struct AnthropicChatResp {
    std::vector<AnthropicContentBlock> content;
    std::optional<std::string> stop_reason;
    std::optional<AnthropicUsage> usage;
};
struct AnthropicDeltaContent {
    // Decides which of the two texts is meaningful; both can be nullopt for other kinds of delta.
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> thinking;
};
struct AnthropicDeltaEvent {
    AnthropicDeltaContent delta;
};
struct AnthropicMessageDelta {
    // The only part of the event that is kept.
    std::optional<AnthropicUsage> usage;
};

Read<AnthropicChatResp> read_anthropic_chat_resp(std::string_view body);
Read<AnthropicDeltaEvent> read_anthropic_delta_event(std::string_view payload);
Read<AnthropicMessageDelta> read_anthropic_message_delta(std::string_view payload);
Read<ErrorMessageResp> read_anthropic_error_resp(std::string_view body);
// The text at "error"."message" of a stream's "error" event when it is a string.
std::optional<std::string> parse_anthropic_error(const std::optional<json>& payload);
// Gives the message itself, or a fixed text when it is nullopt.
std::string unknown_anthropic_error(const std::optional<std::string>& message);

// --- Subscription service ---

struct ProxyToolCall {
    std::string id;
    std::string name;
    // A JSON value like OllamaFnCall::arguments, not JSON text like OpenAiRespFnCall::arguments.
    json arguments;
};
struct ProxyUsage {
    std::optional<std::uint64_t> prompt_tokens;
    std::optional<std::uint64_t> completion_tokens;
};
struct ProxyChatResp {
    std::optional<std::string> content;
    std::optional<std::string> thinking;
    std::optional<std::vector<ProxyToolCall>> tool_calls;
    std::optional<ProxyUsage> usage;
    // Fractional, unlike the token counts, and nullopt when the answer names no cost.
    std::optional<double> cost_credits;
};
struct ProxyStreamEvent {
    // The one required field; content and usage depend on the event.
    std::string type;
    std::optional<std::string> content;
    std::optional<ProxyUsage> usage;
};
struct ProxyModelEntry {
    std::string id;
    std::string name;
    std::string tier;
};
struct ProxyModelsResp {
    std::vector<ProxyModelEntry> models;
};
struct BalanceApiResp {
    std::optional<double> budget_credits;
    std::optional<double> spent_credits;
    // As reported by the service; it is not computed from the two amounts above.
    std::optional<double> remaining_credits;
};
struct ProxyErrorResp {
    std::optional<std::string> error;
};

Read<ProxyChatResp> read_proxy_chat_resp(std::string_view body);
Read<ProxyStreamEvent> read_proxy_stream_event(std::string_view payload);
Read<ProxyModelsResp> read_proxy_models_resp(std::string_view body);
Read<BalanceApiResp> read_balance_resp(std::string_view body);
Read<ProxyErrorResp> read_proxy_error_resp(std::string_view body);

}  // namespace tolvan::providers::wire
