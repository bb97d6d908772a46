#pragma once
// One named logger per module target ("app_lib", "app_lib::database", ...), all
// writing to the same sinks. Until the log file is set up they write to stderr.

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace tolvan::logging {

std::shared_ptr<spdlog::logger> get(const std::string& target);

// Replaces the sinks of every logger, present and future.
void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

}  // namespace tolvan::logging
