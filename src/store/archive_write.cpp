// Writing a project file: the entries the walk lists, each copied still
// compressed from the project file it replaces when that holds its bytes,
// else deflated; a window of entries prepared on the runtime's pool, then
// written in order.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/parallel.hpp"
#include "store/archive.hpp"
#include "store/archive_files.hpp"
#include "store/manifest.hpp"
#include "store/pack_stamps.hpp"
#include "store/pack_walk.hpp"
#include "store/parallel_deflate.hpp"
#include "store/sync_record.hpp"
#include "util/atomic_file.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

using namespace archive_files;
using namespace pack_stamps;
using pack_walk::PackItem;
using pack_walk::settled_item;

// Bytes of small files read, compared and deflated before they are written.
constexpr std::uint64_t kWindowBytes = 4u << 20;

Result<void> sync_path(const fs::path& path, int flags) {
    Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(errno_error("cannot flush", path));
    return {};
}

// The archive at `temp` is already on disk (its writer flushed it).
// `after_placing` runs while the rename is flushed.
Result<void> rename_into_place(const fs::path& temp, const fs::path& target,
                               const std::function<void()>& after_placing) {
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return fail(AppError::io(fmt::format("cannot rename into {}: {}", path_text(target), ec.message())));
    // The rename itself is durable only once the folder is flushed; a failure
    // here leaves a complete file and is not worth failing the save.
    parallel_for(
        after_placing ? 2 : 1,
        [&](std::size_t task) {
            if (task == 0) {
                (void)sync_path(target.parent_path().empty() ? fs::path(".") : target.parent_path(),
                                O_RDONLY | O_DIRECTORY);
            } else {
                after_placing();
            }
        },
        Spread::Waits);
    return {};
}

// The read-ahead buffer kept between saves: a fresh one at every save
// costs its zeroing and its page faults again.
class SpareWindow {
public:
    std::string take() {
        std::lock_guard lock(mutex_);
        return std::exchange(spare_, {});
    }
    void give_back(std::string window) {
        std::lock_guard lock(mutex_);
        if (window.capacity() > spare_.capacity()) spare_ = std::move(window);
    }

private:
    std::mutex mutex_;
    std::string spare_;
};

SpareWindow& spare_window() {
    static SpareWindow instance;
    return instance;
}

// The entries of the project file being replaced, by name: an entry whose
// bytes a file still has is copied from there as it lies, compressed.
class EarlierArchive {
public:
    // The directory is the one the last save of this process wrote, while the
    // file is still that save's (`memory_key`); else read from the file.
    EarlierArchive(const fs::path& path, const std::string& memory_key) : window_(spare_window().take()) {
        window_.clear();
        if (!path_exists(path)) return;
        fd_ = std::make_unique<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd_->get() < 0) return;
        memory_ = pack_memories().find(memory_key, fd_->get());
        if (memory_ && !memory_->directory.empty()) {
            entries_ = &memory_->directory;
        } else {
            auto entries = zip::read_directory(path);
            if (!entries) {
                fd_.reset();
                return;
            }
            read_ = std::move(*entries);
            entries_ = &read_;
        }
        by_name_.reserve(entries_->size());
        for (const auto& entry : *entries_) {
            if (entry.usable && entry.method == zip::kMethodDeflate) by_name_[entry.name] = &entry;
        }
    }
    ~EarlierArchive() { spare_window().give_back(std::move(window_)); }
    EarlierArchive(const EarlierArchive&) = delete;
    EarlierArchive& operator=(const EarlierArchive&) = delete;

    // What outlives the archive's use, for the caller to let go of: the
    // file's descriptor (once the file is replaced, its last close frees its
    // blocks) and the last save's memory of it.
    struct Held {
        std::shared_ptr<Fd> file;
        std::shared_ptr<const PackMemory> memory;
    };
    Held release() {
        by_name_.clear();
        entries_ = nullptr;
        return {std::move(fd_), std::move(memory_)};
    }

    const zip::DirectoryEntry* find(const std::string& name) const {
        auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : it->second;
    }
    int fd() const { return fd_ ? fd_->get() : -1; }
    // What the last save of this process into the file learned; nothing when
    // the file is not that save's.
    const std::shared_ptr<const PackMemory>& memory() const { return memory_; }

    // `length` bytes at `offset`, read ahead in large pieces: the entries are
    // copied mostly in the order they lie in the file.
    Result<std::string_view> bytes(std::uint64_t offset, std::size_t length) {
        if (offset < window_start_ || offset + length > window_start_ + window_.size()) {
            // Every byte is read over before it is used.
            window_.resize_and_overwrite(std::max(length, kReadAhead), [](char*, std::size_t n) { return n; });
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
    std::shared_ptr<const PackMemory> memory_;
    std::string window_;
    std::uint64_t window_start_ = 0;
    // The directory kept in memory, or read from the file into `read_`.
    const std::vector<zip::DirectoryEntry>* entries_ = nullptr;
    std::vector<zip::DirectoryEntry> read_;
    std::unordered_map<std::string, const zip::DirectoryEntry*> by_name_;
};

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
    enum class Kind { Folder, Copy, Deflated, Blocks, Image, Skip };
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
    if (item.image) {
        out.kind = Prepared::Kind::Image;
        out.size = item.image->size();
        return out;
    }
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

// A large file, read a few blocks at a time and deflated on the runtime's pool.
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
    auto deflated = parallel_deflate::write_deflated_blocks(out, fd.get(), path);
    if (!deflated) return fail(deflated.error());
    if (prepared.stamp && static_cast<std::uint64_t>(prepared.stamp->size) != deflated->size) prepared.stamp.reset();
    prepared.crc = deflated->crc;
    prepared.size = deflated->size;
    return out.end_file(deflated->crc, deflated->size);
}

