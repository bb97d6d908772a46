#pragma once
// Where the core keeps its files: the application data folder, the projects
// folder and the fixed layout of a project's working directory. These helpers
// only compute paths; nothing is created, checked or removed here.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan {

struct ProjectPaths {
    std::filesystem::path root;
    std::filesystem::path workspace_json;
    std::filesystem::path database;
    std::filesystem::path manuscripts;
    std::filesystem::path vectors;
    std::filesystem::path backups;
    std::filesystem::path assets;
    std::filesystem::path git_dir;
};

// The application data folder: $XDG_DATA_HOME/Tolvan when XDG_DATA_HOME is an
// absolute path, otherwise <home>/.local/share/Tolvan.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> projects_base_dir();

// True for the 36-character text form of a UUID (8-4-4-4-12 hex digits).
bool is_project_id(std::string_view text);

// The working directory of a project. The identifier must be a UUID text, so an
// id taken from the interface or a project file can never name a folder outside
// the projects folder.
Result<std::filesystem::path> project_dir(std::string_view project_id);

ProjectPaths project_paths(const std::filesystem::path& working_dir);
Result<ProjectPaths> project_paths_for(std::string_view project_id);

}  // namespace tolvan
