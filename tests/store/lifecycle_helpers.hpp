#pragma once
// Small helpers of the project-store tests: files, external tools, a raw ZIP
// builder for entries libzip will not write (Zstandard, XZ, bad checksums,
// symbolic links, hostile names).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::testing {

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// Copies a working folder the program may still be writing to (a record
// rewritten in the background): a file gone while it was copied, a temporary
// renamed into place, is left out.
void copy_live_folder(const std::filesystem::path& from, const std::filesystem::path& to);
// The first column of each row a query answers, from a project database file.
std::vector<std::string> rows(const std::filesystem::path& database, const std::string& sql);

struct CommandOutput {
    int status = -1;
    std::string output;  // stdout and stderr together
};
// Runs a shell command line.
CommandOutput run_command(const std::string& command_line);
std::string quoted(const std::filesystem::path& path);

struct RawZipEntry {
    std::string name;
    std::string content;       // the uncompressed bytes
    std::uint16_t method = 0;  // 0 stored, 8 Deflate, 93 Zstandard, 95 XZ
    std::uint32_t unix_mode = 0100644;
    bool wrong_crc = false;
    // When set: the entry's data as already compressed, with the size and
    // CRC-32 its headers declare (entries too large to hold uncompressed).
    std::optional<std::string> compressed;
    std::uint64_t declared_size = 0;
    std::uint32_t declared_crc = 0;
};
// A complete ZIP archive holding the entries in order.
std::string build_raw_zip(const std::vector<RawZipEntry>& entries);

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tolvan::testing
