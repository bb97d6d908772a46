/*
 * Drives the provider client over HTTP against a scripted server: a test queues a reply for a
 * method and path, sends a request, then compares the parsed response or ProviderError, and often
 * the requests the server recorded. Table tests reuse one server and reset it before each row, so
 * replies and counts never carry over. Later tests cover failures before sending, time-outs,
 * retries after a 429 and cancelling, with injected callbacks in place of real waiting between
 * attempts. The last two check providers built from settings and the filtered model list.
 */
#include <gtest/gtest.h>

#include "providers/hello_request.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/settings.hpp"

namespace tolvan::providers {
namespace {

using testing::ScriptedAiServer;
using testing::ScriptedReply;
namespace replies = testing::replies;

// The Ollama base gets an extra slash on purpose: the recorded path must still be "/api/chat", so
// the provider has to trim it. The key is unused for Ollama, and None yields a default
// ChatProvider.
ChatProvider provider_for(ProviderType type, const std::string& base, std::string key = "k-123") {
    switch (type) {
        case ProviderType::Ollama: return new_ollama_provider(base + "/");
        case ProviderType::OpenAi: return new_openai_provider(key, base);
        case ProviderType::Anthropic: return new_anthropic_provider(key, base);
        case ProviderType::Subscription: return new_subscription_provider(key, base);
        case ProviderType::None: break;
    }
    return ChatProvider{};
}

// The server answers by method and path, so these must match what the client posts; a new back end
// needs an entry both here and in provider_for.
std::string path_for(ProviderType type) {
    switch (type) {
        case ProviderType::Ollama: return "/api/chat";
        case ProviderType::OpenAi: return "/v1/chat/completions";
        case ProviderType::Anthropic: return "/v1/messages";
        case ProviderType::Subscription: return "/api/tester/chat";
        case ProviderType::None: break;
    }
    return "";
}

TEST(SendChatRequest, AnswersOfEachBackEnd) {
    ScriptedAiServer server;
    const std::vector<replies::ToolCallSpec> calls{{"call_9", "lookup", {{"q", "x"}}}};
    // The Anthropic row carries the most rules. Its text blocks are joined across the tool block
    // between them, giving "Hello world". Its prompt count adds the cached tokens, 20 + 100 = 120,
    // so the total is 120 + 5 = 125, with 100 also kept on its own. The OpenAI row's "length"
    // finish reason is what sets truncated, and the Ollama row leaves the total unset because none
    // is derived from 26 and 12.
    const struct {
        ProviderType type;
        ScriptedReply reply;
        std::string content;
        std::size_t calls;
        std::optional<TokenUsage> usage;
        bool truncated;
    } cases[] = {
        {ProviderType::Ollama, replies::ollama_chat("Hi there", calls), "Hi there", 1, TokenUsage{26, 12, {}, {}, {}},
         false},
        {ProviderType::OpenAi, replies::openai_chat("", calls, "length"), "", 1, TokenUsage{19, 10, 29, {}, {}}, true},
        {ProviderType::Anthropic,
         ScriptedReply::json(
             200, {{"content",
                    {{{"type", "text"}, {"text", "Hello "}},
                     {{"type", "tool_use"}, {"name", "t"}, {"input", {{"a", 1}}}},
                     {{"type", "text"}, {"text", "world"}}}},
                   {"stop_reason", "end_turn"},
                   {"usage", {{"input_tokens", 20}, {"output_tokens", 5}, {"cache_read_input_tokens", 100}}}}),
         "Hello world", 1, TokenUsage{120, 5, 125, 100, {}}, false},
        {ProviderType::Subscription, replies::subscription_chat("Sure", calls), "Sure", 1,
         TokenUsage{12, 4, 16, {}, {}}, false},
    };
    for (const auto& c : cases) {
        // Clears the previous row's replies and recorded requests; without it the check for
        // exactly one request would fail from the second row on.
        server.reset();
        server.script("POST", path_for(c.type), c.reply);
        auto response = send_chat_request(provider_for(c.type, server.base_url()), hello_request("gemma3:12b"));
        const auto name = std::string(display_name(c.type));
        // The lines below dereference the response, so a failed one has to end the test here, with
        // its error shown.
        ASSERT_TRUE(response) << name << ": " << response.error().display();
        EXPECT_EQ(response->content, c.content) << name;
        ASSERT_EQ(response->tool_calls.size(), c.calls) << name;
        // Ollama calls carry no id and the Anthropic block above leaves it out, so both get a
        // generated one of 36 characters. The other two keep the scripted "call_9", which has 6.
        EXPECT_EQ(response->tool_calls[0].id.size(),
                  c.type == ProviderType::Ollama || c.type == ProviderType::Anthropic ? 36U : 6U)
            << name;
        EXPECT_EQ(response->usage, c.usage) << name;
        EXPECT_EQ(response->truncated, c.truncated) << name;

        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1U) << name;
        EXPECT_EQ(seen[0].path, path_for(c.type)) << name;
        EXPECT_EQ(seen[0].header("content-type"), "application/json") << name;
        // Each keyed back end sends the credential in a header of its own, and OpenAI alone adds
        // the "Bearer " prefix. The default branch is Ollama, which has no key, so its body is
        // checked for an explicit "stream":false instead.
        switch (c.type) {
            case ProviderType::OpenAi: EXPECT_EQ(seen[0].header("authorization"), "Bearer k-123"); break;
            case ProviderType::Anthropic:
                EXPECT_EQ(seen[0].header("x-api-key"), "k-123");
                EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
                break;
            case ProviderType::Subscription: EXPECT_EQ(seen[0].header("x-tester-token"), "k-123"); break;
            default: EXPECT_EQ(seen[0].body_json()["stream"], false);
        }
    }
}

TEST(SendChatRequest, FailedAnswers) {
    ScriptedAiServer server;
    const auto A = ProviderType::Anthropic;
    const auto O = ProviderType::OpenAi;
    const auto L = ProviderType::Ollama;
    const auto S = ProviderType::Subscription;
    // Each row holds two results: the typed error and the sentence shown to the user, which is
    // worked out from that error. Status alone does not decide the sentence: two OpenAI rows share
    // 429, and the word "quota" in one leads to different advice. OpenAI errors are reduced to
    // their message when the body is JSON and kept raw otherwise, while an Ollama 500 keeps its
    // whole body. An Ollama error inside a 200 reply is reported as status 500.
    const struct {
        const char* name;
        ProviderType type;
        ScriptedReply reply;
        ProviderError error;
        std::string user_text;
    } cases[] = {
        {"openai 401 ignores the body", O, replies::openai_error(401, "Incorrect key"),
         ProviderError::auth("Invalid OpenAI API key."), "Authentication failed — check your API key in Settings."},
        {"openai 500 error body", O, replies::openai_error(500, "boom"), ProviderError::api_error(500, "boom"),
         "AI provider error (500): boom"},
        {"openai 500 plain body", O, ScriptedReply::text(500, "oops"), ProviderError::api_error(500, "oops"),
         "AI provider error (500): oops"},
        {"openai 500 empty body", O, ScriptedReply::text(500, ""), ProviderError::api_error(500, ""),
         "AI provider error (500): "},
        {"openai 429 quota", O, replies::openai_error(429, "You exceeded your current quota"),
         ProviderError::api_error(429, "You exceeded your current quota"),
         "You've exceeded your API quota. Please check your provider account balance and top up your credit."},
        {"openai 429 rate", O, replies::openai_error(429, "Too many requests"),
         ProviderError::api_error(429, "Too many requests"),
         "Rate limited — the AI provider is asking you to slow down. Please wait a moment and try again."},
        {"anthropic 401", A, replies::anthropic_error(401, "invalid x-api-key"),
         ProviderError::auth("Invalid Anthropic API key."), "Authentication failed — check your API key in Settings."},
        {"anthropic 529", A, replies::anthropic_error(529, "Overloaded"), ProviderError::api_error(529, "Overloaded"),
         "The AI provider is temporarily overloaded. Please try again in a moment."},
        {"ollama 404 names the request's model", L, ScriptedReply::json(404, {{"error", "model 'x' not found"}}),
         ProviderError::model_not_found("gemma3:12b"),
         "Model 'gemma3:12b' not found. Check your model setting or try a different model."},
        {"ollama 500 body as it came", L, ScriptedReply::json(500, {{"error", "mlx runner failed"}}),
         ProviderError::api_error(500, R"({"error":"mlx runner failed"})"),
         "The AI model failed to load — it may be corrupted or only partly downloaded. Try pulling the model again in "
         "Ollama, or switch to a different model in Settings."},
        {"ollama error inside a success", L, ScriptedReply::json(200, {{"error", "bad"}, {"done", false}}),
         ProviderError::api_error(500, "bad"), "AI provider error (500): bad"},
        {"unreadable success body", O, ScriptedReply::text(200, "not json"),
         ProviderError::parse("error decoding response body"),
         "AI provider error: Failed to parse response: error decoding response body"},
        {"subscription 429", S, ScriptedReply::json(429, {{"error", "slow"}}),
         ProviderError::api_error(429, "Rate limit exceeded. Please wait a moment."),
         "You've exceeded your API quota. Please check your provider account balance and top up your credit."},
        {"subscription 402", S, ScriptedReply::json(402, {{"error", "x"}}),
         ProviderError::auth("Credit budget exhausted. Contact Orvid for more credits."),
         "Your test credits have been used up! If you enjoyed using Tolvan, please leave feedback — or follow our "
         "guides "
         "in Settings to set up your own API keys and keep using the AI features."},
        {"subscription 401", S, ScriptedReply::json(401, {{"error", "x"}}),
         ProviderError::auth("Invalid subscription token. Check Settings → AI."),
         "Authentication failed — check your API key in Settings."},
        {"subscription 503 error text", S, ScriptedReply::json(503, {{"error", "down"}}),
         ProviderError::api_error(503, "down"),
         "The AI provider is temporarily overloaded. Please try again in a moment."},
    };
    for (const auto& c : cases) {
        server.reset();
        server.script("POST", path_for(c.type), c.reply);
        // The model name matters for the Ollama 404 row: the error must name "gemma3:12b" from
        // this request, not the 'x' in the server's text.
        auto response = send_chat_request(provider_for(c.type, server.base_url()), hello_request("gemma3:12b"));
        // The error may be read only when the call failed, so an unexpected success ends the test
        // before error() is used.
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error(), c.error) << c.name << ": " << response.error().display();
        EXPECT_EQ(provider_error_message(response.error()), c.user_text) << c.name;
    }
}

