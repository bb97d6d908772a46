/*
 * Tells how a packed project file and its unpacked working folder stand to each other since they
 * last agreed. A sync record in the folder keeps the file's identity, a digest per work file,
 * digests and stamps per database table, and the line of save ids. record_sync builds and writes
 * one after a sync, record_of_save only builds one, and relation_to_file later compares it with
 * the file, going from a plain stat to reading the archive. Marker files beside the record cover
 * saves cut short and exported backups. Parsed records are cached per process, and record writes
 * go through one lock.
 */
#include "store/sync_record.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "store/backup.hpp"
#include "store/file_batch.hpp"
#include "store/kept_aside.hpp"
#include "store/manifest.hpp"
#include "store/pack_stamps.hpp"
#include "store/project_lock.hpp"
#include "store/reading_connections.hpp"
#include "store/table_changes.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/json_text.hpp"
#include "util/siphash.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// Folders that are never the writer's work, at any depth.
constexpr std::array<std::string_view, 4> kLocalFolders = {"backups", "canon", "plugins", "debug"};
// Top-level folders that are not work: the version history, the search
// vectors (rebuilt from the scenes) and the texts set aside on this machine.
constexpr std::array<std::string_view, 3> kDerivedFolders = {".git", "vectors", "recovered"};
// A database up to this size is snapshotted into memory for the pack: no copy
// written to disk and read back. A larger one is written beside it.
constexpr std::uint64_t kSnapshotImageLimit = 64u << 20;

bool is_local_folder(std::string_view name) {
    return std::find(kLocalFolders.begin(), kLocalFolders.end(), name) != kLocalFolders.end();
}

// A rolling digest over bytes fed in any pieces: each full buffer is hashed
// with the digest so far in front.
class Digest {
public:
    // The whole piece is appended before the size check, so a chunk can run past 1 MiB. Chunk ends
    // follow the piece sizes: the same pieces added in the same order give the same digest.
    void add(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= (1u << 20)) flush();
    }
    // Eight bytes in the machine's own byte order, whatever the value, so a number needs no length
    // in front of it.
    void add_number(std::uint64_t value) {
        char bytes[8];
        std::memcpy(bytes, &value, sizeof bytes);
        add(std::string_view(bytes, sizeof bytes));
    }
    // Flushes even when the buffer is empty, which hashes the state once more. Call it once, after
    // the last add; a second call does not repeat the first answer.
    std::string hex() {
        flush();
        return fmt::format("{:016x}", value_);
    }

private:
    // The digest so far goes in as the first 8 bytes, zeros for the first chunk, so every chunk
    // depends on all those before it and their order counts.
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

