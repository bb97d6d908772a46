/*
 * Gives each assistant test its own project, with a database connection, registered commands and
 * an installed credential store. Tests seed rows through it, point the settings at the scripted
 * server, run commands and then inspect the requests that server received.
 */
#include "assist/assist_fixture.hpp"

#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "store/database.hpp"
#include "util/uuid.hpp"

namespace tolvan::assist::test {

AssistProject::AssistProject() : testing::CommandFixture(2, 1) {
    settings::install_credential_store(credentials);
    register_commands(table);
    register_states(states);
    project_id = new_uuid();
    // The folder is made under the new id first, since the database is then opened by that id.
    dir = testing::make_project_folder(project_id);
    conn = std::move(*store::open_project_db_by_id(project_id));
}

AssistProject::~AssistProject() {
    // The runtime's tasks may still use the server and the credentials.
    runtime.shutdown();
    // Cleared only after the shutdown, so no running task finds the store gone.
    settings::install_credential_store(nullptr);
}

std::string AssistProject::add_memory(const std::string& content, const std::string& created_at,
                                      const std::string& category) {
    auto id = new_uuid();
    run("INSERT INTO project_memories (id, category, content, created_at) VALUES (?1, ?2, ?3, ?4)", id, category,
        content, created_at);
    return id;
}

void AssistProject::use_scripted_ollama(const std::string& model) {
    auto stored = settings::default_settings();
    stored.provider_type = providers::ProviderType::Ollama;
    stored.ollama_base_url = server.base_url();
    stored.summarise_model = model;
    stored.generation_model = model;
    // ASSERT_TRUE leaves only this function, so the calling test carries on after a failed save
    // unless it checks for fatal failures itself.
    ASSERT_TRUE(settings::save_settings(stored));
}

std::vector<json> AssistProject::bodies(const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : server.requests()) {
        if (r.path == path) out.push_back(r.body_json());
    }
    return out;
}

}  // namespace tolvan::assist::test
