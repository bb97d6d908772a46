/*
 * Runs the registered Google Benchmark rows and turns failed ones on the console path into a
 * failing exit code. One environment setting, read once, decides between full and short runs for
 * both the registrations and the start-up notice. Console output passes through a reporter that
 * tallies errors and leaves the printing to the library.
 */
#include "bench_mode.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tolvan::bench {

namespace {

// The console's report, counting the rows that ended in an error.
class CountingReporter final : public benchmark::ConsoleReporter {
public:
    explicit CountingReporter(OutputOptions options) : ConsoleReporter(options) {}
    // Called repeatedly as rows finish, so the count builds up across calls and is complete only
    // after the run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) ++errors;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    int errors = 0;
};

}  // namespace

bool short_run() {
    // Fixed at the first call, so registrations during static initialisation and the later run
    // agree. Unset, empty or "0" means full; anything else, even "false", means short.
    static const bool value = [] {
        const char* env = std::getenv("TOLVAN_BENCH_SHORT");
        return env != nullptr && *env != '\0' && std::string_view(env) != "0";
    }();
    return value;
}

void shortened(benchmark::internal::Benchmark* b) {
    if (!short_run()) return;
    b->Iterations(1);
    b->Repetitions(1);
}

int run_benchmarks(int argc, char** argv, const std::function<void()>& before) {
    // The console's own choices, which a reporter of our own would otherwise
    // not follow: another format takes the library's reporters, and colours
    // go to a terminal only.
    bool console = true, colour = ::isatty(STDOUT_FILENO) != 0;
    // Must precede Initialize, which removes the flags it recognises from argv.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console") console = false;
        if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") colour = false;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (short_run()) std::puts("short run (TOLVAN_BENCH_SHORT): every row once on small inputs; no goal is judged");
    // Comes after the argument check, so a mistyped flag exits with 1 before any setup.
    if (before) before();
    if (!console) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    CountingReporter reporter(colour ? benchmark::ConsoleReporter::OO_ColorTabular
                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.errors > 0) std::fprintf(stderr, "%d benchmark rows ended in an error\n", reporter.errors);
    return reporter.errors > 0 ? 1 : 0;
}

}  // namespace tolvan::bench