TEST(SendChatRequest, FailuresBeforeOrWithoutAnAnswer) {
    ScriptedAiServer server;
    // A good reply is queued although none should be used: a request that slipped through would
    // then succeed and be counted, rather than fail for some other reason and hide the mistake.
    server.script("POST", "/v1/chat/completions", replies::openai_chat("x"));
    // Nothing is sent for these.
    EXPECT_EQ(send_chat_request(ChatProvider{}, hello_request("gemma3:12b")).error(),
              ProviderError::connection_failed("AI is disabled. Select a provider in Settings → AI."));
    EXPECT_EQ(send_chat_request(provider_for(ProviderType::OpenAi, server.base_url(), ""), hello_request("gemma3:12b"))
                  .error(),
              ProviderError::auth("OpenAI API key is required. Add it in Settings → AI."));
    EXPECT_EQ(
        send_chat_request(provider_for(ProviderType::Anthropic, server.base_url(), ""), hello_request("gemma3:12b"))
            .error(),
        ProviderError::auth("Anthropic API key is required. Add it in Settings → AI."));
    // The line break in this key would end the authorization header and begin a second one. The
    // call must fail before sending, and the error text must not repeat the key.
    const auto injected = send_chat_request(provider_for(ProviderType::OpenAi, server.base_url(), "sk-1\r\nX-Evil: 1"),
                                            hello_request("gemma3:12b"));
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind(), ProviderError::Kind::Http);
    EXPECT_EQ(injected.error().display().find("sk-1"), std::string::npos);
    // The token is filled in here so that the empty base URL is the only thing left to fail on;
    // the kind is ConnectionFailed, not an authentication error.
    EXPECT_EQ(send_chat_request(provider_for(ProviderType::Subscription, "", "tok"), hello_request("gemma3:12b"))
                  .error()
                  .kind(),
              ProviderError::Kind::ConnectionFailed);
    // Covers all the calls above at once, so it must stay after the last of them and before the
    // reset further down, which clears the count.
    EXPECT_EQ(server.request_count(), 0U);

    // Refused connection: a port that was just closed.
    std::string closed_url;
    {
        // The inner scope ends the server's life and frees its port, while the address is kept in
        // the outer string. Connecting there is then refused at once instead of waiting for a
        // time-out.
        ScriptedAiServer gone;
        closed_url = gone.base_url();
    }
    auto refused = send_chat_request(provider_for(ProviderType::OpenAi, closed_url), hello_request("gemma3:12b"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ProviderError::Kind::Http);
    EXPECT_EQ(stream_error_message(refused.error().text()),
              "Could not connect to the AI provider. Check your internet connection and try again.");

    // Time-out: the answer's head never comes in time.
    auto slow = replies::openai_chat("late");
    // The stall of 2000 ms is ten times the 200 ms limit set below, so the outcome does not hang
    // on exact timing. If the limit were ignored, the call would succeed with "late".
    slow.stall = std::chrono::milliseconds(2000);
    // Replies are handed out in the order they were queued, so the unused one from the top of the
    // test has to go before the slow one is added.
    server.reset();
    server.script("POST", "/v1/chat/completions", slow);
    Timeouts short_limits;
    // Only this limit is shortened; the other time-outs keep their defaults.
    short_limits.openai_total = Millis{200};
    auto timed_out =
        send_chat_request(new_openai_provider("k", server.base_url(), short_limits), hello_request("gemma3:12b"));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind(), ProviderError::Kind::Http);
    EXPECT_NE(timed_out.error().text().find("timed out"), std::string::npos);
}

