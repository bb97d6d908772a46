/*
 * Turns an address, a credential and a set of time limits into a ChatProvider, and checks a
 * provider's credential ahead of its use. The standard configuration takes its addresses from the
 * environment through env_or, which shares its trimming of slashes with the Ollama constructor.
 * The hosted constructors move their strings in unchecked; check_credential judges the credential,
 * first for presence and then for what a header can carry.
 */
#include "providers/chat_provider.hpp"

#include <cstdlib>

namespace tolvan::providers {

namespace {

// A variable set to an empty string counts as unset. Only a value from the environment is trimmed;
// the fallback comes back as it was given.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    return trim_trailing_slashes(value);
}

}  // namespace

const ProviderConfig& ProviderConfig::standard() {
    // Initialised during the first call, with other threads waiting for it to finish, so later
    // callers share one constant value.
    static const ProviderConfig config = [] {
        ProviderConfig c;
        c.endpoints.openai_base_url = env_or("TOLVAN_OPENAI_BASE_URL", c.endpoints.openai_base_url);
        c.endpoints.anthropic_base_url = env_or("TOLVAN_ANTHROPIC_BASE_URL", c.endpoints.anthropic_base_url);
        c.endpoints.subscription_base_url = env_or("TOLVAN_SUBSCRIPTION_BASE_URL", c.endpoints.subscription_base_url);
        return c;
    }();
    return config;
}

std::string trim_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

ChatProvider new_ollama_provider(std::string_view base_url, const Timeouts& timeouts) {
    // The client gets a connect limit but no total one, so its settings do not cut off a long
    // answer; the hosted constructors do the reverse.
    return ChatProvider{ProviderType::Ollama,
                        trim_trailing_slashes(base_url),
                        {},
                        HttpClient{timeouts.ollama_connect, std::nullopt},
                        timeouts};
}

ChatProvider new_openai_provider(std::string api_key, std::string base_url, const Timeouts& timeouts) {
    // The address is kept as given, unlike the Ollama one, so a trailing slash would stay in it.
    return ChatProvider{ProviderType::OpenAi, std::move(base_url), std::move(api_key),
                        HttpClient{std::nullopt, timeouts.openai_total}, timeouts};
}

ChatProvider new_anthropic_provider(std::string api_key, std::string base_url, const Timeouts& timeouts) {
    return ChatProvider{ProviderType::Anthropic, std::move(base_url), std::move(api_key),
                        HttpClient{std::nullopt, timeouts.anthropic_total}, timeouts};
}

ChatProvider new_subscription_provider(std::string token, std::string base_url, const Timeouts& timeouts) {
    return ChatProvider{ProviderType::Subscription, std::move(base_url), std::move(token),
                        HttpClient{std::nullopt, timeouts.subscription_total}, timeouts};
}

std::expected<void, ProviderError> require_openai_key(std::string_view key) {
    if (key.empty())
        return std::unexpected(ProviderError::auth("OpenAI API key is required. Add it in Settings → AI."));
    return {};
}

std::expected<void, ProviderError> require_anthropic_key(std::string_view key) {
    if (key.empty()) {
        return std::unexpected(ProviderError::auth("Anthropic API key is required. Add it in Settings → AI."));
    }
    return {};
}

std::expected<void, ProviderError> require_subscription_token(std::string_view token) {
    if (token.empty()) {
        return std::unexpected(ProviderError::auth("Subscription token is required. Add it in Settings → AI."));
    }
    return {};
}

std::expected<void, ProviderError> check_credential(const ChatProvider& provider) {
    std::expected<void, ProviderError> present;
    switch (provider.type) {
        case ProviderType::OpenAi: present = require_openai_key(provider.credential); break;
        case ProviderType::Anthropic: present = require_anthropic_key(provider.credential); break;
        case ProviderType::Subscription: present = require_subscription_token(provider.credential); break;
        // Neither kind needs a credential, so whatever the field holds is not looked at.
        case ProviderType::None:
        case ProviderType::Ollama: return {};
    }
    // An empty credential has to be caught here, because is_valid_header_value accepts an empty
    // string.
    if (!present) return present;
    if (!is_valid_header_value(provider.credential)) {
        return std::unexpected(ProviderError::http("builder error: the key holds characters a header cannot carry"));
    }
    return {};
}

}  // namespace tolvan::providers
