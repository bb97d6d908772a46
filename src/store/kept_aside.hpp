#pragma once
// Work an opening keeps aside: the files of a working folder that the project
// file put in its place lacks (scenes, the database, other work), copied to a
// folder of their own below the projects folder, with a note of what they
// are. Nothing there is removed but by the writer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"
#include "util/zip.hpp"

namespace tolvan {
class Runtime;
}

namespace tolvan::store {

inline constexpr std::string_view kKeptAsidePrefix = "_replaced-";
inline constexpr std::string_view kKeptAsideNote = "kept-aside.json";

struct KeptAside {
    std::filesystem::path folder;
    std::string project_id;
    std::string name;
    std::string kept_at;  // RFC 3339 UTC
    std::uint32_t scenes = 0;
    std::uint32_t files = 0;
};

// The work of the working folder `dir` that the project file unpacked at
// `fresh` (whose directory is `entries`) lacks: each file whose content the
// file does not hold as a current file, when it changed since the last sync
// or the file's version history does not hold it either; and the database
// when its rows changed since the last sync and differ from the file's.
std::vector<std::string> work_the_file_lacks(const std::filesystem::path& dir, const std::filesystem::path& fresh,
                                             const std::vector<zip::DirectoryEntry>& entries);

// Copies `paths` of `dir` (the database as a consistent copy) to a new
// kept-aside folder below `projects`, whole or not at all; answers it.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& dir, const std::vector<std::string>& paths,
                                         const std::filesystem::path& projects, const std::string& project_id,
                                         const std::string& name);

// The kept-aside folders of this data folder, newest first.
Result<std::vector<KeptAside>> list_kept_aside();
// Removes one kept-aside folder, named by its path as listed.
Result<void> delete_kept_aside(const std::string& folder);
// Shows one kept-aside folder in the system's file manager.
Result<void> open_kept_aside(Runtime& runtime, const std::string& folder);

}  // namespace tolvan::store
