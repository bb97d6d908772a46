/*
 * Owns the main executor and three thread pools, and lends the task and blocking pools to the
 * parallel helpers from construction until shutdown. Posted work goes straight to its pool, while
 * shutdown detaches, stops, cancels and joins in that order.
 */
#include "shell/runtime.hpp"

#include <boost/asio/post.hpp>

#include "shell/parallel.hpp"

namespace tolvan {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : main_(1),
      main_guard_(boost::asio::make_work_guard(main_)),
      tasks_(task_threads),
      blocking_(blocking_threads),
      service_(1) {
    attach_parallel_pool(&tasks_, task_threads);
    attach_blocking_pool(&blocking_);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    // Detaching raises the stop flag of background work, which has to happen before the joins
    // below wait for that work.
    detach_parallel_pool(&tasks_);
    detach_blocking_pool(&blocking_);
    stop();
    std::vector<std::function<void()>> cancels;
    {
        std::lock_guard lock(cancels_mutex_);
        // Swapped out so the cancels run without the lock, and so a second shutdown, as from the
        // destructor, does not call them again.
        cancels.swap(cancels_);
    }
    for (auto& cancel : cancels) cancel();
    tasks_.join();
    blocking_.join();
    service_.join();
}

void Runtime::on_shutdown(std::function<void()> cancel) {
    std::lock_guard lock(cancels_mutex_);
    cancels_.push_back(std::move(cancel));
}

void Runtime::post_main(std::function<void()> work) {
    boost::asio::post(main_, std::move(work));
    if (main_waker_) main_waker_();
}

void Runtime::spawn(std::function<void()> work) { boost::asio::post(tasks_, std::move(work)); }

void Runtime::spawn_blocking(std::function<void()> work) { boost::asio::post(blocking_, std::move(work)); }

void Runtime::run_service(std::function<void()> loop, std::function<void()> stop) {
    on_shutdown(std::move(stop));
    boost::asio::post(service_, std::move(loop));
}

void Runtime::run_main() { main_.run(); }

void Runtime::start_main_thread() {
    main_thread_ = std::thread([this] { main_.run(); });
}

void Runtime::stop() {
    main_guard_.reset();
    main_.stop();
    // A thread cannot join itself, so a stop() called from the main thread leaves the join out.
    if (main_thread_.joinable() && main_thread_.get_id() != std::this_thread::get_id()) {
        main_thread_.join();
    }
}

}  // namespace tolvan
