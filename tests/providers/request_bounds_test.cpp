// Every request that is read whole ends in time and in bounded memory, whatever
// the server does: a body without end, one that trickles forever, a server
// that accepts and never answers. Each ends by its size limit, its time limit
// or the caller's cancel.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/io_context.hpp>

#include "providers/hello_request.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "settings/model_pull.hpp"
#include "settings/settings.hpp"

namespace tolvan::providers {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ScriptedAiServer;
using testing::ScriptedChunk;
using testing::ScriptedReply;

// The process's largest resident size so far.
std::size_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A body the server writes until the client goes away, a megabyte at a time;
// without chunked encoding its head announces a terabyte.
ScriptedReply without_end(int status, bool chunked) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.chunks.push_back(ScriptedChunk{"{\"content\":\"" + std::string(1 << 20, 'x'), Millis{0}});
    reply.chunked = chunked;
    reply.endless = true;
    return reply;
}

// A body that starts and then never ends nor grows much: a byte every 100 ms.
ScriptedReply trickle() {
    ScriptedReply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.chunks.push_back(ScriptedChunk{"{", Millis{0}});
    reply.chunks.push_back(ScriptedChunk{" ", Millis{100}});
    // Chunked: a head announcing a terabyte would be refused before any wait.
    reply.chunked = true;
    reply.endless = true;
    return reply;
}

// Progress, then silence with the connection open.
ScriptedReply pull_stalls() {
    ScriptedReply reply =
        ScriptedReply::stream({"{\"status\":\"pulling\"}\n", "{\"status\":\"late\"}\n"}, "application/x-ndjson");
    reply.chunks[1].delay = std::chrono::minutes(1);
    return reply;
}

// The connection is accepted and the request read; no answer ever comes.
ScriptedReply silent() {
    auto reply = ScriptedReply::text(200, "{}");
    reply.stall = std::chrono::minutes(1);
    return reply;
}

// Limits far shorter than the real ones, so that a time-out shows within the test's bound.
Timeouts short_timeouts() {
    Timeouts t;
    t.openai_total = Millis{500};
    t.ollama_chat_request = Millis{500};
    t.openai_models = Millis{500};
    t.ollama_embed_request = Millis{500};
    return t;
}

EmbeddingProvider embedder(settings::EmbeddingProviderType type, const std::string& base, const Timeouts& timeouts) {
    settings::Settings s;
    s.embedding_provider = type;
    s.ollama_base_url = base;
    s.openai_api_key = "k";
    ProviderConfig config;
    config.endpoints.openai_base_url = base;
    config.timeouts = timeouts;
    return settings::embedding_provider_from_settings(s, config);
}

// The failure text of one call, or "" when it succeeded.
template <class T>
std::string failure(const std::expected<T, ProviderError>& answer) {
    return answer ? std::string() : answer.error().display();
}
template <class T>
std::string failure(const Result<T>& answer) {
    return answer ? std::string() : answer.error().display();
}

