#include "store/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/backup.hpp"
#include "store/file_batch.hpp"
#include "store/manifest.hpp"
#include "store/project_lock.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kLeftOutNames = {"backups", "canon", "plugins", "debug"};
constexpr std::string_view kSyncStampName = ".tolvan_sync_ts";
constexpr std::string_view kLatestBackupEntry = "backups/latest.sqlite";

// Limits of what one project file may unpack to.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;
constexpr std::uint64_t kMaxUnpackedBytes = 8ull << 30;
constexpr std::uint64_t kMaxUnpackRatio = 1000;

auto archive_log() { return logging::get("app_lib::project::archive"); }

AppError errno_error(std::string_view what, const fs::path& path) {
    return AppError::io(fmt::format("{} {}: {}", what, path_text(path), std::strerror(errno)));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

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

Result<void> sync_path(const fs::path& path, int flags) {
    Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(errno_error("cannot flush", path));
    return {};
}

// The archive at `temp` is already on disk (its writer flushed it).
Result<void> rename_into_place(const fs::path& temp, const fs::path& target) {
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return fail(AppError::io(fmt::format("cannot rename into {}: {}", path_text(target), ec.message())));
    // The rename itself is durable only once the folder is flushed; a failure
    // here leaves a complete file and is not worth failing the save.
    (void)sync_path(target.parent_path().empty() ? fs::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY);
    return {};
}

// ---- Packing ----

// Files above this size are deflated in blocks on several threads.
constexpr std::size_t kBlock = 1u << 20;
// The piece of a large file one thread deflates: small enough that even a
// file of a few MiB keeps every thread busy.
constexpr std::size_t kDeflateBlock = 128u << 10;
constexpr std::size_t kDictionary = 32u << 10;
// Large files (above all the database, which changes with every save) are
// deflated at level 3: on database pages about twice as fast as level 6 for
// about a seventh more bytes (levels 1 and 2 cost close to a third more).
constexpr int kLargeFileLevel = 3;
// Bytes of small files read, compared and deflated before they are written.
constexpr std::uint64_t kWindowBytes = 4u << 20;

// The cores this process may run on (not the machine's: a process pinned to
// two cores gains nothing from a third thread), at most four.
unsigned worker_count() {
    static const unsigned count = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? CPU_COUNT(&allowed)
                              : static_cast<int>(std::thread::hardware_concurrency());
        return static_cast<unsigned>(std::clamp(cores, 1, 4));
    }();
    return count;
}

