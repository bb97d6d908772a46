#pragma once
// A window bus that keeps what is sent to it, in order, with the window it went
// to, for the tests of every subsystem that talks to windows.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/window_bus.hpp"
#include "util/json.hpp"

namespace tolvan::testing {

class RecordingBus final : public WindowBus {
public:
    explicit RecordingBus(std::vector<std::string> labels = {"main"}) : labels_(std::move(labels)) {}

    void send_text(std::string_view label, std::string text) override {
        auto message = json::parse(text);
        std::lock_guard lock(mutex_);
        sent_.emplace_back(std::string(label), std::move(message));
    }
    std::vector<std::string> labels() const override {
        std::lock_guard lock(mutex_);
        return labels_;
    }
    // The open windows from now on, as a window opening or closing leaves them.
    void set_labels(std::vector<std::string> labels) {
        std::lock_guard lock(mutex_);
        labels_ = std::move(labels);
    }

    // Every message sent so far, with its window, in order.
    std::vector<std::pair<std::string, json>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

    // The channel messages ({type, data}) sent to one window, in arrival order.
    std::vector<json> messages(std::string_view window = "main") const {
        std::vector<json> out;
        for (const auto& [label, message] : sent()) {
            if (label == window && message.value("kind", "") == "channel") out.push_back(message["message"]);
        }
        return out;
    }
    // The types of those messages.
    std::vector<std::string> types(std::string_view window = "main") const {
        std::vector<std::string> out;
        for (const auto& message : messages(window)) out.push_back(message["type"].get<std::string>());
        return out;
    }
    // The payloads of one event sent to one window, in order.
    std::vector<json> events(std::string_view window, std::string_view name) const {
        std::vector<json> out;
        for (const auto& [label, message] : sent()) {
            if (label == window && message.value("kind", "") == "event" && message.value("event", "") == name) {
                out.push_back(message["payload"]);
            }
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> labels_;
    std::vector<std::pair<std::string, json>> sent_;
};

}  // namespace tolvan::testing
