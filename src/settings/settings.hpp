#pragma once
// The user's AI configuration. Only the fields the provider layer reads are
// here so far; the settings subsystem adds the rest in declaration order.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "providers/provider_type.hpp"

namespace tolvan::providers {
// Stored as "none", "ollama", "open_ai", "anthropic", "subscription".
void to_json(nlohmann::json& out, const ProviderType& type);
void from_json(const nlohmann::json& in, ProviderType& type);
}  // namespace tolvan::providers

namespace tolvan::settings {

using providers::ProviderType;

enum class EmbeddingProviderType : std::uint8_t { BuiltIn, Ollama, OpenAi };

inline constexpr const char* default_ollama_base_url = "http://localhost:11434";

struct Settings {
    ProviderType provider_type = ProviderType::Ollama;
    std::string ollama_base_url = default_ollama_base_url;
    // Credentials: never logged, never shown in a message.
    std::string openai_api_key;
    std::string anthropic_api_key;
    std::string subscription_token;
    EmbeddingProviderType embedding_provider = EmbeddingProviderType::BuiltIn;
};

void to_json(nlohmann::json& out, const EmbeddingProviderType& type);
void from_json(const nlohmann::json& in, EmbeddingProviderType& type);

// Writes every field, credentials included (command replies); the settings
// file leaves the credentials out.
void to_json(nlohmann::json& out, const Settings& settings);
// Absent optional keys take their first-run values; `ollama_base_url` is required.
void from_json(const nlohmann::json& in, Settings& settings);

}  // namespace tolvan::settings
