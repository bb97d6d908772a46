#pragma once
// The AI back end a user picks in the settings.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvan::providers {

enum class ProviderType : std::uint8_t { None, Ollama, OpenAi, Anthropic, Subscription };

// "None", "Ollama", "OpenAi", "Anthropic", "Subscription".
std::string_view display_name(ProviderType type);
// "none", "ollama", "open_ai", "anthropic", "subscription".
std::string_view stored_name(ProviderType type);
std::optional<ProviderType> provider_type_from_stored(std::string_view text);

}  // namespace tolvan::providers
