#pragma once
// A file by what it is rather than by its name: a file put in place of another
// under the same name is a different file, even when it is given the inode
// number the old one had.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvan {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When the file was made (its last change where the file system keeps no
    // birth time).
    std::int64_t born_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// None when nothing can be read at the path.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace tolvan
