/*
 * Turns a back-end-neutral chat request into the POST the selected back end expects, and a failed
 * status of that back end into a ProviderError. Both overloads of build_chat_http_request end in
 * one template, which checks the provider before it picks address, headers and body by provider
 * type. The Exchange value runs through both halves: it selects the body form, the Ollama timeouts
 * and the subscription address, and in status_failure the wording of one message. Nothing is sent
 * here; the callers perform the request and come back with the status.
 */
#include "providers/request_building.hpp"

#include "providers/formats.hpp"
#include "providers/wire_records.hpp"

namespace tolvan::providers::detail {

namespace {

// Request is a forwarding reference: a const lvalue deduces const ChatRequest& and a given-up
// request deduces ChatRequest, so one body serves both overloads. Only the Ollama case forwards
// it; the other body builders are handed an lvalue.
template <class Request>
std::expected<HttpRequest, ProviderError> build_request(const ChatProvider& provider, Request&& request,
                                                        Exchange exchange) {
    // Tested before the credential, so a switched-off provider is reported as disabled and not as
    // one with a bad key.
    if (provider.type == ProviderType::None) {
        return std::unexpected(ProviderError::connection_failed("AI is disabled. Select a provider in Settings → AI."));
    }
    auto checked = check_credential(provider);
    if (!checked) return std::unexpected(checked.error());
    if (provider.base_url.empty() && provider.type == ProviderType::Subscription) {
        return std::unexpected(ProviderError::connection_failed("The subscription service is not configured."));
    }

    // True for StreamedAnswer and for OllamaAgentStream alike; only the Ollama case tells these
    // two apart.
    const bool streamed = exchange != Exchange::Whole;
    HttpRequest http;
    http.method = "POST";
    json body;
    switch (provider.type) {
        case ProviderType::Ollama:
            http.url = provider.base_url + "/api/chat";
            body = ollama_request_body(std::forward<Request>(request),
                                       exchange == Exchange::Whole            ? OllamaBody::NonStreamed
                                       : exchange == Exchange::StreamedAnswer ? OllamaBody::StreamedAnswer
                                                                              : OllamaBody::StreamedAgent);
            // A StreamedAnswer matches neither line and keeps the timeout that HttpRequest starts
            // with.
            if (exchange == Exchange::Whole) http.timeout = provider.timeouts.ollama_chat_request;
            if (exchange == Exchange::OllamaAgentStream) http.timeout = provider.timeouts.ollama_agent_stream;
            break;
        case ProviderType::OpenAi:
            http.url = provider.base_url + "/v1/chat/completions";
            http.set_header("Authorization", "Bearer " + provider.credential);
            body = openai_request_body(request, streamed);
            break;
        case ProviderType::Anthropic:
            http.url = provider.base_url + "/v1/messages";
            http.set_header("x-api-key", provider.credential);
            http.set_header("anthropic-version", "2023-06-01");
            body = anthropic_request_body(request, streamed);
            break;
        case ProviderType::Subscription:
            http.url = provider.base_url + (streamed ? "/api/tester/stream" : "/api/tester/chat");
            http.set_header("X-Tester-Token", provider.credential);
            body = subscription_request_body(request, streamed);
            break;
        // Already refused at the top; the case is here so that the switch names every provider
        // type.
        case ProviderType::None: break;
    }
    http.set_header("content-type", "application/json");
    http.body = to_wire_text(body);
    return http;
}

}  // namespace

std::expected<HttpRequest, ProviderError> build_chat_http_request(const ChatProvider& provider,
                                                                  const ChatRequest& request, Exchange exchange) {
    return build_request(provider, request, exchange);
}

std::expected<HttpRequest, ProviderError> build_chat_http_request(const ChatProvider& provider, ChatRequest&& request,
                                                                  Exchange exchange) {
    // The named parameter is itself an lvalue, so without std::move the template would not see a
    // request given up and the message texts could not be taken over.
    return build_request(provider, std::move(request), exchange);
}

// Picks the fixed texts by status first and only then reads the body as the back end's error
// record. When that record cannot be read or holds no message, the raw body becomes the text: a
// 502 from OpenAi with the body "bad gateway" ends as api_error(502, "bad gateway").
ProviderError status_failure(const ChatProvider& provider, long status, const std::string& body,
                             const std::string& model, Exchange exchange) {
    const auto code = static_cast<std::uint16_t>(status);
    switch (provider.type) {
        case ProviderType::Ollama:
            if (status == 404) return ProviderError::model_not_found(model);
            return ProviderError::api_error(code, body);
        case ProviderType::OpenAi: {
            if (status == 401) return ProviderError::auth("Invalid OpenAI API key.");
            auto error = wire::read_openai_error_resp(body);
            return ProviderError::api_error(code, error && error->message ? *error->message : body);
        }
        case ProviderType::Anthropic: {
            if (status == 401) return ProviderError::auth("Invalid Anthropic API key.");
            auto error = wire::read_anthropic_error_resp(body);
            return ProviderError::api_error(code, error && error->message ? *error->message : body);
        }
        case ProviderType::Subscription: {
            // The body is not looked at for a 429, so the retry rule in
            // send_agent_request_with_retry judges this fixed text and not the service's own
            // words.
            if (status == 429) return ProviderError::api_error(429, "Rate limit exceeded. Please wait a moment.");
            // Made an auth failure rather than an ApiError, so it does not enter the retry loop,
            // which goes on only for an ApiError with status 429.
            if (status == 402) return ProviderError::auth("Credit budget exhausted. Contact Orvid for more credits.");
            if (status == 401) {
                return ProviderError::auth(exchange == Exchange::Whole
                                               ? "Invalid subscription token. Check Settings → AI."
                                               : "Invalid subscription token.");
            }
            auto error = wire::read_proxy_error_resp(body);
            return ProviderError::api_error(code, error && error->error ? *error->error : body);
        }
        case ProviderType::None: break;
    }
    return ProviderError::api_error(code, body);
}

}  // namespace tolvan::providers::detail
