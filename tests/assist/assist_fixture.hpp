#pragma once
// A temporary home with a project database, the assistant's commands in a
// command table called as the interface calls them, channel messages
// recorded, and a scripted Ollama server named in the settings.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assist/assist.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "settings/credential_store.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "store/sqlite.hpp"
#include "support/temp_home.hpp"

namespace tolvan::assist::test {

class RecordingBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string text) override;
    std::vector<std::string> labels() const override { return {"main"}; }
    // The channel messages ({type, data}) in arrival order.
    std::vector<json> messages() const;
    std::vector<std::string> types() const;

private:
    mutable std::mutex mutex_;
    std::vector<json> messages_;
};

class AssistProject : public ::testing::Test {
protected:
    AssistProject();
    ~AssistProject() override;

    Answer call(const std::string& command, json args = json::object());
    json ok(const std::string& command, json args = json::object());
    // The message of an AppError, or the command layer's plain text.
    std::string error(const std::string& command, json args = json::object());

    template <class... Args>
    void run(const std::string& sql, const Args&... args) {
        auto done = conn.execute(sql, args...);
        ASSERT_TRUE(done) << sql << ": " << done.error().display();
    }
    std::string add_memory(const std::string& content, const std::string& created_at,
                           const std::string& category = "note");

    // Settings that send every request to the scripted server.
    void use_scripted_ollama(const std::string& model = "test-model");
    // The recorded requests to one path, as JSON bodies.
    std::vector<json> bodies(const std::string& path = "/api/chat") const;

    testing::TempHome home;
    std::shared_ptr<settings::MemoryCredentialStore> credentials = std::make_shared<settings::MemoryCredentialStore>();
    testing::ScriptedAiServer server;
    std::string project_id;
    std::filesystem::path dir;
    store::Connection conn;
    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    Services services;
};

}  // namespace tolvan::assist::test
