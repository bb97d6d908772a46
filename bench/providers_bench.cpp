// Streaming overhead of the four stream readers: the scripted server sends
// 100,000 small events as fast as it can (events per second through each
// reader), then a paced run measures the time from the server writing an
// event to the consumer receiving it (median added latency).
// Targets: at least 50,000 events/s and under 1 ms median for every back end.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <chrono>

#include "bench_mode.hpp"
#include "providers/providers.hpp"
#include "scripted/scripted_ai_server.hpp"

namespace {

using namespace tolvan::providers;

// The pool the readers run on, as the runtime's blocking pool.
boost::asio::any_io_executor reader_pool() {
    // The static pool is built on the first call and kept until the program ends, so every run of
    // both benchmarks shares its two threads. The executor only refers to the pool, which
    // therefore has to outlive each stream started on it.
    static boost::asio::thread_pool threads(2);
    return threads.get_executor();
}
using tolvan::testing::ScriptedAiServer;
using tolvan::testing::ScriptedChunk;
using tolvan::testing::ScriptedReply;

// What the scripted server needs to play one back end. `event` is a plain function pointer, so the
// lambdas in the table may capture nothing. They paste the text into JSON without escaping, so it
// must hold no quotes or backslashes.
struct BackEnd {
    ProviderType type;
    std::string path;
    std::string content_type;
    std::string (*event)(const std::string& text);
    std::string end;
};

// The benchmark argument is an index into this table: 0 is Ollama, 3 is Subscription. A new row
// also needs a wider DenseRange in both registrations.
const BackEnd back_ends[] = {
    {ProviderType::Ollama, "/api/chat", "application/x-ndjson",
     [](const std::string& t) {
         // In a fmt string a doubled brace prints one brace, and the single pair takes the text.
         // The newline ends the record, since this format holds one JSON object per line.
         return fmt::format("{{\"message\":{{\"role\":\"assistant\",\"content\":\"{}\"}},\"done\":false}}\n", t);
     },
     "{\"done\":true}\n"},
    {ProviderType::OpenAi, "/v1/chat/completions", "text/event-stream",
     [](const std::string& t) {
         // The blank line made by the two newlines is what ends a server-sent event; without it
         // the reader would go on collecting the same event.
         return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n", t);
     },
     "data: [DONE]\n\n"},
    {ProviderType::Anthropic, "/v1/messages", "text/event-stream",
     [](const std::string& t) {
         return fmt::format(
             "event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{{\"type\":"
             "\"text_delta\",\"text\":\"{}\"}}}}\n\n",
             t);
     },
     "event: message_delta\ndata: {\"usage\":{\"output_tokens\":1}}\n\n"},
    {ProviderType::Subscription, "/api/tester/stream", "text/event-stream",
     [](const std::string& t) { return fmt::format("data: {{\"type\":\"token\",\"content\":\"{}\"}}\n\n", t); },
     "data: {\"type\":\"done\"}\n\n"},
};

// The default branch serves Subscription. A further provider type needs its own case, or it would
// be built as a subscription provider.
ChatProvider provider_for(const BackEnd& b, const std::string& base) {
    switch (b.type) {
        case ProviderType::Ollama: return new_ollama_provider(base);
        case ProviderType::OpenAi: return new_openai_provider("k", base);
        case ProviderType::Anthropic: return new_anthropic_provider("k", base);
        default: return new_subscription_provider("k", base);
    }
}

ChatRequest request() {
    ChatRequest r;
    r.model = std::string("m");
    r.messages.push_back(new_chat_message(ChatRole::User, "Hi"));
    return r;
}

void BM_StreamThroughput(benchmark::State& state) {
    const auto& b = back_ends[state.range(0)];
    constexpr int events = 100'000;
    ScriptedAiServer server;
    ScriptedReply reply;
    reply.chunked = true;
    reply.headers.emplace_back("Content-Type", b.content_type);
    std::string batch;
    // Events are packed into chunks of just over 16,000 bytes, so the server does not write them
    // one at a time. An OpenAi event with "tok" is 59 bytes, so a chunk closes after 272 events
    // (16,048 bytes), which gives 367 full chunks and leaves 176 events for the last one.
    for (int i = 0; i < events; ++i) {
        batch += b.event("tok");
        if (batch.size() > 16'000) reply.chunks.push_back(ScriptedChunk{std::exchange(batch, {}), {}});
    }
    // The closing bytes join whatever is left in the batch, so a remainder under the size limit is
    // still sent.
    batch += b.end;
    reply.chunks.push_back(ScriptedChunk{batch, {}});
    server.script("POST", b.path, reply);
    const auto provider = provider_for(b, server.base_url());
    for (auto _ : state) {
        // The clock starts before the request is made, so the rate includes connecting and
        // starting the reader as well as reading.
        const auto start = std::chrono::steady_clock::now();
        auto receiver = start_chat_stream(provider, request(), reader_pool());
        if (!receiver) {
            state.SkipWithError(receiver.error().display().c_str());
            return;
        }
        // Adds one for each Token event and nothing for other kinds, until receive() comes back
        // empty at the end of the stream.
        int received = 0;
        while (auto e = receiver->receive()) received += e->kind == StreamEvent::Kind::Token;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The count must match exactly, so a reader that drops or repeats events cannot report a
        // rate.
        if (received != events) state.SkipWithError("lost events");
        // Assigned anew in each iteration, so the report shows the last one: 100,000 events in 0.5
        // s give 200,000.
        state.counters["events_per_s"] = received / seconds;
    }
    state.SetLabel(std::string(display_name(b.type)) +
                   ": events read through its stream reader from a server writing at full speed, alone; goal: at "
                   "least 50,000 events/s");
}

void BM_StreamLatency(benchmark::State& state) {
    const auto& b = back_ends[state.range(0)];
    constexpr int events = 1000;
    ScriptedAiServer server;
    ScriptedReply reply;
    reply.chunked = true;
    reply.headers.emplace_back("Content-Type", b.content_type);
    // The placeholder is an argument to fmt::format and not format text, so its double braces
    // reach the server unchanged. The consumer parses the token as a number, so the server has to
    // put its clock reading there. One event per chunk, 1 ms apart, keeps events from queueing
    // behind each other.
    for (int i = 0; i < events; ++i)
        reply.chunks.push_back(ScriptedChunk{b.event("{{now_ns}}"), std::chrono::milliseconds(1)});
    reply.chunks.push_back(ScriptedChunk{b.end, {}});
    server.script("POST", b.path, reply);
    const auto provider = provider_for(b, server.base_url());
    for (auto _ : state) {
        auto receiver = start_chat_stream(provider, request(), reader_pool());
        if (!receiver) {
            state.SkipWithError(receiver.error().display().c_str());
            return;
        }
        std::vector<double> latencies_us;
        while (auto e = receiver->receive()) {
            // Other events carry no timestamp, and std::stoll throws on text that is not a number.
            if (e->kind != StreamEvent::Kind::Token) continue;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            // The subtraction holds only if the server stamps with the same steady clock. Sent at
            // 5,000,000 ns and received at 5,250,000 ns gives 250 us.
            const auto sent = std::chrono::nanoseconds(std::stoll(e->text));
            latencies_us.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
        }
        std::sort(latencies_us.begin(), latencies_us.end());
        // With 1,000 sorted samples the median is element 500 and the 99th percentile element 990.
        // A value of -1 means no token arrived.
        state.counters["median_latency_us"] = latencies_us.empty() ? -1 : latencies_us[latencies_us.size() / 2];
        state.counters["p99_latency_us"] = latencies_us.empty() ? -1 : latencies_us[latencies_us.size() * 99 / 100];
    }
    state.SetLabel(std::string(display_name(b.type)) +
                   ": time from the server writing an event to the reader handing it on, alone; goal: median under "
                   "1 ms");
}

// Real time is used because the reading happens on pool threads, which the CPU time of the
// benchmark thread would leave out.
BENCHMARK(BM_StreamThroughput)
    ->DenseRange(0, 3)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(tolvan::bench::shortened);
// One iteration already yields 1,000 samples over about a second, and a further one would
// overwrite the counters.
BENCHMARK(BM_StreamLatency)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(tolvan::bench::shortened);

}  // namespace

TOLVAN_BENCH_MAIN()
