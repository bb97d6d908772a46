#include "settings/provider_status.hpp"

#include <gtest/gtest.h>

#include "scripted/scripted_replies.hpp"
#include "settings_fixture.hpp"

namespace tolvan::settings::test {
namespace {

using tolvan::testing::ScriptedAiServer;
using tolvan::testing::ScriptedReply;
namespace replies = tolvan::testing::replies;
using providers::Millis;

// The hosted back ends at the scripted server, every limit shortened.
StatusOptions options_for(const ScriptedAiServer& server) {
    StatusOptions options;
    options.config.endpoints = {server.base_url(), server.base_url(), server.base_url()};
    options.timeouts = {Millis{300}, Millis{300}, Millis{300}, Millis{300},
                        Millis{300}, Millis{300}, Millis{300}, Millis{300}};
    return options;
}

Settings with(ProviderType type, const std::string& credential, const std::string& ollama_url = "") {
    Settings s = default_settings();
    s.provider_type = type;
    s.ollama_base_url = ollama_url;
    s.openai_api_key = type == ProviderType::OpenAi ? credential : "";
    s.anthropic_api_key = type == ProviderType::Anthropic ? credential : "";
    s.subscription_token = type == ProviderType::Subscription ? credential : "";
    return s;
}

ModelDetail tool_model(const std::string& name) { return ModelDetail{name, {}, {}, {}, true}; }

TEST(ProviderStatus, Ollama) {
    const json gemma = {{"name", "gemma3:12b"},
                        {"size", 8149190253ULL},
                        {"details", {{"parameter_size", "12.2B"}, {"quantization_level", "Q4_K_M"}}}};
    const ModelDetail gemma_detail{"gemma3:12b", 8149190253ULL, "12.2B", "Q4_K_M", true};
    ScriptedReply slow_show = ScriptedReply::json(200, {{"capabilities", {"tools"}}});
    slow_show.stall = Millis{1500};
    ScriptedReply slow_tags = ScriptedReply::json(200, {{"models", json::array()}});
    slow_tags.stall = Millis{1500};
    const struct {
        const char* name;
        std::vector<ScriptedReply> tags;
        ScriptedReply show;
        bool connected;
        std::vector<ModelDetail> models;
        std::string message;
    } cases[] = {
        {"three models",
         {ScriptedReply::json(200, {{"models", {gemma, {{"name", "a"}, {"details", nullptr}}, {{"name", "b"}}}}})},
         ScriptedReply::json(200, {{"capabilities", {"completion", "tools"}}}),
         true,
         {gemma_detail, tool_model("a"), tool_model("b")},
         "Connected — 3 models available"},
        {"capital Tools does not count",
         {ScriptedReply::json(200, {{"models", {{{"name", "a"}, {"size", nullptr}, {"details", json::object()}}}}})},
         ScriptedReply::json(200, {{"capabilities", {"completion", "Tools"}}}),
         true,
         {ModelDetail{"a", {}, {}, {}, false}},
         "Connected — 1 model available"},
        {"slow capability probe keeps the rest",
         {ScriptedReply::json(200, {{"models", {gemma}}})},
         slow_show,
         true,
         {ModelDetail{"gemma3:12b", 8149190253ULL, "12.2B", "Q4_K_M", false}},
         "Connected — 1 model available"},
        {"no models key",
         {ScriptedReply::json(200, json::object())},
         slow_show,
         true,
         {},
         "Connected — 0 models available"},
        {"listing unreadable after the probe",
         {ScriptedReply::json(200, json::object()), ScriptedReply::text(200, "{\"models\": [{}]}")},
         slow_show,
         true,
         {},
         "Connected — 0 models available"},
        {"failure status",
         {ScriptedReply::text(500, "boom")},
         slow_show,
         false,
         {},
         "Ollama not detected. Run: ollama serve"},
        {"slow server", {slow_tags}, slow_show, false, {}, "Ollama not detected. Run: ollama serve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAiServer server;
        for (const auto& reply : c.tags) server.script("GET", "/api/tags", reply);
        server.script("POST", "/api/show", c.show);
        const auto status =
            check_provider_status_for(with(ProviderType::Ollama, "", server.base_url() + "//"), options_for(server));
        EXPECT_EQ(status.connected, c.connected);
        EXPECT_EQ(status.model_details, c.models);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.models.size(), c.models.size());
        EXPECT_FALSE(status.subscription_balance);
    }

    ScriptedAiServer server;
    server.script("GET", "/api/tags", ScriptedReply::json(200, {{"models", {gemma}}}));
    server.script("POST", "/api/show", ScriptedReply::json(200, {{"capabilities", {"tools"}}}));
    (void)check_provider_status_for(with(ProviderType::Ollama, "", server.base_url()), options_for(server));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[2].path, "/api/show");
    EXPECT_EQ(requests[2].body, R"({"name":"gemma3:12b"})");

