#pragma once
// `app-state.json` in the application data folder: the recent-project list
// and which project was open when the application last quit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/manifest.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::store {

struct RecentProject {
    std::string project_id;
    std::string name;
    std::optional<std::string> tolvan_file_path;
    std::string working_directory;
    UtcTime last_opened;
    bool was_open_on_quit = false;
};

struct AppState {
    std::vector<RecentProject> recent_projects;
    std::string last_app_version{kAppVersion};
};

json to_json(const RecentProject& entry);
json to_json(const AppState& state);

Result<std::filesystem::path> app_state_path();
// A fresh state when the file does not exist; nothing is repaired otherwise.
// The file is only ever replaced whole, so a read needs no lock.
Result<AppState> load_app_state();

// How long a change waits for another copy of the program to finish its own.
inline constexpr std::chrono::milliseconds kAppStateLockPatience{5000};
// Applies `change` to the state as it is now and writes it, atomically, with
// every other change, in this process or another copy of the program on the
// same data folder, before or after it: none overwrites another. A copy
// holding the lock past `patience` (stopped, stuck) is not waited for longer:
// the change then goes on unlocked, as it did before there was a lock.
Result<void> update_app_state(const std::function<void(AppState&)>& change,
                              std::chrono::milliseconds patience = kAppStateLockPatience);

void upsert_recent_project(AppState& state, RecentProject entry);
RecentProject* find_recent_project(AppState& state, std::string_view project_id);
const RecentProject* find_recent_project(const AppState& state, std::string_view project_id);
void clear_open_on_quit(AppState& state, std::string_view project_id);
void mark_only_open_project(AppState& state, std::string_view project_id);
bool is_project_file_missing(const RecentProject& entry);
bool is_recoverable_recent_project(const RecentProject& entry);

}  // namespace tolvan::store
