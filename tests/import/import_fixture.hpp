#pragma once
// A temporary home with the import commands in a command table, called as
// the interface calls them; channel messages are recorded.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "import/import.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "store/sqlite.hpp"
#include "support/temp_home.hpp"

namespace tolvan::importer::test {

class RecordingBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string text) override;
    std::vector<std::string> labels() const override { return {"main"}; }
    // The channel messages ({type, data}) in arrival order.
    std::vector<json> messages() const;

private:
    mutable std::mutex mutex_;
    std::vector<json> messages_;
};

class ImportCommands : public ::testing::Test {
protected:
    ImportCommands();
    ~ImportCommands() override;

    // Runs one command through the table and waits for its answer.
    Answer call(const std::string& command, json args = json::object());
    json ok(const std::string& command, json args = json::object());
    // The message of an AppError, or the command layer's plain text.
    std::string error(const std::string& command, json args = json::object());

    // A project made by create_project_from_import; answers its result.
    json import_project(const json& chapters);
    store::Connection db(const std::string& project_id);
    std::int64_t count(const std::string& project_id, const std::string& sql);

    testing::TempHome home;
    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    Services services;
};

}  // namespace tolvan::importer::test
