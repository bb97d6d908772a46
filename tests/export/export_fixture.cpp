/*
 * Builds the project that the export tests run against and gives them the means to inspect the
 * files an export makes. The constructor registers the export commands and inserts one book; tests
 * then add chapters, which hang on that book, and scenes, which hang on a chapter id returned
 * earlier. Database errors are thrown as exceptions, so a broken setup ends the test at once. The
 * free functions run outside programs, move bytes to and from disk and search extracted text.
 */
#include "export/export_fixture.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "export/export.hpp"
#include "store/database.hpp"
#include "util/uuid.hpp"

extern char** environ;

namespace tolvan::testing {
namespace fs = std::filesystem;

ExportProject::ExportProject() : CommandFixture(2, 2) {
    exporter::register_commands(table);
    // Targets are recorded and reported as opened, so no real program starts during a test.
    exporter::register_states(states, [this](Runtime&, std::string_view target) -> Result<void> {
        opened.emplace_back(target);
        return {};
    });
    // exec() finds the database through project_id, so the id and folder come before the insert.
    project_id = new_uuid();
    dir = make_project_folder(project_id);
    book_id = new_uuid();
    exec(fmt::format("INSERT INTO books (id, name, sort_order) VALUES ('{}', 'The Salt Road', 0)", book_id));
}

// The runtime's tasks may still hand a file to `opened`.
ExportProject::~ExportProject() { runtime.shutdown(); }

std::string ExportProject::add_chapter(const std::string& name, const std::string& type) {
    const std::string id = new_uuid();
    auto conn = store::open_project_db_by_id(project_id);
    auto done =
        conn->execute("INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES (?1, ?2, ?3, ?4, ?5)",
                      id, book_id, name, chapters_++, type);
    if (!done) throw std::runtime_error(done.error().display());
    return id;
}

std::string ExportProject::add_scene(const std::string& chapter_id, const std::string& html,
                                     const std::string& scene_type) {
    const std::string id = new_uuid();
    const std::string path = "manuscripts/" + id + ".md";
    auto conn = store::open_project_db_by_id(project_id);
    // A chapter id new to scenes_ starts at 0, so each chapter numbers its own scenes 0, 1, 2 in
    // the order they are added.
    auto done = conn->execute(
        "INSERT INTO scenes (id, chapter_id, sort_order, scene_type, manuscript_path) VALUES (?1, ?2, ?3, ?4, ?5)", id,
        chapter_id, scenes_[chapter_id]++, scene_type, path);
    if (!done) throw std::runtime_error(done.error().display());
    write_file(dir / path, html);
    return id;
}

void ExportProject::exec(const std::string& sql) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) throw std::runtime_error(conn.error().display());
    auto done = conn->exec(sql);
    if (!done) throw std::runtime_error(done.error().display());
}

ProgramRun run_program(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Error output shares the pipe, so a checker's complaints appear in the test's failure
    // message.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, read() can reach end of file. Reading comes before
    // waitpid because a child that fills the pipe would block and never exit.
    ProgramRun run;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    // Status stays -1 here, which callers can take as the program not being installed; a child
    // killed by a signal also gives -1.
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string bytes_of(const json& bytes) {
    // ADD_FAILURE does not stop the test, so the caller goes on with an empty string.
    if (!bytes.is_binary()) ADD_FAILURE() << "not a byte result: " << bytes.dump().substr(0, 200);
    if (!bytes.is_binary()) return {};
    const auto& data = bytes.get_binary();
    return std::string(data.begin(), data.end());
}

std::string squeezed(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". An empty part would never advance the
// search, so it must not be passed.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace tolvan::testing
