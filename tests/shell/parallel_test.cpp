// Work spread over the runtime's task pool: every item runs once, the
// calling thread takes its share, and a pool that is busy (or gone) never
// holds the caller up.

#include "shell/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "shell/runtime.hpp"

namespace tolvan {
namespace {

// Runs parallel_for over `count` items; answers how often each ran and on how
// many threads.
std::pair<std::vector<int>, std::size_t> spread(std::size_t count) {
    std::vector<std::atomic<int>> runs(count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel_for(count, [&](std::size_t i) {
        runs[i]++;
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    std::vector<int> out;
    for (auto& r : runs) out.push_back(r.load());
    return {out, threads.size()};
}

TEST(Parallel, EveryItemRunsOnceWithAndWithoutARuntime) {
    struct Case {
        const char* name;
        unsigned task_threads;  // 0: no runtime
        std::size_t count;
    };
    for (const Case c :
         {Case{"no runtime", 0, 200}, Case{"one helper", 1, 200}, Case{"two helpers", 2, 5000},
          Case{"more threads than the cap", 8, 5000}, Case{"nothing to do", 2, 0}, Case{"one item", 2, 1}}) {
        SCOPED_TRACE(c.name);
        std::optional<Runtime> runtime;
        if (c.task_threads > 0) runtime.emplace(c.task_threads, 1);
        const auto [runs, threads] = spread(c.count);
        EXPECT_EQ(runs, std::vector<int>(c.count, 1));
        EXPECT_LE(threads, std::min<std::size_t>(c.task_threads + 1, 4));
        if (c.task_threads == 0) EXPECT_LE(threads, 1u);
    }
    // A runtime that ended takes its pool with it.
    EXPECT_EQ(pool_threads(), 1u);
}

TEST(Parallel, ABusyPoolLeavesTheWorkToTheCaller) {
    Runtime runtime(1, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocked;
    runtime.spawn([&, released] {
        blocked.set_value();
        released.wait();
    });
    blocked.get_future().wait();

    const auto [runs, threads] = spread(100);
    EXPECT_EQ(runs, std::vector<int>(100, 1));
    EXPECT_EQ(threads, 1u);
    // The helper queued behind the blocker starts after the caller returned
    // and finds nothing left to touch.
    release.set_value();
    runtime.shutdown();
}

}  // namespace
}  // namespace tolvan
