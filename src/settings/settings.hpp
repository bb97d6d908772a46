#pragma once
// The user's AI configuration and a few interface flags: one record for the
// whole machine account, kept in settings.json beside the credential store.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "providers/providers.hpp"
#include "util/json.hpp"

namespace tolvan::settings {

using providers::ProviderType;

enum class EmbeddingProviderType : std::uint8_t { BuiltIn, Ollama, OpenAi };

inline constexpr const char* default_ollama_base_url = "http://localhost:11434";

// Declaration order is the key order of every JSON form of the record.
struct Settings {
    ProviderType provider_type = ProviderType::Ollama;
    std::string generation_model = "gemma3:12b";
    double generation_temperature = 0.4;
    std::string router_model = "qwen3.5:4b";
    double router_temperature = 0.0;
    std::string summarise_model = "qwen3.5:4b";
    std::string ollama_base_url = default_ollama_base_url;
    // Credentials: never logged, never shown in a message, never in settings.json.
    std::string openai_api_key;
    std::string anthropic_api_key;
    std::string subscription_token;
    std::uint32_t retrieval_k = 5;
    std::uint32_t principles_k = 3;
    bool setup_completed = false;
    bool walkthrough_completed = false;
    bool ollama_read_tools = true;
    bool ollama_write_tools = true;
    bool openai_read_tools = true;
    bool openai_write_tools = true;
    bool anthropic_read_tools = true;
    bool anthropic_write_tools = true;
    std::uint32_t ollama_max_read_turns = 8;
    std::uint32_t ollama_max_write_turns = 8;
    std::uint32_t openai_max_read_turns = 15;
    std::uint32_t openai_max_write_turns = 12;
    std::uint32_t anthropic_max_read_turns = 15;
    std::uint32_t anthropic_max_write_turns = 12;
    bool ollama_inject_story_bible = true;
    bool openai_inject_story_bible = false;
    bool anthropic_inject_story_bible = false;
    std::uint32_t ollama_num_ctx = 16384;
    std::string ollama_keep_alive = "30m";
    std::uint32_t agent_max_read_turns = 15;
    std::uint32_t agent_max_write_turns = 12;
    bool show_trace = false;
    bool debug_dump_requests = false;
    EmbeddingProviderType embedding_provider = EmbeddingProviderType::BuiltIn;
    bool auto_index = true;
    std::uint32_t auto_index_debounce_secs = 5;
    std::string embedding_model = "all-MiniLM-L6-v2";
    std::uint32_t chunk_size = 1500;
    std::uint32_t chunk_overlap = 200;
    std::uint32_t conversation_window = 16;
    std::uint32_t summarise_after = 18;

    bool operator==(const Settings&) const = default;
};

// The three credential fields, in declaration order, by their keys.
enum class Credential : std::uint8_t { OpenAiApiKey, AnthropicApiKey, SubscriptionToken };
inline constexpr Credential all_credentials[] = {Credential::OpenAiApiKey, Credential::AnthropicApiKey,
                                                 Credential::SubscriptionToken};
std::string_view credential_key(Credential credential);
std::string& credential_field(Settings& settings, Credential credential);
const std::string& credential_field(const Settings& settings, Credential credential);

Settings default_settings();

// The settings reader over a parsed value: known keys typed strictly, null
// refused everywhere, a repeated key refused, unknown keys skipped, absent
// keys filled from their values for absence (twelve keys are required). The
// error is the reader's message ("missing field `chunk_size`", ...).
std::expected<Settings, std::string> read_settings(const json& value);
// The same over the text of the file: only whitespace may follow the object.
std::expected<Settings, std::string> read_settings_text(std::string_view text);

// Every field in declaration order; credentials only when asked for.
json settings_json(const Settings& settings, bool with_credentials);
// The file's text: two-space indent, no credentials, no final line end.
std::string settings_file_text(const Settings& settings);

// Command replies: every field, credentials included.
void to_json(json& out, const Settings& settings);

// The providers the settings choose, built at the start of every AI command.
// Callers name them unqualified; the Settings argument finds them.
providers::ChatProvider chat_provider_from_settings(
    const Settings& settings, const providers::ProviderConfig& config = providers::ProviderConfig::standard());
providers::EmbeddingProvider embedding_provider_from_settings(
    const Settings& settings, const providers::ProviderConfig& config = providers::ProviderConfig::standard());

}  // namespace tolvan::settings
