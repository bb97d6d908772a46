#pragma once
// The provider status check's questions to the back ends.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "providers/chat_provider.hpp"

namespace tolvan::providers {

// One model a provider offers, as the provider status check shows it.
struct ModelDetail {
    std::string name;
    // Null where the provider does not tell it.
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization;
    bool supports_tools = false;

    bool operator==(const ModelDetail&) const = default;
};

// The chat models a key may use, in the API's order. A non-success status is
// an empty list, not a failure.
std::expected<std::vector<ModelDetail>, ProviderError> list_openai_models(const ChatProvider& provider);

// What one installed Ollama model can do; nullopt when the probe fails in any way.
std::optional<std::vector<std::string>> ollama_model_capabilities(const HttpClient& client, const std::string& show_url,
                                                                  const std::string& model,
                                                                  Millis timeout = Millis{5000});

}  // namespace tolvan::providers
