#pragma once
// Copies of a project's database in its backups/ folder: session and
// pre-migration backups, the daily and weekly promotion with pruning, the
// integrity check, and the recovery of a corrupt database from the newest
// backup that passes it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_error.hpp"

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
// is a consistent snapshot taken through SQLite, log included.
Result<std::filesystem::path> create_db_backup(const std::filesystem::path& database,
                                               const std::filesystem::path& backups_dir, std::string_view prefix);

// Backups newest first; files that do not look like backups are left out.
Result<std::vector<BackupEntry>> list_backups(const std::filesystem::path& backups_dir);

// Promotes the first session backup of an uncovered day to daily and the first
// daily backup of an uncovered ISO week to weekly, then prunes each kind.
Result<void> rotate_backups(const std::filesystem::path& backups_dir);

// Removes all but the first `keep` of `entries` (one kind, newest first).
Result<void> prune_backups(std::span<const BackupEntry> entries, std::size_t keep);

std::optional<std::chrono::year_month_day> parse_backup_date(std::string_view timestamp);
std::optional<IsoWeek> backup_iso_week(std::string_view timestamp);

// True when the file exists and PRAGMA integrity_check answers "ok".
Result<bool> check_db_integrity(const std::filesystem::path& database);

// Puts the backup in the database's place.
Result<void> restore_db_from_backup(const std::filesystem::path& backup, const std::filesystem::path& database);

// When the database fails the integrity check: sets it aside as
// "database-corrupt-{UTC now}.sqlite" and restores the newest backup that
// passes. True when a backup was restored, false when nothing needed recovery.
Result<bool> recover_corrupt_database(const std::filesystem::path& database, const std::filesystem::path& backups_dir);

// "%Y-%m-%dT%H-%M-%S" of the given instant, as backup and set-aside names use it.
std::string file_timestamp(std::chrono::system_clock::time_point when);

}  // namespace tolvan::store
