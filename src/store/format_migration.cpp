/*
 * Brings a project from an older format to the current one, a version at a time. migrate_project()
 * backs up the database, picks each step from kSteps by the version reached so far, and last
 * records the new number in the workspace file. Each step opens its own connection through StepDb,
 * changes the tables and stamps its target version into schema_meta as its final act. The
 * workspace file and the caller's number change only after all steps, so a run that fails midway
 * leaves both at the old version while the database may already be further on.
 */
#include "store/format_migration.hpp"

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/paths.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/workspace_file.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
namespace {

auto migration_log() { return logging::get("app_lib::project::migration"); }

// One format step's connection, with its versions for the failure it reports.
class StepDb {
public:
    StepDb(std::uint32_t from, std::uint32_t to) : from_(from), to_(to) {}

    // Must succeed before the other methods are used. It goes through open_database_file because
    // open_project_database would start its own migration on a database these steps are still
    // changing.
    Result<void> open(const fs::path& working_dir) {
        auto conn = open_database_file(project_paths(working_dir).database);
        if (!conn) return fail(conn.error());
        conn_ = std::move(*conn);
        return {};
    }

    Connection& conn() { return conn_; }

    // For statements that may fail without harm, above all ADD COLUMN: SQLite has no "if not
    // exists" for it and reports an error when the column is already there.
    void ignored(std::string_view sql) { (void)conn_.exec(sql); }

    // Runs a batch; a failure becomes MigrationFailed with `reason` around the library text.
    Result<void> run(std::string_view sql, std::string_view reason = "{}") {
        if (auto done = conn_.exec(sql); !done) return fail(failure(reason));
        return {};
    }

    // `reason` is a format string known only at run time, hence fmt::runtime; its {} takes the
    // library's text, and any other brace in it would have to be doubled. Call it before another
    // statement runs on the connection, as it reads the last error.
    AppError failure(std::string_view reason) {
        return AppError::migration_failed(from_, to_, fmt::format(fmt::runtime(reason), conn_.last_error()));
    }

    // Each step ends with this, so one that returned an error earlier leaves the old number in the
    // database.
    Result<void> stamp() {
        return run(fmt::format("UPDATE schema_meta SET value = '{}' WHERE key = 'schema_version'", to_),
                   "Failed to update schema version: {}");
    }

private:
    std::uint32_t from_, to_;
    Connection conn_;
};

// A step is given the working folder and not a connection, because it may also write files, as
// migrate_v5_to_v6 does.
struct MigrationStep {
    std::uint32_t from;
    std::uint32_t to;
    Result<void> (*apply)(const fs::path&);
};

// A chain: each `to` is the `from` of the next entry. A new format version needs its step added
// here and the array size raised, or migrate_project stops with "No migration path".
constexpr std::array<MigrationStep, 6> kSteps{{
    {1, 2, migrate_v1_to_v2},
    {2, 3, migrate_v2_to_v3},
    {3, 4, migrate_v3_to_v4},
    {4, 5, migrate_v4_to_v5},
    {5, 6, migrate_v5_to_v6},
    {6, 7, migrate_v6_to_v7},
}};

}  // namespace

Result<void> migrate_v1_to_v2(const fs::path& working_dir) {
    StepDb db(1, 2);
    if (auto opened = db.open(working_dir); !opened) return opened;
    // SQLite adds a NOT NULL column only with a default that is not null; rows already there then
    // read as that default, here an empty text.
    db.ignored("ALTER TABLE characters ADD COLUMN strengths TEXT NOT NULL DEFAULT ''");
    db.ignored("ALTER TABLE characters ADD COLUMN weaknesses TEXT NOT NULL DEFAULT ''");
    db.ignored("ALTER TABLE locations ADD COLUMN location_type TEXT NOT NULL DEFAULT ''");
    db.ignored("ALTER TABLE items ADD COLUMN item_type TEXT NOT NULL DEFAULT ''");
    db.ignored("ALTER TABLE items ADD COLUMN created_date TEXT NOT NULL DEFAULT ''");
    return db.stamp();
}

