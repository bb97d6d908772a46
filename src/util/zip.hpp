#pragma once
// ZIP archives through libzip. Writing: folders stored, files Deflate level 6,
// Unix modes and MS-DOS entry times. Reading: stored, Deflate, BZip2, XZ and
// Zstandard entries, each checked against its CRC-32. Methods the system's
// libzip cannot decode (XZ, Zstandard) are read as raw entry data and
// decompressed here.

#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

struct zip;
struct zip_source;

namespace tolvan::zip {

struct ArchiveCloser {
    void operator()(::zip* archive) const;
};
using ArchiveHandle = std::unique_ptr<::zip, ArchiveCloser>;

class ZipWriter {
public:
    // Creates the archive file, replacing one that exists. `entry_time` is the
    // modification time given to every entry.
    static Result<ZipWriter> create(const std::filesystem::path& path, std::time_t entry_time);

    // A folder entry; the name must end in "/".
    Result<void> add_folder(const std::string& name);
    // A file entry holding `data`.
    Result<void> add_file(const std::string& name, std::string data);
    // A file entry holding the content of the file at `path`. The file is read
    // in chunks while finish() writes the archive, so memory does not grow
    // with the files added; it must stay in place until then. A file that
    // cannot be opened now is an `Io` failure.
    Result<void> add_file_from_path(const std::string& name, const std::filesystem::path& path);
    // Compresses and writes everything; the archive is complete only after this.
    Result<void> finish();

private:
    ZipWriter(ArchiveHandle archive, std::time_t entry_time) : archive_(std::move(archive)), entry_time_(entry_time) {}
    Result<void> set_entry_fields(std::int64_t index, std::uint32_t mode);
    Result<void> add_source(const std::string& name, ::zip_source* source);

    ArchiveHandle archive_;
    std::time_t entry_time_;
    // libzip reads the buffers at finish(); they must live until then.
    std::deque<std::string> buffers_;
};

struct EntryInfo {
    std::string name;  // UTF-8 (code page 437 names converted)
    bool is_symlink = false;
    std::uint64_t size = 0;
    std::uint16_t method = 0;
};

class ZipReader {
public:
    // A missing or unreadable file and a damaged archive are `Zip` failures.
    static Result<ZipReader> open(const std::filesystem::path& path);

    std::uint64_t entry_count() const;
    Result<EntryInfo> entry(std::uint64_t index) const;

    // Decompressed bytes in chunks; the CRC-32 is checked at the end
    // ("Invalid checksum" as `Io`). A sink failure stops the read with it.
    using Sink = std::function<Result<void>(std::string_view chunk)>;
    Result<void> read(std::uint64_t index, const Sink& sink) const;
    Result<std::string> read_all(std::uint64_t index) const;

private:
    explicit ZipReader(ArchiveHandle archive) : archive_(std::move(archive)) {}
    ArchiveHandle archive_;
};

// The ZIP method numbers this reader decodes besides libzip's own.
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;

}  // namespace tolvan::zip
