#pragma once
// File access shared by the parts of the project-file code: descriptors that
// close themselves, whole and chunked reads, writes that retry, and opening a
// regular file without following a symbolic link. Internal to the store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "util/app_error.hpp"
#include "util/log.hpp"

namespace tolvan::store::archive_files {

// Files above this size are read in chunks of it, and deflated in blocks.
inline constexpr std::size_t kBlock = 1u << 20;
// The project's manifest, at the top of the folder and the file.
inline constexpr std::string_view kManifestEntry = "workspace.json";

inline auto archive_log() { return logging::get("app_lib::project::archive"); }

AppError errno_error(std::string_view what, const std::filesystem::path& path);
AppError open_error(const std::filesystem::path& path);

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd);

private:
    int fd_;
};

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// Opens the folder `relative` below the folder open at `folder_fd`, each
// folder on the way opened without following a symbolic link. -1 with errno
// set when one cannot be opened or is a link.
int open_folder_beneath(int folder_fd, const std::filesystem::path& relative);

// Opens a regular file below the folder open at `folder_fd` for reading,
// following no symbolic link on the way or at the end (a pipe does not block
// the open). -1 with errno set otherwise: ELOOP or EXDEV for a link, EISDIR or
// ENODEV for anything but a regular file.
int open_regular(int folder_fd, const std::filesystem::path& relative);
// True for the errno of open_regular that means "a symbolic link": such a
// file is left out, its bytes may lie outside the project.
bool is_a_link(int error);

// Reads until the end of the file (which may have grown since it was measured).
Result<std::string> read_whole(int fd, std::uint64_t size_hint, const std::filesystem::path& path);

// Feeds the file at `fd` from its start in chunks. The buffer fits a file of
// `size_hint` bytes (up to kBlock), so a small file costs no large allocation.
Result<void> read_chunks(int fd, const std::filesystem::path& path, std::uint64_t size_hint,
                         const std::function<Result<void>(std::string_view)>& sink);

}  // namespace tolvan::store::archive_files
