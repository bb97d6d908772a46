/*
 * Answers a file's device, inode and birth time in nanoseconds through statx, following symbolic
 * links.
 */
#include "util/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tolvan {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME | STATX_CTIME, &info) != 0) return std::nullopt;
    // stx_mask says which fields were really filled in; without a birth time the change time
    // stands in.
    const auto& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
    return FileIdentity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                        static_cast<std::int64_t>(born.tv_sec) * 1'000'000'000 + born.tv_nsec};
}

}  // namespace tolvan