// Runs `work` on up to worker_count() threads (this one included), at most
// one per item.
template <class Work>
void on_workers(std::size_t items, const Work& work) {
    const std::size_t threads = std::min<std::size_t>(items, worker_count());
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

// Runs body(0..count-1) on up to worker_count() threads; the entries are
// independent of each other.
template <class Body>
void parallel_for(std::size_t count, const Body& body) {
    std::atomic<std::size_t> next{0};
    on_workers(count, [&] {
        for (std::size_t i = next++; i < count; i = next++) body(i);
    });
}

struct PackItem {
    std::string name;
    // Nothing for a folder. Relative to the working folder, except for the
    // database snapshot and the newest backup.
    std::optional<fs::path> source;
};

bool is_left_out_name(std::string_view name) {
    return std::find(kLeftOutNames.begin(), kLeftOutNames.end(), name) != kLeftOutNames.end() ||
           name == kSyncStampName || name == kProjectLockFile;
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
        fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
        const fs::path parent = relative.parent_path();
        for (const auto& part : parent) {
            if (fd < 0) break;
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fd = next;
        }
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

// A file that turned out to be a symbolic link is left out of the project
// file: its bytes may lie outside the project.
bool is_a_link(int error) { return error == ELOOP || error == EXDEV; }

// Depth first, each folder's entry before its content, siblings by name so two
// packs of one folder list the same entries in the same order. Each folder is
// listed through its own descriptor, opened from its parent's.
Result<void> walk_folder(std::vector<PackItem>& items, int folder_fd, const fs::path& working_dir,
                         const fs::path& relative_dir, const std::string& prefix) {
    DIR* listing = ::fdopendir(folder_fd);
    if (listing == nullptr) {
        ::close(folder_fd);
        return fail(errno_error("cannot list", working_dir / relative_dir));
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{listing};
    struct Child {
        std::string name;
        unsigned char type;
    };
    std::vector<Child> children;
    errno = 0;
    while (const dirent* found = ::readdir(listing)) {
        const std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        // Leftovers of a killed write are never part of a project, nor are
        // the texts set aside on this machine.
        if (is_left_out_name(name) || is_temporary_name(name)) continue;
        if (prefix.empty() && name == kRecoveredFolder) continue;
        children.push_back({std::string(name), found->d_type});
    }
    if (errno != 0) return fail(errno_error("cannot list", working_dir / relative_dir));
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    const int fd = ::dirfd(listing);
    for (const Child& child : children) {
        const fs::path relative = relative_dir / child.name;
        const std::string name = prefix + lossy_utf8(child.name);
        unsigned char type = child.type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(fd, child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        // A symbolic link is never followed: what it points to may lie
        // outside the project.
        if (type == DT_LNK) {
            archive_log()->warn("Left a symbolic link out of the project file: {}", path_text(working_dir / relative));
            continue;
        }
        if (type != DT_DIR) {
            items.push_back({name, relative});
            continue;
        }
        items.push_back({name + "/", std::nullopt});
        const int sub = ::openat(fd, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return fail(errno_error("cannot list", working_dir / relative));
        auto walked = walk_folder(items, sub, working_dir, relative, name + "/");
        if (!walked) return walked;
    }
    return {};
}

// `root` is the working folder open as a directory; the walk takes it over.
Result<std::vector<PackItem>> list_pack_items(const fs::path& working_dir, int root, const fs::path& snapshot_path) {
    std::vector<PackItem> items;
    const fs::path database = working_dir / "database.sqlite";
    // The snapshot is taken while the folder is walked.
    bool snapshot_taken = false;
    std::jthread snapshotter;
    if (fs::is_regular_file(database)) {
        snapshotter =
            std::jthread([&] { snapshot_taken = snapshot_database(database, snapshot_path, false).has_value(); });
    }
    auto walked = walk_folder(items, root, working_dir, fs::path{}, std::string{});
    if (snapshotter.joinable()) {
        snapshotter.join();
        if (!snapshot_taken) {
            archive_log()->warn("Could not snapshot {}; packing the files as they lie", path_text(database));
        }
    }
    if (!walked) return fail(walked.error());
    if (snapshot_taken) {
        // The snapshot already holds the log's content; a log packed beside
        // it would be replayed onto it.
        std::erase_if(items, [](const PackItem& item) {
            return item.name == "database.sqlite-wal" || item.name == "database.sqlite-shm";
        });
        for (PackItem& item : items) {
            if (item.name == "database.sqlite" && item.source) item.source = snapshot_path.filename();
        }
    }
    // A backup folder that cannot be listed only costs the extra entry.
    auto backups = list_backups(working_dir / "backups");
    if (backups && !backups->empty()) {
        items.push_back({std::string(kLatestBackupEntry), fs::path("backups") / backups->front().path.filename()});
    }
    return items;
}

// The entries of the project file being replaced, by name: an entry whose
// bytes a file still has is copied from there as it lies, compressed.
class EarlierArchive {
public:
    explicit EarlierArchive(const fs::path& path) {
        if (!path_exists(path)) return;
        auto entries = zip::read_directory(path);
        if (!entries) return;
        fd_ = std::make_unique<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd_->get() < 0) return;
        entries_ = std::move(*entries);
        for (const auto& entry : entries_) {
            if (entry.usable && entry.method == zip::kMethodDeflate) by_name_[entry.name] = &entry;
        }
    }
    const zip::DirectoryEntry* find(const std::string& name) const {
        auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : it->second;
    }
    int fd() const { return fd_ ? fd_->get() : -1; }

    // `length` bytes at `offset`, read ahead in large pieces: the entries are
    // copied mostly in the order they lie in the file.
    Result<std::string_view> bytes(std::uint64_t offset, std::size_t length) {
        if (offset < window_start_ || offset + length > window_start_ + window_.size()) {
            window_.resize(std::max(length, kReadAhead));
            std::size_t got = 0;
            while (got < window_.size()) {
                const ssize_t n =
                    ::pread(fd(), window_.data() + got, window_.size() - got, static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0)
                    return fail(
                        AppError::io(fmt::format("cannot read the earlier project file: {}", std::strerror(errno))));
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            window_.resize(got);
            window_start_ = offset;
            if (got < length) return fail(AppError::io("the earlier project file ended early"));
        }
        return std::string_view(window_).substr(offset - window_start_, length);
    }

private:
    static constexpr std::size_t kReadAhead = 1u << 20;
    std::unique_ptr<Fd> fd_;
    std::string window_;
    std::uint64_t window_start_ = 0;
    std::vector<zip::DirectoryEntry> entries_;
    std::unordered_map<std::string, const zip::DirectoryEntry*> by_name_;
};

// What the last save of a working folder into a project file found: for each
// entry, the file's identity and times then and its CRC-32. While the project
// file is still the one that save wrote, a file whose identity and times are
// unchanged holds the same bytes and is copied without being read.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

std::int64_t timespec_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stamp_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, timespec_ns(info.st_mtim), timespec_ns(info.st_ctim)};
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
           a.changed_ns == b.changed_ns;
}

// A file's times move only at the file system's clock ticks, so a change
// soon after a read may leave them as they were. A stamp is kept only for a
// file whose times lie clearly before the read: 0.1 s where the file system
// keeps sub-second times, 2 s where it keeps whole seconds. A file changed
// within that window is read again at the next save.
bool settled(const struct stat& info, std::int64_t read_at) {
    const bool coarse = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
    const std::int64_t window = coarse ? 2'000'000'000 : 100'000'000;
    return read_at - std::max(timespec_ns(info.st_mtim), timespec_ns(info.st_ctim)) > window;
}

// Files of the version history that are named by the hash of their content
// and never rewritten: loose objects and pack files.
bool named_by_content(std::string_view name) {
    constexpr std::string_view kObjects = ".git/objects/";
    if (!name.starts_with(kObjects)) return false;
    name.remove_prefix(kObjects.size());
    const auto hex = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    if (name.starts_with("pack/pack-")) {
        name.remove_prefix(std::string_view("pack/pack-").size());
        const auto dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        const std::string_view kind = name.substr(dot);
        return hex(name.substr(0, dot)) && (kind == ".pack" || kind == ".idx");
    }
    return name.size() > 3 && name[2] == '/' && hex(name.substr(0, 2)) && hex(name.substr(3)) &&
           (name.size() == 3 + 38 || name.size() == 3 + 62);
}

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return timespec_ns(now);
}

struct Remembered {
    FileStamp stamp;
    std::uint32_t crc = 0;
};

struct PackMemory {
    FileStamp archive;
    std::unordered_map<std::string, Remembered> files;
};

class PackMemories {
public:
    // The memory of the last save of `working_dir` into the file open at `fd`,
    // or nothing when that file is not the one the save wrote.
    std::shared_ptr<const PackMemory> find(const std::string& key, int fd) {
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) return nullptr;
        std::lock_guard lock(mutex_);
        auto it = memories_.find(key);
        if (it == memories_.end() || !(it->second->archive == stamp_of(info))) return nullptr;
        return it->second;
    }
    void keep(const std::string& key, std::shared_ptr<const PackMemory> memory) {
        std::lock_guard lock(mutex_);
        if (memory) {
            memories_[key] = std::move(memory);
        } else {
            memories_.erase(key);
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PackMemory>> memories_;
};

PackMemories& pack_memories() {
    static PackMemories instance;
    return instance;
}

AppError open_error(const fs::path& path) {
    return AppError::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
}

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

// True when the large file at `fd` holds exactly the earlier entry's bytes.
bool large_file_equals(int fd, const fs::path& path, const zip::DirectoryEntry& earlier, int earlier_fd) {
    std::uint32_t crc = 0;
    if (!read_chunks(fd, path, earlier.size,
                     [&](std::string_view chunk) -> Result<void> {
                         crc = zip::crc32_of(chunk, crc);
                         return {};
                     }) ||
        crc != earlier.crc) {
        return false;
    }
    std::vector<char> mine(kBlock);
    std::uint64_t at = 0;
    auto compared = zip::read_entry_data(earlier_fd, earlier, [&](std::string_view chunk) -> Result<void> {
        if (chunk.size() > mine.size()) mine.resize(chunk.size());
        std::size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = ::pread(fd, mine.data() + got, chunk.size() - got, static_cast<off_t>(at + got));
            if (n <= 0) return fail(AppError::io("differs"));
            got += static_cast<std::size_t>(n);
        }
        if (std::memcmp(mine.data(), chunk.data(), chunk.size()) != 0) return fail(AppError::io("differs"));
        at += chunk.size();
        return {};
    });
    return compared && at == earlier.size;
}

// What one entry becomes: copied from the earlier file, deflated whole here,
// or (a large file) deflated in blocks while it is written.
struct Prepared {
    enum class Kind { Folder, Copy, Deflated, Blocks, Skip };
    Kind kind = Kind::Folder;
    const zip::DirectoryEntry* earlier = nullptr;
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::optional<AppError> error;
    // The file's identity and times before it was read, when they had settled.
    std::optional<FileStamp> stamp;
};

// The working folder being packed: open once, its files opened from it by
// their relative names.
struct Workdir {
    const fs::path& path;
    int fd;
    fs::path shown(const fs::path& source) const { return path / source; }
};

Prepared prepare(const PackItem& item, const Workdir& work, const EarlierArchive& earlier_file,
                 const PackMemory* memory) {
    Prepared out;
    if (!item.source) return out;
    const fs::path& source = *item.source;
    const fs::path path = work.shown(source);
    const zip::DirectoryEntry* earlier = earlier_file.find(item.name);
    if (memory != nullptr && earlier != nullptr) {
        auto it = memory->files.find(item.name);
        const bool known = it != memory->files.end() && it->second.crc == earlier->crc;
        struct stat info {};
        // A file named by its content that this process already packed into
        // this very project file holds what it held then.
        if (known &&
            (named_by_content(item.name) ||
             (::fstatat(work.fd, source.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
              it->second.stamp == stamp_of(info) && static_cast<std::uint64_t>(info.st_size) == earlier->size))) {
            out.kind = Prepared::Kind::Copy;
            out.earlier = earlier;
            out.stamp = it->second.stamp;
            return out;
        }
    }
    const std::int64_t read_at = now_ns();
    Fd fd(open_regular(work.fd, source));
    if (fd.get() < 0 && is_a_link(errno)) {
        archive_log()->warn("Left a symbolic link out of the project file: {}", path_text(path));
        out.kind = Prepared::Kind::Skip;
        return out;
    }
    if (fd.get() < 0) {
        out.error = errno == ENODEV || errno == EISDIR
                        ? AppError::io(fmt::format("cannot pack {}: not a regular file", path_text(path)))
                        : open_error(path);
        return out;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        out.error = errno_error("cannot read", path);
        return out;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (settled(info, read_at)) out.stamp = stamp_of(info);
    if (size > kBlock) {
        const bool same = earlier != nullptr && earlier->size == size &&
                          large_file_equals(fd.get(), path, *earlier, earlier_file.fd());
        out.kind = same ? Prepared::Kind::Copy : Prepared::Kind::Blocks;
        out.earlier = earlier;
        return out;
    }
    auto data = read_whole(fd.get(), size, path);
    if (!data) {
        out.error = data.error();
        return out;
    }
    out.crc = zip::crc32_of(*data);
    out.size = data->size();
    if (earlier != nullptr && earlier->size == out.size && earlier->crc == out.crc &&
        zip::entry_data_equals(earlier_file.fd(), *earlier, *data)) {
        out.kind = Prepared::Kind::Copy;
        out.earlier = earlier;
        return out;
    }
    out.kind = Prepared::Kind::Deflated;
    out.data = zip::deflate_block(*data, {}, true);
    return out;
}

// A large file, read a few blocks at a time and deflated on several threads.
Result<void> write_blocks(zip::ArchiveStream& out, const std::string& name, const Workdir& work, const fs::path& source,
                          Prepared& prepared) {
    const fs::path path = work.shown(source);
    const std::int64_t read_at = now_ns();
    Fd fd(open_regular(work.fd, source));
    if (fd.get() < 0) return fail(open_error(path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno_error("cannot read", path));
    prepared.stamp.reset();
    if (settled(info, read_at)) prepared.stamp = stamp_of(info);
    auto begun = out.begin_file(name, zip::kMethodDeflate, static_cast<std::uint64_t>(info.st_size));
    if (!begun) return begun;
    // Several blocks per thread and round, so threads start less often.
    const std::size_t round = worker_count() * 8;
    std::vector<std::string> inputs(round);
    std::vector<std::string> outputs(round);
    std::vector<std::uint32_t> crcs(round);
    std::string dictionary;
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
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
                    ::pread(fd.get(), block.data() + got, kDeflateBlock - got, static_cast<off_t>(total + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(errno_error("cannot read", path));
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            block.resize(got);
            total += got;
            done = got < kDeflateBlock;
            ++filled;
        }
        parallel_for(filled, [&](std::size_t i) {
            const std::string& before = i == 0 ? dictionary : inputs[i - 1];
            const std::string_view dict =
                std::string_view(before).substr(before.size() - std::min(before.size(), kDictionary));
            outputs[i] = zip::deflate_block(inputs[i], dict, done && i + 1 == filled, kLargeFileLevel);
            crcs[i] = zip::crc32_of(inputs[i]);
        });
        for (std::size_t i = 0; i < filled; ++i) {
            auto written = out.write_data(outputs[i]);
            if (!written) return written;
            crc = zip::crc32_join(crc, crcs[i], inputs[i].size());
        }
        const std::string& last = inputs[filled - 1];
        dictionary.assign(last, last.size() - std::min(last.size(), kDictionary));
    }
    if (prepared.stamp && static_cast<std::uint64_t>(prepared.stamp->size) != total) prepared.stamp.reset();
    prepared.crc = crc;
    return out.end_file(crc, total);
}

Result<void> write_item(zip::ArchiveStream& out, const PackItem& item, const Workdir& work, Prepared& prepared,
                        EarlierArchive& earlier) {
    if (prepared.error) return fail(std::move(*prepared.error));
    switch (prepared.kind) {
        case Prepared::Kind::Folder: return out.add_folder(item.name);
        case Prepared::Kind::Skip: return {};
        case Prepared::Kind::Copy: {
            const zip::DirectoryEntry& e = *prepared.earlier;
            prepared.crc = e.crc;
            auto begun = out.begin_file(item.name, e.method, e.size);
            if (!begun) return begun;
            if (e.compressed_size <= kBlock) {
                auto piece = earlier.bytes(e.data_offset, static_cast<std::size_t>(e.compressed_size));
                if (!piece) return fail(piece.error());
                auto written = out.write_data(*piece);
                if (!written) return written;
            } else {
                auto copied = out.copy_data(earlier.fd(), e.data_offset, e.compressed_size);
                if (!copied) return copied;
            }
            return out.end_file(e.crc, e.size);
        }
        case Prepared::Kind::Deflated: {
            auto begun = out.begin_file(item.name, zip::kMethodDeflate, prepared.size);
            if (!begun) return begun;
            auto written = out.write_data(prepared.data);
            if (!written) return written;
            return out.end_file(prepared.crc, prepared.size);
        }
        case Prepared::Kind::Blocks: return write_blocks(out, item.name, work, *item.source, prepared);
    }
    return {};
}

Result<void> pack_into(zip::ArchiveStream& out, const std::vector<PackItem>& items, const Workdir& workdir,
                       EarlierArchive& earlier, const PackMemory* memory, PackMemory& learned) {
    std::vector<Prepared> prepared(items.size());
    for (std::size_t start = 0; start < items.size();) {
        // A window of entries is prepared on several threads, then written in
        // order; a window ends once the files read for it reach a few MiB.
        std::atomic<std::size_t> next{start};
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<std::size_t> end{start};
        const auto work = [&] {
            while (bytes < kWindowBytes) {
                const std::size_t i = next++;
                if (i >= items.size()) return;
                prepared[i] = prepare(items[i], workdir, earlier, memory);
                bytes += prepared[i].size + 1;
                for (std::size_t seen = end; seen < i + 1 && !end.compare_exchange_weak(seen, i + 1);) {
                }
            }
        };
        {
            std::vector<std::jthread> pool;
            for (unsigned t = 1; t < worker_count(); ++t) pool.emplace_back(work);
            work();
        }
        for (std::size_t i = start; i < end; ++i) {
            auto written = write_item(out, items[i], workdir, prepared[i], earlier);
            if (!written) return written;
            if (prepared[i].stamp) learned.files[items[i].name] = {*prepared[i].stamp, prepared[i].crc};
            prepared[i] = Prepared{};
        }
        start = end;
    }
    return {};
}

// Folders below a root, each opened from its parent without following a
// symbolic link, so nothing found through one can lie outside the root. The
// folder last asked for stays open: an archive lists a folder's files
// together.
class FolderCursor {
public:
    explicit FolderCursor(const fs::path& root)
        : root_(root.empty() ? -1 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          root_error_(root.empty() ? ENOENT : errno) {}

    // The folder's descriptor; -1 (errno set) when it cannot be opened or a
    // symbolic link lies on the way. Only a folder that opened is kept, so
    // every failure sets errno afresh.
    int at(const fs::path& relative_folder) {
        if (current_ && *current_ == relative_folder) return folder_.get();
        current_.reset();
        folder_.reset(-1);
        if (root_.get() < 0) {
            errno = root_error_;
            return -1;
        }
        int fd = ::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0);
        for (const auto& part : relative_folder) {
            if (fd < 0) break;
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fd = next;
        }
        if (fd < 0) return -1;
        folder_.reset(fd);
        current_ = relative_folder;
        return fd;
    }

private:
    Fd root_;
    int root_error_;
    Fd folder_{-1};
    std::optional<fs::path> current_;
};

// The archive-relative path of an entry name, or nothing when the name could
// reach outside the destination.
std::optional<fs::path> safe_relative(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        start = slash + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// True when no existing folder on the way from `root` to `relative` is a
// symbolic link, so a write cannot be redirected out of `root`.
bool no_links_on_the_way(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const auto& part : relative) {
        at /= part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec))) return false;
    }
    return true;
}

}  // namespace

Result<void> write_archive(const fs::path& working_dir, const fs::path& target) {
    // The target must be creatable before any work is done.
    const fs::path temp = temporary_sibling(target);
    {
        Fd probe(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (probe.get() < 0) return fail(errno_error("cannot create", target));
    }
    // The database snapshot lies in the working folder under a temporary
    // name until the archive is written: what a killed save leaves of it is
    // removed by the next save, and nothing of it lands beside the project
    // file.
    const fs::path snapshot = temporary_sibling(working_dir / "database.sqlite");
    struct RemoveSnapshot {
        const fs::path& path;
        ~RemoveSnapshot() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove_snapshot{snapshot};
    auto fail_clean = [&](AppError error) -> Result<void> {
        std::error_code ec;
        fs::remove(temp, ec);
        return fail(std::move(error));
    };

    // The earlier file's directory is read while the folder is listed. The
    // database is packed from a consistent copy (its log included), so the
    // project file never holds a main database file missing pages still in
    // the log.
    Fd root(::open(working_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return fail_clean(errno_error("cannot list", working_dir));
    const Workdir work{working_dir, root.get()};
    std::optional<EarlierArchive> earlier_file;
    std::jthread reader([&] { earlier_file.emplace(target); });
    auto items = list_pack_items(working_dir, ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0), snapshot);
    reader.join();
    EarlierArchive& earlier = *earlier_file;
    if (!items) return fail_clean(items.error());
    const std::string memory_key = working_dir.string() + '\n' + target.string();
    auto memory = pack_memories().find(memory_key, earlier.fd());
    auto learned = std::make_shared<PackMemory>();
    auto out = zip::ArchiveStream::create(temp, std::time(nullptr));
    if (!out) return fail_clean(out.error());
    auto packed = pack_into(*out, *items, work, earlier, memory.get(), *learned);
    if (!packed) return fail_clean(packed.error());
    auto finished = out->finish();
    if (!finished) return fail_clean(finished.error());
    auto placed = rename_into_place(temp, target);
    if (!placed) return fail_clean(placed.error());
    struct stat written {};
    if (::stat(target.c_str(), &written) == 0) {
        learned->archive = stamp_of(written);
        pack_memories().keep(memory_key, std::move(learned));
    } else {
        pack_memories().keep(memory_key, nullptr);
    }
    return {};
}

Result<void> unpack_archive(const fs::path& project_file, const fs::path& destination, const fs::path& reuse) {
    std::error_code ec;
    if (!path_exists(project_file)) return fail(AppError::not_found(path_text(project_file)));
    fs::create_directories(destination, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(destination), ec.message())));

    auto reader = zip::ZipReader::open(project_file);
    if (!reader) return fail(reader.error());
    const std::uint64_t count = reader->entry_count();

    // A project file comes from outside: what it may unpack to is bounded
    // before anything is written, by the sizes it declares, and again while
    // writing, by the bytes that really come out.
    const std::uint64_t file_size = fs::file_size(project_file, ec);
    const std::uint64_t ratio_cap = ec ? 0 : file_size * kMaxUnpackRatio;
    const std::uint64_t free_space = fs::space(destination, ec).available;
    const std::uint64_t budget = std::min({kMaxUnpackedBytes, ratio_cap, ec ? kMaxUnpackedBytes : free_space});
    auto too_large = [&](std::uint64_t total) {
        if (total > kMaxUnpackedBytes) return AppError::invalid("The project file unpacks to more than 8 GiB.");
        if (total > ratio_cap) {
            return AppError::invalid("The project file unpacks to more than 1,000 times its own size.");
        }
        return AppError::invalid(
            fmt::format("There is not enough free space to open this project: it needs {} MB.", total >> 20));
    };
    auto manifest_too_large = [] {
        return AppError::invalid("The project file's workspace.json is larger than 1 MiB.");
    };
    std::vector<zip::EntryInfo> infos;
    infos.reserve(count);
    std::uint64_t declared = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = reader->entry(i);
        if (!entry) return fail(entry.error());
        if (entry->name == "workspace.json" && entry->size > kMaxManifestBytes) return fail(manifest_too_large());
        declared += entry->size;
        if (declared > budget) return fail(too_large(declared));
        infos.push_back(std::move(*entry));
    }
    // Where the data of stored and Deflate entries lies, so they can be read
    // on several threads; anything else goes through the reader.
    std::vector<zip::DirectoryEntry> directory;
    if (auto listed = zip::read_directory(project_file); listed && listed->size() == count)
        directory = std::move(*listed);

    // Folders are made here, in order; the files, which are independent of
    // each other, are written afterwards.
    struct Job {
        std::uint64_t index;
        fs::path relative;
        fs::path target;
    };
    std::vector<Job> jobs;
    std::unordered_map<std::string, std::size_t> job_of_target;
    std::unordered_set<std::string> made_folders;
    for (std::uint64_t i = 0; i < count; ++i) {
        const zip::EntryInfo& entry = infos[i];
        if (entry.name == ".git_marker") continue;
        auto relative = safe_relative(entry.name);
        if (!relative) {
            archive_log()->warn("Skipping archive entry outside the project: {}", entry.name);
            continue;
        }
        if (entry.is_symlink) {
            archive_log()->warn("Skipping symbolic-link entry: {}", entry.name);
            continue;
        }
        const fs::path target = destination / *relative;
        const char last = entry.name.back();
        const bool is_folder = last == '/' || last == '\\';
        const fs::path folder_relative = is_folder ? *relative : relative->parent_path();
        // A folder already made and checked here needs neither again; the
        // file's own name is checked where it is written.
        if (!made_folders.contains(folder_relative.native())) {
            if (!no_links_on_the_way(destination, is_folder ? *relative : folder_relative)) {
                archive_log()->warn("Skipping archive entry behind a symbolic link: {}", entry.name);
                continue;
            }
            const fs::path folder = is_folder ? target : target.parent_path();
            fs::create_directories(folder, ec);
            if (ec == std::errc::filename_too_long) {
                archive_log()->warn("Skipping archive entry whose name is too long for the file system: {}",
                                    entry.name);
                continue;
            }
            if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(folder), ec.message())));
            made_folders.insert(folder_relative.native());
        }
        if (is_folder) continue;
        // A name given twice ends with the later entry, as in a sequential extraction.
        auto [at, fresh] = job_of_target.try_emplace(target.native(), jobs.size());
        if (fresh) {
            jobs.push_back({i, std::move(*relative), target});
        } else {
            jobs[at->second] = {i, std::move(*relative), target};
        }
    }

    Fd archive(::open(project_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (archive.get() < 0) return fail(errno_error("cannot open", project_file));
    std::atomic<std::uint64_t> written{0};
    auto fast = [&](const Job& job) {
        if (job.index >= directory.size()) return false;
        const zip::DirectoryEntry& d = directory[job.index];
        return d.usable && (d.method == zip::kMethodStored || d.method == zip::kMethodDeflate) &&
               d.name == infos[job.index].name;
    };
    // A file of the earlier working directory that already holds the entry's
    // bytes is linked instead of written again. Files are found by name in
    // folders opened once (`from` below `reuse`, `into` below the destination).
    auto reused = [&](const Job& job, FolderCursor& from, FolderCursor& into) {
        if (reuse.empty() || !fast(job)) return false;
        const zip::DirectoryEntry& d = directory[job.index];
        const fs::path folder = job.relative.parent_path();
        const int source_folder = from.at(folder);
        if (source_folder < 0) return false;
        const std::string name = job.relative.filename().native();
        Fd fd(::openat(source_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) != d.size) {
            return false;
        }
        std::uint32_t crc = 0;
        std::uint64_t seen = 0;
        auto read = read_chunks(fd.get(), reuse / job.relative, d.size, [&](std::string_view chunk) -> Result<void> {
            crc = zip::crc32_of(chunk, crc);
            seen += chunk.size();
            return {};
        });
        if (!read || seen != d.size || crc != d.crc) return false;
        const int target_folder = into.at(folder);
        if (target_folder < 0 || ::linkat(source_folder, name.c_str(), target_folder, name.c_str(), 0) != 0) {
            return false;
        }
        written += d.size;
        return true;
    };
    auto extract = [&](const Job& job, const zip::ZipReader* via, FolderCursor& into) -> Result<void> {
        const std::string& name = infos[job.index].name;
        const int folder = into.at(job.relative.parent_path());
        // A name already there as a symbolic link (or a folder turned into
        // one) is never written through.
        const auto behind_link = [&] {
            archive_log()->warn("Skipping archive entry behind a symbolic link: {}", name);
            return Result<void>{};
        };
        if (folder < 0 && errno == ELOOP) return behind_link();
        if (folder < 0) return fail(errno_error("cannot create", job.target));
        Fd fd(::openat(folder, job.relative.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0666));
        if (fd.get() < 0 && errno == ELOOP) return behind_link();
        if (fd.get() < 0 && errno == ENAMETOOLONG) {
            archive_log()->warn("Skipping archive entry whose name is too long for the file system: {}", name);
            return {};
        }
        if (fd.get() < 0) return fail(errno_error("cannot create", job.target));
        const bool manifest = job.relative == "workspace.json";
        std::uint64_t entry_bytes = 0;
        auto sink = [&](std::string_view chunk) -> Result<void> {
            entry_bytes += chunk.size();
            const std::uint64_t total = written += chunk.size();
            if (manifest && entry_bytes > kMaxManifestBytes) return fail(manifest_too_large());
            if (total > budget) return fail(too_large(total));
            return write_all(fd.get(), chunk, job.target);
        };
        if (via != nullptr) return via->read(job.index, sink);
        return zip::read_entry_data(archive.get(), directory[job.index], sink);
    };

    std::vector<std::optional<AppError>> failures(jobs.size());
    std::atomic<std::size_t> next{0};
    on_workers(jobs.size(), [&] {
        FolderCursor from(reuse);
        FolderCursor into(destination);
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
            if (!fast(jobs[j]) || reused(jobs[j], from, into)) continue;
            if (auto done = extract(jobs[j], nullptr, into); !done) failures[j] = done.error();
        }
    });
    FolderCursor into(destination);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (failures[j]) return fail(std::move(*failures[j]));
        if (fast(jobs[j])) continue;
        if (auto done = extract(jobs[j], &*reader, into); !done) return done;
    }
    return {};
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(destination), ec.message())));
    for (fs::directory_iterator it(source, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        if (name == ".git") continue;
        const auto status = fs::symlink_status(it->path(), ec);
        if (ec) break;
        if (fs::is_directory(status)) {
            auto copied = copy_dir_recursive(it->path(), destination / name);
            if (!copied) return copied;
        } else {
            fs::copy_file(it->path(), destination / name, fs::copy_options::overwrite_existing, ec);
            if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(it->path()), ec.message())));
        }
    }
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(source), ec.message())));
    return {};
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace tolvan::store
