// A 120,000-word book (30 chapters of four 1,000-word scenes) exported with
// the trade paperback settings. Goals: the whole generate_pdf, from the
// scenes' HTML to the bridge message that carries the PDF to the interface, at
// most 1.1x its peer, the bare engine compiling the markup our run made with
// the same fonts in one Node.js process (bench/export_peer.mjs, run side by
// side): the markup is made on our side of the ratio only, as it is work the
// peer is spared; the first preview pages under 1 s after a setting change;
// generate_epub under 1 s.
//
// Where the time beyond the engine goes: the helper's own run matches the
// peer's (BM_PdfParts "typeset" against engine_ms), the bridge message takes a
// millisecond, and the markup made from the scenes' HTML is timed beside each
// pair (markup_ms, no goal of its own).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include "bench_mode.hpp"
#include "export/export.hpp"
#include "export/export_internal.hpp"
#include "export/trade_settings.hpp"
#include "host/bridge.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"

extern char** environ;

namespace {
using namespace tolvan;
namespace fs = std::filesystem;

const int kChapters = tolvan::bench::pick(30, 2);
constexpr int kScenesPerChapter = 4;
constexpr int kWordsPerScene = 1000;

const std::vector<std::string> kWords = {"the",     "lantern", "river",  "whispered", "across", "stone",   "quiet",
                                         "harbour", "she",     "he",     "and",       "window", "night",   "remember",
                                         "sudden",  "letter",  "cold",   "through",   "garden", "old",     "café",
                                         "storm",   "bright",  "walked", "silver",    "door",   "between", "smoke"};

json book() {
    json chapters = json::array();
    std::size_t next = 0;
    for (int c = 1; c <= kChapters; ++c) {
        json scenes = json::array();
        for (int s = 0; s < kScenesPerChapter; ++s) {
            std::string html = "<p>";
            for (int w = 0; w < kWordsPerScene; ++w) {
                if (w > 0 && w % 80 == 0)
                    html += ".</p><p>";
                else if (w > 0)
                    html += ' ';
                html += kWords[(next++ * 7919) % kWords.size()];
            }
            scenes.push_back(
                {{"name", fmt::format("Scene {}", s + 1)}, {"html", html + ".</p>"}, {"scene_type", "none"}});
        }
        chapters.push_back({{"name", fmt::format("Chapter {}", c)}, {"chapter_type", "regular"}, {"scenes", scenes}});
    }
    return {{"book_name", "The Long River"}, {"chapters", chapters}};
}

// The trade paperback preset with an author and drop caps, so that every
// part of the book is set.
json trade_settings(double font_size = 11) {
    json settings = testing::trade_settings();
    settings["authorName"] = "A. Writer";
    settings["dropCaps"] = true;
    settings["fontSize"] = font_size;
    return settings;
}

class NullBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

struct Exporter {
    Exporter() : services{runtime, states, std::make_shared<NullBus>()} {
        exporter::register_commands(table);
        exporter::register_states(states, [](Runtime&, std::string_view) -> Result<void> { return {}; });
        content = book();
    }
    ~Exporter() { runtime.shutdown(); }

    json call(const std::string& command, json args) { return call_answer(command, std::move(args)).value; }

    Answer call_answer(const std::string& command, json args) {
        std::promise<Answer> promise;
        auto answered = promise.get_future();
        Invocation invocation{command, std::move(args), "main",
                              Resolver([&promise](Answer a) { promise.set_value(std::move(a)); })};
        if (!table.dispatch(invocation, services)) throw std::runtime_error("unknown command " + command);
        Answer answer = answered.get();
        if (!answer.ok) throw std::runtime_error(command + ": " + answer.value.dump().substr(0, 500));
        return answer;
    }

