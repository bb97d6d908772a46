#include "store/backup.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <map>
#include <system_error>

#include "store/sqlite.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
namespace {

auto backup_log() { return logging::get("app_lib::project::backup"); }

constexpr std::size_t kTimestampLength = 19;

bool file_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The entry for a file name, or none when it is not a backup's name.
std::optional<BackupEntry> parse_entry(const fs::path& path) {
    const std::string extension = path.extension().string();
    const std::string stem = path.stem().string();
    if (extension != ".sqlite" || !is_valid_utf8(stem)) return std::nullopt;
    if (stem.size() < kTimestampLength + 1) return std::nullopt;
    std::string timestamp = stem.substr(stem.size() - kTimestampLength);
    if (timestamp[4] != '-') return std::nullopt;
    std::string kind = stem.substr(0, stem.size() - kTimestampLength);
    while (!kind.empty() && kind.back() == '-') kind.pop_back();
    if (kind.empty()) return std::nullopt;
    return BackupEntry{path, std::move(kind), std::move(timestamp)};
}

std::vector<BackupEntry> of_kind(const std::vector<BackupEntry>& entries, std::string_view kind) {
    std::vector<BackupEntry> picked;
    for (const auto& entry : entries) {
        if (entry.kind == kind) picked.push_back(entry);
    }
    return picked;
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(AppError::io(ec.message()));
    return {};
}

// The log and shared-memory files that SQLite keeps beside a database.
std::array<std::string, 2> companion_suffixes() { return {"-wal", "-shm"}; }

}  // namespace

// A consistent copy of the database through SQLite's online backup, so pages
// still in the write-ahead log are included. The copy is written beside its
// final name and renamed into place, and uses a rollback journal so it stands
// alone as one file.
Result<void> snapshot_database(const fs::path& database, const fs::path& target, bool durable) {
    auto source = Connection::open(database, SQLITE_OPEN_READWRITE);
    if (!source) return fail(AppError::io(source.error()));
    (void)source->set_busy_timeout(5000);
    return snapshot_connection(source->handle(), target, durable);
}

std::shared_ptr<const std::string> snapshot_image(sqlite3* source, std::uint64_t limit) {
    sqlite3_stmt* size = nullptr;
    std::uint64_t bytes = 0;
    if (sqlite3_prepare_v2(source, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()", -1,
                           &size, nullptr) == SQLITE_OK &&
        sqlite3_step(size) == SQLITE_ROW) {
        bytes = static_cast<std::uint64_t>(sqlite3_column_int64(size, 0));
    }
    sqlite3_finalize(size);
    if (bytes == 0 || bytes > limit) return nullptr;
    sqlite3_int64 length = 0;
    unsigned char* pages = sqlite3_serialize(source, "main", &length, 0);
    if (pages == nullptr) return nullptr;
    auto image = std::make_shared<std::string>(reinterpret_cast<const char*>(pages), static_cast<std::size_t>(length));
    sqlite3_free(pages);
    // The pages read through the log are whole; the copy is a single file in
    // rollback-journal mode, as a snapshot written to disk is (the header's
    // write and read versions, 2 in write-ahead-log mode).
    constexpr std::size_t kWriteVersion = 18;
    constexpr std::size_t kReadVersion = 19;
    if (image->size() < 100) return nullptr;
    if ((*image)[kWriteVersion] == 2) (*image)[kWriteVersion] = 1;
    if ((*image)[kReadVersion] == 2) (*image)[kReadVersion] = 1;
    return image;
}