Result<void> migrate_v2_to_v3(const fs::path& working_dir) {
    StepDb db(2, 3);
    if (auto opened = db.open(working_dir); !opened) return opened;
    constexpr std::string_view rebuild =
        "PRAGMA foreign_keys = OFF;\n"
        "CREATE TABLE books_new (\n"
        "    id TEXT PRIMARY KEY,\n"
        "    name TEXT NOT NULL DEFAULT 'Untitled Book',\n"
        "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
        "    status TEXT NOT NULL DEFAULT 'draft',\n"
        "    published INTEGER NOT NULL DEFAULT 0,\n"
        "    synopsis TEXT NOT NULL DEFAULT '',\n"
        "    concept TEXT NOT NULL DEFAULT '',\n"
        "    word_count INTEGER NOT NULL DEFAULT 0,\n"
        "    extra TEXT NOT NULL DEFAULT '{}',\n"
        "    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),\n"
        "    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
        ");\n"
        "INSERT INTO books_new (id, name, sort_order, status, published, synopsis, word_count, extra, created_at, "
        "updated_at) SELECT id, name, sort_order, status, published, synopsis, word_count, extra, created_at, "
        "updated_at FROM books;\n"
        "DROP TABLE books;\n"
        "ALTER TABLE books_new RENAME TO books;\n"
        "PRAGMA foreign_keys = ON;";
    if (auto rebuilt = db.run(rebuild, "Failed to recreate books table: {}"); !rebuilt) return rebuilt;
    // No NOT NULL here: with foreign keys on, SQLite accepts an added column with a REFERENCES
    // clause only if its default is NULL.
    db.ignored("ALTER TABLE scenes ADD COLUMN event_id TEXT REFERENCES events(id) ON DELETE SET NULL");
    db.ignored("ALTER TABLE scenes ADD COLUMN event_position TEXT NOT NULL DEFAULT 'during'");
    db.ignored("ALTER TABLE scenes ADD COLUMN scene_type TEXT NOT NULL DEFAULT 'none'");
    db.ignored("ALTER TABLE scenes ADD COLUMN character_ids TEXT NOT NULL DEFAULT '[]'");
    db.ignored("ALTER TABLE scenes ADD COLUMN item_ids TEXT NOT NULL DEFAULT '[]'");
    db.ignored("ALTER TABLE scenes ADD COLUMN tags TEXT NOT NULL DEFAULT '[]'");
    return db.stamp();
}

Result<void> migrate_v3_to_v4(const fs::path& working_dir) {
    StepDb db(3, 4);
    if (auto opened = db.open(working_dir); !opened) return opened;
    // Has to follow migrate_v2_to_v3, whose rebuilt books table has no blurb column and would lose
    // one added earlier.
    db.ignored("ALTER TABLE books ADD COLUMN blurb TEXT NOT NULL DEFAULT ''");
    return db.stamp();
}

Result<void> migrate_v4_to_v5(const fs::path& working_dir) {
    StepDb db(4, 5);
    if (auto opened = db.open(working_dir); !opened) return opened;
    // The definition comes from the shared schema and not from text fixed in this step, so a
    // change made there also changes what this step creates.
    const std::string create = schema::create_table("reader_notes") + "\n" + schema::create_indexes("reader_notes");
    if (auto created = db.run(create, "Failed to create reader_notes table: {}"); !created) return created;
    return db.stamp();
}

Result<void> migrate_v5_to_v6(const fs::path& working_dir) {
    StepDb db(5, 6);
    if (auto opened = db.open(working_dir); !opened) return opened;
    auto& conn = db.conn();
    // The default marks every chapter already there as regular, so the count below finds only real
    // front matter.
    db.ignored("ALTER TABLE chapters ADD COLUMN chapter_type TEXT NOT NULL DEFAULT 'regular'");
    auto books = conn.query_all("SELECT id FROM books", [](const Row& row) { return row.text(0); });
    if (!books) return fail(db.failure("Failed to list books: {}"));

    for (const auto& book_id : *books) {
        // A book that already has its front matter (a step run before, or a
        // database made at a later version) keeps it and its chapter order.
        auto existing = conn.query_value<std::int64_t>(
            "SELECT count(*) FROM chapters WHERE book_id = ?1 AND chapter_type = 'front_matter'", book_id);
        if (existing && *existing > 0) continue;

        (void)conn.execute("UPDATE chapters SET sort_order = sort_order + 1 WHERE book_id = ?1", book_id);
        const std::string chapter_id = new_uuid();
        const std::string scene_id = new_uuid();
        const std::string manuscript_path = fmt::format("manuscripts/{}.md", scene_id);
        if (auto inserted = conn.execute(
                "INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES (?1, ?2, 'Front Matter', "
                "0, 'front_matter')",
                chapter_id, book_id);
            !inserted) {
            return fail(db.failure("Failed to create front matter chapter: {}"));
        }
        // The scene refers to the chapter by id, so the chapter row has to be there first.
        if (auto inserted = conn.execute(
                "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, 0, ?3)", scene_id,
                chapter_id, manuscript_path);
            !inserted) {
            return fail(db.failure("Failed to create front matter scene: {}"));
        }
        const fs::path file = working_dir / manuscript_path;
        std::error_code ignored;
        fs::create_directories(file.parent_path(), ignored);
        // The unnamed stream creates the empty manuscript and closes it at the end of the
        // statement; the name comes from a new id, so no earlier text is emptied.
        std::ofstream(file, std::ios::binary | std::ios::trunc);
    }
    return db.stamp();
}

