#pragma once
// The common ground of the subsystems' command tests: a temporary home, a
// command table called as the interface calls it, and the runtime, managed
// states and recording window bus behind it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "support/recording_bus.hpp"
#include "support/temp_home.hpp"

namespace tolvan::testing {

class CommandFixture : public ::testing::Test {
protected:
    CommandFixture(unsigned task_threads, unsigned blocking_threads);
    // Stops the runtime before the states and the bus its tasks use go.
    ~CommandFixture() override;

    // The command's answer, asynchronous ones waited for.
    virtual Answer call(const std::string& command, json args = json::object());
    // The value of a call that must succeed.
    json ok(const std::string& command, json args = json::object());
    // The message of a call that must fail: the AppError's, or the command layer's plain text.
    std::string error(const std::string& command, json args = json::object());

    TempHome home;
    CommandTable table;
    Runtime runtime;
    ManagedStates states;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    Services services{runtime, states, bus};
};

// A new project's folder with its manuscripts folder and a database brought up
// to date, as a project is between its creation and its first use; answers the
// folder.
std::filesystem::path make_project_folder(const std::string& project_id);

}  // namespace tolvan::testing
