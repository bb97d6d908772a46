/*
 * Keeps a working folder to one process through an exclusive, non-blocking flock on a file inside
 * it. Locks of open projects sit in one process-wide table from hold_project_lock until
 * release_project_lock, and a mutex guards that table. The query for other processes looks in the
 * table first and then tries the lock for a moment. FolderLock stays outside the table and ties
 * its lock to its own lifetime.
 */
#include "store/project_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "store/manifest.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// Device and inode together identify the locked file, whatever path leads to it. There is no
// destructor, so whoever drops an entry must close fd first, which also drops the lock.
struct Held {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

AppError cannot_lock(const fs::path& file, int error) {
    logging::get("app_lib::commands")->warn("Could not lock {}: {}", path_text(file), std::strerror(error));
    return AppError::refused(fmt::format("{} ({}: {})", kCannotLock, path_text(file), std::strerror(error)));
}

// flock() locks belong to an open file description, so a second descriptor of
// this process on the same file would conflict with the first: the process
// keeps one descriptor per project and recognises its own lock by the file.
class Locks {
public:
    bool held_here(const struct stat& info) {
        std::lock_guard lock(mutex_);
        for (const auto& [id, held] : held_) {
            if (held.device == info.st_dev && held.inode == info.st_ino) return true;
        }
        return false;
    }

    Result<void> hold(const std::string& project_id, const fs::path& working_dir) {
        const fs::path file = working_dir / kProjectLockFile;
        // O_NOFOLLOW makes a symbolic link under this name fail, and O_CLOEXEC keeps a started
        // program from inheriting the descriptor and with it the lock.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        // A project whose lock cannot be taken is not opened: another copy
        // of the program could then write into the same folder.
        if (fd < 0) return fail(cannot_lock(file, errno));
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail(cannot_lock(file, error));
        }
        std::lock_guard lock(mutex_);
        auto found = held_.find(project_id);
        // The same project on the same file is already locked here. Closing the new descriptor
        // leaves that lock alone, since flock belongs to the other open file description.
        if (found != held_.end() && found->second.device == info.st_dev && found->second.inode == info.st_ino) {
            ::close(fd);
            return {};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return fail(open_in_another_program());
            return fail(cannot_lock(file, error));
        }
        // The folder was replaced, so its lock file is a new inode. The old descriptor goes only
        // after the new lock is won; a refusal above leaves the old entry in place.
        if (found != held_.end()) {
            ::close(found->second.fd);
            found->second = {fd, info.st_dev, info.st_ino};
        } else {
            held_.emplace(project_id, Held{fd, info.st_dev, info.st_ino});
        }
        return {};
    }

    void release(const std::string& project_id) {
        std::lock_guard lock(mutex_);
        auto found = held_.find(project_id);
        if (found == held_.end()) return;
        ::close(found->second.fd);
        held_.erase(found);
    }

private:
    std::mutex mutex_;
    std::map<std::string, Held> held_;
};

Locks& locks() {
    static Locks instance;
    return instance;
}

}  // namespace

bool locked_by_another_process(const fs::path& working_dir) {
    const fs::path file = working_dir / kProjectLockFile;
    // Without O_CREAT a folder that has no lock file counts as free and the question leaves no
    // file behind.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool other = false;
    // Our own lock must be ruled out first, as flock through this second descriptor would report
    // it as a conflict.
    if (::fstat(fd, &info) == 0 && !locks().held_here(info)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
        } else {
            other = errno == EWOULDBLOCK;
        }
    }
    ::close(fd);
    return other;
}

AppError open_in_another_program() { return AppError::invalid(std::string(kOpenInAnotherProgram)); }

Result<void> hold_project_lock(const std::string& project_id, const fs::path& working_dir) {
    return locks().hold(project_id, working_dir);
}

void release_project_lock(const std::string& project_id) { locks().release(project_id); }

Result<FolderLock> FolderLock::take(const fs::path& working_dir) {
    const fs::path file = working_dir / kProjectLockFile;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return FolderLock(-1);
    // A descriptor of its own: a project open here conflicts like another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return fail(open_in_another_program());
    }
    return FolderLock(fd);
}

// The source gives up its descriptor, so that it is closed once and the lock lasts as long as the
// new owner.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolvan::store