// An entry whose bytes are held in memory (the database's snapshot, the
// manifest this save stamps), in blocks deflated on the pool unless the last
// save of this folder deflated the same bytes.
Result<void> write_image(zip::ArchiveStream& out, const PackItem& item, Prepared& prepared, const PackMemory* memory,
                         PackMemory& learned) {
    auto begun = out.begin_file(item.name, zip::kMethodDeflate, item.image->size());
    if (!begun) return begun;
    // Only the database's pieces are kept for the next save.
    const bool database = item.name == kDatabaseEntry;
    auto made = std::make_shared<parallel_deflate::DeflatedImage>();
    auto deflated = parallel_deflate::write_deflated_image(
        out, *item.image, database && memory != nullptr ? memory->database.get() : nullptr, *made);
    if (!deflated) return fail(deflated.error());
    prepared.crc = deflated->crc;
    prepared.size = deflated->size;
    if (database) learned.database = std::move(made);
    return out.end_file(deflated->crc, deflated->size);
}

Result<void> write_item(zip::ArchiveStream& out, const PackItem& item, const Workdir& work, Prepared& prepared,
                        EarlierArchive& earlier, const PackMemory* memory, PackMemory& learned) {
    if (prepared.error) return fail(std::move(*prepared.error));
    switch (prepared.kind) {
        case Prepared::Kind::Folder: return out.add_folder(item.name);
        case Prepared::Kind::Skip: return {};
        case Prepared::Kind::Copy: {
            const zip::DirectoryEntry& e = *prepared.earlier;
            prepared.crc = e.crc;
            prepared.size = e.size;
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
        case Prepared::Kind::Image: return write_image(out, item, prepared, memory, learned);
    }
    return {};
}

Result<void> pack_into(zip::ArchiveStream& out, std::vector<PackItem>& items, const Workdir& workdir,
                       EarlierArchive& earlier, const PackMemory* memory, PackMemory& learned,
                       std::vector<zip::DirectoryEntry>& written,
                       const std::function<Result<std::string>()>& manifest) {
    std::vector<Prepared> prepared(items.size());
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[items.size()]());
    const auto prepare_item = [&](std::size_t i) {
        // The manifest this save stamps, as it is written into the folder.
        if (manifest && items[i].name == kManifestEntry && items[i].source) {
            auto text = manifest();
            if (text) {
                items[i].image = std::make_shared<const std::string>(std::move(*text));
            } else {
                prepared[i].error = text.error();
            }
        }
        std::optional<PackItem> settled = settled_item(items[i]);
        if (prepared[i].error) {
        } else if (!settled) {
            prepared[i].kind = Prepared::Kind::Skip;
        } else {
            items[i] = std::move(*settled);
            prepared[i] = prepare(items[i], workdir, earlier, memory);
        }
    };
    const auto write_prepared = [&](std::size_t i) -> Result<void> {
        auto wrote = write_item(out, items[i], workdir, prepared[i], earlier, memory, learned);
        if (!wrote) return wrote;
        if (prepared[i].kind != Prepared::Kind::Skip) {
            zip::DirectoryEntry entry;
            entry.name = items[i].name;
            if (prepared[i].kind != Prepared::Kind::Folder) {
                entry.crc = prepared[i].crc;
                entry.size = prepared[i].size;
            }
            written.push_back(std::move(entry));
        }
        if (prepared[i].stamp) learned.files[items[i].name] = {*prepared[i].stamp, prepared[i].crc};
        prepared[i] = Prepared{};
        return {};
    };
    const std::thread::id writer = std::this_thread::get_id();
    for (std::size_t start = 0; start < items.size();) {
        // A window of entries is prepared on several threads and written in
        // order by the calling thread as each is ready (an entry that waits,
        // such as the database's snapshot, holds back only what follows it);
        // a window ends once the files read for it reach a few MiB.
        std::mutex mutex;
        std::condition_variable readied;
        std::size_t next = start;
        std::uint64_t bytes = 0;
        bool closed = false;
        const auto claim = [&]() -> std::optional<std::size_t> {
            std::lock_guard lock(mutex);
            if (closed || next >= items.size() || bytes >= kWindowBytes) {
                closed = true;
                return std::nullopt;
            }
            return next++;
        };
        const auto prepare_claimed = [&](std::size_t i) {
            prepare_item(i);
            {
                std::lock_guard lock(mutex);
                bytes += prepared[i].size + 1;
                ready[i] = true;
            }
            readied.notify_all();
        };
        Result<void> outcome;
        std::size_t end = start;
        run_on_pool(pool_threads(), [&] {
            if (std::this_thread::get_id() != writer) {
                while (auto i = claim()) prepare_claimed(*i);
                return;
            }
            for (std::size_t i = start; i < items.size(); ++i) {
                // Waiting on an entry another thread prepares, the writer
                // prepares the next itself.
                while (!ready[i]) {
                    if (auto claimed = claim()) {
                        prepare_claimed(*claimed);
                        continue;
                    }
                    std::unique_lock lock(mutex);
                    if (i >= next) break;
                    readied.wait(lock, [&] { return ready[i].load(); });
                }
                if (!ready[i]) return;
                if (outcome = write_prepared(i); !outcome) {
                    std::lock_guard lock(mutex);
                    closed = true;
                    return;
                }
                end = i + 1;
            }
        });
        if (!outcome) return outcome;
        start = end;
    }
    return {};
}

}  // namespace

