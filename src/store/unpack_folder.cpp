#include "store/unpack_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "store/manifest.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnpackPrefix = "_unpack-";
constexpr std::string_view kOldUnpackPrefix = "_temp_unpack";
constexpr int kAttempts = 8;

// The folder itself is locked, not a file in it: the lock goes with the folder
// when it is renamed into place and never meets the project's own lock file.
int open_folder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool try_lock(int fd, bool& busy) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    busy = errno == EWOULDBLOCK;
    return false;
}

// True when `path` still names the folder open at `fd`.
bool still_at(int fd, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

Result<UnpackFolder> UnpackFolder::make(const fs::path& projects) {
    std::error_code ec;
    fs::create_directories(projects, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(projects), ec.message())));
    // Another copy's start-up may remove a new folder before it is locked; the
    // open then starts over under another name.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fs::path path = projects / (std::string(kUnpackPrefix) + new_uuid());
        if (::mkdir(path.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            return fail(AppError::io(fmt::format("{}: {}", path_text(path), std::strerror(errno))));
        }
        const int fd = open_folder(path);
        if (fd < 0) continue;
        bool busy = false;
        // A file system without locks leaves the folder unlocked, which no
        // clean-up can then take either.
        if (!try_lock(fd, busy) && busy) {
            ::close(fd);
            continue;
        }
        if (!still_at(fd, path)) {
            ::close(fd);
            continue;
        }
        return UnpackFolder(std::move(path), fd);
    }
    return fail(AppError::io(fmt::format("{}: no folder to unpack into", path_text(projects))));
}

UnpackFolder::UnpackFolder(UnpackFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
    other.fd_ = -1;
    other.placed_ = true;
}

UnpackFolder::~UnpackFolder() {
    if (fd_ < 0) return;
    if (!placed_) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ::close(fd_);
}

std::uint32_t remove_stale_unpack_folders(const fs::path& projects) {
    std::uint32_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Earlier versions unpacked into one folder of this name and left it
        // behind after a crash.
        if (name.starts_with(kOldUnpackPrefix)) {
            std::error_code failed;
            if (fs::remove_all(it->path(), failed) > 0 && !failed) ++removed;
            continue;
        }
        if (!name.starts_with(kUnpackPrefix)) continue;
        const int fd = open_folder(it->path());
        if (fd < 0) continue;
        bool busy = false;
        // Removed while locked, so no open can take the folder meanwhile.
        if (try_lock(fd, busy) && still_at(fd, it->path())) {
            std::error_code failed;
            fs::remove_all(it->path(), failed);
            if (failed) {
                logging::get("app_lib::commands")
                    ->warn("Could not remove {}: {}", path_text(it->path()), failed.message());
            } else {
                logging::get("app_lib::commands")
                    ->info("Removed the unpack folder of an unfinished open: {}", path_text(it->path()));
                ++removed;
            }
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace tolvan::store
