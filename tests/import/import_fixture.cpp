/*
 * Sets up the command table and states over the base fixture, and lets a test create a project
 * through the import command and then query that project's database directly.
 */
#include "import/import_fixture.hpp"

#include "store/database.hpp"

namespace tolvan::importer::test {

ImportCommands::ImportCommands() : testing::CommandFixture(2, 1) {
    register_commands(table);
    register_states(states);
}

json ImportCommands::import_project(const json& chapters) {
    return ok("create_project_from_import", {{"name", "Imported"}, {"bookTitle", "The Book"}, {"chapters", chapters}});
}

store::Connection ImportCommands::db(const std::string& project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    // Throwing ends the test with the store's own message before an empty result is used.
    if (!conn) throw std::runtime_error(conn.error().display());
    return std::move(*conn);
}

std::int64_t ImportCommands::count(const std::string& project_id, const std::string& sql) {
    auto conn = db(project_id);
    return *conn.query_value<std::int64_t>(sql);
}

}  // namespace tolvan::importer::test
