/*
 * Replaces files by writing a hidden temporary beside the target and renaming it over, and clears
 * away temporaries that earlier writes left. The write functions share one path: TempFile creates
 * the file, write() fills it, commit() renames it, and a return before the commit lets the
 * destructor delete it. Names being written are held in a process-wide set behind a mutex, which
 * the clean-up consults before deleting. Name making and name recognition must agree on the
 * pattern.
 */
#include "util/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/random.hpp"

namespace tolvan {
namespace fs = std::filesystem;
namespace {

// Six bytes make twelve hex digits, a count is_temporary_name() derives from this; after a change,
// leftovers with the old length are no longer recognised.
constexpr std::size_t kRandomBytes = 6;

AppError errno_error() { return AppError::io(std::system_category().message(errno)); }

// Temporary files this process is writing right now: the clean-up of
// leftovers must never take one from under a write in progress.
class InFlight {
public:
    void add(const fs::path& path) {
        std::lock_guard lock(mutex_);
        paths_.insert(path.string());
    }
    void remove(const fs::path& path) {
        std::lock_guard lock(mutex_);
        paths_.erase(path.string());
    }
    bool contains(const fs::path& path) const {
        std::lock_guard lock(mutex_);
        return paths_.contains(path.string());
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

InFlight& in_flight() {
    static InFlight paths;
    return paths;
}

// A leftover of an earlier write: a temporary name no write of ours still holds.
bool is_leftover(const fs::path& path) {
    return is_temporary_name(path.filename().string()) && !in_flight().contains(path);
}

// Closes the descriptor and removes the temporary file unless committed.
class TempFile {
public:
    explicit TempFile(fs::path path, unsigned mode = 0666) : path_(std::move(path)) {
        // Registered before the file exists; the other order would leave a moment in which a
        // clean-up could take the new file for a leftover.
        in_flight().add(path_);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
        // Comes last, so the name stays registered until the file is gone or renamed.
        in_flight().remove(path_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    Result<void> write(const char* data, std::size_t size) {
        while (size > 0) {
            const auto written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error());
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return {};
    }

    // The order matters: content is flushed before the rename, so a durable target name does not
    // point at bytes still unwritten, and a failed close is reported while the old target is
    // untouched. After a failure committed_ stays false and the destructor removes the temporary.
    Result<void> commit(const fs::path& target, bool durable = true) {
        if (durable && ::fsync(fd_) != 0) return fail(errno_error());
        // Given up before close(), so the destructor cannot close the number again, even when
        // close() reports an error.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(errno_error());
        std::error_code ec;
        fs::rename(path_, target, ec);
        if (ec) return fail(AppError::io(ec.message()));
        committed_ = true;
        if (durable) sync_folder(target.parent_path());
        return {};
    }

private:
    // Makes the rename itself durable; a failure here loses nothing already written.
    static void sync_folder(const fs::path& folder) {
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

// Stays in the target's folder because a rename cannot cross file systems. "a/b.txt" gives
// "a/.b.txt.", twelve hex digits and ".tmp".
fs::path temporary_sibling(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + "." + random_hex(kRandomBytes) + ".tmp");
}

// Strips a known suffix, then ".tmp", then checks for a dot and twelve lowercase hex digits at the
// end. Of ".a.0123456789ab.tmp" (19 characters) 15 remain after ".tmp" goes, the fewest that pass;
// the digits start at index 3 and the dot before them is at 2.
bool is_temporary_name(std::string_view name) {
    constexpr std::size_t kHex = kRandomBytes * 2;
    if (name.size() < 3 || name.front() != '.') return false;
    // A suffix another library adds to a temporary name of ours: SQLite's
    // journal, log and shared-memory files of a temporary database.
    if (name.ends_with("-journal")) {
        name.remove_suffix(std::string_view("-journal").size());
    } else if (name.ends_with("-wal") || name.ends_with("-shm")) {
        name.remove_suffix(4);
    } else if (const auto dot = name.rfind('.');
               dot != std::string_view::npos && name.size() - dot == 7 && name.substr(0, dot).ends_with(".tmp")) {
        // Seven characters are the dot and six more, as in ".a.0123456789ab.tmp.Xy12Zz"; the six
        // are not checked, but ".tmp" must stand right before them.
        name = name.substr(0, dot);
    }
    if (!name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    if (name.size() < kHex + 3) return false;
    const std::string_view hex = name.substr(name.size() - kHex);
    if (name[name.size() - kHex - 1] != '.') return false;
    return std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_temporaries_of(const fs::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    // A temporary of a temporary (a copy made beside the first one) starts
    // with one more dot.
    const std::string nested = "." + prefix;
    std::error_code ec;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!(name.starts_with(prefix) || name.starts_with(nested)) || !is_leftover(it->path())) continue;
        std::error_code ignored;
        // symlink_status() does not follow links, so a link is judged, and removed, as itself;
        // folders stay.
        if (!fs::is_directory(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
    }
}

namespace {

// Walks one folder through its descriptor (taken over), by the types the
// listing gives: nothing is looked up but the temporaries and the folders.
std::size_t remove_temporaries_in(int folder_fd, const fs::path& folder) {
    DIR* listing = ::fdopendir(folder_fd);
    if (listing == nullptr) {
        ::close(folder_fd);
        return 0;
    }
    std::size_t removed = 0;
    std::vector<std::string> folders;
    while (const dirent* found = ::readdir(listing)) {
        const std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = found->d_type;
        // Some file systems give no type in the listing. Anything but a folder then counts as a
        // plain file, since only that difference matters below.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(listing), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_DIR) {
            if (name != ".git") folders.emplace_back(name);
            continue;
        }
        // The set compares path text, which is why `folder` is carried through the recursion
        // beside the descriptor.
        if (!is_temporary_name(name) || in_flight().contains(folder / name)) continue;
        if (::unlinkat(::dirfd(listing), found->d_name, 0) == 0) ++removed;
    }
    // Folders are entered after the listing is read; it stays open meanwhile because openat()
    // resolves names against it, so each level of depth holds one descriptor.
    for (const auto& name : folders) {
        // O_NOFOLLOW refuses a folder replaced by a link since it was listed; a folder that cannot
        // be opened is skipped, not reported.
        const int sub = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) removed += remove_temporaries_in(sub, folder / name);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace

std::size_t remove_temporaries_below(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return remove_temporaries_in(fd, folder);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view content) {
    return write_file_atomic(target, content, 0666);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view content, unsigned mode) {
    TempFile temp(temporary_sibling(target), mode);
    if (!temp.ok()) return fail(errno_error());
    if (auto written = temp.write(content.data(), content.size()); !written) return written;
    return temp.commit(target);
}

Result<void> replace_file(const fs::path& target, std::string_view content) {
    TempFile temp(temporary_sibling(target));
    if (!temp.ok()) return fail(errno_error());
    if (auto written = temp.write(content.data(), content.size()); !written) return written;
    return temp.commit(target, false);
}

Result<void> copy_file_atomic(const fs::path& source, const fs::path& target, bool durable) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};

    // Takes the default mode, so the source's permission bits are not carried over.
    TempFile temp(temporary_sibling(target));
    if (!temp.ok()) return fail(errno_error());
    char buffer[1 << 16];
    for (;;) {
        const auto got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error());
        }
        if (got == 0) break;
        if (auto written = temp.write(buffer, static_cast<std::size_t>(got)); !written) return written;
    }
    return temp.commit(target, durable);
}

}  // namespace tolvan
