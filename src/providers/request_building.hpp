#pragma once
// Shared by the whole and the streamed chat requests: the HTTP request of a
// back end and the failure a non-success status becomes.

#include <expected>
#include <string>

#include "providers/chat_provider.hpp"
#include "providers/http_client.hpp"
#include "providers/request_model.hpp"

namespace tolvan::providers::detail {

enum class Exchange { Whole, StreamedAnswer, OllamaAgentStream };

// The checks that come before anything is built (provider None, key, header
// safety, a configured address), then the request itself.
std::expected<HttpRequest, ProviderError> build_chat_http_request(const ChatProvider& provider,
                                                                  const ChatRequest& request, Exchange exchange);
// The same from a request given up: an Ollama body takes its messages' texts
// instead of copying them. The rest of the request stays as it was.
std::expected<HttpRequest, ProviderError> build_chat_http_request(const ChatProvider& provider, ChatRequest&& request,
                                                                  Exchange exchange);

ProviderError status_failure(const ChatProvider& provider, long status, const std::string& body,
                             const std::string& model, Exchange exchange);

}  // namespace tolvan::providers::detail
