// Round trip of a trivial synchronous command over the browser host's
// WebSocket, with 1 and 8 concurrent clients. Reports median and p99 latency
// and invokes per second. Goal: median under 200 us, at least 20,000 invokes/s.
// A reply of 30 KB (a long scene) against the trivial one, side by side: a
// reply that waits on delayed acknowledgements shows as a ratio in the tens.
// Goal: at most 3x.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench_mode.hpp"
#include "support/bridge_client.hpp"
#include "support/bridge_host.hpp"
#include "support/temp_home.hpp"

namespace {
using namespace tolvan;

struct Host {
    testing::TempHome home;
    testing::BridgeHost bridge{4, 1, [](CommandTable& table) {
                                   table.sync("bench_30kb_reply", [](const CommandContext&) -> Result<json> {
                                       return json(std::string(30 * 1024, 'w'));
                                   });
                               }};
};

Host& shared_host() {
    static Host h;
    return h;
}

// Each client keeps its own latencies; the reported median and p99 are the
// clients' figures averaged.
void BM_InvokeRoundTrip(benchmark::State& state) {
    Host& h = shared_host();
    testing::BridgeClient client(h.bridge.port(), h.bridge.token(), "bench-" + std::to_string(state.thread_index()));
    std::vector<double> latencies_us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = client.invoke("get_app_version");
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(answer);
        latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::ranges::sort(latencies_us);
    auto at = [&](double q) {
        return latencies_us.empty() ? 0.0 : latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))];
    };
    state.counters["median_us"] = benchmark::Counter(at(0.5), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    state.counters["invokes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(
        "round trip of a trivial command over the WebSocket bridge, alone; goal: median under 200 us, "
        "at least 20,000 invokes/s");
}

double median(std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void BM_Reply30KBAgainstTrivial(benchmark::State& state) {
    Host& h = shared_host();
    testing::BridgeClient client(h.bridge.port(), h.bridge.token(), "bench-large");
    std::vector<double> small_us;
    std::vector<double> large_us;
    auto timed = [&](const char* command, std::vector<double>& into) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = client.invoke(command);
        into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    };
    for (auto _ : state) {
        timed("get_app_version", small_us);
        timed("bench_30kb_reply", large_us);
    }
    const double small = median(small_us);
    const double large = median(large_us);
    state.counters["trivial_median_us"] = small;
    state.counters["30kb_median_us"] = large;
    const double ratio = small > 0 ? large / small : 0.0;
    state.counters["ratio"] = ratio;
    state.SetLabel(fmt::format(
        "round trip of a 30 KB reply against a trivial reply on the same bridge (peer); goal: ratio <= 3 ({})",
        small > 0 && ratio <= 3 ? "met" : "NOT met"));
}

}  // namespace

BENCHMARK(BM_Reply30KBAgainstTrivial)->UseRealTime()->MinTime(tolvan::bench::pick(1.0, 0.01));
BENCHMARK(BM_InvokeRoundTrip)->Threads(1)->UseRealTime()->MinTime(tolvan::bench::pick(1.0, 0.01));
BENCHMARK(BM_InvokeRoundTrip)->Threads(8)->UseRealTime()->MinTime(tolvan::bench::pick(1.0, 0.01));

TOLVAN_BENCH_MAIN()
