/*
 * Pins down the exact sentences users see when an AI provider fails, and decides which failures
 * may be retried. Two table-driven tests feed failures through the mapping functions: one takes
 * typed errors with a status code, the other only the raw text of a broken stream. Both compare
 * against the shared strings below, so the two routes must word the same problem alike where they
 * share one.
 */
#include "providers/provider_error.hpp"

#include <gtest/gtest.h>

namespace tolvan::providers {
namespace {

const std::string quota =
    "You've exceeded your API quota. Please check your provider account balance and top up your credit.";
const std::string rate_limited =
    "Rate limited — the AI provider is asking you to slow down. Please wait a moment and try again.";
const std::string overloaded = "The AI provider is temporarily overloaded. Please try again in a moment.";
const std::string auth_text = "Authentication failed — check your API key in Settings.";
const std::string model_load =
    "The AI model failed to load — it may be corrupted or only partly downloaded. Try pulling the model again in "
    "Ollama, or switch to a different model in Settings.";
const std::string connect = "Could not connect to the AI provider. Check your internet connection and try again.";

TEST(ProviderErrorText, UserTexts) {
    // Longer than the 150 bytes of detail that are shown, so the expected text is 150 letters and
    // "...".
    const std::string long_ascii(400, 'x');
    // 149 ASCII bytes, then a three-byte character straddling byte 150.
    const std::string straddle = std::string(149, 'a') + "—tail";
    // Status and detail decide together. A 429 counts as rate limiting unless its detail speaks of
    // a quota or contains "exceeded" in any letter case, while "context length exceeded" under 400
    // is passed on as it is. In the straddle case the dash fills bytes 150 to 152, so a cut at 150
    // would split it; the whole character is dropped and 149 letters remain.
    const struct {
        ProviderError error;
        std::string text;
    } cases[] = {
        {ProviderError::api_error(429, "You exceeded your current quota"), quota},
        {ProviderError::api_error(429, "Too many requests"), rate_limited},
        {ProviderError::api_error(429, "Rate EXCEEDED"), quota},
        {ProviderError::api_error(400, "context length exceeded"), "AI provider error (400): context length exceeded"},
        {ProviderError::api_error(400, "Monthly usage cap"),
         "You've reached your API usage limit. Check your provider account for details, or consider switching to a "
         "different model."},
        {ProviderError::api_error(401, "whatever"), auth_text},
        {ProviderError::api_error(402, ""),
         "API billing issue — check your provider account to ensure your payment method is active."},
        {ProviderError::api_error(403, "Forbidden"), "AI provider error (403): Forbidden"},
        {ProviderError::api_error(500, long_ascii), "AI provider error (500): " + std::string(150, 'x') + "..."},
        {ProviderError::api_error(500, straddle), "AI provider error (500): " + std::string(149, 'a') + "..."},
        {ProviderError::api_error(500, "llama runner: failed to read config"), model_load},
        {ProviderError::api_error(529, "Overloaded"), overloaded},
        {ProviderError::api_error(503, ""), overloaded},
        {ProviderError::auth("OpenAI API key is required. Add it in Settings → AI."), auth_text},
        {ProviderError::auth("Credit budget exhausted. Contact Orvid for more credits."),
         "Your test credits have been used up! If you enjoyed using Tolvan, please leave feedback — or follow our "
         "guides in Settings to set up your own API keys and keep using the AI features."},
        {ProviderError::model_not_found("gemma3:12b"),
         "Model 'gemma3:12b' not found. Check your model setting or try a different model."},
        {ProviderError::connection_failed("AI is disabled. Select a provider in Settings → AI."), connect},
        {ProviderError::parse("error decoding response body"),
         "AI provider error: Failed to parse response: error decoding response body"},
        {ProviderError::http("operation timed out"), "AI provider error: HTTP request failed: operation timed out"},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_error_message(c.error), c.text) << c.error.display();
}

TEST(ProviderErrorText, StreamTexts) {
    // Stream texts are cut at 200 bytes, not 150. The last case has 199 letters and a two-byte
    // character, 201 bytes in all, so the cut falls back to 199 to keep the UTF-8 valid.
    const std::string unknown(250, 'z');
    const struct {
        std::string raw;
        std::string text;
    } cases[] = {
        {"Rate limit reached for requests", rate_limited},
        {"usage limit hit", "You've reached your API usage limit. Check your provider account for details."},
        {"overloaded_error", overloaded},
        {"error sending request: connection refused", connect},
        {"mlx runner failed", model_load},
        {"short", "AI provider error: short"},
        {unknown, "AI provider error: " + std::string(200, 'z') + "..."},
        {std::string(199, 'q') + "é", "AI provider error: " + std::string(199, 'q') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(stream_error_message(c.raw), c.text) << c.raw;
}

TEST(ProviderErrorText, RetryRuleAndDisplay) {
    // A retry needs both status 429 and a detail that does not point to a used-up quota. The third
    // case is turned down although it says "Rate limit", because it also contains "exceeded", the
    // word that selects the quota text above.
    EXPECT_TRUE(is_retryable_rate_limit(ProviderError::api_error(429, "slow down")));
    EXPECT_FALSE(is_retryable_rate_limit(ProviderError::api_error(429, "insufficient_quota")));
    EXPECT_FALSE(is_retryable_rate_limit(ProviderError::api_error(429, "Rate limit exceeded. Please wait a moment.")));
    EXPECT_FALSE(is_retryable_rate_limit(ProviderError::api_error(500, "slow down")));
    // display() gives the technical form with the original detail, unlike the friendly sentences;
    // the first test uses it to label a failing case.
    EXPECT_EQ(ProviderError::api_error(404, "m").display(), "API error (404): m");
    EXPECT_EQ(ProviderError::auth("x").display(), "Authentication failed: x");
}

}  // namespace
}  // namespace tolvan::providers
