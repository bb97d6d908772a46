#include "settings/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

namespace tolvan::settings {

namespace {

constexpr std::array<const char*, 3> embedding_names{"built_in", "ollama", "open_ai"};

// The enumerations are written as text; the object form {"ollama": null} is read too.
std::string enum_text(const nlohmann::json& in) {
    if (in.is_string()) return in.get<std::string>();
    if (in.is_object() && in.size() == 1 && in.begin().value().is_null()) return in.begin().key();
    throw std::invalid_argument("expected a string");
}

template <class T>
T field_or(const nlohmann::json& in, const char* key, T fallback) {
    const auto it = in.find(key);
    if (it == in.end()) return fallback;
    return it->get<T>();
}

}  // namespace

}  // namespace tolvan::settings

namespace tolvan::providers {

void to_json(nlohmann::json& out, const ProviderType& type) { out = std::string(stored_name(type)); }

void from_json(const nlohmann::json& in, ProviderType& type) {
    const std::string text = settings::enum_text(in);
    const auto parsed = provider_type_from_stored(text);
    if (!parsed) {
        throw std::invalid_argument(fmt::format(
            "unknown variant `{}`, expected one of `none`, `ollama`, `open_ai`, `anthropic`, `subscription`", text));
    }
    type = *parsed;
}

}  // namespace tolvan::providers

namespace tolvan::settings {

void to_json(nlohmann::json& out, const EmbeddingProviderType& type) {
    out = embedding_names[static_cast<std::size_t>(type)];
}

void from_json(const nlohmann::json& in, EmbeddingProviderType& type) {
    const std::string text = enum_text(in);
    for (std::size_t i = 0; i < embedding_names.size(); ++i) {
        if (text == embedding_names[i]) {
            type = static_cast<EmbeddingProviderType>(i);
            return;
        }
    }
    throw std::invalid_argument(
        fmt::format("unknown variant `{}`, expected one of `built_in`, `ollama`, `open_ai`", text));
}

void to_json(nlohmann::json& out, const Settings& settings) {
    out = nlohmann::json::object();
    out["provider_type"] = settings.provider_type;
    out["ollama_base_url"] = settings.ollama_base_url;
    out["openai_api_key"] = settings.openai_api_key;
    out["anthropic_api_key"] = settings.anthropic_api_key;
    out["subscription_token"] = settings.subscription_token;
    out["embedding_provider"] = settings.embedding_provider;
}

void from_json(const nlohmann::json& in, Settings& settings) {
    if (!in.is_object()) throw std::invalid_argument("settings must be an object");
    Settings read;
    read.provider_type = field_or(in, "provider_type", ProviderType::Ollama);
    read.ollama_base_url = in.at("ollama_base_url").get<std::string>();
    read.openai_api_key = field_or(in, "openai_api_key", std::string());
    read.anthropic_api_key = field_or(in, "anthropic_api_key", std::string());
    read.subscription_token = field_or(in, "subscription_token", std::string());
    read.embedding_provider = field_or(in, "embedding_provider", EmbeddingProviderType::BuiltIn);
    settings = std::move(read);
}

}  // namespace tolvan::settings
