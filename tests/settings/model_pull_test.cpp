#include "settings/model_pull.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scripted/scripted_ai_server.hpp"

namespace tolvan::settings {
namespace {

using tolvan::testing::ScriptedAiServer;
using tolvan::testing::ScriptedChunk;
using tolvan::testing::ScriptedReply;

struct Pulled {
    std::vector<json> messages;
    Result<void> result;
};

Pulled pull(const std::string& base_url, const std::string& model = "m:1",
            std::chrono::milliseconds limit = std::chrono::hours(1)) {
    Pulled out;
    out.result = pull_ollama_model(
        model, base_url,
        [&](std::string_view type, const json& data) {
            out.messages.push_back({{type, data}});
        },
        {}, PullLimits{limit});
    return out;
}

json progress(const std::string& status, json total = nullptr, json completed = nullptr) {
    return {{"progress", {{"model", "m:1"}, {"status", status}, {"total", total}, {"completed", completed}}}};
}
const json complete = {{"complete", {{"model", "m:1"}}}};

ScriptedReply ndjson(std::vector<std::string> pieces) {
    return ScriptedReply::stream(std::move(pieces), "application/x-ndjson", std::chrono::milliseconds{5});
}

TEST(ModelPull, ProgressLinesBecomeMessagesInOrder) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<json> messages;
    } cases[] = {
        {"split line, two lines in one chunk, blank and CRLF lines, junk skipped",
         {"{\"status\":\"pulling ", "manifest\"}\n\n{\"status\":\"downloading\",\"total\":100,\"completed\":40}\r\n",
          "not json\n{\"status\":\"verifying\",\"digest\":{\"x\":[1]}}\n{\"total\":\"100\"}\n{}\n",
          "{\"status\":\"success\"}\n{\"status\":\"after\"}\n"},
         {progress("pulling manifest"), progress("downloading", 100, 40), progress("verifying"), progress(""),
          complete}},
        {"ends without success",
         {"{\"status\":\"pulling\"}\n", "{\"status\":\"writing\"}"},
         {progress("pulling"), complete}},
        {"success as a last line without line feed",
         {"{\"status\":\"pulling\"}\n{\"status\":\"success\"}"},
         {progress("pulling"), complete}},
        {"empty answer", {}, {complete}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAiServer server;
        server.script("POST", "/api/pull", ndjson(c.pieces));
        const auto pulled = pull(server.base_url() + "///");
        ASSERT_TRUE(pulled.result) << pulled.result.error().display();
        EXPECT_EQ(pulled.messages, c.messages);
        const auto request = server.requests().at(0);
        EXPECT_EQ(request.target, "/api/pull");
        EXPECT_EQ(request.body, R"({"model":"m:1","stream":true})");
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
}

TEST(ModelPull, Failures) {
    ScriptedAiServer server;
    server.script("POST", "/api/pull", ScriptedReply::text(404, "{\"error\":\"model not found\"}"));
    auto refused = pull(server.base_url());
    const std::string refused_text = "Ollama returned 404 Not Found — {\"error\":\"model not found\"}";
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error(), AppError::invalid(refused_text));
    EXPECT_EQ(refused.messages, (std::vector<json>{{{"error", {{"model", "m:1"}, {"message", refused_text}}}}}));

    // A failure the server reports inside the stream ends the pull as a failure.
    server.reset();
    server.script("POST", "/api/pull",
                  ndjson({"{\"status\":\"pulling manifest\"}\n",
                          "{\"error\":\"pull model manifest: file does not exist\"}\n", "{\"status\":\"success\"}\n"}));
    auto in_stream = pull(server.base_url());
    const std::string in_stream_text = "Ollama pull failed: pull model manifest: file does not exist";
    ASSERT_FALSE(in_stream.result);
    EXPECT_EQ(in_stream.result.error(), AppError::invalid(in_stream_text));
    EXPECT_EQ(in_stream.messages, (std::vector<json>{progress("pulling manifest"),
                                                     {{"error", {{"model", "m:1"}, {"message", in_stream_text}}}}}));

    // The connection is cut midway: what was sent stands.
    server.reset();
    ScriptedReply cut = ndjson({"{\"status\":\"downloading\"}\n"});
    cut.abort = true;
    server.script("POST", "/api/pull", cut);
    auto broken = pull(server.base_url());
    ASSERT_FALSE(broken.result);
    EXPECT_TRUE(broken.result.error().text().starts_with("Stream read error: ")) << broken.result.error().text();
    EXPECT_EQ(broken.messages, std::vector<json>{progress("downloading")});

    // The whole exchange is bounded.
    server.reset();
    ScriptedReply slow = ndjson({"{\"status\":\"a\"}\n", "{\"status\":\"b\"}\n"});
    slow.chunks[1].delay = std::chrono::milliseconds{2000};
    server.script("POST", "/api/pull", slow);
    auto timed_out = pull(server.base_url(), "m:1", std::chrono::milliseconds{500});
    ASSERT_FALSE(timed_out.result);
    EXPECT_EQ(timed_out.result.error(), AppError::invalid("The download timed out: it did not finish within 500 ms."));

    for (const std::string url : {"http://127.0.0.1:1", "file:///etc"}) {
        auto unreachable = pull(url);
        ASSERT_FALSE(unreachable.result);
        EXPECT_TRUE(unreachable.result.error().text().starts_with("Ollama pull request failed: "));
        EXPECT_TRUE(unreachable.messages.empty());
    }
}

TEST(ModelPull, CancelEndsThePullWhateverItWaitsFor) {
    ScriptedReply silent = ScriptedReply::text(200, "{}");
    silent.stall = std::chrono::minutes(1);
    ScriptedReply stalled = ndjson({"{\"status\":\"pulling\"}\n", "{\"status\":\"late\"}\n"});
    stalled.chunks[1].delay = std::chrono::minutes(1);
    const struct {
        const char* name;
        ScriptedReply reply;
        std::vector<json> messages;
    } cases[] = {
        {"a server that accepts and never answers", silent, {}},
        {"a download that stops sending", stalled, {progress("pulling")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAiServer server;
        server.script("POST", "/api/pull", c.reply);
        std::atomic<bool> cancelled{false};
        std::vector<json> messages;
        std::thread writer([&] {
            server.wait_for_requests(1, std::chrono::milliseconds{5000});
            std::this_thread::sleep_for(std::chrono::milliseconds{200});
            cancelled = true;
        });
        const auto started = std::chrono::steady_clock::now();
        auto result = pull_ollama_model(
            "m:1", server.base_url(),
            [&](std::string_view type, const json& data) {
                messages.push_back({{type, data}});
            },
            [&] { return cancelled.load(); });
        writer.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), AppError::invalid(std::string(pull_cancelled_text)));
        EXPECT_EQ(messages, c.messages);
    }
}

}  // namespace
}  // namespace tolvan::settings