TEST(SendChatRequest, RateLimitRetry) {
    ScriptedAiServer server;
    std::vector<std::string> statuses;
    std::vector<Millis> waits;
    RateLimitRetry retry;
    // Both callbacks write to the vectors above by reference, so those must outlive the retry
    // object. Replacing sleep records the waits without spending them; real ones would add up to 2
    // + 4 + 8 = 14 seconds.
    retry.on_status = [&](const std::string& s) { statuses.push_back(s); };
    retry.sleep = [&](Millis m) { waits.push_back(m); };
    const auto provider = provider_for(ProviderType::OpenAi, server.base_url());

    // Three refusals use up exactly the three retries that the status text counts, so the fourth
    // request is the last one allowed and gets the good reply. One more refusal here would turn
    // the result into an error.
    for (int i = 0; i < 3; ++i) server.script("POST", "/v1/chat/completions", replies::openai_error(429, "slow down"));
    server.script("POST", "/v1/chat/completions", replies::openai_chat("finally"));
    auto ok = send_agent_request_with_retry(provider, hello_request("gemma3:12b"), retry);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->content, "finally");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Rate limited — retrying in 2s (attempt 1/3)...",
                                                  "Rate limited — retrying in 4s (attempt 2/3)...",
                                                  "Rate limited — retrying in 8s (attempt 3/3)..."}));
    EXPECT_EQ(waits, (std::vector<Millis>{Millis{2000}, Millis{4000}, Millis{8000}}));

    // The count checked below must cover the quota request alone, so the four requests before it
    // are cleared, along with the recorded statuses.
    server.reset();
    statuses.clear();
    // Waiting does not bring quota back, so a 429 with this text must end at once: one request,
    // and no retry status reported.
    server.script("POST", "/v1/chat/completions", replies::openai_error(429, "insufficient_quota"));
    auto quota = send_agent_request_with_retry(provider, hello_request("gemma3:12b"), retry);
    EXPECT_FALSE(quota);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(server.request_count(), 1U);
}

