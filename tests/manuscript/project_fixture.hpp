#pragma once
// A real project folder in a temporary home, and calls through the command
// table as the interface makes them.

#include <filesystem>
#include <map>
#include <string>

#include "manuscript/manuscript.hpp"
#include "store/sqlite.hpp"
#include "support/command_fixture.hpp"

namespace tolvan::testing {

class ManuscriptProject : public CommandFixture {
protected:
    ManuscriptProject();

    // The command's answer; `projectId` is added unless given.
    Answer call(const std::string& command, json args = json::object()) override;

    json workspace() { return ok("get_workspace_data"); }
    store::Connection db();
    void exec(const std::string& sql);
    std::int64_t query_int(const std::string& sql);
    std::string query_text(const std::string& sql);

    std::filesystem::path file(const std::string& manuscript_path) const { return dir / manuscript_path; }
    std::string read(const std::filesystem::path& path) const;
    void write(const std::filesystem::path& path, const std::string& text) const;

    // The sort_order of each scene of a chapter, live ones only, by id.
    std::map<std::string, int> scene_orders(const std::string& chapter_id);

    std::string project_id;
    std::filesystem::path dir;
    // The project's first book as a new project has it.
    std::string book_id, front_id, chapter_id, front_scene_id, scene_id;
};

}  // namespace tolvan::testing