// Seconds and nanoseconds joined into one number: 2 s and 5 ns become 2,000,000,005. Identities
// are compared on this exact value, so it must not be rounded.
std::int64_t modified_ns(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The old stamp's whole milliseconds, when it holds a plain number.
std::optional<std::int64_t> legacy_stamp(const fs::path& working_dir) {
    // A missing or empty file gives none, and so does any byte that is not a digit, be it a sign
    // or a trailing newline.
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

// Walks the path part by part. "notes/a.txt" counts; "vectors/x" does not, while "notes/vectors/x"
// does, since derived folders are matched at the top only. "notes/backups/x" does not count, as
// local folders are matched at every depth. Archive entries and files on disk both pass through
// here, so the two sides leave out the same names and their digests stay comparable.
bool counts_as_work(std::string_view relative) {
    if (relative.empty() || relative.back() == '/') return false;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        // Refuses absolute paths, doubled slashes and dot parts: "/a" and "a//b" both yield an
        // empty part.
        if (part.empty() || part == "." || part == "..") return false;
        if (first && std::find(kDerivedFolders.begin(), kDerivedFolders.end(), part) != kDerivedFolders.end()) {
            return false;
        }
        if (!last && is_local_folder(part)) return false;
        if (last) {
            // These names are left out at the top level only; "notes/workspace.json" still counts.
            // The manifest is compared through manifest_digest instead, and the database through
            // its rows.
            if (first && (part == "workspace.json" || part == ".gitignore" || part == "database.sqlite-wal" ||
                          part == "database.sqlite-shm" || part == "database.sqlite-journal")) {
                return false;
            }
            // Here the part is the file's own name, so the names below are refused at any depth,
            // and so is a plain file that bears a local folder's name.
            return part != kSyncRecordFile && part != kSyncStampFile && part != kSavingFile && part != kExportedFile &&
                   part != kProjectLockFile && part != kSaveLineEntry && part != ".git_marker" &&
                   !is_temporary_name(part) && !is_local_folder(part);
        }
        first = false;
        start = slash + 1;
    }
}

namespace {

// Each name follows its length, so neighbouring fields cannot run together and give two listings
// one digest. The legacy form also takes in compressed size and data offset, so it changes when
// the same contents are packed differently; the current form does not. Entry order counts in both.
std::string directory_digest(const std::vector<zip::DirectoryEntry>& entries, bool legacy) {
    Digest digest;
    for (const auto& entry : entries) {
        digest.add_number(entry.name.size());
        digest.add(entry.name);
        digest.add_number(entry.crc);
        digest.add_number(entry.size);
        if (legacy) {
            digest.add_number(entry.compressed_size);
            digest.add_number(entry.data_offset);
        }
    }
    return digest.hex();
}

}  // namespace

// Size in decimal and checksum in eight hex digits: size 5 with checksum 0x1a2b gives
// "5:00001a2b". Archive entries and files on disk must both be worded here, or unchanged files
// would compare as changed.
std::string work_file_digest(std::uint64_t size, std::uint32_t crc) { return fmt::format("{}:{:08x}", size, crc); }

// An empty id is never held, even if the line contains one.
bool SaveLine::holds(const std::string& id) const {
    return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// OwnBackup shares the name "older", so a caller that needs to tell the two apart must look at the
// enum. The last return serves a value outside the enum.
std::string_view relation_name(FileRelation relation) {
    switch (relation) {
        case FileRelation::Same: return "same";
        case FileRelation::Newer: return "newer";
        case FileRelation::Older:
        case FileRelation::OwnBackup: return "older";
        case FileRelation::Diverged: return "diverged";
        case FileRelation::Missing: return "missing";
        case FileRelation::Unreadable: return "unreadable";
    }
    return "diverged";
}

std::string entries_digest(const std::vector<zip::DirectoryEntry>& entries) { return directory_digest(entries, false); }

// The line runs newest first: ["c","b","a"] is written with save_id "c" and before ["b","a"], and
// read_save_line joins them again in that order. The entries text must be the digest of all the
// other entries, for this one cannot contain a digest of itself.
std::string save_line_entry(const std::vector<std::string>& line, const std::string& saved_at,
                            const std::string& entries) {
    json before = json::array();
    for (std::size_t i = 1; i < line.size(); ++i) before.push_back(line[i]);
    return json{{"save_id", line.empty() ? std::string() : line.front()},
                {"saved_at", saved_at},
                {"before", std::move(before)},
                {"entries", entries}}
        .dump();
}

// Puts a fresh id in front and drops the oldest ids once kSaveLineLength is reached. An empty line
// before gives a line of one id.
std::vector<std::string> next_line(const std::vector<std::string>& before) {
    std::vector<std::string> line;
    line.reserve(std::min(before.size() + 1, kSaveLineLength));
    line.push_back(new_uuid());
    for (const auto& id : before) {
        if (line.size() >= kSaveLineLength) break;
        line.push_back(id);
    }
    return line;
}

// Digest of the manifest without last_modified, so a new time alone does not count as a change. A
// file that cannot be read or is not a JSON object gives an empty text, which last_save_still_held
// takes as unknown.
std::string manifest_digest(const fs::path& workspace_json) {
    auto text = read_file(workspace_json, 1u << 20);
    if (!text) return {};
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return {};
    parsed.erase("last_modified");
    Digest digest;
    digest.add(parsed.dump());
    return digest.hex();
}

// Reads the save ids packed in the archive. A missing, oversized, unreadable or malformed entry
// gives an empty line rather than a failure, so the file can still be compared by its directory
// digest. The entries must be the listing of this same file, since they say where the data lies.
SaveLine read_save_line(const fs::path& project_file, const std::vector<zip::DirectoryEntry>& entries) {
    SaveLine line;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [](const zip::DirectoryEntry& e) { return e.name == kSaveLineEntry; });
    if (found == entries.end() || found->size > (1u << 20)) return line;
    std::string text;
    {
        const int fd = ::open(project_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return line;
        // Chunks are gathered first and parsed after the descriptor is closed; a failure part way
        // drops what was gathered.
        auto read = zip::read_entry_data(fd, *found, [&](std::string_view chunk) -> Result<void> {
            text.append(chunk);
            return {};
        });
        ::close(fd);
        if (!read) return line;
    }
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object()) return line;
    const auto id = parsed.find("save_id");
    if (id == parsed.end() || !id->is_string() || id->get<std::string>().empty()) return line;
    line.ids.push_back(id->get<std::string>());
    if (const auto before = parsed.find("before"); before != parsed.end() && before->is_array()) {
        for (const auto& earlier : *before) {
            if (earlier.is_string()) line.ids.push_back(earlier.get<std::string>());
        }
    }
    line.saved_at = parsed.value("saved_at", std::string());
    std::vector<zip::DirectoryEntry> rest;
    rest.reserve(entries.size());
    for (const auto& entry : entries) {
        if (entry.name != kSaveLineEntry) rest.push_back(entry);
    }
    // Whole means that the other entries are still the ones listed at the save. A tool that
    // changed an entry and left the save line alone makes this false, and so does a missing
    // digest, because a real one is never empty.
    line.whole = parsed.value("entries", std::string()) == entries_digest(rest);
    return line;
}

// Needs the listing of this same file. Both digest forms are worked out, because a record may hold
// either one and relation_to_file picks the form that fits.
Result<FileIdentity> file_identity_with(const fs::path& project_file, const std::vector<zip::DirectoryEntry>& entries) {
    struct stat info {};
    if (::stat(project_file.c_str(), &info) != 0) {
        return fail(AppError::io(fmt::format("{}: {}", path_text(project_file), std::strerror(errno))));
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_size), modified_ns(info),
                        static_cast<std::uint64_t>(info.st_ino),  directory_digest(entries, false),
                        directory_digest(entries, true),          read_save_line(project_file, entries)};
}

