/*
 * Lends the threads of an attached pool to callers and falls back to the calling thread when no
 * pool is attached. The attach and detach calls fill one mutex-guarded record, which the spreading
 * and posting functions read at each call. parallel_for deals out indexes on top of run_on_pool,
 * which waits for the helpers that started; run_in_background and run_blocking post their work and
 * return.
 */
#include "shell/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvan {
namespace {

struct Attached {
    std::mutex mutex;
    boost::asio::thread_pool* pool = nullptr;
    std::size_t threads = 0;
    // The stop flag of the background work on the attached pool.
    std::shared_ptr<std::atomic<bool>> stopping;
    boost::asio::thread_pool* blocking = nullptr;
};

Attached& attached() {
    static Attached instance;
    return instance;
}

// The cores this process may run on (not the machine's: a process pinned to
// two cores gains nothing from a third thread).
std::size_t allowed_cores() {
    static const std::size_t count = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? CPU_COUNT(&allowed)
                              : static_cast<int>(std::thread::hardware_concurrency());
        // hardware_concurrency may report 0, and run_on_pool subtracts one from this unsigned
        // count, so it must be at least 1.
        return static_cast<std::size_t>(std::max(cores, 1));
    }();
    return count;
}

// What the caller and its helpers share. A helper that starts after the
// caller returned finds `open` false and touches nothing of the caller's.
struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    bool open = true;
    std::size_t active = 0;
    const std::function<void()>* work = nullptr;
};

}  // namespace

// Beyond four threads a pack or unpack gains little and takes the pool from
// the asynchronous commands.
constexpr std::size_t kMostThreads = 4;

std::size_t pool_threads() {
    std::lock_guard lock(attached().mutex);
    // The added one is the calling thread: with 4 pool threads on 2 cores this is min(5, 2, 4) =
    // 2.
    return std::min({attached().threads + 1, allowed_cores(), kMostThreads});
}

void run_on_pool(std::size_t threads, const std::function<void()>& work, Spread spread) {
    boost::asio::thread_pool* pool = nullptr;
    std::size_t helpers = 0;
    {
        std::lock_guard lock(attached().mutex);
        pool = attached().pool;
        if (threads > 1 && spread == Spread::Compute) {
            // Each limit leaves out the calling thread. For 8 threads asked, 4 in the pool and 8
            // cores, min(7, 4, 7, 3) gives 3 helpers, four threads with the caller.
            helpers = std::min({threads - 1, attached().threads, allowed_cores() - 1, kMostThreads - 1});
        } else if (threads > 1) {
            helpers = std::min(threads - 1, attached().threads);
        }
    }
    if (pool == nullptr || helpers == 0) {
        work();
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    for (std::size_t i = 0; i < helpers; ++i) {
        // The helper holds its own reference to the shared state, since it may start long after
        // the caller has returned.
        boost::asio::post(*pool, [shared] {
            {
                // Testing `open` and counting the helper happen under one lock, so the caller
                // cannot close the work between the two and miss a running helper.
                std::lock_guard lock(shared->mutex);
                if (!shared->open) return;
                ++shared->active;
            }
            (*shared->work)();
            std::lock_guard lock(shared->mutex);
            if (--shared->active == 0) shared->idle.notify_all();
        });
    }
    work();
    std::unique_lock lock(shared->mutex);
    // From here no further helper can start, and the wait covers those already counted. `work`
    // belongs to the caller, so returning earlier would leave a running helper with a dangling
    // pointer.
    shared->open = false;
    shared->idle.wait(lock, [&] { return shared->active == 0; });
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, Spread spread) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    run_on_pool(
        count,
        [&] {
            // Each fetch yields a different index, so no item runs twice. With count 3 and two
            // threads, the indexes 0, 1 and 2 are run, while 3 and 4 only end the loops.
            for (std::size_t i = next++; i < count; i = next++) body(i);
        },
        spread);
}

void run_blocking(std::function<void()> work) {
    {
        std::lock_guard lock(attached().mutex);
        if (attached().blocking != nullptr) {
            // Posted while the lock is held, so the pool cannot be detached between the test and
            // the post.
            boost::asio::post(*attached().blocking, std::move(work));
            return;
        }
    }
    work();
}

void run_in_background(std::function<void(const std::atomic<bool>& stopping)> work) {
    boost::asio::thread_pool* pool = nullptr;
    std::shared_ptr<std::atomic<bool>> stopping;
    {
        std::lock_guard lock(attached().mutex);
        pool = attached().pool;
        stopping = attached().stopping;
    }
    if (pool == nullptr || !stopping) {
        const std::atomic<bool> never{false};
        work(never);
        return;
    }
    // The task shares ownership of the flag, which therefore outlives the reset in
    // detach_parallel_pool.
    boost::asio::post(*pool, [work = std::move(work), stopping] { work(*stopping); });
}

void attach_parallel_pool(boost::asio::thread_pool* pool, std::size_t threads) {
    std::lock_guard lock(attached().mutex);
    attached().pool = pool;
    attached().threads = threads;
    // A fresh flag for each attachment, so work on a new pool does not see the stop raised for an
    // earlier one.
    attached().stopping = std::make_shared<std::atomic<bool>>(false);
}

void detach_parallel_pool(boost::asio::thread_pool* pool) {
    std::lock_guard lock(attached().mutex);
    // A pool that has since been replaced by another leaves the newer attachment alone.
    if (attached().pool != pool) return;
    if (attached().stopping) attached().stopping->store(true);
    attached().pool = nullptr;
    attached().threads = 0;
    attached().stopping.reset();
}

void attach_blocking_pool(boost::asio::thread_pool* pool) {
    std::lock_guard lock(attached().mutex);
    attached().blocking = pool;
}

void detach_blocking_pool(boost::asio::thread_pool* pool) {
    std::lock_guard lock(attached().mutex);
    if (attached().blocking == pool) attached().blocking = nullptr;
}

}  // namespace tolvan
