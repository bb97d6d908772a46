/*
 * Runs the backup functions on files in a temporary project folder and judges them by the names
 * left on disk, the rows read back and the errors returned. Copying, integrity and recovery tests
 * build real SQLite databases, while listing and rotation tests use empty files because file names
 * alone decide their results. Recovery tests take a backup, give it a fixed timestamp, overwrite
 * part of a file, and then recover. Connections held open during a backup or recovery matter:
 * closing the last one would fold the write-ahead log into the database and remove it.
 */
#include "store/backup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "lifecycle_helpers.hpp"
#include "store/database.hpp"
#include "store_fixtures.hpp"
#include "support/temp_home.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using namespace tolvan::testing;

// Returns a set because directory iteration has no fixed order. Comparing it with an exact set
// also exposes unexpected leftovers such as a -wal file or a subfolder. The folder must exist, or
// the iterator throws.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the
// content is on disk before the next call reads it.
void touch(const fs::path& path, const std::string& content = "") { std::ofstream(path, std::ios::binary) << content; }

using testing::read_text;

// Overwrites the file from `offset` to its end with bytes no database holds.
void scribble(const fs::path& path, std::size_t offset) {
    const auto size = fs::file_size(path);
    // Opening for both input and output keeps the existing bytes; output alone would truncate the
    // file and lose the part before the offset.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    // The pattern depends on the position, so runs are repeatable: at offset 4096 the low byte of
    // 4096 * 7 is 0, giving 0xA5, and the next byte is 0xA5 ^ 0x07 = 0xA2. The file length stays
    // the same.
    for (auto i = offset; i < size; ++i) file.put(static_cast<char>(0xA5 ^ (i * 7)));
}

class BackupTest : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path() / "project"; }
    fs::path db() const { return dir() / "database.sqlite"; }
    fs::path backups() const { return dir() / "backups"; }

    // Creates the project folder but not the backup folder, so tests that call create_db_backup
    // first also cover its creation of that folder.
    void SetUp() override { fs::create_directories(dir()); }

    // A database whose notes table holds `rows` rows named after `label`.
    void make_database(const std::string& label, int rows) {
        // Removes the main file alone, so connections to a previous database must be closed by
        // now; a log left beside it would meet the new file.
        fs::remove(db());
        auto conn = open_project_database(db());
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->exec("CREATE TABLE notes (label TEXT, body TEXT)"));
        for (int i = 0; i < rows; ++i) {
            // The 500-byte body gives the file bulk: 40 rows hold about 20,000 bytes, so
            // overwriting from offset 4096 hits stored rows while the file header survives.
            ASSERT_TRUE(conn->execute("INSERT INTO notes VALUES (?1, ?2)", label, std::string(500, 'x')));
        }
    }

    // A backup of the current database under a chosen name.
    fs::path backup_as(const std::string& name) {
        // The generated name carries the current time. Renaming gives the backup a fixed age for
        // ordering, and keeps two backups made within one second from competing for one name.
        auto made = create_db_backup(db(), backups(), "session");
        EXPECT_TRUE(made.has_value());
        fs::rename(*made, backups() / name);
        return backups() / name;
    }

    // Sums up the table as its distinct labels and row count, for example "older:5". Rows from two
    // databases mixed together would show both labels, so one comparison checks origin and
    // completeness.
    std::string labels() {
        auto conn = open_project_database(db());
        EXPECT_TRUE(conn.has_value());
        return query_text(*conn, "SELECT group_concat(DISTINCT label) || ':' || count(*) FROM notes");
    }

    tolvan::testing::TempHome home_;
};

