#pragma once
// A real project with one book in a temporary home, the export commands in a
// command table, and helpers to look at what an export produced.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export/export_internal.hpp"
#include "export/trade_settings.hpp"
#include "support/command_fixture.hpp"

namespace tolvan::testing {

class ExportProject : public CommandFixture {
protected:
    ExportProject();
    ~ExportProject() override;

    // Adds a chapter (regular unless given) and answers its id.
    std::string add_chapter(const std::string& name, const std::string& type = "regular");
    // Adds a live scene with its manuscript file holding `html`.
    std::string add_scene(const std::string& chapter_id, const std::string& html,
                          const std::string& scene_type = "none");
    void exec(const std::string& sql);

    std::string project_id;
    std::filesystem::path dir;
    std::string book_id;
    // What open_path_in_system handed to the system, in order.
    std::vector<std::string> opened;

private:
    int chapters_ = 0;
    std::map<std::string, int> scenes_;
};

// Runs a program with arguments (no shell) and answers its exit status and output.
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun run_program(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string bytes_of(const json& bytes);
// The text without blanks and line ends, as pdftotext's lines may break it anywhere.
std::string squeezed(std::string text);
std::size_t count_of(const std::string& text, const std::string& part);

}  // namespace tolvan::testing
