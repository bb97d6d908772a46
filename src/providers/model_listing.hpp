#pragma once
// The provider status check's questions to the back ends.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "providers/chat_provider.hpp"
#include "settings/model_detail.hpp"

namespace tolvan::providers {

// The chat models a key may use, in the API's order. A non-success status is
// an empty list, not a failure.
std::expected<std::vector<settings::ModelDetail>, ProviderError> list_openai_models(const ChatProvider& provider);

// What one installed Ollama model can do; nullopt when the probe fails in any way.
std::optional<std::vector<std::string>> ollama_model_capabilities(const HttpClient& client, const std::string& show_url,
                                                                  const std::string& model,
                                                                  Millis timeout = Millis{5000});

}  // namespace tolvan::providers
