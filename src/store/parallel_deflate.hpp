#pragma once
// The parallel deflate of a large file into a project file: read in order in
// blocks, each block deflated on the runtime's pool with the bytes before it
// as its dictionary, the blocks joined into one Deflate stream. Internal to
// the store.

#include <cstdint>
#include <filesystem>

#include "util/app_error.hpp"
#include "util/zip.hpp"

namespace tolvan::store::parallel_deflate {

struct Deflated {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // the bytes read, which may differ from the size measured before
};

// Writes the file open at `fd` as the data of the entry just begun in `out`.
Result<Deflated> write_deflated_blocks(zip::ArchiveStream& out, int fd, const std::filesystem::path& path);

}  // namespace tolvan::store::parallel_deflate
