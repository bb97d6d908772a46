#pragma once
// Copies of a project's database in its backups/ folder: session and
// pre-migration backups, the daily and weekly promotion with pruning, the
// integrity check, and the recovery of a corrupt database from the newest
// backup that passes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

struct sqlite3;

namespace tolvan::store {

inline constexpr std::size_t kKeepSession = 10;
inline constexpr std::size_t kKeepDaily = 7;
inline constexpr std::size_t kKeepWeekly = 4;

struct BackupEntry {
    std::filesystem::path path;
    std::string kind;       // "session", "daily", "weekly", "pre-migration-v3", ...
    std::string timestamp;  // "%Y-%m-%dT%H-%M-%S", the last 19 characters of the stem
};

struct IsoWeek {
    int year;
    unsigned week;
    auto operator<=>(const IsoWeek&) const = default;
};

// "{prefix}-{UTC now}.sqlite" in `backups_dir` (created when missing). The copy
// is a consistent snapshot taken through SQLite, log included. A copy whose
// bytes the disk already holds elsewhere (a database just unpacked from its
// project file) need not be `durable`: it is not flushed to disk, and a
// database in a rollback-journal mode is then copied byte for byte under a
// read transaction.
Result<std::filesystem::path> create_db_backup(const std::filesystem::path& database,
                                               const std::filesystem::path& backups_dir, std::string_view prefix,
                                               bool durable = true);

// A consistent copy of a live database (its write-ahead log included) at
// `target`, a single file in rollback-journal mode; written beside it first.
// A copy that is not `durable` is not flushed to disk.
Result<void> snapshot_database(const std::filesystem::path& database, const std::filesystem::path& target,
                               bool durable = true);
// The same from a connection already open on it, inside the caller's read
// transaction when one is open: the copy holds what that transaction reads.
Result<void> snapshot_connection(sqlite3* source, const std::filesystem::path& target, bool durable);
// The same held in memory: the bytes of that copy, read through the caller's
// read transaction. Nothing when the database is larger than `limit` bytes or
// cannot be read.
std::shared_ptr<const std::string> snapshot_image(sqlite3* source, std::uint64_t limit);

// Backups newest first; files that do not look like backups are left out.
Result<std::vector<BackupEntry>> list_backups(const std::filesystem::path& backups_dir);

// Promotes the first session backup of an uncovered day to daily and the first
// daily backup of an uncovered ISO week to weekly, then prunes each kind.
Result<void> rotate_backups(const std::filesystem::path& backups_dir);

// Removes all but the first `keep` of `entries` (one kind, newest first).
Result<void> prune_backups(std::span<const BackupEntry> entries, std::size_t keep);

std::optional<std::chrono::year_month_day> parse_backup_date(std::string_view timestamp);
std::optional<IsoWeek> backup_iso_week(std::string_view timestamp);

// True when the file exists, is not empty and PRAGMA integrity_check answers
// "ok". An empty file would open as a new, empty database.
Result<bool> check_db_integrity(const std::filesystem::path& database);

// Puts the backup in the database's place.
Result<void> restore_db_from_backup(const std::filesystem::path& backup, const std::filesystem::path& database);

// When the database fails the integrity check: sets it aside as
// "database-corrupt-{UTC now}.sqlite" and restores the newest backup that
// passes. True when a backup was restored, false when nothing needed recovery.
Result<bool> recover_corrupt_database(const std::filesystem::path& database, const std::filesystem::path& backups_dir);

// What the check before opening a project's database did, so the writer can
// be told: the cause, the backup put in place, and where the damaged file (or
// a log that belonged to another database) was kept.
struct DatabaseRecovery {
    std::string cause;  // "corrupt", "missing" or "foreign_log"
    std::filesystem::path backup;
    std::string backup_timestamp;  // "%Y-%m-%dT%H-%M-%S", empty when no backup was needed
    std::filesystem::path kept_at;
};

// The check every opening runs before it touches the database:
// - a write-ahead log that belongs to another database is moved aside, never
//   replayed;
// - a missing database is recovered from the newest sound backup when there are
//   backups (a new one is made only for a project that never had any);
// - a database that fails the integrity check is recovered as
//   `recover_corrupt_database` does; one the caller has `found_sound`
//   (checked, with nothing written to it since) is not checked again.
// Nothing, when the database was sound.
Result<std::optional<DatabaseRecovery>> recover_project_database(const std::filesystem::path& database,
                                                                 const std::filesystem::path& backups_dir,
                                                                 bool found_sound = false);

// True when the database holds at least one table: a file worth a backup.
bool holds_schema(const std::filesystem::path& database);

// "%Y-%m-%dT%H-%M-%S" of the given instant, as backup and set-aside names use it.
std::string file_timestamp(std::chrono::system_clock::time_point when);

}  // namespace tolvan::store
