#pragma once
// The set-up step that runs once when the first window exists: the log file,
// the built-in model folder, the menu bar and the project menu items. Both
// hosts run it; the desktop host then draws the menu bar natively.

#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <filesystem>
#include <memory>

#include "shell/app_menu.hpp"
#include "shell/managed_states.hpp"
#include "util/app_error.hpp"

namespace tolvan::shell {

inline constexpr std::size_t kLogFileLimit = 40'000;

// <app data>/logs/tolvan.log
Result<std::filesystem::path> log_file_path();

// A file sink that starts the file afresh whenever the next record would take
// it past `limit` bytes, so only one file is ever kept. Records carry UTC times
// and their module target.
Result<spdlog::sink_ptr> make_log_file_sink(const std::filesystem::path& file, std::size_t limit = kLogFileLimit);

// Sends every logger's records, Info and above, to the log file.
Result<void> setup_logging();

// Runs the set-up step: log, built-in model folder, menu bar (registered as
// managed state MenuBar) and ProjectMenuItems. Returns the menu bar.
Result<std::shared_ptr<MenuBar>> setup_app(ManagedStates& states);

}  // namespace tolvan::shell
