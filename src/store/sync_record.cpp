#include "store/sync_record.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "store/file_batch.hpp"
#include "store/manifest.hpp"
#include "store/project_lock.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/siphash.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// Folders that are never the writer's work, at any depth.
constexpr std::array<std::string_view, 4> kLocalFolders = {"backups", "canon", "plugins", "debug"};
// Top-level folders that are not work: the version history, the search
// vectors (rebuilt from the scenes) and the texts set aside on this machine.
constexpr std::array<std::string_view, 3> kDerivedFolders = {".git", "vectors", "recovered"};

bool is_local_folder(std::string_view name) {
    return std::find(kLocalFolders.begin(), kLocalFolders.end(), name) != kLocalFolders.end();
}

// A rolling digest over bytes fed in any pieces: each full buffer is hashed
// with the digest so far in front.
class Digest {
public:
    void add(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= (1u << 20)) flush();
    }
    void add_number(std::uint64_t value) {
        char bytes[8];
        std::memcpy(bytes, &value, sizeof bytes);
        add(std::string_view(bytes, sizeof bytes));
    }
    std::string hex() {
        flush();
        return fmt::format("{:016x}", value_);
    }

private:
    void flush() {
        std::string chunk(8, '\0');
        std::memcpy(chunk.data(), &value_, 8);
        chunk += buffer_;
        value_ = siphash13(chunk, false);
        buffer_.clear();
    }
    std::uint64_t value_ = 0;
    std::string buffer_;
};

std::string file_digest(std::uint64_t size, std::uint32_t crc) { return fmt::format("{}:{:08x}", size, crc); }

std::int64_t modified_ns(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The old stamp's whole milliseconds, when it holds a plain number.
std::optional<std::int64_t> legacy_stamp(const fs::path& working_dir) {
    auto text = read_file(working_dir / kSyncStampFile, 64);
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool counts_as_work(std::string_view relative) {
    if (relative.empty() || relative.back() == '/') return false;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        if (part.empty() || part == "." || part == "..") return false;
        if (first && std::find(kDerivedFolders.begin(), kDerivedFolders.end(), part) != kDerivedFolders.end()) {
            return false;
        }
        if (!last && is_local_folder(part)) return false;
        if (last) {
            if (first && (part == "workspace.json" || part == ".gitignore" || part == "database.sqlite-wal" ||
                          part == "database.sqlite-shm")) {
                return false;
            }
            return part != kSyncRecordFile && part != kSyncStampFile && part != kProjectLockFile &&
                   part != ".git_marker" && !is_temporary_name(part) && !is_local_folder(part);
        }
        first = false;
        start = slash + 1;
    }
}

namespace {

// The identity of the file at `project_file` whose directory is `entries`.
Result<FileIdentity> identity_with(const fs::path& project_file, const std::vector<zip::DirectoryEntry>& entries) {
    struct stat info {};
    if (::stat(project_file.c_str(), &info) != 0) {
        return fail(AppError::io(fmt::format("{}: {}", path_text(project_file), std::strerror(errno))));
    }
    Digest digest;
    for (const auto& entry : entries) {
        digest.add_number(entry.name.size());
        digest.add(entry.name);
        digest.add_number(entry.crc);
        digest.add_number(entry.size);
        digest.add_number(entry.compressed_size);
        digest.add_number(entry.data_offset);
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_size), modified_ns(info), digest.hex()};
}

}  // namespace

Result<FileIdentity> file_identity(const fs::path& project_file) {
    auto entries = zip::read_directory(project_file);
    if (!entries) return fail(entries.error());
    return identity_with(project_file, *entries);
}

FolderDigests digests_of_entries(const std::vector<zip::DirectoryEntry>& entries) {
    FolderDigests out;
    for (const auto& entry : entries) {
        if (entry.name == kDatabaseEntry || !counts_as_work(entry.name)) continue;
        out[entry.name] = file_digest(entry.size, entry.crc);
    }
    return out;
}

