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

// Null on success (with or without a "success" line); Invalid with the failure
// text otherwise. `limit` bounds the whole exchange.
Result<void> pull_ollama_model(const std::string& model, const std::string& base_url, const PullSink& send,
                               std::chrono::milliseconds limit = std::chrono::hours(1));

}  // namespace tolvan::settings
