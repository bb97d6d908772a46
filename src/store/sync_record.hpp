#pragma once
// The sync record `.tolvan_sync` in a working folder: what this machine last
// packed into or unpacked from the project file. It holds the file's identity
// then (size, modification time in nanoseconds, a digest of its archive
// directory) and a digest of each file of the folder that the project file
// holds, the database by its rows. "The file changed" means its identity
// differs from the record; "the folder changed" means its content differs
// from the record's digests. Only a pack or an unpack writes the record:
// opening a folder as it lies never moves it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"
#include "util/zip.hpp"

namespace tolvan::store {

inline constexpr std::string_view kSyncRecordFile = ".tolvan_sync";
// The stamp earlier versions wrote (the file's modification time in whole
// milliseconds); read, never written, and never packed.
inline constexpr std::string_view kSyncStampFile = ".tolvan_sync_ts";

// The refusal of a save over a project file this folder did not last write.
inline constexpr std::string_view kFileChangedElsewhere =
    "The project file was changed elsewhere since this computer last saved or opened it. It was not overwritten.";

struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string directory;  // digest of the archive's central directory
    bool operator==(const FileIdentity&) const = default;
};

// Relative path, as the project file names the entry, to a digest of the
// content: "size:crc32" for a file, "rows:digest" for the database.
using FolderDigests = std::map<std::string, std::string>;

struct SyncRecord {
    FileIdentity file;
    FolderDigests folder;
    // During a save: the file it replaces, still this folder's own until the
    // new file has taken its name (a save killed in between leaves it).
    std::optional<FileIdentity> replacing;
};

// The name of the project database in a working folder and in its file.
inline constexpr std::string_view kDatabaseEntry = "database.sqlite";

// True for a path of a working folder that is the writer's work: what a
// project file holds, less the version history, the search vectors and what
// only this machine has (backups, set-aside texts, records, temporaries).
bool counts_as_work(std::string_view relative);
// True for the path of a scene file, as the project file names it.
inline bool is_scene_file(std::string_view relative) {
    return relative.starts_with("manuscripts/") && relative.ends_with(".md");
}

Result<FileIdentity> file_identity(const std::filesystem::path& project_file);
// The digests of the work a project file holds, from its directory; the
// database's entry, whose bytes are a snapshot, is left to the caller.
FolderDigests digests_of_entries(const std::vector<zip::DirectoryEntry>& entries);
// The digests of the work in a working folder as it lies, the database's rows
// included.
FolderDigests digests_of_folder(const std::filesystem::path& working_dir);
// The digest of a database's rows, table by table; empty when it cannot be
// read.
std::string database_digest(const std::filesystem::path& database);
// Opens and closes the database as its only connection, which folds its
// write-ahead log back in and removes the log's files. Two connections that
// close at the same moment (a save reads the rows while it packs) can each
// see the other still open and both leave the log behind.
void settle_database(const std::filesystem::path& database);

std::optional<SyncRecord> read_sync_record(const std::filesystem::path& working_dir);
Result<void> write_sync_record(const std::filesystem::path& working_dir, const SyncRecord& record);
// The record of a working folder that now holds what `project_file` holds:
// after a pack of the folder into it, or an unpack of it into the folder. A
// save records the file it wrote before that file takes the project file's
// name, with the identity of the file it `replaces`.
// `database_rows`, when given, is the database's digest the caller already
// took (empty: no database).
Result<SyncRecord> record_sync(const std::filesystem::path& working_dir, const std::filesystem::path& project_file,
                               const std::optional<FileIdentity>& replacing = std::nullopt,
                               std::optional<std::string> database_rows = std::nullopt);
// The save's new file, of `record`, has taken the project file's name: the
// one it replaced is no longer this folder's.
void confirm_sync(const std::filesystem::path& working_dir, SyncRecord record);
// Records the database's rows again after an opening's own steps changed them.
void rerecord_database(const std::filesystem::path& working_dir);

// True unless `project_file` is the file the record names (a missing file is
// unchanged: nothing is there to lose). A folder with no record counts as
// changed, one with only the old stamp as unchanged while the file's time
// equals the stamp.
// `seen`, when given, receives the file's identity as read.
bool file_changed_since_sync(const std::filesystem::path& working_dir, const std::filesystem::path& project_file,
                             std::optional<FileIdentity>* seen = nullptr);
// The work of the folder whose content differs from the record: paths of
// files changed, added or gone. Every path counts when there is no record.
std::vector<std::string> changed_since_sync(const std::filesystem::path& working_dir);

}  // namespace tolvan::store
