#include "store/archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "store/backup.hpp"
#include "store/manifest.hpp"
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

Result<void> rename_into_place(const fs::path& temp, const fs::path& target) {
    auto flushed = sync_path(temp, O_RDONLY);
    if (!flushed) return flushed;
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return fail(AppError::io(fmt::format("cannot rename into {}: {}", path_text(target), ec.message())));
    // The rename itself is durable only once the folder is flushed; a failure
    // here leaves a complete file and is not worth failing the save.
    (void)sync_path(target.parent_path().empty() ? fs::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY);
    return {};
}

bool is_left_out(const fs::path& relative) {
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (std::find(kLeftOutNames.begin(), kLeftOutNames.end(), name) != kLeftOutNames.end()) return true;
    }
    return relative.filename() == kSyncStampName;
}

std::string entry_name(const fs::path& relative) {
    std::string name;
    for (const auto& part : relative) {
        if (!name.empty()) name += '/';
        name += lossy_utf8(part.native());
    }
    return name;
}

struct PackState {
    zip::ZipWriter& writer;
    const fs::path& working_dir;
    // A consistent copy of the live database (log included), so the project
    // file never holds a main database file missing pages still in the log.
    std::optional<fs::path> snapshot;
};

// Depth first, each folder's entry before its content, siblings by name so two
// packs of one folder list the same entries in the same order.
Result<void> pack_folder(PackState& state, const fs::path& relative_dir) {
    std::vector<fs::path> children;
    std::error_code ec;
    const fs::path dir = state.working_dir / relative_dir;
    for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        children.push_back(it->path().filename());
    }
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(dir), ec.message())));
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        const fs::path relative = relative_dir / child;
        // Leftovers of a killed write are never part of a project.
        if (is_left_out(relative) || is_temporary_name(child.string())) continue;
        const fs::path full = state.working_dir / relative;
        const std::string name = entry_name(relative);
        if (fs::is_directory(full, ec)) {
            auto added = state.writer.add_folder(name + "/");
            if (!added) return added;
            // The walk does not follow symbolic links.
            if (fs::is_symlink(fs::symlink_status(full, ec))) continue;
            auto walked = pack_folder(state, relative);
            if (!walked) return walked;
            continue;
        }
        if (state.snapshot && relative_dir.empty()) {
            // The snapshot already holds the log's content; a log packed
            // beside it would be replayed onto it.
            if (child == "database.sqlite-wal" || child == "database.sqlite-shm") continue;
            if (child == "database.sqlite") {
                auto added = state.writer.add_file_from_path(name, *state.snapshot);
                if (!added) return added;
                continue;
            }
        }
        // Files are read while the archive is written, so memory stays flat
        // whatever the size of the project.
        auto added = state.writer.add_file_from_path(name, full);
        if (!added) return added;
    }
    return {};
}

Result<void> pack_into(zip::ZipWriter& writer, const fs::path& working_dir, const fs::path& snapshot_path) {
    PackState state{writer, working_dir, std::nullopt};
    const fs::path database = working_dir / "database.sqlite";
    if (fs::is_regular_file(database)) {
        if (snapshot_database(database, snapshot_path)) {
            state.snapshot = snapshot_path;
        } else {
            archive_log()->warn("Could not snapshot {}; packing the files as they lie", path_text(database));
        }
    }
    auto walked = pack_folder(state, fs::path{});
    if (!walked) return walked;

    // A backup folder that cannot be listed only costs the extra entry.
    auto backups = list_backups(working_dir / "backups");
    if (backups && !backups->empty()) {
        auto added = writer.add_file_from_path(std::string(kLatestBackupEntry), backups->front().path);
        if (!added) return added;
    }
    return {};
}

// The 22-byte end record of an archive without entries (libzip writes no
// file at all for one).
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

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
    // The database snapshot lies beside the target, under a temporary name,
    // until the archive is written.
    const fs::path snapshot = temporary_sibling(target);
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

    auto writer = zip::ZipWriter::create(temp, std::time(nullptr));
    if (!writer) return fail_clean(writer.error());
    auto packed = pack_into(*writer, working_dir, snapshot);
    if (!packed) return fail_clean(packed.error());
    auto finished = writer->finish();
    if (!finished) return fail_clean(finished.error());
    if (!fs::exists(temp)) {
        auto empty = write_file_atomic(temp, kEmptyArchive);
        if (!empty) return fail_clean(empty.error());
    }
    auto placed = rename_into_place(temp, target);
    if (!placed) return fail_clean(placed.error());
    return {};
}

Result<void> unpack_archive(const fs::path& project_file, const fs::path& destination) {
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
    std::uint64_t declared = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = reader->entry(i);
        if (!entry) return fail(entry.error());
        if (entry->name == "workspace.json" && entry->size > kMaxManifestBytes) return fail(manifest_too_large());
        declared += entry->size;
        if (declared > budget) return fail(too_large(declared));
    }

    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = reader->entry(i);
        if (!entry) return fail(entry.error());
        if (entry->name == ".git_marker") continue;
        auto relative = safe_relative(entry->name);
        if (!relative) {
            archive_log()->warn("Skipping archive entry outside the project: {}", entry->name);
            continue;
        }
        if (entry->is_symlink) {
            archive_log()->warn("Skipping symbolic-link entry: {}", entry->name);
            continue;
        }
        if (!no_links_on_the_way(destination, *relative)) {
            archive_log()->warn("Skipping archive entry behind a symbolic link: {}", entry->name);
            continue;
        }
        const fs::path target = destination / *relative;
        const char last = entry->name.back();
        const fs::path folder = (last == '/' || last == '\\') ? target : target.parent_path();
        fs::create_directories(folder, ec);
        if (ec == std::errc::filename_too_long) {
            archive_log()->warn("Skipping archive entry whose name is too long for the file system: {}", entry->name);
            continue;
        }
        if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(folder), ec.message())));
        if (folder == target) continue;
        Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0 && errno == ENAMETOOLONG) {
            archive_log()->warn("Skipping archive entry whose name is too long for the file system: {}", entry->name);
            continue;
        }
        if (fd.get() < 0) return fail(errno_error("cannot create", target));
        const bool manifest = *relative == "workspace.json";
        std::uint64_t entry_bytes = 0;
        auto copied = reader->read(i, [&](std::string_view chunk) -> Result<void> {
            entry_bytes += chunk.size();
            written += chunk.size();
            if (manifest && entry_bytes > kMaxManifestBytes) return fail(manifest_too_large());
            if (written > budget) return fail(too_large(written));
            return write_all(fd.get(), chunk, target);
        });
        if (!copied) return copied;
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