Result<std::vector<PackItem>> list_for_pack(const fs::path& working_dir, const DatabaseSnapshot& snapshot) {
    Fd root(::open(working_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return fail(errno_error("cannot list", working_dir));
    return pack_walk::list_pack_items(working_dir, ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0), snapshot.path,
                                      snapshot.taken);
}

bool work_files_unchanged(const fs::path& working_dir, const fs::path& target,
                          const std::map<std::string, std::string>& recorded, const std::vector<PackItem>& listed) {
    Fd root(::open(working_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return false;
    const std::vector<PackItem>* items = &listed;
    std::shared_ptr<const PackMemory> memory;
    {
        Fd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        memory = pack_memories().find(working_dir.string() + '\n' + target.string(), file.get());
    }
    struct ToRead {
        const PackItem* item;
        const std::string* digest;
        std::int64_t modified_ns;
    };
    std::vector<ToRead> to_read;
    std::size_t files = 0;
    for (const PackItem& item : *items) {
        // The version history and the search vectors are never the writer's work.
        if (!item.source || item.name == kDatabaseEntry || item.name.starts_with(".git/") ||
            item.name.starts_with("vectors/") || !counts_as_work(item.name)) {
            continue;
        }
        const auto wanted = recorded.find(item.name);
        if (wanted == recorded.end()) return false;
        ++files;
        struct stat info {};
        if (::fstatat(root.get(), item.source->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            return false;
        }
        if (memory) {
            const auto known = memory->files.find(item.name);
            if (known != memory->files.end() && known->second.stamp == stamp_of(info)) {
                if (wanted->second != work_file_digest(static_cast<std::uint64_t>(info.st_size), known->second.crc)) {
                    return false;
                }
                continue;
            }
        }
        to_read.push_back({&item, &wanted->second, stamp_of(info).modified_ns});
    }
    // Every file the record names, the database aside, is still there.
    const std::size_t expected = recorded.size() - recorded.count(std::string(kDatabaseEntry));
    if (files != expected) return false;
    // What changed last is the likeliest to differ.
    std::sort(to_read.begin(), to_read.end(),
              [](const ToRead& a, const ToRead& b) { return a.modified_ns > b.modified_ns; });
    for (const ToRead& next : to_read) {
        const fs::path path = working_dir / *next.item->source;
        Fd fd(open_regular(root.get(), *next.item->source));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return false;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        auto read = read_chunks(fd.get(), path, static_cast<std::uint64_t>(info.st_size),
                                [&](std::string_view chunk) -> Result<void> {
                                    crc = zip::crc32_of(chunk, crc);
                                    size += chunk.size();
                                    return {};
                                });
        if (!read || *next.digest != work_file_digest(size, crc)) return false;
    }
    return true;
}

Result<void> write_archive(
    const fs::path& working_dir, const fs::path& target,
    const std::function<Result<void>(const fs::path& complete, const PackedFile& packed)>& before_placing,
    const std::vector<std::string>* line, const std::function<Result<std::string>()>& manifest,
    const DatabaseSnapshot* own_snapshot, std::vector<PackItem>* listed, const std::function<void()>& after_placing) {
    // The target must be creatable before any work is done.
    const fs::path temp = temporary_sibling(target);
    {
        Fd creatable(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (creatable.get() < 0) return fail(errno_error("cannot create", target));
    }
    // The database snapshot lies in the working folder under a temporary
    // name until the archive is written: what a killed save leaves of it is
    // removed by the next save, and nothing of it lands beside the project
    // file.
    const fs::path snapshot =
        own_snapshot != nullptr ? own_snapshot->path : temporary_sibling(working_dir / "database.sqlite");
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
    const std::string memory_key = working_dir.string() + '\n' + target.string();
    std::optional<EarlierArchive> earlier_file;
    Result<std::vector<PackItem>> items = fail(AppError::io("not listed"));
    if (listed != nullptr) items = std::move(*listed);
    parallel_for(listed != nullptr ? 1 : 2, [&](std::size_t task) {
        if (task == 0) {
            earlier_file.emplace(target, memory_key);
        } else {
            items = pack_walk::list_pack_items(
                working_dir, ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0), snapshot,
                own_snapshot != nullptr ? own_snapshot->taken : std::function<pack_walk::SnapshotTaken()>{});
        }
    });
    EarlierArchive& earlier = *earlier_file;
    if (!items) return fail_clean(items.error());
    auto memory = earlier.memory();
    auto learned = std::make_shared<PackMemory>();
    auto out = zip::ArchiveStream::create(temp, std::time(nullptr));
    if (!out) return fail_clean(out.error());
    PackedFile written_file;
    std::vector<zip::DirectoryEntry>& entries_written = written_file.entries;
    entries_written.reserve(items->size() + 1);
    auto packed = pack_into(*out, *items, work, earlier, memory.get(), *learned, entries_written, manifest);
    if (!packed) return fail_clean(packed.error());
    if (line != nullptr && !line->empty()) {
        // Last, so it can name the digest of everything before it.
        written_file.saved_at = format_utc_time(utc_now());
        const std::string bytes = save_line_entry(*line, written_file.saved_at, entries_digest(entries_written));
        const std::uint32_t crc = zip::crc32_of(bytes);
        auto added = out->begin_file(std::string(kSaveLineEntry), zip::kMethodDeflate, bytes.size());
        if (added) added = out->write_data(zip::deflate_block(bytes, {}, true));
        if (added) added = out->end_file(crc, bytes.size());
        if (!added) return fail_clean(added.error());
        zip::DirectoryEntry entry;
        entry.name = std::string(kSaveLineEntry);
        entry.crc = crc;
        entry.size = bytes.size();
        entries_written.push_back(std::move(entry));
    }
    // The new file is complete: what the caller does before it takes the
    // target's name runs while it is flushed to disk.
    if (auto complete = out->write_directory(); !complete) return fail_clean(complete.error());
    learned->directory = out->directory();
    Result<void> finished;
    Result<void> ready;
    parallel_for(before_placing ? 2 : 1, [&](std::size_t task) {
        if (task == 0) {
            finished = out->finish();
        } else {
            ready = before_placing(temp, written_file);
        }
    });
    if (!finished) return fail_clean(finished.error());
    if (!ready) return fail_clean(ready.error());
    auto placed = rename_into_place(temp, target, after_placing);
    if (!placed) return fail_clean(placed.error());
    struct stat written {};
    std::shared_ptr<const PackMemory> forgotten;
    if (::stat(target.c_str(), &written) == 0) {
        learned->archive = stamp_of(written);
        forgotten = pack_memories().keep(memory_key, std::move(learned));
    } else {
        forgotten = pack_memories().keep(memory_key, nullptr);
    }
    // What the save no longer needs is let go on the pool, the last holder of
    // each: the replaced file's last close frees its blocks, and the memory
    // freed (the last save's blocks, the write buffer) goes back to the
    // system. None of it is the writer's wait.
    struct LetGo {
        EarlierArchive::Held earlier;
        std::shared_ptr<const PackMemory> forgotten;
        zip::ArchiveStream stream;
    };
    memory.reset();
    run_in_background([let_go = std::make_shared<LetGo>(LetGo{earlier.release(), std::move(forgotten),
                                                              std::move(*out)})](const std::atomic<bool>&) {});
    return {};
}

}  // namespace tolvan::store
