#include "store/parallel_deflate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "shell/parallel.hpp"
#include "store/archive_files.hpp"
#include "util/siphash.hpp"

namespace tolvan::store::parallel_deflate {
namespace fs = std::filesystem;

namespace {

// The piece of a large file one thread deflates: small enough that even a
// file of a few MiB keeps every thread busy.
constexpr std::size_t kDeflateBlock = 128u << 10;
constexpr std::size_t kDictionary = 32u << 10;
// An image's first block: a database's first page.
constexpr std::size_t kFirstImageBlock = 4u << 10;
// An image's later blocks. A changed page costs its block and the next (whose
// dictionary it is) deflated again: small blocks keep that to a few pages'
// worth, for a few bytes more per block.
constexpr std::size_t kImageBlock = 16u << 10;
// Large files (above all the database, which changes with every save) are
// deflated at level 3: on database pages about twice as fast as level 6 for
// about a seventh more bytes (levels 1 and 2 cost close to a third more).
constexpr int kLargeFileLevel = 3;

// The dictionary of the block after `before`: its last bytes.
std::string_view dictionary_after(std::string_view before) {
    return before.substr(before.size() - std::min(before.size(), kDictionary));
}

}  // namespace

Result<Deflated> write_deflated_image(zip::ArchiveStream& out, std::string_view image, const DeflatedImage* before,
                                      DeflatedImage& made) {
    // The first block is the size of a database's first page, whose header
    // changes with every write: the blocks after it keep their bytes. An
    // empty image is one empty, final block.
    const auto start_of = [](std::size_t i) { return i == 0 ? 0 : kFirstImageBlock + (i - 1) * kImageBlock; };
    std::size_t count = 1;
    while (start_of(count) < image.size()) ++count;
    made.blocks.assign(count, {});
    const auto block_of = [&](std::size_t i) {
        return image.substr(start_of(i), i == 0 ? kFirstImageBlock : kImageBlock);
    };
    const auto dictionary_of = [&](std::size_t i) { return dictionary_after(image.substr(0, start_of(i))); };
    // Each block's bytes are hashed once; its dictionary is known by the
    // blocks it lies in.
    parallel_for(count, [&](std::size_t i) {
        const std::string_view bytes = block_of(i);
        made.blocks[i].crc = zip::crc32_of(bytes);
        made.blocks[i].hash = siphash13(bytes, false);
        made.blocks[i].size = bytes.size();
    });
    const auto same_bytes = [&](std::size_t i) {
        const DeflatedImage::Block& was = before->blocks[i];
        const DeflatedImage::Block& now = made.blocks[i];
        return was.crc == now.crc && was.hash == now.hash && was.size == now.size;
    };
    // The first block the dictionary of block `i` reaches into.
    const auto first_of_dictionary = [&](std::size_t i) {
        const std::size_t from = start_of(i) - dictionary_of(i).size();
        std::size_t first = i;
        while (first > 0 && start_of(first) > from) --first;
        return first;
    };
    // A block's deflated bytes stand on its own bytes, its dictionary (the
    // bytes before it) and whether it ends the stream.
    const auto same = [&](std::size_t i) {
        if (before == nullptr || i >= before->blocks.size()) return false;
        if ((i + 1 == before->blocks.size()) != (i + 1 == count)) return false;
        for (std::size_t j = first_of_dictionary(i); j <= i; ++j) {
            if (!same_bytes(j)) return false;
        }
        return true;
    };
    parallel_for(count, [&](std::size_t i) {
        if (same(i)) {
            made.blocks[i].deflated = before->blocks[i].deflated;
            return;
        }
        made.blocks[i].deflated = zip::deflate_block(block_of(i), dictionary_of(i), i + 1 == count, kLargeFileLevel);
    });
    Deflated written;
    for (const DeflatedImage::Block& block : made.blocks) {
        if (auto wrote = out.write_data(block.deflated); !wrote) return fail(wrote.error());
        written.crc = zip::crc32_join(written.crc, block.crc, block.size);
        written.size += block.size;
    }
    return written;
}

Result<Deflated> write_deflated_blocks(zip::ArchiveStream& out, int fd, const fs::path& path) {
    // Several blocks per thread and round, so threads start less often.
    const std::size_t round = pool_threads() * 8;
    std::vector<std::string> inputs(round);
    std::vector<std::string> outputs(round);
    std::vector<std::uint32_t> crcs(round);
    std::string dictionary;
    Deflated made;
    for (bool done = false; !done;) {
        // Reading stays in order, so each block's dictionary is exactly the
        // bytes deflated before it even if the file changes meanwhile.
        std::size_t filled = 0;
        while (filled < round && !done) {
            std::string& block = inputs[filled];
            block.resize(kDeflateBlock);
            std::size_t got = 0;
            while (got < kDeflateBlock) {
                const ssize_t n =
                    ::pread(fd, block.data() + got, kDeflateBlock - got, static_cast<off_t>(made.size + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(archive_files::errno_error("cannot read", path));
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            block.resize(got);
            made.size += got;
            done = got < kDeflateBlock;
            ++filled;
        }
        parallel_for(filled, [&](std::size_t i) {
            const std::string_view dict = dictionary_after(i == 0 ? dictionary : inputs[i - 1]);
            outputs[i] = zip::deflate_block(inputs[i], dict, done && i + 1 == filled, kLargeFileLevel);
            crcs[i] = zip::crc32_of(inputs[i]);
        });
        for (std::size_t i = 0; i < filled; ++i) {
            auto written = out.write_data(outputs[i]);
            if (!written) return fail(written.error());
            made.crc = zip::crc32_join(made.crc, crcs[i], inputs[i].size());
        }
        dictionary.assign(dictionary_after(inputs[filled - 1]));
    }
    return made;
}

}  // namespace tolvan::store::parallel_deflate
