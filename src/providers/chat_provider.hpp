#pragma once
// The provider values built from the settings at the start of every AI
// command. A provider owns its base address, its key or token and its client.

#include <expected>
#include <string>

#include "providers/http_client.hpp"
#include "providers/provider_error.hpp"
#include "providers/provider_type.hpp"

namespace tolvan::providers {

// The addresses of the hosted back ends: fixed for a build, never a user
// setting. The environment variables TOLVAN_OPENAI_BASE_URL,
// TOLVAN_ANTHROPIC_BASE_URL and TOLVAN_SUBSCRIPTION_BASE_URL replace them
// (read once, at first use) so that tests can point them at loopback servers.
struct Endpoints {
    std::string openai_base_url = "https://api.openai.com";
    std::string anthropic_base_url = "https://api.anthropic.com";
    // Empty: this build has no subscription service.
    std::string subscription_base_url;
};

// Every time limit of the layer; tests shorten them.
struct Timeouts {
    Millis ollama_connect{10'000};
    Millis openai_total{300'000};
    Millis anthropic_total{300'000};
    Millis subscription_total{180'000};
    Millis ollama_chat_request{300'000};
    Millis ollama_agent_stream{600'000};
    Millis ollama_embed_request{300'000};
    Millis openai_models{5'000};
    Millis ollama_show{5'000};
    Millis subscription_models{10'000};
    Millis subscription_balance{5'000};
};

struct ProviderConfig {
    Endpoints endpoints;
    Timeouts timeouts;

    // The build's endpoints with the environment's replacements and the standard limits.
    static const ProviderConfig& standard();
};

struct ChatProvider {
    ProviderType type = ProviderType::None;
    std::string base_url;
    // The API key (OpenAI, Anthropic) or the subscription token; empty for Ollama.
    std::string credential;
    HttpClient client;
    Timeouts timeouts;
};

struct EmbeddingProvider {
    enum class Kind { BuiltIn, Ollama, OpenAi };
    Kind kind = Kind::BuiltIn;
    std::string base_url;
    std::string api_key;
    HttpClient client;
};

ChatProvider new_ollama_provider(std::string_view base_url, const Timeouts& timeouts = {});
ChatProvider new_openai_provider(std::string api_key, std::string base_url, const Timeouts& timeouts = {});
ChatProvider new_anthropic_provider(std::string api_key, std::string base_url, const Timeouts& timeouts = {});
ChatProvider new_subscription_provider(std::string token, std::string base_url, const Timeouts& timeouts = {});

// Every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view url);

std::expected<void, ProviderError> require_openai_key(std::string_view key);
std::expected<void, ProviderError> require_anthropic_key(std::string_view key);
std::expected<void, ProviderError> require_subscription_token(std::string_view token);

// The key check of the provider's back end, then the header check: a
// credential that cannot stand in a header fails as a transport failure
// before any request is built, and its value is never echoed.
std::expected<void, ProviderError> check_credential(const ChatProvider& provider);

}  // namespace tolvan::providers
