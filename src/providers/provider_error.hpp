#pragma once
// The one failure of the provider layer and the plain-words texts the user sees.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvan::providers {

class ProviderError {
public:
    enum class Kind : std::uint8_t { Http, ConnectionFailed, ModelNotFound, ApiError, Parse, Auth };

    // `description` is the HTTP client's text: transport failure, time-out or
    // a request that could not be built.
    static ProviderError http(std::string description) { return {Kind::Http, std::move(description)}; }
    static ProviderError connection_failed(std::string text) { return {Kind::ConnectionFailed, std::move(text)}; }
    static ProviderError model_not_found(std::string model) { return {Kind::ModelNotFound, std::move(model)}; }
    static ProviderError api_error(std::uint16_t status, std::string message) {
        return {Kind::ApiError, std::move(message), status};
    }
    static ProviderError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    static ProviderError auth(std::string text) { return {Kind::Auth, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The payload: description, text, model name or API message.
    const std::string& text() const { return text_; }
    std::uint16_t status() const { return status_; }

    // "HTTP request failed: {}", "API error ({}): {}" and so on.
    std::string display() const;

    bool operator==(const ProviderError&) const = default;

private:
    ProviderError(Kind kind, std::string text, std::uint16_t status = 0)
        : kind_(kind), text_(std::move(text)), status_(status) {}

    Kind kind_;
    std::string text_;
    std::uint16_t status_;
};

// The user text for a failure of a request.
std::string provider_error_message(const ProviderError& error);
// The stream readers' own Error texts, already the writer's words: an answer
// that ended without its final frame (or in the middle of one), and one that
// grew past what an answer may hold.
inline constexpr std::string_view answer_cut_off_text = "The model's answer was cut off";
inline constexpr std::string_view answer_too_long_text = "The model's answer was too long";

// The user text for the error text a stream reported.
std::string stream_error_message(std::string_view text);

// The rate-limit rule of agent requests: a 429 whose message speaks of a
// quota, billing or an exceeded limit is final; any other 429 is retried.
bool is_retryable_rate_limit(const ProviderError& error);

}  // namespace tolvan::providers
