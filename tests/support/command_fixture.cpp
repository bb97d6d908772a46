/*
 * Runs commands against the fixture's own table and services, and prepares project folders on
 * disk. Both ok and error go through the virtual call, so a subclass that overrides it changes how
 * they reach the command too.
 */
#include "support/command_fixture.hpp"

#include <stdexcept>

#include "shell/paths.hpp"
#include "shell/run_cancels.hpp"
#include "store/database.hpp"
#include "support/command_caller.hpp"

namespace tolvan::testing {

CommandFixture::CommandFixture(unsigned task_threads, unsigned blocking_threads)
    : runtime(task_threads, blocking_threads) {
    states.manage(std::make_shared<RunCancels>());
}

CommandFixture::~CommandFixture() { runtime.shutdown(); }

Answer CommandFixture::call(const std::string& command, json args) {
    return call_command(table, services, command, std::move(args));
}

json CommandFixture::ok(const std::string& command, json args) {
    return ok_value(command, call(command, std::move(args)));
}

std::string CommandFixture::error(const std::string& command, json args) {
    return error_text(command, call(command, std::move(args)));
}

std::filesystem::path make_project_folder(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) throw std::runtime_error(dir.error().display());
    // Also creates the project folder itself, which must exist before a database is opened, and
    // accepts one already there.
    std::filesystem::create_directories(*dir / "manuscripts");
    // The first open lays down the schema, the second brings it up to date.
    for (int i = 0; i < 2; ++i) {
        // The connection closes at the end of each pass, so the second pass is a genuine
        // reopening.
        auto conn = store::open_project_db_by_id(project_id);
        if (!conn) throw std::runtime_error(conn.error().display());
    }
    return *dir;
}

}  // namespace tolvan::testing
