#pragma once
// The sync record `.tolvan_sync` in a working folder: what this machine last
// packed into or unpacked from the project file. A project file is known by
// its content (a digest of its archive directory, each entry's name, CRC-32
// and size; its size, modification time and inode only spare reading it when
// unchanged) and by its line of saves: every save gives the file a new save id
// and carries the ids of the saves before it in an entry of its own, which an
// earlier release unpacks as a stray file and ignores. The record holds the
// file's identity and line then and a digest of each file of the folder that
// the project file holds, the database by its rows, table by table. "The file
// changed" means its content differs from the record; "it holds what this
// folder last synced" means the record's save id is in its line. Only a pack
// or an unpack writes the record: opening a folder as it lies never moves it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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

// The marker of a save under way: the new file's identity, written before
// that file takes the project file's name and removed by the record written
// after. A save killed in between leaves a file the record does not name yet
// but this folder wrote; the marker tells it apart from a file put back.
inline constexpr std::string_view kSavingFile = ".tolvan_saving";

// The save ids of the backups this folder exported, one a line, newest last:
// a backup put back over the project file is then told as this folder's own
// older copy. Kept beside the record (every sync rewrites that), never packed.
inline constexpr std::string_view kExportedFile = ".tolvan_exported";
// How many exported backups the folder remembers.
inline constexpr std::size_t kExportedRemembered = 50;

// The refusal of a save over a project file this folder did not last write.
inline constexpr std::string_view kFileChangedElsewhere =
    "The project file was changed elsewhere since this computer last saved or opened it. It was not overwritten.";
// What a project file that is not a whole archive answers (a sync tool still
// writing it, a copy cut short).
inline constexpr std::string_view kFileIncomplete =
    "The project file is incomplete or damaged: it may still be syncing from another device. Nothing was changed. "
    "Try again once it has finished syncing.";

// The entry of a project file that carries its line of saves.
inline constexpr std::string_view kSaveLineEntry = ".tolvan_saves";
// How many earlier saves a line names.
inline constexpr std::size_t kSaveLineLength = 1000;

// A file's line of saves: its own save id first, then the ones before it.
struct SaveLine {
    std::vector<std::string> ids;
    std::string saved_at;  // RFC 3339 time of the newest save
    // False when the rest of the file is not what that save wrote (a program
    // that does not know the line rewrote the file and kept the entry).
    bool whole = true;
    bool empty() const { return ids.empty(); }
    const std::string& head() const { return ids.front(); }
    bool holds(const std::string& id) const;
};

struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    // Digest of the archive's directory: each entry's name, CRC-32 and size.
    std::string directory;
    // The same in the form earlier versions recorded, for their records.
    std::string legacy_directory;
    SaveLine line;
    // Two files are the same file when their content is.
    bool operator==(const FileIdentity& other) const { return directory == other.directory; }
};

// How the project file stands to what the folder last synced with it.
enum class FileRelation {
    Same,   // the content this folder last synced (touched and copied files included)
    Newer,  // its line holds this folder's last save: saved elsewhere after it
    Older,  // this folder's line holds its save: an older copy put back
    // A backup this folder exported since its last sync, put back: an older
    // copy of the folder's work, though it holds all the folder last synced.
    OwnBackup,
    Diverged,    // neither: another line, or no line to tell
    Missing,     // no file there
    Unreadable,  // not a whole archive: cut short, still being written, damaged
};
std::string_view relation_name(FileRelation relation);

// Relative path, as the project file names the entry, to a digest of the
// content: "size:crc32" for a file, "rows:digest" for the database.
using FolderDigests = std::map<std::string, std::string>;

// The digests of a database's rows: one per table and one of them all, and
// the change stamps of the tables whose every write leaves one.
struct DatabaseDigest {
    std::string rows;  // empty: no database, or one that cannot be read
    std::map<std::string, std::string> tables;
    std::map<std::string, std::string> stamps;
    // A snapshot of the database was taken, of the rows digested: held in
    // `image` when the database is small enough, else written to the file.
    bool snapshot_taken = false;
    std::shared_ptr<const std::string> image;
};

