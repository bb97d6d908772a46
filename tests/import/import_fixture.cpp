#include "import/import_fixture.hpp"

#include "store/database.hpp"
#include "support/command_caller.hpp"

namespace tolvan::importer::test {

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

ImportCommands::ImportCommands() : services{runtime, states, bus} {
    register_commands(table);
    register_states(states);
}

ImportCommands::~ImportCommands() { runtime.shutdown(); }

Answer ImportCommands::call(const std::string& command, json args) {
    return testing::call_command(table, services, command, std::move(args));
}

json ImportCommands::ok(const std::string& command, json args) {
    return testing::ok_value(command, call(command, std::move(args)));
}

std::string ImportCommands::error(const std::string& command, json args) {
    return testing::error_text(command, call(command, std::move(args)));
}

json ImportCommands::import_project(const json& chapters) {
    return ok("create_project_from_import", {{"name", "Imported"}, {"bookTitle", "The Book"}, {"chapters", chapters}});
}

store::Connection ImportCommands::db(const std::string& project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) throw std::runtime_error(conn.error().display());
    return std::move(*conn);
}

std::int64_t ImportCommands::count(const std::string& project_id, const std::string& sql) {
    auto conn = db(project_id);
    return *conn.query_value<std::int64_t>(sql);
}

}  // namespace tolvan::importer::test
