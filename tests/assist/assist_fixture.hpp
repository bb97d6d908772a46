#pragma once
// A temporary home with a project database, the assistant's commands in a
// command table called as the interface calls them, channel messages
// recorded, and a scripted Ollama server named in the settings.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assist/assist.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "settings/credential_store.hpp"
#include "store/sqlite.hpp"
#include "support/command_fixture.hpp"

namespace tolvan::assist::test {

class AssistProject : public testing::CommandFixture {
protected:
    AssistProject();
    ~AssistProject() override;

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

    std::shared_ptr<settings::MemoryCredentialStore> credentials = std::make_shared<settings::MemoryCredentialStore>();
    testing::ScriptedAiServer server;
    std::string project_id;
    std::filesystem::path dir;
    store::Connection conn;
};

}  // namespace tolvan::assist::test