TEST_F(BackupTest, ABackupIsAConsistentCopyThatIncludesTheLog) {
    make_database("kept", 3);
    auto writer = Connection::open(db());
    // With automatic checkpoints off and the writer left open, the new row stays in the log. A
    // plain copy of the main file would miss it.
    ASSERT_TRUE(writer->exec("PRAGMA wal_autocheckpoint = 0; INSERT INTO notes VALUES ('in-log', '');"));
    ASSERT_GT(fs::file_size(fs::path(db().string() + "-wal")), 0u);

    auto made = create_db_backup(db(), backups(), "session");
    ASSERT_TRUE(made.has_value()) << made.error().display();
    EXPECT_TRUE(
        std::regex_match(made->filename().string(), std::regex(R"(session-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.sqlite)")));
    // Checked before the copy is opened, so the exact set shows that the backup itself left no log
    // or temporary file beside its result.
    EXPECT_EQ(names_in(backups()), std::set<std::string>{made->filename().string()});

    auto copy = Connection::open(*made, 1 /* read-only */);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(query_int(*copy, "SELECT count(*) FROM notes WHERE label = 'in-log'"), 1);
    // The source uses a log, but the copy must report rollback-journal mode so that it is complete
    // as a single file.
    EXPECT_EQ(query_text(*copy, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(query_text(*copy, "PRAGMA integrity_check"), "ok");

    auto missing = create_db_backup(dir() / "none.sqlite", backups(), "session");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "Project not found at path: " + (dir() / "none.sqlite").string());
}

// An unflushed backup (of a database just unpacked) copies a database in a
// rollback-journal mode as it lies and reads one in log mode through SQLite:
// either way the copy stands alone with every row, and nothing else is left.
TEST_F(BackupTest, AnUnflushedBackupHoldsEveryRowInEitherJournalMode) {
    struct Case {
        const char* name;
        const char* mode;
        const char* label;
    };
    for (const Case& c : {Case{"rollback journal", "DELETE", "copied-as-is"}, Case{"log", "WAL", "read-through"}}) {
        SCOPED_TRACE(c.name);
        // Both passes can fall within the same second, and the exact name check below must see
        // this pass's backup alone.
        fs::remove_all(backups());
        make_database(c.label, 40);
        {
            auto conn = Connection::open(db());
            // Changing the journal mode needs sole access to the database, which holds because
            // make_database has closed its connection. In the WAL pass the row inserted next stays
            // in the log.
            ASSERT_TRUE(conn->exec(fmt::format("PRAGMA wal_autocheckpoint = 0; PRAGMA journal_mode = {};", c.mode)));
            ASSERT_TRUE(conn->execute("INSERT INTO notes VALUES (?1, 'last')", c.label));
            // The connection is still open here, so closing it cannot move the last row into the
            // main file before the backup reads it.
            auto made = create_db_backup(db(), backups(), "session", false);
            ASSERT_TRUE(made.has_value()) << made.error().display();
            EXPECT_EQ(names_in(backups()), std::set<std::string>{made->filename().string()});
            auto copy = Connection::open(*made, 1 /* read-only */);
            ASSERT_TRUE(copy.has_value());
            // 40 rows from make_database plus the one inserted here give 41, under a single label.
            EXPECT_EQ(query_text(*copy, "SELECT group_concat(DISTINCT label) || ':' || count(*) FROM notes"),
                      std::string(c.label) + ":41");
            EXPECT_EQ(query_text(*copy, "PRAGMA journal_mode"), "delete");
            EXPECT_EQ(query_text(*copy, "PRAGMA integrity_check"), "ok");
        }
    }
}

TEST_F(BackupTest, ListingKeepsOnlyBackupNamesNewestFirst) {
    fs::create_directories(backups());
    // Three of these ten names qualify. The kind may itself contain hyphens, and an extra hyphen
    // before the timestamp is dropped from it. A missing kind, an underscore in the date, an
    // upper-case extension and a -wal suffix each disqualify a name.
    for (const char* name : {"session-2024-05-01T09-30-00.sqlite", "pre-migration-v3-2024-05-01T09-30-01.sqlite",
                             "session--2024-05-02T09-30-00.sqlite", "latest.sqlite", "notes.txt", "x-1.sqlite",
                             "-2024-05-01T09-30-00.sqlite", "daily-2024_05-01T09-30-00.sqlite",
                             "weekly-2024-05-01T09-30-00.SQLITE", "session-2024-05-01T09-30-00.sqlite-wal"}) {
        touch(backups() / name);
    }
    auto listed = list_backups(backups());
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> seen;
    for (const auto& entry : *listed)
        seen.push_back(entry.kind + " " + entry.timestamp + " " + entry.path.filename().string());
    // Order follows the timestamp across kinds, not the file name: the pre-migration backup at
    // 09-30-01 comes before the session one second older.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "session 2024-05-02T09-30-00 session--2024-05-02T09-30-00.sqlite",
                        "pre-migration-v3 2024-05-01T09-30-01 pre-migration-v3-2024-05-01T09-30-01.sqlite",
                        "session 2024-05-01T09-30-00 session-2024-05-01T09-30-00.sqlite",
                    }));
    // A missing folder counts as having no backups, not as an error.
    auto none = list_backups(dir() / "no-such-folder");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(BackupDates, IsoWeeksFollowTheirThursday) {
    struct Case {
        const char* timestamp;
        std::optional<IsoWeek> week;
    };
    // Monday 2024-12-30 belongs to the week of Thursday 2025-01-02, hence week 1 of 2025; Sunday
    // 2021-01-03 belongs to that of Thursday 2020-12-31, hence week 53 of 2020. Impossible dates
    // and incomplete timestamps give no week.
    const Case cases[] = {
        {"2024-05-01T09-30-00", IsoWeek{2024, 18}},
        {"2024-12-29T00-00-00", IsoWeek{2024, 52}},
        {"2024-12-30T00-00-00", IsoWeek{2025, 1}},
        {"2025-01-05T23-59-59", IsoWeek{2025, 1}},
        {"2021-01-03T12-00-00", IsoWeek{2020, 53}},
        {"2026-12-31T12-00-00", IsoWeek{2026, 53}},
        {"2024-02-30T00-00-00", std::nullopt},
        {"2024-5-01", std::nullopt},
        {"2024-05", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_iso_week(c.timestamp), c.week) << c.timestamp;
}

// One name per hour from 00 upwards, so the first entries are the oldest. Counts above 24 would
// produce invalid hours.
std::vector<std::string> series(const std::string& kind, const std::string& day, int count) {
    std::vector<std::string> names;
    for (int hour = 0; hour < count; ++hour) names.push_back(fmt::format("{}-{}T{:02}-00-00.sqlite", kind, day, hour));
    return names;
}

TEST_F(BackupTest, RotationPromotesTheFirstOfEachDayAndWeekAndPrunes) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // Promotion renames a file and keeps its timestamp. A backup climbs one level per rotation,
    // and a session stays put even when the daily covering its day becomes weekly in the same
    // call. In the year-boundary case 12-29 shares week 52 with the existing weekly, while 12-30
    // opens week 1 and 01-02 falls in it.
    std::vector<Case> cases = {
        {"first session of a day becomes daily",
         {"session-2024-05-01T08-00-00.sqlite", "session-2024-05-01T12-00-00.sqlite",
          "session-2024-05-01T18-00-00.sqlite"},
         {"daily-2024-05-01T08-00-00.sqlite", "session-2024-05-01T12-00-00.sqlite",
          "session-2024-05-01T18-00-00.sqlite"}},
        {"a covered day promotes no session; its daily starts the week",
         {"daily-2024-05-01T07-00-00.sqlite", "session-2024-05-01T08-00-00.sqlite"},
         {"weekly-2024-05-01T07-00-00.sqlite", "session-2024-05-01T08-00-00.sqlite"}},
        {"first daily of an ISO week becomes weekly",
         {"daily-2024-04-29T09-00-00.sqlite", "daily-2024-05-01T09-00-00.sqlite"},
         {"weekly-2024-04-29T09-00-00.sqlite", "daily-2024-05-01T09-00-00.sqlite"}},
        {"a new daily waits for the next rotation",
         {"session-2024-05-01T09-00-00.sqlite"},
         {"daily-2024-05-01T09-00-00.sqlite"}},
        {"weeks across the year boundary",
         {"weekly-2024-12-23T10-00-00.sqlite", "daily-2024-12-29T10-00-00.sqlite", "daily-2024-12-30T10-00-00.sqlite",
          "daily-2025-01-02T10-00-00.sqlite"},
         {"weekly-2024-12-23T10-00-00.sqlite", "daily-2024-12-29T10-00-00.sqlite", "weekly-2024-12-30T10-00-00.sqlite",
          "daily-2025-01-02T10-00-00.sqlite"}},
    };
    // Pruning: twelve sessions of a day that has its daily, eight dailies of a
    // week that has its weekly, five weeklies and twelve pre-migration backups.
    Case prune{"pruning keeps 10 sessions, 7 dailies and 4 weeklies", {}, {}};
    // The daily at 23-00-00 covers this day and the weeklies cover its ISO week, so nothing is
    // promoted and the limits act alone: 12 sessions lose 2, 8 dailies lose 1 and 5 weeklies lose
    // 1.
    for (auto& n : series("session", "2024-05-01", 12)) prune.before.push_back(n);
    for (auto& n : series("daily", "2024-04-30", 7)) prune.before.push_back(n);
    prune.before.push_back("daily-2024-05-01T23-00-00.sqlite");
    for (auto& n : series("weekly", "2024-04-29", 5)) prune.before.push_back(n);
    // None of these twelve appears in the removal list below: pre-migration backups have no such
    // limit here.
    for (auto& n : series("pre-migration-v3", "2024-01-01", 12)) prune.before.push_back(n);
    prune.after = prune.before;
    for (const char* gone : {"session-2024-05-01T00-00-00.sqlite", "session-2024-05-01T01-00-00.sqlite",
                             "daily-2024-04-30T00-00-00.sqlite", "weekly-2024-04-29T00-00-00.sqlite"}) {
        std::erase(prune.after, gone);
    }
    cases.push_back(prune);

    for (const auto& c : cases) {
        fs::remove_all(backups());
        fs::create_directories(backups());
        for (const auto& name : c.before) touch(backups() / name);
        auto rotated = rotate_backups(backups());
        ASSERT_TRUE(rotated.has_value()) << c.name << ": " << rotated.error().display();
        EXPECT_EQ(names_in(backups()), std::set<std::string>(c.after.begin(), c.after.end())) << c.name;
    }

    // The daily made above becomes weekly at the next rotation.
    fs::remove_all(backups());
    fs::create_directories(backups());
    touch(backups() / "session-2024-05-01T09-00-00.sqlite");
    // The first call turns the session into a daily, the second turns that daily into a weekly.
    ASSERT_TRUE(rotate_backups(backups()));
    ASSERT_TRUE(rotate_backups(backups()));
    EXPECT_EQ(names_in(backups()), std::set<std::string>{"weekly-2024-05-01T09-00-00.sqlite"});
    EXPECT_TRUE(rotate_backups(dir() / "missing").has_value());
}

