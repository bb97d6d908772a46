#pragma once
// The threads of the core: one main executor that runs synchronous commands one
// at a time in arrival order, a task pool for asynchronous commands and a
// separate blocking pool for heavy work (embeddings, page rendering). The task
// pool also lends its threads to short bursts of parallel work of synchronous
// commands (packing and unpacking project files, see shell/parallel.hpp).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolvan {

class Runtime {
public:
    explicit Runtime(unsigned task_threads = 4, unsigned blocking_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queue work for the main executor; it runs after everything queued before it.
    void post_main(std::function<void()> work);
    // Start an asynchronous task on the task pool.
    void spawn(std::function<void()> work);
    // Run heavy work on the blocking pool.
    void spawn_blocking(std::function<void()> work);
    // Runs a service's event loop (the browser host's network) on the
    // runtime's service thread until the loop returns; shutdown() calls `stop`
    // and joins that thread. One service at a time.
    void run_service(std::function<void()> loop, std::function<void()> stop);

    // Runs the main executor on the calling thread until stop().
    void run_main();
    // For an outside event loop that drives the main executor (the desktop
    // host's): the waker is called after every post_main, and poll_main runs
    // every ready handler without waiting. Set the waker before work arrives.
    void set_main_waker(std::function<void()> waker) { main_waker_ = std::move(waker); }
    void poll_main() { main_.poll(); }
    // Runs the main executor on a thread of its own (tests, embedders).
    void start_main_thread();
    void stop();
    // Stops the main executor and waits for every task to finish. Call before
    // anything the tasks reach (the host, the table) goes away.
    void shutdown();
    // How to end a wait that has no end of its own (on a program the writer may
    // keep open for hours): shutdown() calls it before it joins the pools.
    void on_shutdown(std::function<void()> cancel);

    boost::asio::io_context& main_context() { return main_; }
    boost::asio::thread_pool& task_pool() { return tasks_; }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }

private:
    boost::asio::io_context main_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> main_guard_;
    std::thread main_thread_;
    std::function<void()> main_waker_;
    std::mutex cancels_mutex_;
    std::vector<std::function<void()>> cancels_;
    boost::asio::thread_pool tasks_;
    boost::asio::thread_pool blocking_;
    boost::asio::thread_pool service_;
};

}  // namespace tolvan
