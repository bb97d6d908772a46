/*
 * Sends a chat request as one exchange and decodes the whole answer into a ChatResponse. The path
 * is build, perform, check the status, then decode by provider type, and a failure at any step
 * returns at once as a ProviderError. The agent variant wraps this path in a bounded loop that
 * waits and sends again after a rate limit. No state is kept between calls.
 */
#include "providers/send_chat_request.hpp"

#include <fmt/format.h>

#include <thread>

#include "providers/formats.hpp"
#include "providers/request_building.hpp"
#include "providers/wire_records.hpp"

namespace tolvan::providers {

namespace {

using detail::Exchange;

// Reads the body with the reader of the given provider type; a body that reader cannot read
// becomes a parse failure. The type must be the one the request was built for, since the body
// itself is not examined to find out its format.
std::expected<ChatResponse, ProviderError> decode_reply(ProviderType type, const std::string& body) {
    const auto parse_failure = [] { return std::unexpected(ProviderError::parse(decode_failure_text)); };
    switch (type) {
        case ProviderType::Ollama: {
            auto reply = wire::read_ollama_chat_resp(body);
            if (!reply) return parse_failure();
            // An Ollama reply can carry an error although its HTTP status was a success, so there
            // is no failing status to pass on and 500 is put in its place.
            if (reply->error) return std::unexpected(ProviderError::api_error(500, *reply->error));
            ChatResponse response;
            if (reply->message) {
                response.content = reply->message->content.value_or("");
                response.thinking = reply->message->thinking;
                if (reply->message->tool_calls)
                    response.tool_calls = parse_ollama_tool_calls(*reply->message->tool_calls);
            }
            // Set even when both counts are absent, so for Ollama a present usage does not mean
            // that there are numbers in it. The total is left empty, not added up.
            response.usage =
                TokenUsage{reply->prompt_eval_count, reply->eval_count, std::nullopt, std::nullopt, std::nullopt};
            return response;
        }
        case ProviderType::OpenAi: {
            auto reply = wire::read_openai_chat_resp(body);
            if (!reply) return parse_failure();
            return openai_chat_response(*reply);
        }
        case ProviderType::Anthropic: {
            auto reply = wire::read_anthropic_chat_resp(body);
            if (!reply) return parse_failure();
            return anthropic_chat_response(*reply);
        }
        case ProviderType::Subscription: {
            auto reply = wire::read_proxy_chat_resp(body);
            if (!reply) return parse_failure();
            return subscription_chat_response(*reply);
        }
        case ProviderType::None: break;
    }
    return parse_failure();
}

}  // namespace

std::expected<ChatResponse, ProviderError> send_chat_request(const ChatProvider& provider, ChatRequest request,
                                                             std::function<bool()> stop) {
    // The request goes in as an lvalue, which selects the overload that leaves it untouched.
    auto http = detail::build_chat_http_request(provider, request, Exchange::Whole);
    if (!http) return std::unexpected(http.error());
    http->stop = std::move(stop);
    auto response = perform(provider.client, *http);
    if (!response) {
        // Past the body limit the answer is refused in the words a streamed answer uses.
        if (response.error() == body_too_long_text)
            return std::unexpected(ProviderError::http(std::string(answer_too_long_text)));
        return std::unexpected(ProviderError::http(response.error()));
    }
    // The status is judged before the body: a 500 without a body still becomes a status failure
    // with empty text, while a 200 without one is a parse failure.
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(detail::status_failure(provider, response->status, response->body.value_or(""),
                                                      request.model, Exchange::Whole));
    }
    if (!response->body) return std::unexpected(ProviderError::parse(decode_failure_text));
    return decode_reply(provider.type, *response->body);
}

std::expected<ChatResponse, ProviderError> send_agent_request_with_retry(const ChatProvider& provider,
                                                                         const ChatRequest& request,
                                                                         const RateLimitRetry& retry) {
    // Each attempt gets its own copy because send_chat_request takes the request by value.
    // `cancelled` also serves as `stop`, so it can end a running exchange and not just the waiting
    // between two.
    auto result = send_chat_request(provider, clone_chat_request(request), retry.cancelled);
    if (result || !is_retryable_rate_limit(result.error())) return result;
    for (unsigned attempt = 1; attempt <= retry.waits.size(); ++attempt) {
        const auto wait = retry.waits[attempt - 1];
        if (retry.on_status) {
            // The seconds are worked out from the attempt number: 1U << 1 is 2, then 4, then 8.
            // They equal the default waits but do not follow replaced ones.
            retry.on_status(fmt::format("Rate limited — retrying in {}s (attempt {}/3)...", 1U << attempt, attempt));
        }
        if (retry.sleep) {
            retry.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
        // Asked after the wait and before the next send, so a cancelled turn makes no further
        // request and returns the rate limit failure it already has.
        if (retry.cancelled && retry.cancelled()) return result;
        result = send_chat_request(provider, clone_chat_request(request), retry.cancelled);
        if (result) return result;
        const auto& error = result.error();
        // A retry that fails in another way, such as a lost connection or a 500, ends the loop
        // with that newer error.
        if (error.kind() != ProviderError::Kind::ApiError || error.status() != 429) return result;
    }
    return result;
}

}  // namespace tolvan::providers
