#pragma once
// Answers shaped like the real services' answers, field for field, for the
// scripted server. The official clients accept them (see tests/providers/clients).

#include <optional>
#include <string>
#include <vector>

#include "scripted/scripted_ai_server.hpp"
#include "util/json.hpp"

namespace tolvan::testing::replies {

struct ToolCallSpec {
    std::string id;
    std::string name;
    tolvan::json arguments;
};

// Ollama
ScriptedReply ollama_chat(const std::string& content, const std::vector<ToolCallSpec>& calls = {},
                          std::optional<std::string> thinking = std::nullopt);
ScriptedReply ollama_chat_stream(const std::vector<std::string>& tokens, Millis gap = Millis{0},
                                 const std::vector<ToolCallSpec>& calls = {});
ScriptedReply ollama_embed(const std::vector<std::vector<float>>& vectors);
// One vector per text of the request's "input", each a bag of its lower-cased
// words hashed into `dimensions` components: texts that share words point the
// same way. Each answer waits `answer_time` first, as a model of a constant
// speed would.
ScriptedReply ollama_embed_each(std::size_t dimensions, Millis answer_time = Millis{0});
std::vector<float> bag_of_words_vector(const std::string& text, std::size_t dimensions);

// OpenAI
ScriptedReply openai_chat(const std::string& content, const std::vector<ToolCallSpec>& calls = {},
                          const std::string& finish_reason = "stop");
ScriptedReply openai_chat_stream(const std::vector<std::string>& tokens, Millis gap = Millis{0});
ScriptedReply openai_embeddings(const std::vector<std::vector<float>>& vectors);
ScriptedReply openai_models(const std::vector<std::string>& ids);
ScriptedReply openai_error(int status, const std::string& message, const std::string& type = "invalid_request_error");

// Anthropic
ScriptedReply anthropic_message(const std::string& text, const std::vector<ToolCallSpec>& calls = {},
                                const std::string& stop_reason = "end_turn");
ScriptedReply anthropic_stream(const std::vector<std::string>& tokens, Millis gap = Millis{0},
                               const std::vector<std::string>& thinking = {});
ScriptedReply anthropic_error(int status, const std::string& message, const std::string& type = "api_error");

// Subscription service
ScriptedReply subscription_chat(const std::string& content, const std::vector<ToolCallSpec>& calls = {});
ScriptedReply subscription_stream(const std::vector<std::string>& tokens, Millis gap = Millis{0});

// The generated kinds of the script format: "ollama_chat", "ollama_chat_stream", "ollama_embed",
// "ollama_embed_each" (with "dimensions"), "openai_chat", "openai_chat_stream", "openai_embeddings", "openai_models",
// "openai_error", "anthropic_message", "anthropic_stream", "anthropic_error", "subscription_chat",
// "subscription_stream".
ScriptedReply generate(const tolvan::json& description);

}  // namespace tolvan::testing::replies
