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
#include <vector>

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

// ---- Entry data as it lies in the file ----
// The pieces a project file is written and read with when its entries are
// handled one by one: entries copied compressed from an earlier archive,
// Deflate blocks made on several threads, data read at known offsets.

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// One central-directory record, with where the entry's data begins.
struct DirectoryEntry {
    std::string name;  // as stored: UTF-8 when flagged so or plain ASCII
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t data_offset = 0;
    // The data lies where the directory says, unencrypted, under a local
    // header of the same name: it can be read at `data_offset` or copied as is.
    bool usable = false;
    std::uint32_t unix_mode = 0;
};

// The central directory of the archive at `path`, in its order. An archive
// whose directory cannot be found or read is a `Zip` failure.
Result<std::vector<DirectoryEntry>> read_directory(const std::filesystem::path& path);

// The decompressed bytes of a usable stored or Deflate entry of the archive
// open at `fd`, in chunks; the size and CRC-32 are checked at the end
// ("Invalid checksum" as `Io`). Safe to call from several threads on one fd.
Result<void> read_entry_data(int fd, const DirectoryEntry& entry, const ZipReader::Sink& sink);

// True when the entry's data decompresses to exactly `bytes` (a damaged entry
// is simply not equal).
bool entry_data_equals(int fd, const DirectoryEntry& entry, std::string_view bytes);

// One piece of a raw Deflate stream: the whole input (`last`), or a block
// that a later block continues (pigz style: the previous 32 KiB of input as
// the dictionary, ending on a byte boundary), so blocks can be compressed on
// separate threads and concatenated.
std::string deflate_block(std::string_view input, std::string_view dictionary, bool last, int level = 6);
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);
std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

// Writes an archive entry by entry from data already compressed (or copied
// from another archive), streaming; Zip64 records where sizes, offsets or the
// entry count need them. Every entry gets `entry_time` as its modification
// time, mode 040755 (folders, stored) or 0100644 (files).
class ArchiveStream {
public:
    static Result<ArchiveStream> create(const std::filesystem::path& path, std::time_t entry_time);
    ArchiveStream(ArchiveStream&&) noexcept;
    ArchiveStream& operator=(ArchiveStream&&) noexcept;
    ~ArchiveStream();

    Result<void> add_folder(const std::string& name);
    // A file entry whose data follows through write_data / copy_data and ends
    // with end_file. `size_hint` (the expected uncompressed size) decides
    // whether the local header needs Zip64 sizes.
    Result<void> begin_file(const std::string& name, std::uint16_t method, std::uint64_t size_hint);
    Result<void> write_data(std::string_view compressed);
    // Copies `length` bytes at `offset` of the file open at `fd`.
    Result<void> copy_data(int fd, std::uint64_t offset, std::uint64_t length);
    Result<void> end_file(std::uint32_t crc, std::uint64_t size);
    // Writes the central directory: the file is complete, not yet on disk.
    Result<void> write_directory();
    // The entries written so far, as read_directory would read them.
    std::vector<DirectoryEntry> directory() const;
    // Writes the central directory unless written, and flushes the file to disk.
    Result<void> finish();

private:
    struct State;
    explicit ArchiveStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The ZIP method numbers this reader decodes besides libzip's own.
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;

}  // namespace tolvan::zip
