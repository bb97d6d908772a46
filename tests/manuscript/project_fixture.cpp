/*
 * Builds a new project with one book for each test and gives the test two ways in: commands
 * through the table, and direct access to the project's database and files. The constructor
 * registers the commands, makes the folder, then adds the book's rows and scene files, so the two
 * agree before a test body runs. Each SQL helper opens its own connection through db(), so a
 * setting made on one connection does not carry over to the next call.
 */
#include "manuscript/project_fixture.hpp"

#include <fstream>
#include <sstream>

#include "store/database.hpp"
#include "util/uuid.hpp"

namespace tolvan::testing {
namespace fs = std::filesystem;

ManuscriptProject::ManuscriptProject() : CommandFixture(1, 1) {
    manuscript::register_commands(table);
    project_id = new_uuid();
    dir = make_project_folder(project_id);
    auto conn = store::open_project_db_by_id(project_id);
    auto made = manuscript::append_book_row(*conn, "Book 1");
    if (!made) throw std::runtime_error(made.error().display());
    // append_book_row supplies the rows, and the files behind them are ensured here; a row without
    // its file would be soft-deleted by the reconcile command.
    for (const auto& scene : made->scenes) manuscript::ensure_manuscript_file(project_id, scene.manuscript_path);
    book_id = made->book.id;
    front_id = made->chapters[0].id;
    chapter_id = made->chapters[1].id;
    front_scene_id = made->scenes[0].id;
    scene_id = made->scenes[1].id;
}

Answer ManuscriptProject::call(const std::string& command, json args) {
    // A projectId passed by the test is kept, so a call can name another project.
    if (!args.contains("projectId")) args["projectId"] = project_id;
    return CommandFixture::call(command, std::move(args));
}

store::Connection ManuscriptProject::db() {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) throw std::runtime_error(conn.error().display());
    return std::move(*conn);
}

void ManuscriptProject::exec(const std::string& sql) {
    auto conn = db();
    auto done = conn.exec(sql);
    if (!done) throw std::runtime_error(done.error().display());
}

std::int64_t ManuscriptProject::query_int(const std::string& sql) {
    auto conn = db();
    return *conn.query_value<std::int64_t>(sql);
}

std::string ManuscriptProject::query_text(const std::string& sql) {
    auto conn = db();
    return *conn.query_value<std::string>(sql);
}

std::string ManuscriptProject::read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void ManuscriptProject::write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, int> ManuscriptProject::scene_orders(const std::string& chapter) {
    std::map<std::string, int> orders;
    const json data = workspace();
    for (const auto& scene : data["scenes"]) {
        if (scene["chapter_id"] == chapter) orders[scene["id"]] = scene["sort_order"];
    }
    return orders;
}

}  // namespace tolvan::testing
