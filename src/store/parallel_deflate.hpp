#pragma once
// The parallel deflate of a large file into a project file: read in order in
// blocks, each block deflated on the runtime's pool with the bytes before it
// as its dictionary, the blocks joined into one Deflate stream. Internal to
// the store.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"
#include "util/zip.hpp"

namespace tolvan::store::parallel_deflate {

struct Deflated {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // the bytes read, which may differ from the size measured before
};

// Writes the file open at `fd` as the data of the entry just begun in `out`.
Result<Deflated> write_deflated_blocks(zip::ArchiveStream& out, int fd, const std::filesystem::path& path);

// The blocks an image was deflated into, each known by its bytes' CRC-32 and
// hash, so that the next save of a like image reuses every block whose bytes
// and dictionary (the blocks before it that the window reaches) are unchanged.
struct DeflatedImage {
    struct Block {
        std::uint32_t crc = 0;
        std::uint64_t hash = 0;
        std::size_t size = 0;
        std::string deflated;
    };
    std::vector<Block> blocks;
};

// Writes `image` as the data of the entry just begun in `out`: the stream
// deflated afresh, with the blocks `before` holds reused where they still
// apply. `made` learns the blocks written.
Result<Deflated> write_deflated_image(zip::ArchiveStream& out, std::string_view image, const DeflatedImage* before,
                                      DeflatedImage& made);

}  // namespace tolvan::store::parallel_deflate