Result<void> snapshot_connection(sqlite3* source, const fs::path& target, bool durable) {
    const fs::path temp = temporary_sibling(target);
    struct Cleanup {
        const fs::path& path;
        bool keep = false;
        ~Cleanup() {
            if (keep) return;
            std::error_code ignored;
            fs::remove(path, ignored);
            fs::remove(fs::path(path.string() + "-journal"), ignored);
        }
    } cleanup{temp};

    {
        auto dest = Connection::open(temp);
        if (!dest) return fail(AppError::io(dest.error()));
        // A copy that is only read once (packed into the project file), or
        // whose bytes the disk already holds, needs no rollback journal, no
        // flush and no page cache of its own: it is written as a temporary
        // file, renamed only once complete.
        if (!durable) (void)dest->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; PRAGMA cache_size = 16;");
        sqlite3_backup* copy = sqlite3_backup_init(dest->handle(), "main", source, "main");
        if (!copy) return fail(AppError::io(sqlite3_errmsg(dest->handle())));
        int rc = SQLITE_OK;
        do {
            rc = sqlite3_backup_step(copy, -1);
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        sqlite3_backup_finish(copy);
        if (rc != SQLITE_DONE) return fail(AppError::io(sqlite3_errmsg(dest->handle())));
        if (auto mode = dest->exec("PRAGMA journal_mode = DELETE;"); !mode) {
            return fail(AppError::io(dest->last_error()));
        }
    }
    if (auto moved = rename_file(temp, target); !moved) return moved;
    cleanup.keep = true;
    return {};
}

std::string file_timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &utc);
    return text;
}

namespace {

// A database in a rollback-journal mode is the one file: under a read
// transaction, which keeps every writer out of it, its bytes are a
// consistent copy, made without reading its pages through SQLite. False,
// with nothing written, for a database in write-ahead-log mode.
Result<bool> copy_rollback_database(const fs::path& database, const fs::path& target) {
    auto source = Connection::open(database, SQLITE_OPEN_READWRITE);
    if (!source) return fail(AppError::io(source.error()));
    (void)source->set_busy_timeout(5000);
    auto mode = source->query_value<std::string>("PRAGMA journal_mode");
    if (!mode) return fail(mode.error());
    if (*mode == "wal") return false;
    if (auto begun = source->exec("BEGIN"); !begun) return fail(begun.error());
    auto held = source->query_value<std::int64_t>("SELECT count(*) FROM sqlite_master");
    if (!held) return fail(held.error());
    auto copied = copy_file_atomic(database, target, false);
    (void)source->exec("COMMIT");
    if (!copied) return fail(copied.error());
    return true;
}

}  // namespace

Result<fs::path> create_db_backup(const fs::path& database, const fs::path& backups_dir, std::string_view prefix,
                                  bool durable) {
    if (!file_present(database)) return fail(AppError::not_found(database.string()));
    std::error_code ec;
    fs::create_directories(backups_dir, ec);
    if (ec) return fail(AppError::io(ec.message()));

    const std::string name = fmt::format("{}-{}.sqlite", prefix, file_timestamp(std::chrono::system_clock::now()));
    const fs::path target = backups_dir / name;
    // A copy that need not be flushed is the database just unpacked, which
    // stands alone: its bytes are copied as they lie when they can be.
    auto copied_as_is = durable ? Result<bool>(false) : copy_rollback_database(database, target);
    if (!copied_as_is || !*copied_as_is) {
        if (auto copied = snapshot_database(database, target, durable); !copied) return fail(copied.error());
    }
    backup_log()->info("Created DB backup: {}", name);
    return target;
}

