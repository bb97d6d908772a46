#pragma once
// The bounded queue between a stream reader and its consumer, and the
// one-shot reply of the Ollama tool stream. A send waits while the queue is
// full and fails once the receiving end is gone; the receiver sees the queued
// events and then the end once the sending end is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvan::providers {

template <class T>
class ChannelReceiver;

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity;
    bool sender_alive = true;
    bool receiver_alive = true;
    // How many times a send found the queue full and waited (a seam for tests
    // that must see back pressure happen, not guess at it with a sleep).
    std::size_t full_waits = 0;
};

template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~ChannelSender() { close(); }

    // Waits for room; false when the receiver is gone (the value is dropped).
    bool send(T value) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_alive && state_->queue.size() >= state_->capacity) ++state_->full_waits;
        state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        lock.unlock();
        state_->changed.notify_all();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->changed.notify_all();
        state_.reset();
    }

private:
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~ChannelReceiver() { close(); }

    // The next value, or nullopt once the sender is gone and the queue is empty.
    std::optional<T> receive() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
        return pop(lock);
    }

    enum class Wait { Value, Ended, TimedOut };
    // Like receive, but gives up after `limit`.
    std::pair<Wait, std::optional<T>> receive_for(std::chrono::milliseconds limit) {
        if (!state_) return {Wait::Ended, std::nullopt};
        std::unique_lock lock(state_->mutex);
        const bool ready =
            state_->changed.wait_for(lock, limit, [&] { return !state_->queue.empty() || !state_->sender_alive; });
        if (!ready) return {Wait::TimedOut, std::nullopt};
        auto value = pop(lock);
        return {value ? Wait::Value : Wait::Ended, std::move(value)};
    }

    // How many sends have waited for room so far.
    std::size_t full_waits() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->full_waits;
    }

    // Drops the receiving end: the sender's next send fails.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
        state_->changed.notify_all();
        state_.reset();
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        lock.unlock();
        state_->changed.notify_all();
        return value;
    }

    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// A single value handed over once; the receiver learns when the sender is
// dropped without one.
template <class T>
using OneShotSender = ChannelSender<T>;
template <class T>
using OneShotReceiver = ChannelReceiver<T>;

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
    return make_channel<T>(1);
}

}  // namespace tolvan::providers