TEST(SendChatRequest, StopEndsTheWaitAndTheRetrying) {
    ScriptedAiServer server;
    const auto provider = provider_for(ProviderType::OpenAi, server.base_url());
    // The answer stalls; the wait ends once the server has the request.
    auto slow = replies::openai_chat("late");
    // Long enough that the call is still waiting for its answer when the stop check turns true.
    slow.stall = Millis{2000};
    server.script("POST", "/v1/chat/completions", slow);
    // The stop check returns true only once the server has recorded the request. This makes the
    // cancel fall in the wait for the answer and not before sending, without relying on a delay.
    auto stopped = send_chat_request(provider, hello_request("gemma3:12b"), [&] { return server.request_count() > 0; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ProviderError::Kind::Http);
    // A cancelled call has the same kind as other transport failures, so the text is what tells it
    // apart.
    EXPECT_NE(stopped.error().text().find(cancelled_text), std::string::npos) << stopped.error().text();

    // A cancel during the wait before a retry: no second request.
    server.reset();
    server.script("POST", "/v1/chat/completions", replies::openai_error(429, "slow down"));
    // A second request would get this good reply, so the failure asserted below shows that none
    // was made.
    server.script("POST", "/v1/chat/completions", replies::openai_chat("too late"));
    bool cancelled = false;
    RateLimitRetry retry;
    // The flag flips during the wait itself, so it must be checked again after sleep returns. The
    // caller then gets the 429 that caused the wait, not a separate cancel error.
    retry.sleep = [&](Millis) { cancelled = true; };
    retry.cancelled = [&] { return cancelled; };
    auto limited = send_agent_request_with_retry(provider, hello_request("gemma3:12b"), retry);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().status(), 429);
    EXPECT_EQ(server.request_count(), 1U);
}

