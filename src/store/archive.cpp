#include "store/archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "store/backup.hpp"
#include "store/manifest.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kLeftOutNames = {"backups", "canon", "plugins", "debug"};
constexpr std::string_view kSyncStampName = ".tolvan_sync_ts";
constexpr std::string_view kLatestBackupEntry = "backups/latest.sqlite";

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

Result<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errno_error("cannot open", path));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return fail(errno_error("cannot read", path));
    return std::move(buffer).str();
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

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A consistent copy of a live database (its write-ahead log included) taken
// with SQLite's backup interface, so the project file never holds a main
// database file that is missing pages still in the log.
std::optional<std::string> database_snapshot(const fs::path& database) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return std::nullopt;
    }
    SqliteHandle source(raw);
    sqlite3_busy_timeout(source.get(), 5000);
    raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return std::nullopt;
    }
    SqliteHandle copy(raw);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (backup == nullptr) return std::nullopt;
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) return std::nullopt;
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(copy.get(), "main", &size, 0);
    if (bytes == nullptr) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    return out;
}

struct PackState {
    zip::ZipWriter& writer;
    const fs::path& working_dir;
    std::optional<std::string> snapshot;
    bool snapshot_taken = false;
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
        if (is_left_out(relative)) continue;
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
        if (state.snapshot_taken && relative_dir.empty()) {
            // The snapshot already holds the log's content; a log packed
            // beside it would be replayed onto it.
            if (child == "database.sqlite-wal" || child == "database.sqlite-shm") continue;
            if (child == "database.sqlite") {
                auto added = state.writer.add_file(name, std::move(state.snapshot).value_or(std::string()));
                state.snapshot.reset();
                if (!added) return added;
                continue;
            }
        }
        auto bytes = read_whole(full);
        if (!bytes) return fail(bytes.error());
        auto added = state.writer.add_file(name, std::move(*bytes));
        if (!added) return added;
    }
    return {};
}

Result<void> pack_into(zip::ZipWriter& writer, const fs::path& working_dir) {
    PackState state{writer, working_dir, std::nullopt};
    const fs::path database = working_dir / "database.sqlite";
    if (fs::is_regular_file(database)) {
        state.snapshot = database_snapshot(database);
        state.snapshot_taken = state.snapshot.has_value();
        if (!state.snapshot) {
            archive_log()->warn("Could not snapshot {}; packing the files as they lie", path_text(database));
        }
    }
    auto walked = pack_folder(state, fs::path{});
    if (!walked) return walked;

    // A backup folder that cannot be listed only costs the extra entry.
    auto backups = list_backups(working_dir / "backups");
    if (backups && !backups->empty()) {
        auto bytes = read_whole(backups->front().path);
        if (!bytes) return fail(bytes.error());
        auto added = writer.add_file(std::string(kLatestBackupEntry), std::move(*bytes));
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
    auto fail_clean = [&](AppError error) -> Result<void> {
        std::error_code ec;
        fs::remove(temp, ec);
        return fail(std::move(error));
    };

    auto writer = zip::ZipWriter::create(temp, std::time(nullptr));
    if (!writer) return fail_clean(writer.error());
    auto packed = pack_into(*writer, working_dir);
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
        if (last == '/' || last == '\\') {
            fs::create_directories(target, ec);
            if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(target), ec.message())));
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(target.parent_path()), ec.message())));
        Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0) return fail(errno_error("cannot create", target));
        auto copied = reader->read(i, [&](std::string_view chunk) { return write_all(fd.get(), chunk, target); });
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