TEST(RequestBounds, WholeReadsEndInTimeAndInBoundedMemory) {
    using EmbedType = settings::EmbeddingProviderType;
    // `stop` turns true 300 ms into the call: the writer's cancel.
    using Call = std::function<std::string(const std::string& base, const std::function<bool()>& stop)>;
    // The real limits, far longer than the test: only a size limit or the cancel can end these in time.
    const Call chat_ollama = [](const std::string& base, const std::function<bool()>&) {
        return failure(send_chat_request(new_ollama_provider(base), hello_request("m")));
    };
    const Call chat_openai = [](const std::string& base, const std::function<bool()>&) {
        return failure(send_chat_request(new_openai_provider("k", base), hello_request("m")));
    };
    const Call chat_openai_cancelled = [](const std::string& base, const std::function<bool()>& stop) {
        return failure(send_chat_request(new_openai_provider("k", base), hello_request("m"), stop));
    };
    const Call stream_refused = [](const std::string& base, const std::function<bool()>&) {
        boost::asio::io_context io;
        auto stream = start_chat_stream(new_openai_provider("k", base), hello_request("m"), io.get_executor());
        return stream ? std::string() : stream.error().display();
    };
    const Call embed_openai_cancelled = [](const std::string& base, const std::function<bool()>& stop) {
        return failure(embed_texts({"a"}, embedder(EmbedType::OpenAi, base, {}), "m", stop));
    };
    const Call models = [](const std::string& base, const std::function<bool()>&) {
        return failure(list_openai_models(new_openai_provider("k", base)));
    };
    const Call capabilities = [](const std::string& base, const std::function<bool()>&) {
        return ollama_model_capabilities(HttpClient{}, base + "/api/show", "m") ? std::string() : "no capabilities";
    };
    const Call pull = [](const std::string& base, const std::function<bool()>&) {
        return failure(settings::pull_ollama_model(
            "m", base, [](std::string_view, const json&) {}, {},
            settings::PullLimits{std::chrono::hours(1), std::chrono::milliseconds(500)}));
    };
    // Shortened time limits, for the calls without a cancel.
    const Call chat_ollama_timed = [](const std::string& base, const std::function<bool()>&) {
        return failure(send_chat_request(new_ollama_provider(base, short_timeouts()), hello_request("m")));
    };
    const Call chat_openai_timed = [](const std::string& base, const std::function<bool()>&) {
        return failure(send_chat_request(new_openai_provider("k", base, short_timeouts()), hello_request("m")));
    };
    const Call embed_ollama_timed = [](const std::string& base, const std::function<bool()>&) {
        return failure(embed_texts({"a", "b"}, embedder(EmbedType::Ollama, base, short_timeouts()), "m"));
    };
    const Call models_timed = [](const std::string& base, const std::function<bool()>&) {
        return failure(list_openai_models(new_openai_provider("k", base, short_timeouts())));
    };

    const std::string too_long(answer_too_long_text);
    const std::string body_too_long(body_too_long_text);
    const struct {
        const char* name;
        std::string path;
        ScriptedReply reply;
        Call call;
        std::string failure;  // a part of the failure's text
    } cases[] = {
        {"completion without end", "/api/chat", without_end(200, false), chat_ollama, too_long},
        {"completion without end, chunked", "/v1/chat/completions", without_end(200, true), chat_openai, too_long},
        {"completion trickling, cancelled", "/v1/chat/completions", trickle(), chat_openai_cancelled, cancelled_text},
        {"completion never answered, cancelled", "/v1/chat/completions", silent(), chat_openai_cancelled,
         cancelled_text},
        {"completion never answered, timed out", "/api/chat", silent(), chat_ollama_timed, "timed out"},
        // A body cut short by its time limit reads as an unreadable body.
        {"completion trickling, timed out", "/v1/chat/completions", trickle(), chat_openai_timed, decode_failure_text},
        {"failed completion with an error page without end", "/v1/chat/completions", without_end(500, false),
         chat_openai, "API error (500)"},
        {"stream refused with an error page without end", "/v1/chat/completions", without_end(503, true),
         stream_refused, "API error (503)"},
        {"embeddings without end", "/api/embed", without_end(200, true), embed_ollama_timed, body_too_long},
        {"embeddings never answered, timed out", "/api/embed", silent(), embed_ollama_timed, "timed out"},
        {"embeddings never answered, cancelled", "/v1/embeddings", silent(), embed_openai_cancelled, cancelled_text},
        {"model list without end", "/v1/models", without_end(200, false), models, body_too_long},
        {"model list never answered", "/v1/models", silent(), models_timed, "timed out"},
        {"model capabilities without end", "/api/show", without_end(200, true), capabilities, "no capabilities"},
        {"pull progress line without end", "/api/pull", without_end(200, true), pull, "progress line longer than"},
        {"pull never answered", "/api/pull", silent(), pull, "timed out"},
        {"pull stopping midway", "/api/pull", pull_stalls(), pull, "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAiServer server;
        server.script(c.path == "/v1/models" ? "GET" : "POST", c.path, c.reply);
        const auto peak_before = peak_resident_bytes();
        const auto started = Clock::now();
        const auto stop = [started] { return Clock::now() - started > Millis{300}; };
        const std::string text = c.call(server.base_url(), stop);
        const auto took = Clock::now() - started;

        EXPECT_NE(text.find(c.failure), std::string::npos) << text;
        EXPECT_LT(took, std::chrono::seconds(2));
        // The limits hold a few tens of megabytes at most; an unbounded read
        // takes in a gigabyte a second from this server.
        EXPECT_LT(peak_resident_bytes() - peak_before, std::size_t{96} << 20);
        // The client went away: the server is not left writing.
        if (c.reply.endless) EXPECT_TRUE(server.wait_for_disconnects(1, Millis{2000}));
    }
}

}  // namespace
}  // namespace tolvan::providers