Result<std::vector<BackupEntry>> list_backups(const fs::path& backups_dir) {
    std::vector<BackupEntry> entries;
    if (!file_present(backups_dir)) return entries;
    std::error_code ec;

    fs::directory_iterator it(backups_dir, ec);
    if (ec) return fail(AppError::io(ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(AppError::io(ec.message()));
        if (auto entry = parse_entry(it->path())) entries.push_back(std::move(*entry));
    }
    if (ec) return fail(AppError::io(ec.message()));
    std::sort(entries.begin(), entries.end(),
              [](const BackupEntry& a, const BackupEntry& b) { return a.timestamp > b.timestamp; });
    return entries;
}

std::optional<std::chrono::year_month_day> parse_backup_date(std::string_view timestamp) {
    if (timestamp.size() < 10) return std::nullopt;
    const auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (timestamp[i] < '0' || timestamp[i] > '9') return std::nullopt;
            value = value * 10 + (timestamp[i] - '0');
        }
        return value;
    };
    const auto year = digits(0, 4);
    const auto month = digits(5, 2);
    const auto day = digits(8, 2);
    if (!year || !month || !day || timestamp[4] != '-' || timestamp[7] != '-') return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::optional<IsoWeek> backup_iso_week(std::string_view timestamp) {
    using namespace std::chrono;
    const auto date = parse_backup_date(timestamp);
    if (!date) return std::nullopt;
    const sys_days day{*date};
    // The ISO week belongs to the year of its Thursday.
    const unsigned iso_weekday = weekday(day).iso_encoding();  // Monday 1 ... Sunday 7
    const sys_days thursday = day - days(iso_weekday - 1) + days(3);
    const year_month_day thursday_date{thursday};
    const sys_days first_of_year{thursday_date.year() / January / 1};
    const auto week = static_cast<unsigned>((thursday - first_of_year).count() / 7 + 1);
    return IsoWeek{static_cast<int>(thursday_date.year()), week};
}

Result<void> prune_backups(std::span<const BackupEntry> entries, std::size_t keep) {
    for (std::size_t i = keep; i < entries.size(); ++i) {
        std::error_code ec;
        fs::remove(entries[i].path, ec);
        if (ec) return fail(AppError::io(ec.message()));
        backup_log()->info("Pruned old backup: {}", entries[i].path.filename().string());
    }
    return {};
}

Result<void> rotate_backups(const fs::path& backups_dir) {
    if (!file_present(backups_dir)) return {};
    auto first = list_backups(backups_dir);
    if (!first) return fail(first.error());
    const auto sessions = of_kind(*first, "session");
    const auto dailies = of_kind(*first, "daily");

    // Daily promotion: the oldest session backup of each day without a daily one.
    {
        auto listing = list_backups(backups_dir);
        if (!listing) return fail(listing.error());
        std::vector<std::chrono::year_month_day> covered;
        for (const auto& entry : of_kind(*listing, "daily")) {
            if (auto date = parse_backup_date(entry.timestamp)) covered.push_back(*date);
        }
        std::map<std::chrono::year_month_day, const BackupEntry*> chosen;
        for (const auto& entry : sessions) {
            auto date = parse_backup_date(entry.timestamp);
            if (!date || std::find(covered.begin(), covered.end(), *date) != covered.end()) continue;
            chosen[*date] = &entry;
        }
        for (const auto& [_, entry] : chosen) {
            const std::string name = fmt::format("daily-{}.sqlite", entry->timestamp);
            if (auto moved = rename_file(entry->path, backups_dir / name); !moved) return moved;
            backup_log()->info("Promoted session backup to daily: {}", name);
        }
    }

    // Weekly promotion: the oldest daily backup (of the first listing) of each
    // ISO week without a weekly one.
    {
        auto listing = list_backups(backups_dir);
        if (!listing) return fail(listing.error());
        std::vector<IsoWeek> covered;
        for (const auto& entry : of_kind(*listing, "weekly")) {
            if (auto week = backup_iso_week(entry.timestamp)) covered.push_back(*week);
        }
        std::map<IsoWeek, const BackupEntry*> chosen;
        for (const auto& entry : dailies) {
            auto week = backup_iso_week(entry.timestamp);
            if (!week || std::find(covered.begin(), covered.end(), *week) != covered.end()) continue;
            chosen[*week] = &entry;
        }
        for (const auto& [_, entry] : chosen) {
            const std::string name = fmt::format("weekly-{}.sqlite", entry->timestamp);
            if (auto moved = rename_file(entry->path, backups_dir / name); !moved) return moved;
            backup_log()->info("Promoted daily backup to weekly: {}", name);
        }
    }

    auto last = list_backups(backups_dir);
    if (!last) return fail(last.error());
    if (auto pruned = prune_backups(of_kind(*last, "session"), kKeepSession); !pruned) return pruned;
    if (auto pruned = prune_backups(of_kind(*last, "daily"), kKeepDaily); !pruned) return pruned;
    return prune_backups(of_kind(*last, "weekly"), kKeepWeekly);
}

