#include "store/archive_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "store/manifest.hpp"

namespace tolvan::store::archive_files {
namespace fs = std::filesystem;

AppError errno_error(std::string_view what, const fs::path& path) {
    return AppError::io(fmt::format("{} {}: {}", what, path_text(path), std::strerror(errno)));
}

AppError open_error(const fs::path& path) {
    return AppError::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error("cannot write", path));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

int open_folder_beneath(int folder_fd, const fs::path& relative) {
    int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    for (const auto& part : relative) {
        if (fd < 0) break;
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// Opens a regular file below the folder open at `folder_fd` for reading,
// following no symbolic link on the way or at the end (a pipe does not block
// the open). -1 with errno set otherwise: ELOOP or EXDEV for a link, EISDIR or
// ENODEV for anything but a regular file.
int open_regular(int folder_fd, const fs::path& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    int fd = static_cast<int>(::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how));
    if (fd < 0 && errno == ENOSYS) {
        // Older kernels: each folder on the way opened without following a link.
        fd = open_folder_beneath(folder_fd, relative.parent_path());
        if (fd >= 0) {
            const int file = ::openat(fd, relative.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fd = file;
        }
    }
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    return fd;
}

bool is_a_link(int error) { return error == ELOOP || error == EXDEV; }

// Reads until the end of the file (which may have grown since it was measured).
Result<std::string> read_whole(int fd, std::uint64_t size_hint, const fs::path& path) {
    std::string data(size_hint, '\0');
    std::size_t used = 0;
    while (true) {
        if (used == data.size()) data.resize(std::max<std::size_t>(data.size() * 2, 4096));
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error("cannot read", path));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
    return data;
}

// Feeds the file at `fd` from its start in chunks. The buffer fits a file of
// `size_hint` bytes (up to 1 MiB), so a small file costs no large allocation.
Result<void> read_chunks(int fd, const fs::path& path, std::uint64_t size_hint,
                         const std::function<Result<void>(std::string_view)>& sink) {
    const std::size_t capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(size_hint + 1, 1, kBlock));
    const auto chunk = std::make_unique_for_overwrite<char[]>(capacity);
    for (std::uint64_t offset = 0;;) {
        const ssize_t n = ::pread(fd, chunk.get(), capacity, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error("cannot read", path));
        }
        if (n == 0) return {};
        auto sent = sink(std::string_view(chunk.get(), static_cast<std::size_t>(n)));
        if (!sent) return sent;
        offset += static_cast<std::uint64_t>(n);
    }
}

}  // namespace tolvan::store::archive_files
