#pragma once
// The workspace manifest (`workspace.json`), the project record handed to the
// interface, the folder tree of a new working directory, and the time and
// JSON reading rules shared by the project store's own JSON files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/paths.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::store {

inline constexpr std::uint32_t kProjectFormatVersion = 7;
inline constexpr std::string_view kAppVersion = "1.0.1";

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();
// RFC 3339 in UTC with 0, 3, 6 or 9 fraction digits (as few as are exact),
// ending in "Z", or in "+00:00" when `zulu` is false.
std::string format_utc_time(UtcTime time, bool zulu = true);
// Any RFC 3339 date-time with any offset, converted to UTC.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

struct WorkspaceManifest {
    std::string project_id;
    std::string name;
    std::uint32_t schema_version = kProjectFormatVersion;
    std::string app_version;
    UtcTime created;
    UtcTime last_modified;
};

struct ProjectInfo {
    std::string project_id;
    std::string name;
    std::string working_directory;
    std::optional<std::string> tolvan_file_path;
    std::uint32_t schema_version = 0;
    std::string app_version;
    std::string created;
    std::string last_modified;
};

json to_json(const ProjectInfo& info);

WorkspaceManifest new_workspace_manifest(std::string name);
Result<void> create_project_dirs(const ProjectPaths& paths);
Result<void> write_workspace_manifest(const WorkspaceManifest& manifest, const std::filesystem::path& path);
// The text write_workspace_manifest writes.
Result<std::string> workspace_manifest_text(const WorkspaceManifest& manifest);
Result<WorkspaceManifest> read_workspace_manifest(const std::filesystem::path& path);
ProjectInfo make_project_info(const WorkspaceManifest& manifest);
// Copies the project file to "<path>.backup-v<old_version>" before a format migration.
Result<void> backup_archive_file(const std::filesystem::path& project_file, std::uint32_t old_version);

// Reads a file whole as UTF-8 text (`Io` when missing, unreadable or not UTF-8).
Result<std::string> read_utf8_file(const std::filesystem::path& path);
// Parses one JSON value; a key repeated within one object is an error, and
// so is anything but white space after the value. Failures are `Json`.
Result<json> parse_json_strict(std::string_view text);
// Takes a required member of an object: `Json` naming the key (and the
// document's end position) when it is missing.
Result<const json*> required_member(const json& object, std::string_view key, std::string_view text);
// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvan::store
