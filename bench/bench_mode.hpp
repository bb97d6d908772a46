// How a bench program runs: in full (`make bench`, where each goal is printed
// beside its peer) or short (`make test`, TOLVAN_BENCH_SHORT=1: every row once,
// on the smallest inputs, goals printed but not measured to be trusted), so
// that a bench that crashes or hangs fails CI.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>

namespace tolvan::bench {

bool short_run();

// `full` in a full run, `small` in a short one.
template <class T>
T pick(T full, T small) {
    return short_run() ? small : full;
}

// Given last to every registration (->Apply(tolvan::bench::shortened)): one
// iteration and one repetition of each row in a short run. A row timed by
// MinTime cannot take a count of iterations too: it picks its time instead
// (->MinTime(pick(1.0, 0.01))).
void shortened(benchmark::internal::Benchmark* b);

// The programs' main: runs the registered benchmarks (after `before`, when
// given) and answers 1 when any row ended in an error, so that a row that
// fails fails the run too.
int run_benchmarks(int argc, char** argv, const std::function<void()>& before = {});

}  // namespace tolvan::bench

#define TOLVAN_BENCH_MAIN() \
    int main(int argc, char** argv) { return tolvan::bench::run_benchmarks(argc, argv); }
