#pragma once
// Makes a local Ollama server download one model and turns each line of its
// progress answer into a message for the interface.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::settings {

// Receives each message as its type ("progress", "complete", "error") and data.
using PullSink = std::function<void(std::string_view type, const json& data)>;

// The time limits of a pull. `limit` bounds the whole exchange, `silence` the
// time the server may send nothing: a server that never answers, or stops in
// the middle, is given up long before the hour of a large download. Ollama
// reports progress several times a second, and checking a large download's
// digest stays well under the five minutes.
struct PullLimits {
    std::chrono::milliseconds limit = std::chrono::hours(1);
    std::chrono::milliseconds silence = std::chrono::minutes(5);
};

// The failure of a pull the writer cancelled.
inline constexpr std::string_view pull_cancelled_text = "The model download was cancelled.";

// Null on success (with or without a "success" line); Invalid with the failure
// text otherwise. `stop` answering true ends the pull at once, whatever it
// waits for, as a failure with `pull_cancelled_text`.
Result<void> pull_ollama_model(const std::string& model, const std::string& base_url, const PullSink& send,
                               const std::function<bool()>& stop = {}, const PullLimits& limits = {});

}  // namespace tolvan::settings
