#pragma once
// The one non-streamed way to a model: one exchange, the whole answer.

#include <array>
#include <expected>
#include <functional>
#include <string>

#include "providers/chat_provider.hpp"
#include "providers/provider_error.hpp"
#include "providers/request_model.hpp"

namespace tolvan::providers {

// Sends the request and waits for the whole answer. Never retries. Blocks
// the calling task; several calls may run at once on one provider. `stop`,
// when given, is asked while the answer is awaited and ends the exchange
// (a transport failure) as soon as it answers true.
std::expected<ChatResponse, ProviderError> send_chat_request(const ChatProvider& provider, ChatRequest request,
                                                             std::function<bool()> stop = {});

// The chat turn's rule for agent requests: a 429 that does not speak of a
// quota is retried up to three times after 2, 4 and 8 seconds, each retry
// announced first. The waits and the sleeping are replaceable for tests.
// `cancelled` ends every wait early (the sleep is expected to end when it
// answers true) and stops the retrying; the last answer is then returned.
struct RateLimitRetry {
    std::array<Millis, 3> waits{Millis{2000}, Millis{4000}, Millis{8000}};
    std::function<void(const std::string&)> on_status;
    std::function<void(Millis)> sleep;
    std::function<bool()> cancelled;
};

std::expected<ChatResponse, ProviderError> send_agent_request_with_retry(const ChatProvider& provider,
                                                                         const ChatRequest& request,
                                                                         const RateLimitRetry& retry = {});

}  // namespace tolvan::providers
