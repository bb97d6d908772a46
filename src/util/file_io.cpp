/*
 * Reads a whole file into a string under a byte limit, checking the limit once against the
 * reported size and again for each block read.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvan {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Refuses an oversized file before reading anything; only a regular file's size is meaningful
    // here, so pipes and devices rely on the check in the loop.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    std::string content;
    if (S_ISREG(info.st_mode)) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        // Checked before appending: with a limit of 100, a file that had 80 bytes at fstat and
        // then grew to 120 is refused here.
        if (content.size() + static_cast<std::uint64_t>(got) > max_bytes) {
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace tolvan
