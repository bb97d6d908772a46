#pragma once
// Work spread over the runtime's task pool, the calling thread taking its
// share, on at most four threads in all (and no more than the cores this
// process may use). The caller never waits for a pool thread that has not started: with
// the pool busy, or no runtime running (tools, benches without one), the
// calling thread does all of the work itself.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace boost::asio {
class thread_pool;
}

namespace tolvan {

// What the threads of a spread do: compute (no more threads than cores, at
// most four) or wait on a server (as many as the pool lends: a core more or
// less changes nothing for a thread that waits).
enum class Spread { Compute, Waits };

// Runs `work` on the calling thread and on up to `threads - 1` pool threads at
// once; each call runs until it returns (it takes its items from shared
// state). Returns once every started call has returned.
void run_on_pool(std::size_t threads, const std::function<void()>& work, Spread spread = Spread::Compute);

// Runs body(0) … body(count - 1), each once, spread as run_on_pool spreads.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, Spread spread = Spread::Compute);

// A step whose result other work waits on, run once by whichever thread asks
// first: a pool thread given it to run early, or the thread that needs it,
// which so never waits on a pool thread that has not started.
template <class T>
class SharedStep {
public:
    explicit SharedStep(std::function<T()> work) : work_(std::move(work)) {}
    const T& get() {
        std::call_once(once_, [&] { value_.emplace(work_()); });
        return *value_;
    }

private:
    std::function<T()> work_;
    std::once_flag once_;
    std::optional<T> value_;
};

// The number of threads run_on_pool may use now, the calling one included.
std::size_t pool_threads();

// Runs `work` on the task pool apart from its caller, or on the calling thread
// when no runtime is running. The runtime's shutdown turns `stopping` true and
// waits for the work to end, so work that can be taken up again later checks
// it between steps.
void run_in_background(std::function<void(const std::atomic<bool>& stopping)> work);

// Runs `work` on the runtime's blocking pool, or on the calling thread when
// no runtime runs; the runtime joins the work at its end.
void run_blocking(std::function<void()> work);

// The runtime makes its pools the ones used here while it lives.
void attach_parallel_pool(boost::asio::thread_pool* pool, std::size_t threads);
void detach_parallel_pool(boost::asio::thread_pool* pool);
void attach_blocking_pool(boost::asio::thread_pool* pool);
void detach_blocking_pool(boost::asio::thread_pool* pool);

}  // namespace tolvan