    testing::TempHome home;
    CommandTable table;
    Runtime runtime{2, 2};
    ManagedStates states;
    Services services;
    json content;
};

Exporter& exporter_() {
    static Exporter e;
    return e;
}

// The bare engine in its own Node.js process (bench/export_peer.mjs), warm,
// asked for one compile at a time so that its runs and ours alternate and
// share whatever load the machine has.
class Peer {
public:
    explicit Peer(const std::string& markup) {
        const auto config = exporter::default_typesetter_config();
        if (!config) return;
        std::ofstream(file_, std::ios::binary) << markup;
        int to_peer[2], from_peer[2];
        if (::pipe2(to_peer, O_CLOEXEC) != 0) return;
        if (::pipe2(from_peer, O_CLOEXEC) != 0) {
            ::close(to_peer[0]);
            ::close(to_peer[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_peer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_peer[1], 1);
        std::string node = config->node.string(), script = std::string(TOLVAN_SOURCE_DIR) + "/bench/export_peer.mjs",
                    helper = config->helper_dir.string(), markup_file = file_.string();
        char* argv[] = {node.data(), script.data(), helper.data(), markup_file.data(), nullptr};
        if (::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_peer[0]);
        ::close(from_peer[1]);
        in_ = ::fdopen(to_peer[1], "w");
        out_ = ::fdopen(from_peer[0], "r");
        // Its start and first compile must not overlap our runs.
        char line[64] = {};
        ready_ = pid_ > 0 && in_ && out_ && std::fgets(line, sizeof line, out_) != nullptr &&
                 std::string_view(line) == "ready\n";
    }
    ~Peer() {
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        fs::remove(file_);
    }

    // One compile and PDF in milliseconds, or -1 when the peer failed.
    double run() {
        if (!ready_) return -1;
        if (std::fputs("run\n", in_) < 0 || std::fflush(in_) != 0) return -1;
        char line[64] = {};
        if (std::fgets(line, sizeof line, out_) == nullptr) return -1;
        return std::atof(line);
    }

private:
    fs::path file_ = fs::temp_directory_path() / "tolvan-export-bench.typ";
    pid_t pid_ = -1;
    bool ready_ = false;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void BM_GeneratePdf(benchmark::State& state) {
    auto& e = exporter_();
    const json args = {{"content", e.content}, {"settings", trade_settings()}};
    e.call("generate_pdf", args);  // starts the helper and warms it
    exporter::ExportBookContent content;
    exporter::from_json(e.content, content);
    exporter::ExportSettings settings;
    exporter::from_json(trade_settings(), settings);
    Peer peer(exporter::book_markup(content, settings));
    std::vector<double> ours, engine, ratios, round_trip_ratios, markups;
    // The peer's own clock, and ours around its run: what crossing to another
    // process and back costs it, as it costs the helper.
    auto run_peer = [&] {
        const auto start = std::chrono::steady_clock::now();
        engine.push_back(peer.run());
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        // Which of the two goes first alternates, so neither always follows the other.
        const bool peer_first = ours.size() % 2 == 1;
        double peer_round_trip = peer_first ? run_peer() : 0;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(host::Bridge::result_text(7, e.call_answer("generate_pdf", args)));
        const auto end = std::chrono::steady_clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!peer_first) peer_round_trip = run_peer();
        ratios.push_back(engine.back() > 0 ? ours.back() / engine.back() : -1);
        round_trip_ratios.push_back(engine.back() > 0 ? ours.back() / peer_round_trip : -1);
        // The book's scene HTML made into markup, a part of ours that the
        // peer is handed ready-made: timed again beside the pair, to show it.
        const auto markup_start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(exporter::book_markup(content, settings));
        markups.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - markup_start).count());
    }
    const bool peer_ran = std::ranges::min(engine) > 0;
    state.counters["ours_ms"] = median(ours);
    state.counters["engine_ms"] = peer_ran ? median(engine) : -1;
    // Each run of ours against the engine's run beside it: the machine's load
    // changes from one pair to the next more than within one.
    state.counters["ratio"] = peer_ran ? median(ratios) : -1;
    // The fastest of each: on a busy machine, the runs the load left alone.
    state.counters["ratio_of_fastest"] = peer_ran ? std::ranges::min(ours) / std::ranges::min(engine) : -1;
    // Against the engine asked from here, as the core asks its helper: the
    // part of the gap that is waking another process on a busy machine.
    state.counters["ratio_to_engine_round_trip"] = peer_ran ? median(round_trip_ratios) : -1;
    // Where the rest of the gap goes: the markup (scene HTML read and set as
    // markup, on the task pool's threads), counted in ours.
    state.counters["markup_ms"] = median(markups);
    const double ratio = peer_ran ? median(ratios) : -1;
    state.SetLabel(fmt::format(
        "generate_pdf from scene HTML to bridge message against the bare engine on the same markup (peer); goal: "
        "ratio <= 1.1, median of paired runs ({})",
        peer_ran && ratio <= 1.1 ? "met" : "NOT met"));
}
BENCHMARK(BM_GeneratePdf)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21)
    ->UseManualTime()
    ->Apply(tolvan::bench::shortened);