Result<FileIdentity> file_identity(const fs::path& project_file) {
    auto entries = zip::read_directory(project_file);
    if (!entries) return fail(entries.error());
    return file_identity_with(project_file, *entries);
}

// The database entry is left out because its packed bytes do not show whether the rows changed;
// record_rows adds a digest of the rows under the same name.
FolderDigests digests_of_entries(const std::vector<zip::DirectoryEntry>& entries) {
    FolderDigests out;
    for (const auto& entry : entries) {
        if (entry.name == kDatabaseEntry || !counts_as_work(entry.name)) continue;
        out[entry.name] = work_file_digest(entry.size, entry.crc);
    }
    return out;
}

// Folds the write-ahead log into the database by opening, reading once and closing. Results are
// ignored, so this is an attempt: another open connection keeps the log in place. Opened without
// the create flag, a missing database is not made.
void settle_database(const fs::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        // The log is opened by the first read; only then does the last close fold it in.
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Also reached after a failed open, which can still leave a handle to free; closing a null one
    // does nothing.
    sqlite3_close(db);
}

namespace {

// The digest of one table's rows, read in the caller's transaction; none
// when it cannot be read.
std::optional<std::string> table_digest(sqlite3* db, const std::string& table) {
    // Digests the table name, then every value as its type followed by its content, in the order
    // the scan returns the rows. A NULL adds its type alone.
    Digest digest;
    std::string quoted = "\"";
    // Doubles each quote inside the name, as SQL identifiers require: a"b becomes "a""b".
    for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted).c_str(), -1, &rows, nullptr) != SQLITE_OK) {
        sqlite3_finalize(rows);
        return std::nullopt;
    }
    digest.add(table);
    digest.add_number(0);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(rows);
        for (int i = 0; i < columns; ++i) {
            const int type = sqlite3_column_type(rows, i);
            // The type comes first so that the integer 1 and the text "1" differ. Text and blobs
            // also add their length, which keeps "ab","c" apart from "a","bc".
            digest.add_number(static_cast<std::uint64_t>(type));
            if (type == SQLITE_INTEGER) {
                digest.add_number(static_cast<std::uint64_t>(sqlite3_column_int64(rows, i)));
            } else if (type == SQLITE_FLOAT) {
                const double value = sqlite3_column_double(rows, i);
                std::uint64_t bits = 0;
                // Takes the bits of the number as they are, with no rounding through text.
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
    // Any end but SQLITE_DONE means the scan broke off, for example on a busy or damaged database.
    // A digest of part of the rows must not pass for the table's.
    if (step != SQLITE_DONE) return std::nullopt;
    return digest.hex();
}

}  // namespace

namespace {

// The digest of the rows as `db` reads them in one transaction.
DatabaseDigest digest_rows(sqlite3* db, const SyncRecord* since, const fs::path* snapshot) {
    // One transaction spans the table list, the stamps, the rows and the snapshot, so a write from
    // another connection cannot fall between them. The early returns below leave it open; it ends
    // when the caller's connection is closed or given back.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return {};
    std::vector<std::string> tables;
    {
        sqlite3_stmt* list = nullptr;
        // Sorted by name, because the order in which tables are added changes the overall digest.
        if (sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "ORDER BY name",
                               -1, &list, nullptr) != SQLITE_OK) {
            sqlite3_finalize(list);
            return {};
        }
        while (sqlite3_step(list) == SQLITE_ROW) {
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
            // The change stamps are no one's work.
            if (name != kTableChangesTable) tables.push_back(std::move(name));
        }
        sqlite3_finalize(list);
    }
    DatabaseDigest out;
    // Read in the same transaction as the rows they stand for.
    out.stamps = table_stamps(db);
    Digest all;
    for (const auto& table : tables) {
        std::optional<std::string> digest;
        if (since != nullptr) {
            const auto stamp = out.stamps.find(table);
            const auto was = since->stamps.find(table);
            const auto recorded = since->tables.find(table);
            // A table is skipped when its stamp equals the recorded one and its digest was
            // recorded too. With stamp "7" then and now, the old digest is reused; with "8" now,
            // or either side missing, the rows are read again.
            if (stamp != out.stamps.end() && was != since->stamps.end() && was->second == stamp->second &&
                recorded != since->tables.end()) {
                digest = recorded->second;
            }
        }
        if (!digest) digest = table_digest(db, table);
        // One unreadable table empties the whole answer. An empty rows text means the state could
        // not be told, not that the database has no rows.
        if (!digest) return {};
        all.add(table);
        all.add(*digest);
        out.tables[table] = std::move(*digest);
    }
    if (snapshot != nullptr) {
        // Still inside the transaction, so the snapshot holds exactly the rows just digested. No
        // image in memory leads to a copy at the given path. If that fails too, the digest stands
        // and snapshot_taken is false.
        out.image = snapshot_image(db, kSnapshotImageLimit);
        out.snapshot_taken = out.image != nullptr || snapshot_connection(db, *snapshot, false).has_value();
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The prefix sets this apart from a work_file_digest, which starts with a decimal size,
    // although both live in the same folder map.
    out.rows = "rows:" + all.hex();
    return out;
}

}  // namespace