TEST_F(BackupTest, IntegrityCheckTellsSoundFromDamaged) {
    EXPECT_EQ(check_db_integrity(db()), false);
    make_database("sound", 40);
    EXPECT_EQ(check_db_integrity(db()), true);
    touch(dir() / "text.sqlite", "not a database at all, just words that are long enough to fill a header......");
    EXPECT_EQ(check_db_integrity(dir() / "text.sqlite"), false);
    // The header stays intact, so this damage is found only by reading further into the file,
    // unlike the text file above.
    scribble(db(), 4096);
    EXPECT_EQ(check_db_integrity(db()), false);
}

TEST_F(BackupTest, RecoveryRestoresTheNewestSoundBackup) {
    make_database("healthy", 5);
    EXPECT_EQ(recover_corrupt_database(db(), backups()), false);
    // A sound database is left as it was: nothing is set aside and no backup folder appears.
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"database.sqlite"});

    // Newest first, the candidates are the damaged one from 05-02, "older" from 05-01T08 and "pre"
    // from 05-01T07. Recovery must pass over the first and stop at the second, so "pre:2" would
    // mean a wrong choice.
    make_database("older", 5);
    backup_as("session-2024-05-01T08-00-00.sqlite");
    make_database("pre", 2);
    backup_as("pre-migration-v3-2024-05-01T07-00-00.sqlite");
    make_database("newest-but-damaged", 40);
    scribble(backup_as("session-2024-05-02T08-00-00.sqlite"), 4096);
    make_database("current", 40);
    scribble(db(), 4096);

    auto recovered = recover_corrupt_database(db(), backups());
    ASSERT_TRUE(recovered.has_value()) << recovered.error().display();
    EXPECT_TRUE(*recovered);
    EXPECT_EQ(labels(), "older:5");
    std::size_t set_aside = 0;
    for (const auto& name : names_in(dir())) {
        // The whole name must match, so a log set aside under the same stem would not be counted
        // as a second database.
        if (std::regex_match(name, std::regex(R"(database-corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.sqlite)")))
            ++set_aside;
    }
    EXPECT_EQ(set_aside, 1u);
}

