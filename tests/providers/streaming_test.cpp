/*
 * Runs the public entry points for chat streams, Ollama tool streams and embeddings against a
 * scripted HTTP server. Each test scripts a reply for a path, builds a provider on the server's
 * base URL, and checks both what comes back and what the server recorded. A failure before the
 * body starts is returned by the start function itself; a later one arrives as an Error event at
 * the end of the stream. The stream readers run on a shared pool while the test's thread receives.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "providers/hello_request.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_replies.hpp"

namespace tolvan::providers {
namespace {

using testing::ScriptedAiServer;
using testing::ScriptedReply;
namespace replies = testing::replies;
using Kind = StreamEvent::Kind;

// The pool the readers run on, as the runtime's would.
boost::asio::any_io_executor pool() {
    // Static, so the pool is built once and outlives each test; a reader that is still winding
    // down after its test keeps a valid executor.
    static boost::asio::thread_pool threads(2);
    return threads.get_executor();
}

// Receives until the stream ends, so it blocks as long as the reader runs. Only Token texts are
// joined; an Error or Thinking event leaves no trace in the result, which is why callers that care
// about the ending pass kinds.
std::string drain_text(StreamReceiver& receiver, std::vector<Kind>* kinds = nullptr) {
    std::string text;
    while (auto e = receiver.receive()) {
        if (e->kind == Kind::Token) text += e->text;
        if (kinds) kinds->push_back(e->kind);
    }
    return text;
}

TEST(Streaming, EachBackEndEndToEnd) {
    ScriptedAiServer server;
    // The dash is a token of its own, and the joined text must be the same for all four wire
    // formats.
    const std::vector<std::string> tokens{"Hel", "lo ", "\xE2\x80\x94", " end"};
    // Only the Anthropic reply also holds a thinking part, "hm", which must not leak into the
    // text.
    const struct {
        ChatProvider provider;
        std::string path;
        ScriptedReply reply;
    } cases[] = {
        {new_ollama_provider(server.base_url()), "/api/chat", replies::ollama_chat_stream(tokens, Millis{1})},
        {new_openai_provider("k", server.base_url()), "/v1/chat/completions",
         replies::openai_chat_stream(tokens, Millis{1})},
        {new_anthropic_provider("k", server.base_url()), "/v1/messages",
         replies::anthropic_stream(tokens, Millis{1}, {"hm"})},
        {new_subscription_provider("k", server.base_url()), "/api/tester/stream",
         replies::subscription_stream(tokens, Millis{1})},
    };
    for (const auto& c : cases) {
        // Clears the earlier case, so that request 0 below belongs to this one.
        server.reset();
        server.script("POST", c.path, c.reply);
        auto request = hello_request("m");
        // Tools are set on purpose: a plain chat stream has to leave them out of the body, which
        // is checked below.
        request.tools = std::vector<ToolDefinition>{{"t", "d", {{"type", "object"}}}};
        auto receiver = start_chat_stream(c.provider, request, pool());
        const auto name = std::string(display_name(c.provider.type));
        ASSERT_TRUE(receiver) << name << ": " << receiver.error().display();
        std::vector<Kind> kinds;
        EXPECT_EQ(drain_text(*receiver, &kinds), "Hello \xE2\x80\x94 end") << name;
        // Done has to be the last event, not merely one of them.
        EXPECT_EQ(kinds.back(), Kind::Done) << name;
        const auto body = server.requests().at(0).body_json();
        EXPECT_EQ(body.contains("tools"), false) << name;
        if (c.provider.type != ProviderType::Subscription) {
            EXPECT_EQ(body["stream"], true) << name;
        }
        if (c.provider.type == ProviderType::Anthropic) {
            // The Messages API requires max_tokens, so the body must name a value.
            EXPECT_EQ(body["max_tokens"], 4096) << name;
        }
    }
}

// With an error status there is no stream to read, so the caller gets a ProviderError in place of
// a receiver. The subscription's 401 becomes a fixed text and the server's "bad" is dropped, while
// Anthropic's 529 keeps both its status and its message.
TEST(Streaming, FailuresBeforeTheStream) {
    ScriptedAiServer server;
    server.script("POST", "/api/tester/stream", ScriptedReply::json(401, {{"error", "bad"}}));
    auto sub = start_chat_stream(new_subscription_provider("k", server.base_url()), hello_request("m"), pool());
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error(), ProviderError::auth("Invalid subscription token."));

    server.script("POST", "/v1/messages", replies::anthropic_error(529, "Overloaded"));
    auto anthropic = start_chat_stream(new_anthropic_provider("k", server.base_url()), hello_request("m"), pool());
    ASSERT_FALSE(anthropic);
    EXPECT_EQ(anthropic.error(), ProviderError::api_error(529, "Overloaded"));

    // The count is compared before and after, because an empty key has to be refused without
    // sending a request.
    const auto before = server.request_count();
    auto no_key = start_chat_stream(new_openai_provider("", server.base_url()), hello_request("m"), pool());
    EXPECT_EQ(no_key.error(), ProviderError::auth("OpenAI API key is required. Add it in Settings → AI."));
    EXPECT_EQ(server.request_count(), before);
}

TEST(Streaming, CutAndInvalidBodies) {
    ScriptedAiServer server;
    // Cut mid-body: the events so far, then a transport Error.
    auto cut = ScriptedReply::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n\n", "data: {\"choi"},
                                     "text/event-stream");
    // Breaks the connection after the second chunk, which holds only the beginning of a frame.
    cut.abort = true;
    server.script("POST", "/v1/chat/completions", cut);
    auto receiver = start_chat_stream(new_openai_provider("k", server.base_url()), hello_request("m"), pool());
    ASSERT_TRUE(receiver);
    std::vector<StreamEvent> events;
    while (auto e = receiver->receive()) events.push_back(*e);
    // Just the token and the error: the half frame gives no event, and no Done follows.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0], StreamEvent::token("A"));
    EXPECT_EQ(events[1].kind, Kind::Error);

    // Invalid UTF-8 arrives replaced; a character split across chunks arrives whole.
    server.reset();
    // The byte FF can't start a character and is replaced at once. E2 80 at the end of the chunk
    // is the start of a dash that 94 completes, so the reader has to hold these two bytes back
    // until the next chunk.
    testing::ScriptedReply raw = ScriptedReply::stream(
        {"{\"message\":{\"content\":\"x\xFF\xE2\x80", "\x94\"},\"done\":false}\n{\"done\":true}\n"},
        "application/x-ndjson");
    server.script("POST", "/api/chat", raw);
    auto ollama = start_chat_stream(new_ollama_provider(server.base_url()), hello_request("m"), pool());
    ASSERT_TRUE(ollama);
    EXPECT_EQ(drain_text(*ollama), "x\xEF\xBF\xBD\xE2\x80\x94");
}

TEST(Streaming, CancellationClosesTheConnection) {
    ScriptedAiServer server;
    // 400 tokens at 5 ms each take about two seconds, so the server is still sending when the
    // receiver closes after the first event.
    std::vector<std::string> many(400, "tick ");
    server.script("POST", "/v1/messages", replies::anthropic_stream(many, Millis{5}));
    auto receiver = start_chat_stream(new_anthropic_provider("k", server.base_url()), hello_request("m"), pool());
    ASSERT_TRUE(receiver);
    auto first = receiver->receive();
    ASSERT_TRUE(first);
    receiver->close();
    // Closing the receiver is the only signal given; the reader has to notice it and drop the
    // connection.
    EXPECT_TRUE(server.wait_for_disconnects(1, Millis{5000}));
}

TEST(Streaming, TimeLimitCutsAStream) {
    ScriptedAiServer server;
    server.script("POST", "/v1/chat/completions",
                  replies::openai_chat_stream(std::vector<std::string>(50, "a"), Millis{20}));
    Timeouts limits;
    // The 50 tokens need about a second in total, but the gaps are only 20 ms. The limit of 300 ms
    // is therefore hit by the length of the whole stream and not by a silence within it.
    limits.openai_total = Millis{300};
    auto receiver = start_chat_stream(new_openai_provider("k", server.base_url(), limits), hello_request("m"), pool());
    ASSERT_TRUE(receiver);
    std::optional<StreamEvent> last;
    while (auto e = receiver->receive()) last = e;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, Kind::Error);
    EXPECT_NE(last->text.find("timed out"), std::string::npos);
}

TEST(Streaming, OllamaToolStreamEndToEnd) {
    ScriptedAiServer server;
    server.script("POST", "/api/chat",
                  replies::ollama_chat_stream({"Let me look."}, Millis{0},
                                              {{"", "lookup", {{"q", "Mara"}}}, {"", "lookup", {{"q", "Ivo"}}}}));
    auto request = hello_request("m");
    request.tools = std::vector<ToolDefinition>{{"lookup", "d", {{"type", "object"}}}};
    request.think = false;
    auto stream = start_ollama_tool_stream(new_ollama_provider(server.base_url()), request, pool());
    ASSERT_TRUE(stream);
    // The events are drained before the reply is asked for: the reader may wait for room in the
    // event channel, and the reply is ready only after the done line.
    EXPECT_EQ(drain_text(stream->events), "Let me look.");
    auto reply = stream->reply.receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->tool_calls.size(), 2U);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(reply->tool_calls[1].arguments, (tolvan::json{{"q", "Ivo"}}));
    EXPECT_EQ(reply->usage, (TokenUsage{26, 12, {}, {}, {}}));
    const auto body = server.requests().at(0).body_json();
    EXPECT_EQ(body["stream"], true);
    EXPECT_TRUE(body.contains("tools"));
    // A think value of false is sent by leaving the key out, while the tools do go into this body,
    // unlike in a plain chat stream.
    EXPECT_FALSE(body.contains("think"));
}

TEST(Embeddings, Requests) {
    ScriptedAiServer server;
    EmbeddingProvider ollama{EmbeddingProvider::Kind::Ollama, server.base_url(), "", {}};
    EmbeddingProvider openai{EmbeddingProvider::Kind::OpenAi, server.base_url(), "k", {}};

    server.script("POST", "/api/embed", replies::ollama_embed({{1, 0.5F}, {2, 3}}));
    auto vectors = embed_texts({"a", "b"}, ollama, "nomic");
    ASSERT_TRUE(vectors);
    EXPECT_EQ(vectors->at(1), (std::vector<float>{2, 3}));
    // Compared as text, so the order of the keys and the absence of spaces are fixed too.
    EXPECT_EQ(server.requests().at(0).body, R"({"model":"nomic","input":["a","b"]})");

    // Each text names the provider first and then the cause. In the last case two texts get only
    // one vector, which must fail as a whole: a short list could no longer be matched to the texts
    // by position.
    const struct {
        const char* name;
        const EmbeddingProvider* provider;
        std::string path;
        ScriptedReply reply;
        std::vector<std::string> texts;
        std::string error;
    } failures[] = {
        {"ollama 404",
         &ollama,
         "/api/embed",
         ScriptedReply::text(404, "model not found"),
         {"a"},
         "Ollama embedding failed: API error (404): model not found"},
        {"openai no data",
         &openai,
         "/v1/embeddings",
         ScriptedReply::json(200, {{"object", "list"}}),
         {"a"},
         "OpenAI embedding failed: Failed to parse response: error decoding response body"},
        {"fewer vectors than texts",
         &openai,
         "/v1/embeddings",
         replies::openai_embeddings({{1}}),
         {"a", "b"},
         "OpenAI embedding failed: Failed to parse response: expected 2 embedding vectors, the reply holds 1"},
    };
    for (const auto& f : failures) {
        server.reset();
        server.script("POST", f.path, f.reply);
        auto result = embed_texts(f.texts, *f.provider, "m");
        ASSERT_FALSE(result) << f.name;
        EXPECT_EQ(result.error().text(), f.error) << f.name;
    }

    server.reset();
    EmbeddingProvider no_key{EmbeddingProvider::Kind::OpenAi, server.base_url(), "", {}};
    EXPECT_EQ(embed_texts({"a"}, no_key, "m").error().text(),
              "OpenAI embedding failed: Authentication failed: OpenAI API key is required. Add it in Settings → AI.");
    // The reset above set the count back, so 0 shows that the missing key was noticed before any
    // request.
    EXPECT_EQ(server.request_count(), 0U);
}

}  // namespace
}  // namespace tolvan::providers
