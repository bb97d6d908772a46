#pragma once
// A window bus that keeps what is sent to it, in order, for the shell's tests.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/window_bus.hpp"
#include "util/json.hpp"

namespace tolvan::testing {

class RecordingBus final : public WindowBus {
public:
    explicit RecordingBus(std::vector<std::string> labels = {"main"}) : labels_(std::move(labels)) {}

    void send_text(std::string_view label, std::string text) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(label, json::parse(text));
    }
    std::vector<std::string> labels() const override { return labels_; }

    std::mutex mutex;
    std::vector<std::pair<std::string, json>> sent;

private:
    std::vector<std::string> labels_;
};

}  // namespace tolvan::testing