TEST_F(BackupTest, RecoveryWithoutASoundBackupPreservesTheCorruptFile) {
    make_database("only", 40);
    scribble(backup_as("session-2024-05-02T08-00-00.sqlite"), 4096);
    // This extra file holds the same damaged bytes, so neither file in the folder can serve for
    // recovery.
    touch(backups() / "latest.sqlite", read_text(backups() / "session-2024-05-02T08-00-00.sqlite"));
    scribble(db(), 4096);
    // Taken after the damage and before recovery, to compare the preserved file byte for byte.
    const auto corrupt = read_text(db());

    auto recovered = recover_corrupt_database(db(), backups());
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error().kind(), ErrorKind::DatabaseCorrupt);
    EXPECT_EQ(recovered.error().display(),
              "Database corrupt: No valid backup found for recovery. The corrupt database has been preserved.");
    // Even when recovery fails, the corrupt file has been moved away, leaving no database at the
    // original path.
    EXPECT_FALSE(fs::exists(db()));
    bool preserved = false;
    for (const auto& name : names_in(dir())) {
        if (name.starts_with("database-corrupt-") && name.ends_with(".sqlite")) {
            preserved = read_text(dir() / name) == corrupt;
        }
    }
    EXPECT_TRUE(preserved);
}

// The log beside a corrupt database belongs to it; replayed onto the restored
// backup it would bring back pages of another file. Another connection that is
// still open keeps that log alive through the integrity check.
TEST_F(BackupTest, RecoveryNeverReplaysTheCorruptFilesLogOntoTheBackup) {
    make_database("backed-up", 5);
    backup_as("session-2024-05-01T08-00-00.sqlite");
    // Stays open until the test ends, which keeps the log on disk. The deletion and the stale row
    // exist in that log, not in the backup taken before.
    auto writer = Connection::open(db());
    ASSERT_TRUE(
        writer->exec("PRAGMA wal_autocheckpoint = 0; DELETE FROM notes; INSERT INTO notes VALUES "
                     "('from-stale-log', '');"));
    const fs::path log(db().string() + "-wal");
    ASSERT_GT(fs::file_size(log), 0u);
    // Starting at offset 0 destroys the header too, while the separate log file keeps its valid
    // content.
    scribble(db(), 0);

    auto recovered = recover_corrupt_database(db(), backups());
    ASSERT_TRUE(recovered.has_value()) << recovered.error().display();
    EXPECT_TRUE(*recovered);
    // Must come before labels() below, because opening the restored database may create a new log
    // under this same name.
    EXPECT_FALSE(fs::exists(log));
    bool log_kept = false;
    for (const auto& name : names_in(dir()))
        log_kept |= name.starts_with("database-corrupt-") && name.ends_with(".sqlite-wal");
    EXPECT_TRUE(log_kept);

    EXPECT_EQ(labels(), "backed-up:5");
    auto conn = open_project_database(db());
    EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
}

TEST_F(BackupTest, RestoreNeedsAnExistingBackup) {
    // Neither the backup nor its folder exists here; the failure must be reported as NotFound,
    // distinct from the corruption error of recovery.
    auto restored = restore_db_from_backup(backups() / "session-2024-05-01T08-00-00.sqlite", db());
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace tolvan::store