// Uses either the connection kept for saves or a new one closed on return. Without a usable
// connection the digest comes back empty, as it does for unreadable rows.
DatabaseDigest database_digest(const fs::path& database, const SyncRecord* since, const fs::path* snapshot,
                               DigestConnection connection) {
    if (connection == DigestConnection::KeptForSaves) {
        // Given back (its transaction ended) when it goes.
        const ReadingConnection kept = take_reading_connection(database);
        if (!kept) return {};
        return digest_rows(kept.handle(), since, snapshot);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    // Closes on every way out; closing also rolls back a transaction that digest_rows left open.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    sqlite3_busy_timeout(db, 2000);
    return digest_rows(db, since, snapshot);
}

// Clears all three places first, so an empty digest leaves no rows, tables or stamps of an earlier
// state behind. digests_of_folder still lists a database it cannot read, with an empty text, so
// such a folder does not match a record without that entry.
void record_rows(SyncRecord& record, DatabaseDigest digest) {
    record.folder.erase(std::string(kDatabaseEntry));
    record.tables.clear();
    record.stamps.clear();
    if (digest.rows.empty()) return;
    record.folder[std::string(kDatabaseEntry)] = std::move(digest.rows);
    record.tables = std::move(digest.tables);
    record.stamps = std::move(digest.stamps);
}

// The counterpart of digests_of_entries, taken from the disk: the same names and the same wording,
// so the two maps can be compared directly. Here the database's rows are read in full, with no
// earlier record to take digests from.
FolderDigests digests_of_folder(const fs::path& working_dir) {
    FolderDigests out;
    bool has_database = false;
    std::error_code ec;
    fs::recursive_directory_iterator it(working_dir, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // An entry gone since it was listed (a database's log) is no work.
        std::error_code gone;
        // Does not follow links: a symbolic link is neither a folder nor a regular file here, so
        // it is passed over and cannot lead the walk out of the folder.
        const auto status = it->symlink_status(gone);
        if (gone) continue;
        const std::string name = it->path().filename().string();
        if (fs::is_directory(status)) {
            const bool derived = it.depth() == 0 && std::find(kDerivedFolders.begin(), kDerivedFolders.end(), name) !=
                                                        kDerivedFolders.end();
            // Keeps the walk out of folders whose files counts_as_work would refuse anyway, so
            // they are neither listed nor read.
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
        out[relative] = bytes ? work_file_digest(bytes->size(), zip::crc32_of(*bytes)) : std::string("unreadable");
    }
    // Read once the folder is listed: opening the database adds and removes
    // its log files.
    if (has_database) out[std::string(kDatabaseEntry)] = database_digest(working_dir / kDatabaseEntry).rows;
    return out;
}

namespace {

// Size, time and directory digest are required; without them there is no identity. The inode is
// optional, and the save line is not part of this JSON: parse_sync_record fills it in from the
// record's own fields.
std::optional<FileIdentity> identity_from(const json& file) {
    if (!file.is_object()) return std::nullopt;
    const auto size = file.find("size");
    const auto modified = file.find("modified_ns");
    const auto directory = file.find("directory");
    if (size == file.end() || !size->is_number_unsigned() || modified == file.end() || !modified->is_number_integer() ||
        directory == file.end() || !directory->is_string()) {
        return std::nullopt;
    }
    FileIdentity out;
    out.size = size->get<std::uint64_t>();
    out.modified_ns = modified->get<std::int64_t>();
    out.directory = directory->get<std::string>();
    // Only one digest is stored. Whether it is of the legacy kind is told by the record's format,
    // not here.
    out.legacy_directory = out.directory;
    if (const auto inode = file.find("inode"); inode != file.end() && inode->is_number_unsigned()) {
        out.inode = inode->get<std::uint64_t>();
    }
    return out;
}

// Drops values that are not text instead of failing. For tables and stamps that is harmless, as a
// table without an entry is simply read again.
std::map<std::string, std::string> text_map(const json& object) {
    std::map<std::string, std::string> out;
    if (!object.is_object()) return out;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) out[key] = value.get<std::string>();
    }
    return out;
}

}  // namespace