struct SyncRecord {
    FileIdentity file;
    // Written by an earlier version: its file digest is the legacy one.
    bool legacy = false;
    FolderDigests folder;
    std::map<std::string, std::string> tables;
    // The change stamp of each table whose digest above was taken with one.
    std::map<std::string, std::string> stamps;
    // Digest of workspace.json less its time of last save.
    std::string manifest;
    // The line of the file synced, its save first.
    std::vector<std::string> line;
    // When this folder last packed or unpacked the file (RFC 3339).
    std::string synced_at;
    // The project file the folder's last save went into, or its last open
    // came from (absolute); empty in a record of an earlier version.
    std::string saved_into;
    // Written by earlier versions during a save: the file it replaced, still
    // this folder's own until the new file took its name. Read, never written
    // by a save now (see kSavingFile).
    std::optional<FileIdentity> replacing;
    // Set by an unpack, until its files are flushed: they may not be on disk
    // yet, and the record alone does not vouch for them. Kept by every later
    // record until the flush of that unpack clears it.
    std::string unflushed;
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
// The identity of the file at `project_file` whose directory is `entries`.
Result<FileIdentity> file_identity_with(const std::filesystem::path& project_file,
                                        const std::vector<zip::DirectoryEntry>& entries);
// The digest a line entry carries of the entries before it.
std::string entries_digest(const std::vector<zip::DirectoryEntry>& entries);
// The bytes of a line entry: `line` (its save first), the time of that save
// and the digest of the entries written before it.
std::string save_line_entry(const std::vector<std::string>& line, const std::string& saved_at,
                            const std::string& entries);
// A new save id and the line it starts on top of `before`.
std::vector<std::string> next_line(const std::vector<std::string>& before);
// The digest of workspace.json without its time of last save; empty when unreadable.
std::string manifest_digest(const std::filesystem::path& workspace_json);
// The digest of a file of `size` bytes with CRC-32 `crc`, as the record keeps it.
std::string work_file_digest(std::uint64_t size, std::uint32_t crc);
// The digests of the work a project file holds, from its directory; the
// database's entry, whose bytes are a snapshot, is left to the caller.
FolderDigests digests_of_entries(const std::vector<zip::DirectoryEntry>& entries);
// The digests of the work in a working folder as it lies, the database's rows
// included.
FolderDigests digests_of_folder(const std::filesystem::path& working_dir);
// The digest of a database's rows, table by table; empty when it cannot be
// read. Given the record of the last sync, a table whose change stamp is still
// the one recorded keeps its recorded digest unread.
// With `snapshot`, a copy of the database as digested is taken too: in memory
// (`image`) up to a bound, else written there (unflushed: it is packed and
// removed).
// With `KeptForSaves` it reads through the connection kept open for the
// project's saves.
enum class DigestConnection { Own, KeptForSaves };
DatabaseDigest database_digest(const std::filesystem::path& database, const SyncRecord* since = nullptr,
                               const std::filesystem::path* snapshot = nullptr,
                               DigestConnection connection = DigestConnection::Own);
// The rows of `digest` as the record keeps them (none: no database).
void record_rows(SyncRecord& record, DatabaseDigest digest);
// Opens and closes the database as its only connection, which folds its
// write-ahead log back in and removes the log's files. Two connections that
// close at the same moment (a save reads the rows while it packs) can each
// see the other still open and both leave the log behind.
void settle_database(const std::filesystem::path& database);

std::optional<SyncRecord> read_sync_record(const std::filesystem::path& working_dir);
// Writes `record`, whose text (sync_record_text) the caller may have made already.
Result<void> write_sync_record(const std::filesystem::path& working_dir, const SyncRecord& record,
                               const std::string* text = nullptr);
std::string sync_record_text(const SyncRecord& record);
// Clears the record's `unflushed` mark once the files of the unpack that set
// it are on disk, unless the folder was unpacked again since (another mark).
void clear_unflushed_mark(const std::filesystem::path& working_dir, const std::string& mark);
// The record of a working folder that now holds what `project_file` holds:
// after a pack of the folder into it, or an unpack of it into the folder.
// `replacing` names a file the folder still owns beside it (records of
// earlier versions kept it during a save; a save now marks itself instead).
// `database_rows`, when given, is the database's digest the caller already
// took (empty: no database); `directory`, the file's directory it already read;
// `saved_into`, the path the file takes (when `project_file` is a temporary).
Result<SyncRecord> record_sync(const std::filesystem::path& working_dir, const std::filesystem::path& project_file,
                               const std::optional<FileIdentity>& replacing = std::nullopt,
                               std::optional<DatabaseDigest> database_rows = std::nullopt,
                               const std::vector<zip::DirectoryEntry>* directory = nullptr,
                               const std::filesystem::path* saved_into = nullptr);
// The record of a save that has just written `entries` into the file at
// `written`, on the line `line`, with the database's `rows` as the save read
// them; not yet written (the save writes it once its file is in place).
Result<SyncRecord> record_of_save(const std::filesystem::path& working_dir, const std::filesystem::path& written,
                                  const std::vector<zip::DirectoryEntry>& entries, SaveLine line, DatabaseDigest rows);
// Remembers `save_id` as the save of a backup this folder exported (see kExportedFile).
Result<void> note_exported(const std::filesystem::path& working_dir, const std::string& save_id);
// Marks the save of the new file `file` under way (see kSavingFile).
Result<void> mark_saving(const std::filesystem::path& working_dir, const FileIdentity& file);

// How `project_file` stands to the folder's record. A folder with no record
// has diverged, one with only the old stamp is the same while the file's time
// equals the stamp. `seen`, when given, receives the file's identity when it
// was read.
FileRelation relation_to_file(const std::filesystem::path& working_dir, const std::filesystem::path& project_file,
                              std::optional<FileIdentity>* seen = nullptr);
// The same against the folder's `record`, already read. A file untouched
// since the record named it is not read: `seen` then receives the record's.
FileRelation relation_to_file(const std::filesystem::path& working_dir, const std::filesystem::path& project_file,
                              const std::optional<SyncRecord>& record, std::optional<FileIdentity>* seen);
// True unless `project_file` is the file the record names (a missing file is
// unchanged: nothing is there to lose).
bool file_changed_since_sync(const std::filesystem::path& working_dir, const std::filesystem::path& project_file,
                             std::optional<FileIdentity>* seen = nullptr);
// True when the folder's work is already in a file: the folder holds nothing
// beyond its last save (`now`: its digests as it lies), and the file that save
// went into still holds it (the same file, or one whose line holds the save).
// A copy of the project file opened beside the original then lacks nothing of
// what the folder saved into the other; an older copy put back in its place
// holds no such save.
bool last_save_still_held(const std::filesystem::path& working_dir, const FolderDigests& now);
// The text a record keeps of a project file's path.
std::string saved_into_text(const std::filesystem::path& project_file);

// The line of the file at `project_file` with directory `entries`; empty when it has none.
SaveLine read_save_line(const std::filesystem::path& project_file, const std::vector<zip::DirectoryEntry>& entries);
}  // namespace tolvan::store