Result<bool> check_db_integrity(const fs::path& database) {
    if (!file_present(database)) return false;
    std::error_code size_ec;
    if (fs::file_size(database, size_ec) == 0 && !size_ec) return false;
    auto conn = Connection::open(database);
    if (!conn) {
        return fail(AppError::invalid(fmt::format("Failed to open database for integrity check: {}", conn.error())));
    }
    auto verdict = conn->query_value<std::string>("PRAGMA integrity_check");
    return verdict && *verdict == "ok";
}

Result<void> restore_db_from_backup(const fs::path& backup, const fs::path& database) {
    if (!file_present(backup)) return fail(AppError::not_found(backup.string()));
    // A log left beside the database belongs to the file being replaced; replayed
    // onto the restored copy it would corrupt it.
    for (const auto& suffix : companion_suffixes()) {
        std::error_code ec;
        fs::remove(fs::path(database.string() + suffix), ec);
        if (ec) return fail(AppError::io(ec.message()));
    }
    if (auto copied = copy_file_atomic(backup, database); !copied) return copied;
    backup_log()->info("Restored database from backup: {}", backup.filename().string());
    return {};
}

namespace {

// The newest backup that passes the integrity check, put in the database's place.
Result<std::optional<BackupEntry>> restore_newest_sound_backup(const fs::path& database, const fs::path& backups_dir) {
    auto log = backup_log();
    auto backups = list_backups(backups_dir);
    if (!backups) return fail(backups.error());
    // The backup a project file carries (unpacked on another machine, or by an
    // older open) is the last resort: it is not listed, and its time is unknown.
    const fs::path carried = backups_dir / "latest.sqlite";
    if (file_present(carried)) backups->push_back(BackupEntry{carried, "latest", ""});
    for (const auto& entry : *backups) {
        auto passes = check_db_integrity(entry.path);
        if (!passes) return fail(passes.error());
        if (!*passes) {
            log->warn("Backup failed integrity check: {}", entry.path.string());
            continue;
        }
        log->info("Found valid backup: {}", entry.path.string());
        if (auto restored = restore_db_from_backup(entry.path, database); !restored) return fail(restored.error());
        log->info("Database recovered from backup");
        return std::optional<BackupEntry>(entry);
    }
    return std::optional<BackupEntry>();
}

Result<std::optional<DatabaseRecovery>> recover_corrupt(const fs::path& database, const fs::path& backups_dir) {
    if (!file_present(database)) return std::optional<DatabaseRecovery>();
    auto healthy = check_db_integrity(database);
    if (!healthy) return fail(healthy.error());
    if (*healthy) return std::optional<DatabaseRecovery>();

    auto log = backup_log();
    log->error("Database corruption detected at {}", database.string());
    const std::string stem = fmt::format("database-corrupt-{}", file_timestamp(std::chrono::system_clock::now()));
    const fs::path preserved = database.parent_path() / (stem + ".sqlite");
    if (auto moved = rename_file(database, preserved); !moved) return fail(moved.error());
    // The corrupt file's log and shared memory go with it, so they are never
    // replayed onto the backup restored in its place.
    for (const auto& suffix : companion_suffixes()) {
        const fs::path companion(database.string() + suffix);
        if (!file_present(companion)) continue;
        if (auto moved = rename_file(companion, fs::path(preserved.string() + suffix)); !moved) {
            return fail(moved.error());
        }
    }
    log->info("Preserved corrupt database as: {}", preserved.filename().string());

    auto restored = restore_newest_sound_backup(database, backups_dir);
    if (!restored) return fail(restored.error());
    if (!*restored) {
        return fail(
            AppError::database_corrupt("No valid backup found for recovery. The corrupt database has been preserved."));
    }
    return std::optional<DatabaseRecovery>(
        DatabaseRecovery{"corrupt", (*restored)->path, (*restored)->timestamp, preserved});
}

std::optional<std::array<char, 8>> read_bytes_at(const fs::path& path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<char, 8> bytes{};
    in.seekg(offset);
    if (!in.read(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

// A log belongs to its database when the shared-memory index SQLite keeps
// beside both was built from it: the index records the salt of the log it
// describes. SQLite itself never leaves a log without that index, so a log
// alone, or one whose salt differs, came from elsewhere.
bool log_belongs_to_database(const fs::path& wal, const fs::path& shm) {
    constexpr std::streamoff kWalSalt = 16;  // two big-endian words in the log header
    constexpr std::streamoff kShmSalt = 32;  // the same bytes in the index header
    const auto log_salt = read_bytes_at(wal, kWalSalt);
    if (!log_salt) return true;  // no complete header: SQLite ignores such a log
    const auto index_salt = read_bytes_at(shm, kShmSalt);
    return index_salt && *index_salt == *log_salt;
}

Result<std::optional<DatabaseRecovery>> set_aside_foreign_log(const fs::path& database) {
    const fs::path wal(database.string() + "-wal");
    const fs::path shm(database.string() + "-shm");
    std::error_code ec;
    const auto size = fs::file_size(wal, ec);
    if (ec || size == 0 || log_belongs_to_database(wal, shm)) return std::optional<DatabaseRecovery>();
    const std::string stem =
        fmt::format("database-foreign-log-{}.sqlite", file_timestamp(std::chrono::system_clock::now()));
    const fs::path kept = database.parent_path() / (stem + "-wal");
    if (auto moved = rename_file(wal, kept); !moved) return fail(moved.error());
    if (file_present(shm)) {
        if (auto moved = rename_file(shm, database.parent_path() / (stem + "-shm")); !moved) return fail(moved.error());
    }
    backup_log()->warn("A write-ahead log that does not belong to {} was set aside as {}", database.string(),
                       kept.filename().string());
    return std::optional<DatabaseRecovery>(DatabaseRecovery{"foreign_log", {}, {}, kept});
}

}  // namespace

Result<bool> recover_corrupt_database(const fs::path& database, const fs::path& backups_dir) {
    auto recovered = recover_corrupt(database, backups_dir);
    if (!recovered) return fail(recovered.error());
    return recovered->has_value();
}

Result<std::optional<DatabaseRecovery>> recover_project_database(const fs::path& database, const fs::path& backups_dir,
                                                                 bool found_sound) {
    auto foreign = set_aside_foreign_log(database);
    if (!foreign) return foreign;

    if (!file_present(database)) {
        // A project that had backups had a database: losing it is damage, not a
        // new project.
        auto backups = list_backups(backups_dir);
        if (!backups) return fail(backups.error());
        if (backups->empty() && !file_present(backups_dir / "latest.sqlite")) return foreign;
        backup_log()->error("Database missing at {}", database.string());
        for (const auto& suffix : companion_suffixes()) {
            std::error_code ignored;
            fs::remove(fs::path(database.string() + suffix), ignored);
        }
        auto restored = restore_newest_sound_backup(database, backups_dir);
        if (!restored) return fail(restored.error());
        if (!*restored) return fail(AppError::database_corrupt("No valid backup found for recovery."));
        return std::optional<DatabaseRecovery>(
            DatabaseRecovery{"missing", (*restored)->path, (*restored)->timestamp, {}});
    }

    if (found_sound) return foreign;
    auto corrupt = recover_corrupt(database, backups_dir);
    if (!corrupt) return corrupt;
    if (*corrupt) return corrupt;
    return foreign;
}

bool holds_schema(const fs::path& database) {
    // Read-write: a read-only connection cannot replay a log left beside the file.
    auto conn = Connection::open(database, SQLITE_OPEN_READWRITE);
    if (!conn) return false;
    auto tables = conn->query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    return tables && *tables > 0;
}

}  // namespace tolvan::store