    const auto unreachable = check_provider_status_for(with(ProviderType::Ollama, "", "http://127.0.0.1:1"));
    EXPECT_FALSE(unreachable.connected);
    EXPECT_EQ(unreachable.message, "Ollama not detected. Run: ollama serve");
    // Only http and https are spoken, whatever the settings say.
    const auto file_url = check_provider_status_for(with(ProviderType::Ollama, "", "file:///etc"));
    EXPECT_FALSE(file_url.connected);
}

TEST(ProviderStatus, HostedBackEnds) {
    const std::string not_connected = "Could not connect. Check your API key.";
    const std::vector<ModelDetail> anthropic_models{tool_model("claude-sonnet-4-6"), tool_model("claude-opus-4-6"),
                                                    tool_model("claude-sonnet-4-20250514"),
                                                    tool_model("claude-haiku-4-5-20251001")};
    const std::string html = "<html>" + std::string(300, 'x') + "</html>";
    const struct {
        const char* name;
        ProviderType type;
        std::string credential;
        std::vector<std::tuple<std::string, std::string, ScriptedReply>> routes;
        bool connected;
        std::vector<ModelDetail> models;
        std::string message;
        std::optional<SubscriptionBalance> balance;
        std::size_t requests;
    } cases[] = {
        {"openai without key", ProviderType::OpenAi, "", {}, false, {}, "API key required", {}, 0},
        {"openai chat models",
         ProviderType::OpenAi,
         "sk-1",
         {{"GET", "/v1/models", replies::openai_models({"gpt-4o", "text-embedding-3-small", "o3-mini"})}},
         true,
         {tool_model("gpt-4o"), tool_model("o3-mini")},
         "Connected — 2 models available",
         {},
         2},
        {"openai without chat models",
         ProviderType::OpenAi,
         "sk-1",
         {{"GET", "/v1/models", replies::openai_models({"text-embedding-3-small", "dall-e-3"})}},
         false,
         {},
         not_connected,
         {},
         1},
        {"anthropic without key", ProviderType::Anthropic, "", {}, false, {}, "API key required", {}, 0},
        {"anthropic valid key",
         ProviderType::Anthropic,
         "sk-ant",
         {{"POST", "/v1/messages", replies::anthropic_message("h")}},
         true,
         anthropic_models,
         "Connected — 4 models available",
         {},
         1},
        {"anthropic refused key",
         ProviderType::Anthropic,
         "sk-ant",
         {{"POST", "/v1/messages", replies::anthropic_error(401, "invalid x-api-key", "authentication_error")}},
         false,
         {},
         not_connected + " (API error (401): invalid x-api-key)",
         {},
         1},
        {"anthropic html failure",
         ProviderType::Anthropic,
         "sk-ant",
         {{"POST", "/v1/messages", ScriptedReply::text(502, html, "text/html")}},
         false,
         {},
         not_connected + " (API error (502): " + html.substr(0, 200) + ")",
         {},
         1},
        {"anthropic key that cannot be a header",
         ProviderType::Anthropic,
         "sk-ant\r\nX-Evil: 1",
         {},
         false,
         {},
         not_connected + " (Connection failed: builder error: invalid header value)",
         {},
         0},
        {"subscription without token",
         ProviderType::Subscription,
         "",
         {},
         false,
         {},
         "Subscription token required",
         {},
         0},
        {"subscription refused token",
         ProviderType::Subscription,
         "tok",
         {{"GET", "/api/tester/balance", ScriptedReply::json(401, {{"error", "bad token"}})}},
         false,
         {},
         "Could not connect to subscription service.",
         {},
         1},
        {"subscription with models and an empty balance",
         ProviderType::Subscription,
         "tok",
         {{"GET", "/api/tester/balance", ScriptedReply::json(200, json::object())},
          {"GET", "/api/tester/models",
           ScriptedReply::json(200, {{"models", {{{"id", "fast"}, {"name", "Fast"}, {"tier", "basic"}}}}})}},
         true,
         {tool_model("fast")},
         "Connected — 1 model available",
         SubscriptionBalance{0, 0, 0},
         3},
        {"subscription with unreadable models and balance",
         ProviderType::Subscription,
         "tok",
         {{"GET", "/api/tester/balance",
           ScriptedReply::json(200, {{"budget_credits", 100}, {"spent_credits", 12.5}, {"remaining_credits", 87.5}})},
          {"GET", "/api/tester/balance", ScriptedReply::json(200, {{"budget_credits", "100"}})},
          {"GET", "/api/tester/models", ScriptedReply::json(200, json::object())}},
         true,
         {},
         "Connected — 0 models available",
         {},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAiServer server;
        for (const auto& [method, path, reply] : c.routes) server.script(method, path, reply);
        CapturedLog log;
        const auto status = check_provider_status_for(with(c.type, c.credential), options_for(server));
        EXPECT_EQ(status.connected, c.connected);
        EXPECT_EQ(status.model_details, c.models);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.subscription_balance, c.balance);
        EXPECT_EQ(server.request_count(), c.requests);
        if (!c.credential.empty()) {
            EXPECT_EQ(log.text().find(c.credential), std::string::npos);
        }
    }
}

TEST(ProviderStatus, RequestsAndLogLines) {
    ScriptedAiServer server;
    server.script("POST", "/v1/messages", replies::anthropic_error(401, "invalid x-api-key"));
    CapturedLog log;
    (void)check_provider_status_for(with(ProviderType::Anthropic, "sk-ant-777"), options_for(server));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-777");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.body,
              R"({"model":"claude-haiku-4-5-20251001","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})");
    const std::string text = log.text();
    EXPECT_NE(text.find("Checking provider status: anthropic (has_openai_key=false, has_anthropic_key=true)"),
              std::string::npos);
    EXPECT_NE(text.find("Anthropic health check failed (401): invalid x-api-key"), std::string::npos);
    EXPECT_NE(text.find("Provider health check failed: ApiError"), std::string::npos);
    EXPECT_EQ(text.find("sk-ant-777"), std::string::npos);

    server.reset();
    server.script("GET", "/api/tester/balance", ScriptedReply::json(200, json::object()));
    (void)check_provider_status_for(with(ProviderType::Subscription, "tok-5"), options_for(server));
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("x-tester-token"), "tok-5") << r.path;

    // AI switched off: nothing is asked and nothing is logged.
    CapturedLog quiet;
    const auto off = check_provider_status_for(with(ProviderType::None, ""), options_for(server));
    EXPECT_EQ(provider_status_json(off), (json{{"connected", false},
                                               {"models", json::array()},
                                               {"model_details", json::array()},
                                               {"provider_type", "none"},
                                               {"message", "AI is disabled"},
                                               {"subscription_balance", nullptr}}));
    EXPECT_EQ(quiet.text(), "");
}

}  // namespace
}  // namespace tolvan::settings::test