void settle_database(const fs::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // The log is opened by the first read; only then does the last close fold it in.
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

std::string database_digest(const fs::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    sqlite3_busy_timeout(db, 2000);
    std::vector<std::string> tables;
    {
        sqlite3_stmt* list = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "ORDER BY name",
                               -1, &list, nullptr) != SQLITE_OK) {
            return {};
        }
        while (sqlite3_step(list) == SQLITE_ROW) {
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        }
        sqlite3_finalize(list);
    }
    Digest digest;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return {};
    for (const auto& table : tables) {
        std::string quoted = "\"";
        for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted).c_str(), -1, &rows, nullptr) != SQLITE_OK) return {};
        digest.add(table);
        digest.add_number(0);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(rows);
            for (int i = 0; i < columns; ++i) {
                const int type = sqlite3_column_type(rows, i);
                digest.add_number(static_cast<std::uint64_t>(type));
                if (type == SQLITE_INTEGER) {
                    digest.add_number(static_cast<std::uint64_t>(sqlite3_column_int64(rows, i)));
                } else if (type == SQLITE_FLOAT) {
                    const double value = sqlite3_column_double(rows, i);
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &value, sizeof bits);
                    digest.add_number(bits);
                } else if (type != SQLITE_NULL) {
                    const void* bytes = sqlite3_column_blob(rows, i);
                    const int size = sqlite3_column_bytes(rows, i);
                    digest.add_number(static_cast<std::uint64_t>(size));
                    if (size > 0) digest.add(std::string_view(static_cast<const char*>(bytes), size));
                }
            }
        }
        sqlite3_finalize(rows);
        if (step != SQLITE_DONE) return {};
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return "rows:" + digest.hex();
}

