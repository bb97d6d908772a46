/*
 * Turns failures into the sentences the user reads and decides which rate limits are worth a
 * retry. `provider_error_message` goes by the error's kind, then by status and wording, while
 * `stream_error_message` has only a text to go by. Where several rules fit one message the first
 * wins, so the order of the checks is part of the behaviour. `display` gives the more technical
 * form, which some of the user texts embed.
 */
#include "providers/provider_error.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "providers/utf8.hpp"
#include "util/unicode.hpp"

namespace tolvan::providers {

namespace {

constexpr const char* model_failed_to_load =
    "The AI model failed to load — it may be corrupted or only partly downloaded. Try pulling the model again in "
    "Ollama, or switch to a different model in Settings.";
constexpr const char* rate_limited =
    "Rate limited — the AI provider is asking you to slow down. Please wait a moment and try again.";
constexpr const char* overloaded = "The AI provider is temporarily overloaded. Please try again in a moment.";
constexpr const char* could_not_connect =
    "Could not connect to the AI provider. Check your internet connection and try again.";
constexpr const char* auth_failed = "Authentication failed — check your API key in Settings.";
constexpr const char* billing_issue =
    "API billing issue — check your provider account to ensure your payment method is active.";

// Plain substring search that keeps case. Callers pass text already lowered by `lower_ascii`, so
// the words must be written in lower case or they can never match.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// The last resort for an API error that no status rule caught. The lowered copy serves only the
// search; the user sees the message in its own case.
std::string generic_api_text(std::uint16_t status, const std::string& message) {
    const std::string lower = lower_ascii(message);
    if (contains_any(lower, {"mlx runner failed", "failed to read config"})) return model_failed_to_load;
    // The size counts bytes, not characters: a message of 150 bytes is shown whole, one of 151 is
    // shortened and gets an ellipsis.
    if (message.size() <= 150) return fmt::format("AI provider error ({}): {}", status, message);
    return fmt::format("AI provider error ({}): {}...", status, utf8::cut(message, 150));
}

}  // namespace

// There is no default case, so a compiler that checks switches over enums can point out a new Kind
// without a text. The return after the switch covers values outside the enum.
std::string ProviderError::display() const {
    switch (kind_) {
        case Kind::Http: return fmt::format("HTTP request failed: {}", text_);
        case Kind::ConnectionFailed: return fmt::format("Connection failed: {}", text_);
        case Kind::ModelNotFound: return fmt::format("Model not found: {}", text_);
        case Kind::ApiError: return fmt::format("API error ({}): {}", status_, text_);
        case Kind::Parse: return fmt::format("Failed to parse response: {}", text_);
        case Kind::Auth: return fmt::format("Authentication failed: {}", text_);
    }
    return text_;
}

std::string provider_error_message(const ProviderError& error) {
    using Kind = ProviderError::Kind;
    // Each kind but ApiError returns from inside the switch. ApiError alone reaches the status
    // rules below.
    switch (error.kind()) {
        case Kind::ConnectionFailed: return could_not_connect;
        case Kind::ModelNotFound:
            return fmt::format("Model '{}' not found. Check your model setting or try a different model.",
                               error.text());
        case Kind::Auth:
            // Searched in the original text, capitals included, unlike the lowered searches below.
            // Any other spelling gets the general key message.
            if (contains(error.text(), "Credit budget exhausted")) {
                return "Your test credits have been used up! If you enjoyed using Tolvan, please leave feedback — or "
                       "follow our guides in Settings to set up your own API keys and keep using the AI features.";
            }
            return auth_failed;
        case Kind::Http:
            // This text is already written for the user, so it goes out without a prefix. Another
            // failure, such as "timed out", reads "AI provider error: HTTP request failed: timed
            // out".
            if (error.text() == answer_too_long_text) return error.text();
            return fmt::format("AI provider error: {}", error.display());
        case Kind::Parse: return fmt::format("AI provider error: {}", error.display());
        case Kind::ApiError: break;
    }
    const std::uint16_t status = error.status();
    const std::string lower = lower_ascii(error.text());
    // One of the words is enough. A 400 with none of them passes all the status rules and ends in
    // `generic_api_text`.
    if (status == 400 && contains_any(lower, {"usage", "limit", "billing"})) {
        return "You've reached your API usage limit. Check your provider account for details, or consider switching "
               "to a different model.";
    }
    if (status == 401) return auth_failed;
    if (status == 402) return billing_issue;
    if (status == 403 && contains_any(lower, {"billing", "payment"})) return billing_issue;
    if (status == 429) {
        // Looked at before the plain rate limit, because waiting does not help against a used-up
        // quota. `is_retryable_rate_limit` holds the same four words; change both lists together,
        // or the user may be told to top up while the request is still being retried.
        if (contains_any(lower, {"quota", "insufficient", "billing", "exceeded"})) {
            return "You've exceeded your API quota. Please check your provider account balance and top up your "
                   "credit.";
        }
        return rate_limited;
    }
    if (status == 503 || status == 529) return overloaded;
    return generic_api_text(status, error.text());
}

std::string stream_error_message(std::string_view text) {
    // The stream readers' own texts must leave before the word rules and the prefix, which would
    // alter them.
    if (text == answer_cut_off_text || text == answer_too_long_text) return std::string(text);
    const std::string lower = lower_ascii(text);
    if (contains_any(lower, {"mlx runner failed", "failed to read config"})) return model_failed_to_load;
    // Both words must occur, in any order and place. This comes before the usage rule, so "usage
    // rate limit" is reported as a rate limit.
    if (contains(lower, "rate") && contains(lower, "limit")) return rate_limited;
    if (contains(lower, "usage") && contains(lower, "limit")) {
        return "You've reached your API usage limit. Check your provider account for details.";
    }
    if (contains_any(lower, {"overloaded", "capacity"})) return overloaded;
    if (contains_any(lower, {"connection refused", "connect error"})) return could_not_connect;
    // Streamed texts may run to 200 bytes before they are shortened, against 150 in
    // `generic_api_text`.
    if (text.size() <= 200) return fmt::format("AI provider error: {}", text);
    return fmt::format("AI provider error: {}...", utf8::cut(text, 200));
}

bool is_retryable_rate_limit(const ProviderError& error) {
    // The kind is checked as well as the status, so transport, parse and key failures are not
    // retried under this rule. A 429 saying "Too many requests" is retried; one saying "Quota
    // exceeded" is not.
    if (error.kind() != ProviderError::Kind::ApiError || error.status() != 429) return false;
    const std::string lower = lower_ascii(error.text());
    return !contains_any(lower, {"quota", "insufficient", "billing", "exceeded"});
}

}  // namespace tolvan::providers
