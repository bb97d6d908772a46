#include "assist/assist_fixture.hpp"

#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "support/command_caller.hpp"
#include "util/uuid.hpp"

namespace tolvan::assist::test {

void RecordingBus::send_text(std::string_view, std::string text) {
    auto message = json::parse(text);
    if (message.value("kind", "") != "channel") return;
    std::lock_guard lock(mutex_);
    messages_.push_back(message["message"]);
}

std::vector<json> RecordingBus::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingBus::types() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m["type"].get<std::string>());
    return out;
}

AssistProject::AssistProject() : services{runtime, states, bus} {
    settings::install_credential_store(credentials);
    register_commands(table);
    register_states(states);
    project_id = new_uuid();
    dir = *project_dir(project_id);
    std::filesystem::create_directories(dir / "manuscripts");
    // A new database gets its first tables on the first open and the later
    // steps on the next, as a project does between its creation and its use.
    (void)store::open_project_db_by_id(project_id);
    conn = std::move(*store::open_project_db_by_id(project_id));
}

AssistProject::~AssistProject() {
    runtime.shutdown();
    settings::install_credential_store(nullptr);
}

Answer AssistProject::call(const std::string& command, json args) {
    return testing::call_command(table, services, command, std::move(args));
}

json AssistProject::ok(const std::string& command, json args) {
    return testing::ok_value(command, call(command, std::move(args)));
}

std::string AssistProject::error(const std::string& command, json args) {
    return testing::error_text(command, call(command, std::move(args)));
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
