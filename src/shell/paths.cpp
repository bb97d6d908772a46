/*
 * Computes the application's folders from the environment and the account database.
 * project_paths_for goes through the whole chain: the identifier is checked, the data folder
 * found, "projects" and the identifier appended, and the fixed file names laid out below that. A
 * failure at any step is passed up as an error.
 */
#include "shell/paths.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "shell/app_config.hpp"

namespace tolvan {
namespace fs = std::filesystem;

namespace {

// HOME when set and not empty, else the account database's home folder.
std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // sysconf gives -1 when the system names no limit; the buffer then gets 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing account also returns 0, but with `found` left null. The strings of the entry lie
    // in `buffer`, so the folder is copied into the result before that goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Result<fs::path> app_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return fs::path(xdg) / kProductName;
    }
    const std::string home = home_folder();
    if (home.empty()) {
        return fail(AppError::io("Could not determine Application Support directory"));
    }
    return fs::path(home) / ".local" / "share" / kProductName;
}

Result<fs::path> projects_base_dir() {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "projects";
}

bool is_project_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes follow 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23.
        const bool dash_slot = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_slot ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

Result<fs::path> project_dir(std::string_view project_id) {
    // Checked before any joining: ".." would climb out of the base, and an absolute path would
    // replace it altogether.
    if (!is_project_id(project_id)) {
        return fail(AppError::invalid(fmt::format("not a project identifier: {}", project_id)));
    }
    auto base = projects_base_dir();
    if (!base) return fail(base.error());
    return *base / project_id;
}

ProjectPaths project_paths(const fs::path& working_dir) {
    // A trailing separator would otherwise leave an empty last component.
    fs::path root = working_dir;
    // "/a/b/" has no file name and becomes "/a/b". The second condition ends the loop at "/",
    // which is its own parent.
    while (!root.has_filename() && root.has_relative_path()) {
        root = root.parent_path();
    }
    return ProjectPaths{
        .root = root,
        .workspace_json = root / "workspace.json",
        .database = root / "database.sqlite",
        .manuscripts = root / "manuscripts",
        .vectors = root / "vectors",
        .backups = root / "backups",
        .assets = root / "assets",
        .git_dir = root / ".git",
    };
}

Result<ProjectPaths> project_paths_for(std::string_view project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return project_paths(*dir);
}

}  // namespace tolvan