// Where generate_pdf's time goes: the markup, the engine through the helper
// and the bridge message that carries the PDF (the three add up to the whole
// call); then, beside it, reading such a message back as the core reads a byte
// argument (here by this program's own JSON parser), and the array of numbers
// the bytes once were (built, written and read back).
void BM_PdfParts(benchmark::State& state) {
    auto& e = exporter_();
    exporter::ExportBookContent content;
    exporter::from_json(e.content, content);
    exporter::ExportSettings settings;
    exporter::from_json(trade_settings(), settings);
    const std::string markup = exporter::book_markup(content, settings);
    const std::vector<std::uint8_t> pdf = *exporter::typeset_pdf(markup);
    const Answer answer = Answer::success(bytes_result(std::vector<std::uint8_t>(pdf)));
    const std::string message = host::Bridge::result_text(7, answer);
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: benchmark::DoNotOptimize(exporter::book_markup(content, settings)); break;
            case 1: benchmark::DoNotOptimize(exporter::typeset_pdf(markup)); break;
            case 2: benchmark::DoNotOptimize(host::Bridge::result_text(7, answer)); break;
            case 3: {
                const json read = json::parse(message);
                benchmark::DoNotOptimize(decode_base64(read["bytes"].get_ref<const std::string&>()));
                break;
            }
            default: {
                json bytes = json::array();
                bytes.get_ref<json::array_t&>().reserve(pdf.size());
                for (unsigned char b : pdf) bytes.push_back(b);
                const std::string text = host::Bridge::result_text(7, Answer::success(std::move(bytes)));
                benchmark::DoNotOptimize(json::parse(text));
            }
        }
    }
    state.counters["pdf_bytes"] = static_cast<double>(pdf.size());
    state.SetLabel(std::array{
        "markup", "typeset", "bytes message: write", "bytes message: read back",
        "number array message: build, write, read (the old form)"}[static_cast<std::size_t>(state.range(0))]);
}
BENCHMARK(BM_PdfParts)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->Apply(tolvan::bench::shortened);

// A setting change: new markup every time, so no page comes from the cache.
void BM_PreviewAfterSettingChange(benchmark::State& state) {
    auto& e = exporter_();
    e.call("set_preview_content", {{"content", e.content}});
    double size = 10;
    std::uint64_t request = 0;
    for (auto _ : state) {
        size += 0.25;
        benchmark::DoNotOptimize(
            e.call("generate_preview", {{"settings", trade_settings(size)}, {"requestId", ++request}}));
    }
    state.SetLabel("goal: under 1000 ms");
}
BENCHMARK(BM_PreviewAfterSettingChange)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime()
    ->Apply(tolvan::bench::shortened);

void BM_GenerateEpub(benchmark::State& state) {
    auto& e = exporter_();
    const json args = {{"content", e.content}, {"settings", trade_settings()}, {"coverImagePath", nullptr}};
    for (auto _ : state) benchmark::DoNotOptimize(e.call("generate_epub", args));
    state.SetLabel("goal: under 1000 ms");
}
BENCHMARK(BM_GenerateEpub)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime()
    ->Apply(tolvan::bench::shortened);

}  // namespace

TOLVAN_BENCH_MAIN()
