#pragma once
// Runs project-store commands through the real command table, as the
// interface does, in a temporary HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lifecycle_helpers.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "support/temp_home.hpp"

namespace tolvan::testing {

class RecordingBus;

class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest();
    ~LifecycleTest() override;

    // The command's answer: value on success, else the error object or text.
    Answer call(const std::string& command, json args = json::object());
    // The same from the window with this label.
    Answer call_from(const std::string& window, const std::string& command, json args = json::object());
    // The payloads of the events named `name` sent to `window` so far.
    std::vector<json> events(const std::string& window, const std::string& name) const;
    // The labels of the windows that are open (the default: "main").
    void set_windows(std::vector<std::string> labels);
    // The value of a command that must succeed.
    json ok(const std::string& command, json args = json::object(), const std::string& window = "main");
    // The {type, message} of a command that must fail.
    json error(const std::string& command, json args = json::object());

    std::filesystem::path home_data() const { return home_->data_dir(); }
    std::filesystem::path projects_dir() const { return home_->data_dir() / "projects"; }
    std::filesystem::path working_dir(const std::string& id) const { return projects_dir() / id; }
    // The folders opens unpack project files into that are still there.
    std::vector<std::string> unpack_folders() const;
    // Moves to a fresh, empty application data folder (another machine).
    void switch_home();

    // Files outside any data folder (project files "in a synchronised folder").
    TempDir files;

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<Runtime> runtime_;
    ManagedStates states_;
    std::shared_ptr<RecordingBus> bus_;
    std::unique_ptr<Services> services_;
    CommandTable table_;
};

// Two computers (two data folders) sharing one project file.
class TwoComputersTest : public LifecycleTest {
protected:
    // The other computer: its own data folder, the same project file.
    TempDir other_home;

    template <class F>
    auto on_other(F&& f) {
        ScopedEnv home("HOME", other_home.path().string());
        return f();
    }
    // The program ends without closing: only the system lets go of its lock.
    static void killed(const std::string& id);
    // A copy that keeps the file's time, as `cp -p` makes it, put in place in one step.
    static void copy_with_time(const std::filesystem::path& from, const std::filesystem::path& to);
};

// git output for a repository, e.g. git_in(dir, "log --format=%s").
CommandOutput git_in(const std::filesystem::path& dir, const std::string& arguments);

}  // namespace tolvan::testing