Result<void> migrate_v6_to_v7(const fs::path& working_dir) {
    StepDb db(6, 7);
    if (auto opened = db.open(working_dir); !opened) return opened;
    auto& conn = db.conn();
    // SQLite keeps each table's CREATE text, which serves as the test here: a definition that
    // already names 'foil' is left alone and only the version is stamped.
    auto sql = conn.query_value<std::string>("SELECT sql FROM sqlite_master WHERE type='table' AND name='characters'");
    if (sql && sql->find("'foil'") == std::string::npos) {
        const bool had_image = sql->find("featured_image") != std::string::npos;
        if (auto off = db.run("PRAGMA foreign_keys = OFF;", "Failed to disable FK checks: {}"); !off) return off;
        if (auto r = db.run("ALTER TABLE characters RENAME TO _characters_old;\n" + schema::create_table("characters"));
            !r)
            return r;
        // The copy can name only columns the old table has. With had_image the list runs
        // arc_notes, featured_image, canon_path; without it, arc_notes is followed directly by
        // canon_path.
        const std::string columns = fmt::format(
            "id, name, aliases, role, description, appearance, personality, speaking_style, backstory, goals, "
            "strengths, weaknesses, arc_notes, {}canon_path, extra, created_at, updated_at",
            had_image ? "featured_image, " : "");
        // {0} stands on both sides, so source and destination columns cannot get out of step.
        if (auto r = db.run(fmt::format("INSERT INTO characters ({0}) SELECT {0} FROM _characters_old;", columns)); !r)
            return r;
        if (auto r = db.run("DROP TABLE _characters_old;"); !r) return r;
        if (auto on = db.run("PRAGMA foreign_keys = ON;", "Failed to re-enable FK checks: {}"); !on) return on;
    }
    return db.stamp();
}

// Answers true when steps ran and false when the project was already current; a newer format is an
// error and nothing is touched. `schema_version` is raised only on full success.
Result<bool> migrate_project(std::uint32_t& schema_version, const fs::path& working_dir) {
    const std::uint32_t start = schema_version;
    if (start == kCurrentFormatVersion) return false;
    if (start > kCurrentFormatVersion) return fail(AppError::newer_schema(start, kCurrentFormatVersion));

    auto log = migration_log();
    const auto paths = project_paths(working_dir);
    std::error_code ec;
    if (fs::exists(paths.database, ec)) {
        // One backup for the whole run, taken before the first step and named after the starting
        // version: from 3 it is labelled pre-migration-v3. If it fails, that is logged and the
        // migration goes on.
        auto backup = create_db_backup(paths.database, paths.backups, fmt::format("pre-migration-v{}", start));
        if (!backup) log->warn("Failed to create pre-migration backup: {}", backup.error().display());
    }

    std::uint32_t version = start;
    while (version < kCurrentFormatVersion) {
        const MigrationStep* step = nullptr;
        for (const auto& candidate : kSteps) {
            if (candidate.from == version) step = &candidate;
        }
        // Starting at 0, for example, no entry matches, as the first step begins at 1, and the run
        // ends with "No migration path from v0 to v1".
        if (!step) {
            return fail(AppError::migration_failed(version, version + 1,
                                                   fmt::format("No migration path from v{} to v{}", version, version + 1)));
        }
        log->info("Running migration v{} \u2192 v{}", step->from, step->to);
        if (auto applied = step->apply(working_dir); !applied) return fail(applied.error());
        version = step->to;
    }

    // The object is read and written back whole with one key changed, so its other entries are
    // kept.
    auto manifest = read_workspace_object(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    (*manifest)["schema_version"] = kCurrentFormatVersion;
    if (auto written = write_workspace_object(paths.workspace_json, *manifest); !written) return fail(written.error());
    schema_version = kCurrentFormatVersion;
    log->info("Migrations complete: v{} \u2192 v{}", start, kCurrentFormatVersion);
    return true;
}

}  // namespace tolvan::store