TEST(Providers, FromSettings) {
    // Chat and embedding providers are set to different back ends to show that they are chosen
    // independently, each taking its own address from the endpoints.
    settings::Settings s;
    s.provider_type = ProviderType::Anthropic;
    s.ollama_base_url = "http://host:11434//";
    s.embedding_provider = settings::EmbeddingProviderType::OpenAi;
    s.openai_api_key = " k ";
    ProviderConfig config;
    config.endpoints.anthropic_base_url = "http://a";
    config.endpoints.openai_base_url = "http://o";
    const auto chat = chat_provider_from_settings(s, config);
    EXPECT_EQ(chat.type, ProviderType::Anthropic);
    EXPECT_EQ(chat.base_url, "http://a");
    // No Anthropic key was set, and the OpenAI key must not be used in its place. Building the
    // provider still succeeds; a missing key is reported only on sending.
    EXPECT_TRUE(chat.credential.empty());
    EXPECT_EQ(chat.client.total_timeout, Millis{300'000});
    const auto embed = embedding_provider_from_settings(s, config);
    EXPECT_EQ(embed.kind, EmbeddingProvider::Kind::OpenAi);
    // The key is passed on with its spaces; nothing is trimmed at this step, unlike the Ollama
    // address below, which loses both trailing slashes.
    EXPECT_EQ(embed.api_key, " k ");
    EXPECT_EQ(embed.base_url, "http://o");
    s.provider_type = ProviderType::Ollama;
    const auto ollama = chat_provider_from_settings(s, config);
    EXPECT_EQ(ollama.base_url, "http://host:11434");
    EXPECT_EQ(ollama.client.connect_timeout, Millis{10'000});
    // Ollama gets a 10-second limit on connecting but none on the whole call, whereas the
    // Anthropic client above is cut off after 300,000 ms, or five minutes.
    EXPECT_FALSE(ollama.client.total_timeout);

    tolvan::json stored = settings::default_settings();
    stored["provider_type"] = "open_ai";
    // A missing key and an unknown value are treated differently: without this entry the read
    // succeeds and falls back to BuiltIn, while the unknown provider name further down makes the
    // whole read fail.
    stored.erase("embedding_provider");
    const auto read = settings::read_settings(stored);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->provider_type, ProviderType::OpenAi);
    EXPECT_EQ(read->embedding_provider, settings::EmbeddingProviderType::BuiltIn);
    stored["provider_type"] = "gemini";
    EXPECT_FALSE(settings::read_settings(stored));
}

TEST(Providers, ListOpenAiModels) {
    ScriptedAiServer server;
    // Of the four ids, the embedding and image models are filtered out. The two chat models keep
    // their order, which is why index 1 is "o3-mini".
    server.script("GET", "/v1/models",
                  replies::openai_models({"gpt-4o", "text-embedding-3-small", "o3-mini", "dall-e-3"}));
    auto models = list_openai_models(provider_for(ProviderType::OpenAi, server.base_url()));
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 2U);
    EXPECT_EQ((*models)[1].name, "o3-mini");
    EXPECT_TRUE((*models)[1].supports_tools);
    server.reset();
    server.script("GET", "/v1/models", replies::openai_error(401, "bad key"));
    auto unauthorised = list_openai_models(provider_for(ProviderType::OpenAi, server.base_url()));
    // A rejected key counts as success with an empty list here, so callers cannot tell it from an
    // account without chat models by the result alone.
    ASSERT_TRUE(unauthorised);
    EXPECT_TRUE(unauthorised->empty());
}

}  // namespace
}  // namespace tolvan::providers