FolderDigests digests_of_folder(const fs::path& working_dir) {
    FolderDigests out;
    bool has_database = false;
    std::error_code ec;
    fs::recursive_directory_iterator it(working_dir, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // An entry gone since it was listed (a database's log) is no work.
        std::error_code gone;
        const auto status = it->symlink_status(gone);
        if (gone) continue;
        const std::string name = it->path().filename().string();
        if (fs::is_directory(status)) {
            const bool derived = it.depth() == 0 && std::find(kDerivedFolders.begin(), kDerivedFolders.end(), name) !=
                                                        kDerivedFolders.end();
            if (derived || is_local_folder(name)) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const std::string relative = it->path().lexically_relative(working_dir).generic_string();
        if (relative == kDatabaseEntry) {
            has_database = true;
            continue;
        }
        if (!counts_as_work(relative)) continue;
        auto bytes = read_file(it->path());
        // A file that cannot be read counts as changed.
        out[relative] = bytes ? file_digest(bytes->size(), zip::crc32_of(*bytes)) : std::string("unreadable");
    }
    // Read once the folder is listed: opening the database adds and removes
    // its log files.
    if (has_database) out[std::string(kDatabaseEntry)] = database_digest(working_dir / kDatabaseEntry);
    return out;
}

std::optional<SyncRecord> read_sync_record(const fs::path& working_dir) {
    auto text = read_file(working_dir / kSyncRecordFile, 64u << 20);
    if (!text) return std::nullopt;
    const json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto file = parsed.find("file");
    const auto folder = parsed.find("folder");
    if (file == parsed.end() || !file->is_object() || folder == parsed.end() || !folder->is_object()) {
        return std::nullopt;
    }
    SyncRecord record;
    const auto size = file->find("size");
    const auto modified = file->find("modified_ns");
    const auto directory = file->find("directory");
    if (size == file->end() || !size->is_number_unsigned() || modified == file->end() ||
        !modified->is_number_integer() || directory == file->end() || !directory->is_string()) {
        return std::nullopt;
    }
    record.file = {size->get<std::uint64_t>(), modified->get<std::int64_t>(), directory->get<std::string>()};
    if (const auto replacing = parsed.find("replacing"); replacing != parsed.end() && replacing->is_object()) {
        const auto r_size = replacing->find("size");
        const auto r_modified = replacing->find("modified_ns");
        const auto r_directory = replacing->find("directory");
        if (r_size != replacing->end() && r_size->is_number_unsigned() && r_modified != replacing->end() &&
            r_modified->is_number_integer() && r_directory != replacing->end() && r_directory->is_string()) {
            record.replacing = FileIdentity{r_size->get<std::uint64_t>(), r_modified->get<std::int64_t>(),
                                            r_directory->get<std::string>()};
        }
    }
    for (const auto& [path, digest] : folder->items()) {
        if (!digest.is_string()) return std::nullopt;
        record.folder[path] = digest.get<std::string>();
    }
    return record;
}

Result<void> write_sync_record(const fs::path& working_dir, const SyncRecord& record) {
    json folder = json::object();
    for (const auto& [path, digest] : record.folder) folder[path] = digest;
    const auto identity = [](const FileIdentity& file) {
        return json{{"size", file.size}, {"modified_ns", file.modified_ns}, {"directory", file.directory}};
    };
    json out = {{"file", identity(record.file)}, {"folder", std::move(folder)}};
    if (record.replacing) out["replacing"] = identity(*record.replacing);
    // Not flushed: a record lost to a power cut only makes the next open
    // count the folder and the file as changed, the safe way.
    if (auto written = replace_file(working_dir / kSyncRecordFile, out.dump()); !written) return written;
    std::error_code ignored;
    fs::remove(working_dir / kSyncStampFile, ignored);
    return {};
}

Result<SyncRecord> record_sync(const fs::path& working_dir, const fs::path& project_file,
                               const std::optional<FileIdentity>& replacing, std::optional<std::string> database_rows) {
    auto entries = zip::read_directory(project_file);
    if (!entries) return fail(entries.error());
    auto identity = identity_with(project_file, *entries);
    if (!identity) return fail(identity.error());
    SyncRecord record{*identity, digests_of_entries(*entries), replacing};
    const fs::path database = working_dir / kDatabaseEntry;
    if (database_rows) {
        if (!database_rows->empty()) record.folder[std::string(kDatabaseEntry)] = std::move(*database_rows);
    } else if (fs::is_regular_file(fs::symlink_status(database))) {
        record.folder[std::string(kDatabaseEntry)] = database_digest(database);
    }
    if (auto written = write_sync_record(working_dir, record); !written) return fail(written.error());
    return record;
}

void confirm_sync(const fs::path& working_dir, SyncRecord record) {
    if (!record.replacing) return;
    record.replacing.reset();
    (void)write_sync_record(working_dir, record);
}

void rerecord_database(const fs::path& working_dir) {
    auto record = read_sync_record(working_dir);
    if (!record) return;
    const std::string key(kDatabaseEntry);
    const std::string now = database_digest(working_dir / kDatabaseEntry);
    if (now.empty() || record->folder[key] == now) return;
    record->folder[key] = now;
    (void)write_sync_record(working_dir, *record);
}

bool file_changed_since_sync(const fs::path& working_dir, const fs::path& project_file,
                             std::optional<FileIdentity>* seen) {
    struct stat info {};
    if (::stat(project_file.c_str(), &info) != 0) return false;
    auto identity = file_identity(project_file);
    if (seen != nullptr && identity) *seen = *identity;
    if (auto record = read_sync_record(working_dir)) {
        return !identity || !(*identity == record->file || (record->replacing && *identity == *record->replacing));
    }
    const auto stamp = legacy_stamp(working_dir);
    if (!stamp) return true;
    // Earlier versions wrote whole milliseconds, 0 for a time before 1970.
    const std::int64_t ns = modified_ns(info);
    const std::int64_t millis = ns >= 0 ? ns / 1'000'000 : 0;
    return millis != *stamp;
}

std::vector<std::string> changed_since_sync(const fs::path& working_dir) {
    const FolderDigests now = digests_of_folder(working_dir);
    const auto record = read_sync_record(working_dir);
    std::vector<std::string> changed;
    for (const auto& [path, digest] : now) {
        if (!record) {
            changed.push_back(path);
            continue;
        }
        const auto found = record->folder.find(path);
        if (found == record->folder.end() || found->second != digest) changed.push_back(path);
    }
    if (record) {
        for (const auto& [path, digest] : record->folder) {
            if (!now.contains(path)) changed.push_back(path);
        }
    }
    return changed;
}

}  // namespace tolvan::store