namespace {

// The identity and times of a record's file: any write of it changes them
// (each write is a new file renamed into place).
using RecordStamp = pack_stamps::FileStamp;

std::optional<RecordStamp> record_stamp(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return pack_stamps::stamp_of(info);
}

// The records this process last read or wrote, by file: a record whose file
// is still the one it was read from or written to is not read again.
class KnownRecords {
public:
    // Answers a copy made under the lock, so the caller may change it freely. A stamp that differs
    // counts as not known and sends the caller to the file.
    std::optional<SyncRecord> find(const fs::path& path, const RecordStamp& stamp) {
        std::lock_guard lock(mutex_);
        const auto it = known_.find(path.string());
        if (it == known_.end() || !(it->second.first == stamp)) return std::nullopt;
        return it->second.second;
    }
    // For use right after a write: the stamp is taken now, so the caller must hold the
    // record_writes lock or another write could pair this record with a later file. When the file
    // cannot be examined, the old entry is dropped.
    void keep(const fs::path& path, const SyncRecord& record) {
        const auto stamp = record_stamp(path);
        std::lock_guard lock(mutex_);
        if (stamp) {
            known_[path.string()] = {*stamp, record};
        } else {
            known_.erase(path.string());
        }
    }
    // For a reader, which passes the stamp it took before reading and has checked again since.
    void keep(const fs::path& path, const RecordStamp& stamp, const SyncRecord& record) {
        std::lock_guard lock(mutex_);
        known_[path.string()] = {stamp, record};
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<RecordStamp, SyncRecord>> known_;
};

KnownRecords& known_records() {
    static KnownRecords instance;
    return instance;
}

std::optional<SyncRecord> parse_sync_record(const std::string& text);

}  // namespace

// Answers none when the record is missing, unreadable or malformed. The stamp is taken before the
// read and compared after it, so a file replaced in between is not cached under the wrong stamp;
// the record read is still returned.
std::optional<SyncRecord> read_sync_record(const fs::path& working_dir) {
    const fs::path path = working_dir / kSyncRecordFile;
    const auto before = record_stamp(path);
    if (!before) return std::nullopt;
    if (auto known = known_records().find(path, *before)) return known;
    auto text = read_file(path, 64u << 20);
    if (!text) return std::nullopt;
    auto record = parse_sync_record(*text);
    // Kept only when nothing wrote the file while it was read.
    if (record && record_stamp(path) == before) known_records().keep(path, *before, *record);
    return record;
}

namespace {

std::optional<SyncRecord> parse_sync_record(const std::string& text) {
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto file = parsed.find("file");
    const auto folder = parsed.find("folder");
    // The file and the folder map are required; most other fields fall back to empty, so a record
    // without them still reads.
    if (file == parsed.end() || folder == parsed.end() || !folder->is_object()) return std::nullopt;
    auto identity = identity_from(*file);
    if (!identity) return std::nullopt;
    SyncRecord record;
    record.file = std::move(*identity);
    // A record without a format, or with 1, holds a legacy directory digest; 2 and above hold the
    // current form. relation_to_file must know which it compares.
    record.legacy = parsed.value("format", 1) < 2;
    if (const auto replacing = parsed.find("replacing"); replacing != parsed.end()) {
        record.replacing = identity_from(*replacing);
    }
    for (const auto& [path, digest] : folder->items()) {
        // One bad folder entry refuses the whole record, unlike text_map: dropping it would make
        // the file look newly added.
        if (!digest.is_string()) return std::nullopt;
        record.folder[path] = digest.get<std::string>();
    }
    if (const auto tables = parsed.find("tables"); tables != parsed.end()) record.tables = text_map(*tables);
    if (const auto stamps = parsed.find("stamps"); stamps != parsed.end()) record.stamps = text_map(*stamps);
    record.manifest = parsed.value("manifest", std::string());
    if (const auto line = parsed.find("line"); line != parsed.end() && line->is_array()) {
        for (const auto& id : *line) {
            if (id.is_string()) record.line.push_back(id.get<std::string>());
        }
    }
    // The line and time are stored once, at the top of the record, and copied into the identity,
    // so one taken from the record looks like one read from the file.
    record.file.line.ids = record.line;
    record.file.line.saved_at = parsed.value("saved_at", std::string());
    record.synced_at = parsed.value("synced_at", std::string());
    record.saved_into = parsed.value("saved_into", std::string());
    record.unflushed = parsed.value("unflushed", std::string());
    return record;
}

}  // namespace

namespace {

// Must write the names that identity_from reads. The save line and the legacy digest are not
// written.
json identity_json(const FileIdentity& file) {
    return json{
        {"size", file.size}, {"modified_ns", file.modified_ns}, {"inode", file.inode}, {"directory", file.directory}};
}

// The file a save under way is writing, when one was marked.
std::optional<FileIdentity> read_saving(const fs::path& working_dir) {
    // A missing or malformed marker gives none. write_sync_record removes the marker, so one found
    // here belongs to a save whose record was not written.
    auto text = read_file(working_dir / kSavingFile, 1u << 16);
    if (!text) return std::nullopt;
    return identity_from(json::parse(*text, nullptr, false));
}

// The save ids of the backups the folder exported, oldest first.
std::vector<std::string> exported_ids(const fs::path& working_dir) {
    std::vector<std::string> ids;
    const auto text = read_file(working_dir / kExportedFile, 1u << 16);
    if (!text) return ids;
    for (std::size_t start = 0; start < text->size();) {
        // The last line may lack its newline: the search then finds nothing and the text's size
        // ends it. Blank lines are skipped, so "a\n\nb" gives "a" and "b".
        const std::size_t end = std::min(text->find('\n', start), text->size());
        if (end > start) ids.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

}  // namespace

// Rewrites the whole list with the new id last. Past kExportedRemembered the oldest ids go, and a
// backup forgotten this way is no longer recognised as this folder's own.
Result<void> note_exported(const fs::path& working_dir, const std::string& save_id) {
    std::vector<std::string> ids = exported_ids(working_dir);
    ids.push_back(save_id);
    if (ids.size() > kExportedRemembered) ids.erase(ids.begin(), ids.end() - kExportedRemembered);
    std::string text;
    for (const auto& id : ids) text += id + '\n';
    // Unflushed: lost, a backup put back is only told as changed elsewhere.
    return replace_file(working_dir / kExportedFile, text);
}

// Names the file a save is about to put in place. If the save stops before its record is written,
// relation_to_file still matches the project file against this identity and answers Same.
Result<void> mark_saving(const fs::path& working_dir, const FileIdentity& file) {
    // Unflushed like the record: lost to a power cut, the next save is
    // refused as over a file changed elsewhere, the safe way.
    return replace_file(working_dir / kSavingFile, identity_json(file).dump());
}

namespace {

// Writes of records one at a time: the clearing of a mark reads the record
// and writes it back.
std::mutex& record_writes() {
    static std::mutex instance;
    return instance;
}

}  // namespace

// Replaces the record, then the cache entry, then removes the markers. The text, when given, must
// be sync_record_text of the given record; it spares making it twice.
Result<void> write_sync_record(const fs::path& working_dir, const SyncRecord& given, const std::string* text) {
    const fs::path path = working_dir / kSyncRecordFile;
    std::lock_guard lock(record_writes());
    // The files an unpack wrote are not on disk until its flush says so.
    std::optional<SyncRecord> marked;
    // A record without a mark does not clear one already on disk: it is carried over, and only
    // clear_unflushed_mark takes it away. A given mark replaces the old one.
    if (given.unflushed.empty()) {
        if (auto before = read_sync_record(working_dir); before && !before->unflushed.empty()) {
            marked = given;
            marked->unflushed = before->unflushed;
        }
    }
    // Once a mark is carried over, the caller's ready text lacks it, so the text is made anew from
    // the marked copy.
    const SyncRecord& record = marked ? *marked : given;
    // Not flushed: a record lost to a power cut only makes the next open
    // count the folder and the file as changed, the safe way.
    if (auto written = replace_file(path, text != nullptr && !marked ? *text : sync_record_text(record)); !written) {
        return written;
    }
    known_records().keep(path, record);
    forget_scenes_as_synced(working_dir);
    // The record now names what the folder holds: a save's marker and the
    // old stamp speak of an earlier state.
    std::error_code ignored;
    // Reached only after the record was written. Removing the marker earlier would leave an
    // interrupted save with neither a marker nor a record to match.
    fs::remove(working_dir / kSavingFile, ignored);
    fs::remove(working_dir / kSyncStampFile, ignored);
    return {};
}

// parse_sync_record reads this back, so names and shapes must change in both places. The current
// format also differs from legacy in what the directory digest means.
std::string sync_record_text(const SyncRecord& record) {
    // Written field by field: a record names every file of the folder, and
    // is made at every save.
    std::string out;
    // The empty output decides between the opening brace and a comma, so nothing may be appended
    // before the first key.
    const auto key = [&](std::string_view name) {
        out += out.empty() ? "{" : ",";
        append_json_string(out, name);
        out += ':';
    };
    const auto text = [&](std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out, value);
    };
    const auto texts = [&](std::string_view name, const std::map<std::string, std::string>& values) {
        key(name);
        out += '{';
        bool first = true;
        for (const auto& [k, v] : values) {
            if (!std::exchange(first, false)) out += ',';
            append_json_string(out, k);
            out += ':';
            append_json_string(out, v);
        }
        out += '}';
    };
    key("format");
    out += record.legacy ? "1" : "2";
    key("file");
    append_json_text(out, identity_json(record.file));
    texts("folder", record.folder);
    texts("tables", record.tables);
    texts("stamps", record.stamps);
    text("manifest", record.manifest);
    key("line");
    out += '[';
    for (std::size_t i = 0; i < record.line.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, record.line[i]);
    }
    out += ']';
    text("saved_at", record.file.line.saved_at);
    // An empty time is filled in with the present one in the text only; the record itself is not
    // changed.
    text("synced_at", record.synced_at.empty() ? format_utc_time(utc_now()) : record.synced_at);
    if (record.replacing) {
        key("replacing");
        append_json_text(out, identity_json(*record.replacing));
    }
    // Left out when empty, which parse_sync_record reads back as empty.
    if (!record.saved_into.empty()) text("saved_into", record.saved_into);
    if (!record.unflushed.empty()) text("unflushed", record.unflushed);
    out += '}';
    return out;
}

// Clears the mark only if it is still the one the caller set; a later unpack's mark stays until
// its own flush. Writes the file directly, because write_sync_record would carry the old mark over
// and take the lock already held here.
void clear_unflushed_mark(const fs::path& working_dir, const std::string& mark) {
    std::lock_guard lock(record_writes());
    auto record = read_sync_record(working_dir);
    if (!record || record->unflushed != mark) return;
    record->unflushed.clear();
    const fs::path path = working_dir / kSyncRecordFile;
    if (replace_file(path, sync_record_text(*record))) known_records().keep(path, *record);
}

namespace {

// Takes the work files' digests from the archive listing, not from the disk, so the record tells
// what the file holds: a folder file edited meanwhile shows up as changed. Only the manifest and
// the database rows come from the folder.
SyncRecord record_of(const fs::path& working_dir, FileIdentity file, const std::vector<zip::DirectoryEntry>& entries,
                     std::optional<DatabaseDigest> database_rows) {
    SyncRecord record;
    record.file = std::move(file);
    record.folder = digests_of_entries(entries);
    record.line = record.file.line.ids;
    record.manifest = manifest_digest(working_dir / "workspace.json");
    record.synced_at = format_utc_time(utc_now());
    const fs::path database = working_dir / kDatabaseEntry;
    // Rows are read here only when the caller has none. Passing those digested at packing time
    // matters when the database may have been written since.
    if (!database_rows && fs::is_regular_file(fs::symlink_status(database))) database_rows = database_digest(database);
    if (database_rows) record_rows(record, std::move(*database_rows));
    return record;
}

}  // namespace

// Records the folder as in step with the project file and writes the record. Pass the listing if
// it is already read; otherwise it is read here. Any failure comes back before the old record is
// replaced, apart from what happens in the write itself.
Result<SyncRecord> record_sync(const fs::path& working_dir, const fs::path& project_file,
                               const std::optional<FileIdentity>& replacing,
                               std::optional<DatabaseDigest> database_rows,
                               const std::vector<zip::DirectoryEntry>* directory, const fs::path* saved_into) {
    // Owns the listing for the rest of the function, since the pointer below may refer to it.
    std::optional<std::vector<zip::DirectoryEntry>> read;
    if (directory == nullptr) {
        auto listed = zip::read_directory(project_file);
        if (!listed) return fail(listed.error());
        read = std::move(*listed);
        directory = &*read;
    }
    const std::vector<zip::DirectoryEntry>* entries = directory;
    auto identity = file_identity_with(project_file, *entries);
    if (!identity) return fail(identity.error());
    SyncRecord record = record_of(working_dir, std::move(*identity), *entries, std::move(database_rows));
    record.replacing = replacing;
    // Without a separate destination the project file itself is noted as the one saved into.
    record.saved_into = saved_into_text(saved_into != nullptr ? *saved_into : project_file);
    if (auto written = write_sync_record(working_dir, record); !written) return fail(written.error());
    return record;
}

// Builds the record from what the save already knows, without reading the archive back and without
// writing anything. Inode and modification time survive a rename, so an identity taken from the
// written file still fits after it gets another name.
Result<SyncRecord> record_of_save(const fs::path& working_dir, const fs::path& written,
                                  const std::vector<zip::DirectoryEntry>& entries, SaveLine line,
                                  DatabaseDigest database_rows) {
    struct stat info {};
    if (::stat(written.c_str(), &info) != 0) {
        return fail(AppError::io(fmt::format("{}: {}", path_text(written), std::strerror(errno))));
    }
    FileIdentity identity{static_cast<std::uint64_t>(info.st_size),
                          modified_ns(info),
                          static_cast<std::uint64_t>(info.st_ino),
                          directory_digest(entries, false),
                          {},
                          std::move(line)};
    return record_of(working_dir, std::move(identity), entries, std::move(database_rows));
}

FileRelation relation_to_file(const fs::path& working_dir, const fs::path& project_file,
                              std::optional<FileIdentity>* seen) {
    return relation_to_file(working_dir, project_file, read_sync_record(working_dir), seen);
}

// Goes from cheap to costly: a stat, then the identities on record, then the archive's listing,
// then the save lines. With record line [c,b,a], a whole file with [d,c,b,a] is Newer, [b,a] is
// Older and [x,b,a] is Diverged, unless x is a backup exported here.
FileRelation relation_to_file(const fs::path& working_dir, const fs::path& project_file,
                              const std::optional<SyncRecord>& record, std::optional<FileIdentity>* seen) {
    struct stat info {};
    if (::stat(project_file.c_str(), &info) != 0) return FileRelation::Missing;
    // The file as it lay when this folder last synced with it, untouched since:
    // nothing to read.
    const auto untouched = [&](const FileIdentity& known) {
        // An inode of 0 means none was recorded, so the shortcut is refused and the contents
        // decide.
        return known.inode != 0 && known.inode == static_cast<std::uint64_t>(info.st_ino) &&
               known.size == static_cast<std::uint64_t>(info.st_size) && known.modified_ns == modified_ns(info);
    };
    if (record && !record->legacy && untouched(record->file)) {
        if (seen != nullptr) *seen = record->file;
        return FileRelation::Same;
    }
    // Skipped when the caller wants the identity: one read back from the record's JSON has no save
    // line, so the archive itself is read.
    if (record && !record->legacy && seen == nullptr && record->replacing && untouched(*record->replacing)) {
        return FileRelation::Same;
    }
    // A save killed after its file took the project file's name and before
    // its record was written.
    const auto saving = record ? read_saving(working_dir) : std::nullopt;
    if (saving && seen == nullptr && untouched(*saving)) return FileRelation::Same;
    auto identity = file_identity(project_file);
    if (seen != nullptr && identity) *seen = *identity;
    // Not a whole archive: nothing of it can be told, nor opened, until it is.
    if (!identity) return FileRelation::Unreadable;
    if (!record) {
        const auto stamp = legacy_stamp(working_dir);
        if (!stamp) return FileRelation::Diverged;
        // Earlier versions wrote whole milliseconds, 0 for a time before 1970.
        const std::int64_t ns = modified_ns(info);
        // Cut down to the old stamp's precision: 1,700,000,000,123,456,789 ns becomes
        // 1,700,000,000,123 ms. Without a record this time is all there is to compare.
        const std::int64_t millis = ns >= 0 ? ns / 1'000'000 : 0;
        return millis == *stamp ? FileRelation::Same : FileRelation::Diverged;
    }
    const auto same = [&](const FileIdentity& known) {
        // Compares contents, not inode or time, so a copied or touched file with the same entries
        // is still the same. The digest form follows the record's format.
        return record->legacy ? identity->legacy_directory == known.directory : identity->directory == known.directory;
    };
    if (same(record->file) || (record->replacing && same(*record->replacing)) || (saving && same(*saving))) {
        return FileRelation::Same;
    }
    const SaveLine& line = identity->line;
    // The front of the record's line is the save of the last sync. A file that holds it was saved
    // on top of that state.
    const bool holds_last_sync = !record->line.empty() && line.holds(record->line.front());
    // A backup this folder exported: its own save on top of a part of the
    // folder's line. Only this folder knows that save; elsewhere it is newer
    // or diverged. Told first: one exported since the last sync holds that
    // sync too, as a file saved elsewhere after it does.
    const auto in_record_line = [&](const std::string& id) {
        return std::find(record->line.begin(), record->line.end(), id) != record->line.end();
    };
    // The file's second id is the save its newest one was built on; a single id has no earlier
    // save to check.
    if (line.whole && !line.empty() && (line.ids.size() == 1 || in_record_line(line.ids[1]))) {
        const auto exported = exported_ids(working_dir);
        if (std::find(exported.begin(), exported.end(), line.head()) != exported.end()) {
            return holds_last_sync ? FileRelation::OwnBackup : FileRelation::Older;
        }
    }
    // Does not ask for a whole line: the last sync is in the file's history even if entries were
    // changed afterwards.
    if (holds_last_sync) return FileRelation::Newer;
    // Here the line must be whole, for changed entries under an old save id are not that older
    // save.
    if (line.whole && !line.empty() && in_record_line(line.head())) return FileRelation::Older;
    return FileRelation::Diverged;
}

// Made absolute so the record still names the same file from another current directory: "a/../b"
// under "/w" becomes "/w/b". Links are not resolved, and if no absolute path can be made the path
// is kept as given.
std::string saved_into_text(const fs::path& project_file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(project_file, ec);
    return path_text(ec ? project_file : absolute.lexically_normal());
}

// True only when the folder is unchanged since the record and the file last saved into still holds
// that save. Pass the folder's present digests; whatever cannot be told counts as no.
bool last_save_still_held(const fs::path& working_dir, const FolderDigests& now) {
    const auto record = read_sync_record(working_dir);
    if (!record || record->legacy || record->line.empty() || record->saved_into.empty()) return false;
    // An empty manifest digest is refused first, or two unreadable manifests would compare as
    // equal.
    if (now != record->folder || record->manifest.empty() ||
        manifest_digest(working_dir / "workspace.json") != record->manifest) {
        return false;
    }
    // Read whole: a save killed before its rename leaves the file it was
    // replacing there, which does not hold the save.
    const auto file = file_identity(record->saved_into);
    if (!file) return false;
    // Either the same entries, or a later save on top: a whole file whose line holds the recorded
    // newest id.
    return file->directory == record->file.directory || (file->line.whole && file->line.holds(record->line.front()));
}

// A missing file does not count as changed, but an unreadable one does, and so do Older and
// OwnBackup. Callers that must notice a missing file need relation_to_file.
bool file_changed_since_sync(const fs::path& working_dir, const fs::path& project_file,
                             std::optional<FileIdentity>* seen) {
    const FileRelation relation = relation_to_file(working_dir, project_file, seen);
    return relation != FileRelation::Same && relation != FileRelation::Missing;
}

}  // namespace tolvan::store
