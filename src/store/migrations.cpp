/*
 * Brings an SQLite project database up to the current schema one version at a time, and separately
 * repairs tables that still point at a dropped copy of `scenes`. migrate_schema turns foreign keys
 * off, runs the steps above the given version each in a savepoint, stamps schema_meta inside that
 * savepoint, then turns enforcement back on. Steps mostly decide what is needed by searching the
 * stored CREATE TABLE text through table_sql, and take new definitions from `schema`. Where a
 * CHECK list or foreign key must change, rows are copied into a newly defined table. Order
 * matters, as later work relies on earlier tables and columns.
 */
#include "store/migrations.hpp"

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/schema.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace {

auto db_log() { return logging::get("app_lib::database"); }

// Runs a statement batch; a failure becomes Invalid "<label>: <library text>".
Result<void> run(Connection& conn, std::string_view sql, std::string_view label) {
    // The library text belongs to the latest call on the connection, so it is read here before
    // another statement can replace it.
    if (auto done = conn.exec(sql); !done) {
        return fail(AppError::invalid(fmt::format("{}: {}", label, conn.last_error())));
    }
    return {};
}

// A statement whose failure never stops a step (drops of leftover copies).
void run_ignored(Connection& conn, std::string_view sql) { (void)conn.exec(sql); }

Result<void> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition) {
    // SQLite writes an added column into the stored CREATE TABLE text, so a second call finds the
    // name there and does nothing. The search covers the whole definition, not just column names.
    // A missing table gives no match, and the ALTER below then reports the error.
    if (table_sql(conn, table, column)) return {};
    if (auto done = conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition)); !done) {
        return fail(AppError::invalid(fmt::format("v8: add {}.{}: {}", table, column, conn.last_error())));
    }
    return {};
}

// A failed query counts as zero rows, so a caller cannot tell it from an empty table.
std::int64_t count_rows(Connection& conn, std::string_view table) {
    auto count = conn.query_value<std::int64_t>(fmt::format("SELECT count(*) FROM [{}]", table));
    return count ? *count : 0;
}

// An interrupted rebuild of `characters` may have left the rows in a leftover
// copy and an empty `characters`; the leftover then takes its place.
Result<void> recover_table_rows(Connection& conn, std::string_view leftover) {
    constexpr std::string_view target = "characters";
    if (!table_exists(conn, leftover)) return {};
    const auto target_rows = count_rows(conn, target);
    const auto leftover_rows = count_rows(conn, leftover);
    // With 0 rows in `characters` and 12 in the leftover, the leftover is renamed into place and
    // the 12 rows are back. With 3 and 12, `characters` is taken as the live table and the
    // leftover is dropped with its rows. Nothing is merged.
    if (target_rows == 0 && leftover_rows > 0) {
        logging::get("app_lib::database::migrations")
            ->warn("Recovering {} rows from {} into {}", leftover_rows, leftover, target);
        // The empty table has to go first, because the rename needs its name to be free.
        if (auto dropped = conn.exec(fmt::format("DROP TABLE [{}];", target)); !dropped) {
            return fail(AppError::invalid(fmt::format("v8: drop empty {}: {}", target, conn.last_error())));
        }
        if (auto renamed = conn.exec(fmt::format("ALTER TABLE [{}] RENAME TO [{}];", leftover, target)); !renamed) {
            return fail(
                AppError::invalid(fmt::format("v8: recover {} from {}: {}", target, leftover, conn.last_error())));
        }
        return {};
    }
    run_ignored(conn, fmt::format("DROP TABLE IF EXISTS [{}];", leftover));
    return {};
}

// Names come back in declared order. A missing table and a failed query both give an empty list.
std::vector<std::string> table_columns(Connection& conn, std::string_view table) {
    auto names = conn.query_all(fmt::format("SELECT name FROM pragma_table_info('{}')", table),
                                [](const Row& row) { return row.text(0); });
    return names ? std::move(*names) : std::vector<std::string>{};
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

// Rebuilds `table` from its initial-schema definition in the manner of the
// reader-notes fix: a new copy beside it, the rows by column name, then the swap.
// Renaming the copy into place leaves every other table's references alone.
Result<void> rebuild_in_place(Connection& conn, std::string_view table, std::string_view label) {
    const std::string fix = fmt::format("_{}_fix", table);
    // A copy left by an interrupted run would make the CREATE below fail.
    run_ignored(conn, fmt::format("DROP TABLE IF EXISTS {};", fix));
    if (auto created = run(conn, schema::create_table(table, fix), label); !created) return created;
    const auto old_columns = table_columns(conn, table);
    const std::set<std::string> present(old_columns.begin(), old_columns.end());
    std::vector<std::string> shared;
    // Only columns present in both definitions are copied. If the old table has a, b, c and the
    // new one b, a, d, the list is "b, a": the differing order does no harm, d takes its default
    // and c is lost.
    for (const auto& column : table_columns(conn, fix)) {
        if (present.contains(column)) shared.push_back(column);
    }
    const std::string columns = join(shared);
    // The DROP frees the name for the rename and takes the old table's indexes with it, which is
    // why they are created again at the end.
    return run(conn,
               fmt::format("INSERT INTO {fix} ({cols}) SELECT {cols} FROM {t};\n"
                           "DROP TABLE {t};\n"
                           "ALTER TABLE {fix} RENAME TO {t};\n"
                           "{idx}",
                           fmt::arg("fix", fix), fmt::arg("cols", columns), fmt::arg("t", table),
                           fmt::arg("idx", schema::create_indexes(table))),
               label);
}

// The tables whose scene references the version-8 scenes rebuild redirects.
constexpr std::array<std::string_view, 5> kSceneReferrers{"reader_notes", "scene_characters", "items",
                                                          "scene_event_links", "plot_thread_scenes"};
// The same name is written out as a literal in the query below and in step8_rebuild_scenes; all of
// them have to change together.
constexpr std::string_view kOldScenes = "_scenes_v8";

// instr matches the name literally, where LIKE would read its underscores as wildcards. The copy
// itself is left out because its own definition contains the name. A failed query gives an empty
// set, which callers treat as nothing to repair.
std::set<std::string> tables_naming_old_scenes(Connection& conn) {
    auto names = conn.query_all(
        "SELECT name FROM sqlite_master WHERE type='table' AND name <> '_scenes_v8' AND instr(sql, '_scenes_v8') > 0",
        [](const Row& row) { return row.text(0); });
    if (!names) return {};
    return {names->begin(), names->end()};
}

// Repairs each of `tables` that still names the dropped scenes copy.
Result<void> repair_scene_referrers(Connection& conn, std::span<const std::string_view> tables) {
    // The set is read once, before the first rebuild. A table outside it is skipped, so a repeated
    // call rebuilds nothing that is already repaired. The first failure ends the loop and leaves
    // the undoing to the caller's savepoint.
    const auto stale = tables_naming_old_scenes(conn);
    for (auto table : tables) {
        if (!stale.contains(std::string(table))) continue;
        if (auto fixed = rebuild_in_place(conn, table, fmt::format("v8: fix {} FK", table)); !fixed) return fixed;
    }
    return {};
}

// ---- step 8 ----

Result<void> step8_create_tables(Connection& conn) {
    struct Created {
        std::string_view table;
        std::string_view label;
    };
    constexpr std::array<Created, 5> tables{{
        {"project_memories", "v8: create project_memories"},
        {"chat_pinned_context", "v8: create chat_pinned_context"},
        {"book_notes", "v8: create book_notes"},
        {"message_feedback", "v8: create message_feedback"},
        {"event_links", "v8: create event_links"},
    }};
    for (const auto& [table, label] : tables) {
        std::string sql = schema::create_table(table);
        if (table == "chat_pinned_context") sql += "\n" + schema::create_indexes(table);
        if (auto done = run(conn, sql, label); !done) return done;
    }
    return {};
}

// Each column is tested on its own, so a database that already has some of them gets just the
// rest. SQLite accepts a NOT NULL column on an existing table only with a non-null default, hence
// the '[]', 0, 'regular' and '' below. The REFERENCES columns have no default and start as NULL in
// existing rows.
Result<void> step8_add_columns(Connection& conn) {
    struct Fixed {
        std::string_view table, column, statement, label;
    };
    const auto fixed_alter = [&](const Fixed& f) -> Result<void> {
        if (table_sql(conn, f.table, f.column)) return {};
        return run(conn, f.statement, f.label);
    };
    if (auto r = fixed_alter({"locations", "parent_id",
                              "ALTER TABLE locations ADD COLUMN parent_id TEXT REFERENCES locations(id) ON DELETE SET "
                              "NULL;",
                              "v8: add locations.parent_id"});
        !r)
        return r;
    if (auto r = add_column_if_missing(conn, "locations", "aliases", "TEXT NOT NULL DEFAULT '[]'"); !r) return r;
    if (auto r = add_column_if_missing(conn, "chapters", "chapter_type", "TEXT NOT NULL DEFAULT 'regular'"); !r)
        return r;
    if (auto r = add_column_if_missing(conn, "items", "requires_resolution", "INTEGER NOT NULL DEFAULT 0"); !r)
        return r;
    if (auto r = fixed_alter({"items", "introduced_in_scene_id",
                              "ALTER TABLE items ADD COLUMN introduced_in_scene_id TEXT REFERENCES scenes(id) ON "
                              "DELETE SET NULL;",
                              "v8: add items.introduced_in_scene_id"});
        !r)
        return r;
    if (auto r = fixed_alter({"items", "resolved_in_scene_id",
                              "ALTER TABLE items ADD COLUMN resolved_in_scene_id TEXT REFERENCES scenes(id) ON DELETE "
                              "SET NULL;",
                              "v8: add items.resolved_in_scene_id"});
        !r)
        return r;
    if (auto r = add_column_if_missing(conn, "scenes", "synopsis_stale", "INTEGER NOT NULL DEFAULT 0"); !r) return r;
    if (auto r = add_column_if_missing(conn, "scenes", "deleted_at", "TEXT DEFAULT NULL"); !r) return r;
    for (auto table : {"characters", "locations", "items", "world_entries"}) {
        if (auto r = add_column_if_missing(conn, table, "featured_image", "TEXT NOT NULL DEFAULT ''"); !r) return r;
    }
    return {};
}

// Shared by the rebuilds of steps 8 and 13. Naming the columns on both sides of the copy makes it
// independent of the order in which the old table stored them.
constexpr std::string_view kRelationshipColumns =
    "id, character_a_id, character_b_id, type, label, bidirectional, event_id, extra, created_at, updated_at";

Result<void> step8_rebuild_relationships(Connection& conn) {
    // Two reasons call for a rebuild: the type list lacks 'suspect', or a foreign key still names
    // a leftover copy of `characters`. The quotes make the search hit the listed value rather than
    // a bare word, and "_characters_old" also matches "_characters_old2". A missing table looks
    // like one without 'suspect', so the next line checks that it exists.
    const bool needed = !table_sql(conn, "relationships", "'suspect'") || table_sql(conn, "relationships", "_characters_old");
    if (!needed || !table_exists(conn, "relationships")) return {};
    // Read before the rename, since table_sql looks the table up by its name.
    const bool had_extra = table_sql(conn, "relationships", "extra");
    run_ignored(conn, "DROP TABLE IF EXISTS _relationships_v8;");
    if (auto r = run(conn, "ALTER TABLE relationships RENAME TO _relationships_v8;", "v8: rename relationships"); !r)
        return r;
    // The type list is passed explicitly instead of taking the default, which step 13 uses when it
    // rebuilds this table again.
    if (auto r = run(conn, schema::create_table("relationships", {}, schema::kRelationshipTypes15),
                     "v8: create new relationships");
        !r)
        return r;
    // Older tables without `extra` get the text '{}' in each row. It is passed as an argument here
    // and again in the next call, so fmt copies the braces as they are and does not read them as a
    // placeholder.
    const std::string select = fmt::format(
        "id, character_a_id, character_b_id, type, label, bidirectional, event_id, {}, created_at, updated_at",
        had_extra ? "extra" : "'{}'");
    if (auto r = run(conn,
                     fmt::format("INSERT INTO relationships ({}) SELECT {} FROM _relationships_v8;",
                                 kRelationshipColumns, select),
                     "v8: copy relationships");
        !r)
        return r;
    // Index names are unique across an SQLite database and the renamed table kept its indexes, so
    // it is dropped before they are created under the same names.
    return run(conn, "DROP TABLE _relationships_v8;\n" + schema::create_indexes("relationships"),
               "v8: finalise relationships");
}

Result<void> step8_rebuild_scenes(Connection& conn) {
    // Only a foreign key to a leftover copy of `characters` forces this rebuild. SQLite's rename
    // carries references in other tables along to `_scenes_v8`, which then disappears, so the
    // repairs further down have to follow it.
    if (table_sql(conn, "scenes", "_characters_old")) {
        const bool had_stale = table_sql(conn, "scenes", "synopsis_stale");
        const bool had_deleted = table_sql(conn, "scenes", "deleted_at");
        run_ignored(conn, "DROP TABLE IF EXISTS _scenes_v8;");
        if (auto r = run(conn, "ALTER TABLE scenes RENAME TO _scenes_v8;", "v8: rename scenes"); !r) return r;
        if (auto r = run(conn, schema::create_table("scenes"), "v8: create new scenes"); !r) return r;
        constexpr std::string_view head =
            "id, chapter_id, sort_order, status, synopsis, outline_notes, pov_character_id, location_id, event_id, "
            "event_position, scene_type, character_ids, item_ids, tags, word_count, manuscript_path";
        constexpr std::string_view tail = "extra, created_at, updated_at";
        // The two version-8 columns sit between head and tail in both lists. A column the old
        // table lacks is replaced by a constant, 0 for synopsis_stale and NULL for deleted_at,
        // which keeps the lists equally long.
        const std::string insert = fmt::format(
            "INSERT INTO scenes ({head}, synopsis_stale, deleted_at, {tail}) SELECT {head}, {stale}, {deleted}, "
            "{tail} FROM _scenes_v8;",
            fmt::arg("head", head), fmt::arg("tail", tail), fmt::arg("stale", had_stale ? "synopsis_stale" : "0"),
            fmt::arg("deleted", had_deleted ? "deleted_at" : "NULL"));
        if (auto r = run(conn, insert, "v8: copy scenes"); !r) return r;
        // With foreign keys on, DROP TABLE would first delete the rows and set off the ON DELETE
        // actions of tables that refer to them. migrate_schema has switched enforcement off, so
        // the referring rows stay as they are.
        if (auto r = run(conn, "DROP TABLE _scenes_v8;\n" + schema::create_indexes("scenes"), "v8: finalise scenes");
            !r)
            return r;
    }
    // Tested outside the block above, so references left by an earlier rebuild are repaired even
    // when `scenes` itself needs nothing now.
    if (table_sql(conn, "reader_notes", std::string(kOldScenes))) {
        // SELECT * copies by position, so the stored table must have the same columns in the same
        // order as the schema's definition. rebuild_in_place has no such condition, as it copies
        // by name.
        const std::string fix = schema::create_table("reader_notes", "_reader_notes_fix") +
                                "\nINSERT INTO _reader_notes_fix SELECT * FROM reader_notes;\n"
                                "DROP TABLE reader_notes;\n"
                                "ALTER TABLE _reader_notes_fix RENAME TO reader_notes;\n" +
                                schema::create_indexes("reader_notes");
        if (auto r = run(conn, fix, "v8: fix reader_notes FK"); !r) return r;
    }
    // The rename above also redirected the scene references of these tables.
    constexpr std::array<std::string_view, 3> others{"items", "scene_event_links", "plot_thread_scenes"};
    return repair_scene_referrers(conn, others);
}

// Comes after the scenes rebuild, because the new definition replaces the table's references as a
// whole, including one that the rebuild redirected to `_scenes_v8`.
Result<void> step8_repair_scene_characters(Connection& conn) {
    if (!table_sql(conn, "scene_characters", "_characters_old")) return {};
    run_ignored(conn, "DROP TABLE IF EXISTS _scene_characters_v8;");
    const std::string batch = "ALTER TABLE scene_characters RENAME TO _scene_characters_v8;\n" +
                              schema::create_table("scene_characters") +
                              "\nINSERT INTO scene_characters (scene_id, character_id) SELECT scene_id, character_id "
                              "FROM _scene_characters_v8;\n"
                              "DROP TABLE _scene_characters_v8;";
    return run(conn, batch, "v8: repair scene_characters FKs");
}

// The order counts. Recovery may swap in an older `characters`, so it runs before columns are
// added to that table. If `_characters_old` supplies the rows, the second call finds `characters`
// filled and drops `_characters_old2`. Columns precede the scenes rebuild, which copies them. The
// names at the end are dropped without a look at their rows.
Result<void> step8(Connection& conn) {
    if (auto r = step8_create_tables(conn); !r) return r;
    if (auto r = recover_table_rows(conn, "_characters_old"); !r) return r;
    if (auto r = recover_table_rows(conn, "_characters_old2"); !r) return r;
    if (auto r = step8_add_columns(conn); !r) return r;
    if (auto r = step8_rebuild_relationships(conn); !r) return r;
    if (auto r = step8_rebuild_scenes(conn); !r) return r;
    if (auto r = step8_repair_scene_characters(conn); !r) return r;
    for (auto leftover : {"_relationships_old", "_relationships_old2", "_relationships_repair", "_scenes_repair",
                          "_scene_characters_repair"}) {
        run_ignored(conn, fmt::format("DROP TABLE IF EXISTS {};", leftover));
    }
    return {};
}

// ---- steps 9 to 15 ----

Result<void> step9(Connection& conn) {
    // Does nothing after this file's step 8, which adds the same column; it serves databases
    // already stamped 8 without it.
    return add_column_if_missing(conn, "world_entries", "featured_image", "TEXT NOT NULL DEFAULT ''");
}

Result<void> step10(Connection& conn) {
    if (auto r = add_column_if_missing(conn, "events", "event_date", "TEXT DEFAULT NULL"); !r) return r;
    return run(conn, schema::create_table("timeline_entity_order") + "\n" + schema::create_indexes("timeline_entity_order"),
               "v10: create timeline_entity_order");
}

Result<void> step11(Connection& conn) {
    // Both conditions must hold, so a front matter chapter the user has renamed keeps its name.
    return run(conn, "UPDATE chapters SET name = 'Book Pages' WHERE chapter_type = 'front_matter' AND name = 'Front Matter'",
               "v11: rename front matter chapters");
}

Result<void> step12(Connection& conn) {
    if (auto r = run(conn,
                     schema::create_table("relationship_phases", {}, schema::kRelationshipTypes15) + "\n" +
                         schema::create_indexes("relationship_phases"),
                     "v12: create relationship_phases");
        !r)
        return r;
    auto phases = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM relationship_phases");
    // Seeds one phase per relationship, with its type and label and sort_order 0, only while the
    // table is empty; a second run therefore adds no duplicates. A failed count is treated as
    // empty, and the INSERT then reports the trouble.
    if (!phases || *phases == 0) {
        // Builds a random version 4 UUID in SQL, 8-4-4-4-12 digits in lower case. substr(hex, 2)
        // cuts four digits to three, "BEEF" to "EEF", to make room for the fixed 4 or the variant
        // digit. That digit comes from '89ab': a remainder of 2 gives position 3, "a".
        constexpr std::string_view seed =
            "INSERT INTO relationship_phases (id, relationship_id, type, label, sort_order) "
            "SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)),2) || "
            "'-' || substr('89ab', abs(random()) % 4 + 1, 1) || substr(hex(randomblob(2)),2) || '-' || "
            "hex(randomblob(6))), id, type, label, 0 FROM relationships";
        if (auto r = run(conn, seed, "v12: seed relationship_phases"); !r) return r;
    }
    return run(conn, schema::create_table("relationship_node_positions"), "v12: create relationship_node_positions");
}

// `columns` serves as both target and source list, so each name must exist in the old table and in
// the schema's definition. One missing from the old table fails the copy, and the step's savepoint
// is rolled back.
Result<void> rebuild_for_17_types(Connection& conn, std::string_view table, std::string_view columns) {
    const std::string old = fmt::format("_{}_v13", table);
    run_ignored(conn, fmt::format("DROP TABLE IF EXISTS {};", old));
    if (auto r = run(conn, fmt::format("ALTER TABLE {} RENAME TO {};", table, old), fmt::format("v13: rename {}", table));
        !r)
        return r;
    if (auto r = run(conn, schema::create_table(table), fmt::format("v13: create new {}", table)); !r) return r;
    if (auto r = run(conn, fmt::format("INSERT INTO {t} ({c}) SELECT {c} FROM {o};", fmt::arg("t", table),
                                       fmt::arg("c", columns), fmt::arg("o", old)),
                     fmt::format("v13: copy {}", table));
        !r)
        return r;
    return run(conn, fmt::format("DROP TABLE {};\n{}", old, schema::create_indexes(table)),
               fmt::format("v13: finalise {}", table));
}

Result<void> step13(Connection& conn) {
    // This one test stands for both tables: they are rebuilt in the same savepoint, so they change
    // together or not at all.
    if (table_sql(conn, "relationships", "'spouse'")) return {};
    // `relationships` goes first. Renaming it aside also redirects any foreign key in
    // relationship_phases that names it, and the second rebuild then gives that table a fresh
    // definition.
    if (auto r = rebuild_for_17_types(conn, "relationships", kRelationshipColumns); !r) return r;
    if (!table_exists(conn, "relationship_phases")) return {};
    return rebuild_for_17_types(
        conn, "relationship_phases",
        "id, relationship_id, type, label, start_event_id, end_event_id, sort_order, extra, created_at, updated_at");
}

Result<void> step14(Connection& conn) {
    return run(conn, schema::create_export_preset_overrides(), "v14: create export_preset_overrides");
}

Result<void> step15(Connection& conn) {
    return add_column_if_missing(conn, "books", "cover_image", "TEXT NOT NULL DEFAULT ''");
}

Result<void> run_step(Connection& conn, std::uint32_t version) {
    switch (version) {
        case 8: return step8(conn);
        case 9: return step9(conn);
        case 10: return step10(conn);
        case 11: return step11(conn);
        case 12: return step12(conn);
        case 13: return step13(conn);
        case 14: return step14(conn);
        case 15: return step15(conn);
        // These versions succeed without a change here and are still stamped by migrate_schema. A
        // new schema version needs its own case, or it would be stamped the same way with nothing
        // done.
        default: return {};  // versions up to 7: the project-format migrations
    }
}

}  // namespace

bool table_exists(Connection& conn, std::string_view name) {
    auto count = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1",
                                                name);
    // A failed query reads as "no such table".
    return count && *count > 0;
}

// A case-sensitive substring search over the whole stored definition, used alike for column names,
// quoted CHECK values and referenced tables. False also covers a missing table and a failed query,
// so `!table_sql(...)` alone does not prove that the table exists.
bool table_sql(Connection& conn, std::string_view table, std::string_view text) {
    auto sql = conn.query_optional("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1",
                                   [](const Row& row) { return row.text(0); }, table);
    return sql && *sql && (*sql)->find(text) != std::string::npos;
}

// Must be called with no transaction open, since SQLite ignores a change of foreign_keys inside
// one. Steps commit singly: going from 9, a failure in step 12 leaves the database at 11 with
// steps 10 and 11 kept, and the next call resumes at 12. When from_version is already the target,
// no step runs.
Result<void> migrate_schema(Connection& conn, std::uint32_t from_version) {
    const auto target = schema::kCurrentVersion;
    auto log = db_log();
    log->info("Migrating project database from v{} to v{}", from_version, target);
    if (auto off = conn.exec("PRAGMA foreign_keys = OFF;"); !off) {
        return fail(AppError::invalid(fmt::format("Failed to disable FK checks: {}", conn.last_error())));
    }

    // Kept instead of returned at once, so that a failed step still reaches the line that turns
    // foreign keys back on.
    std::optional<AppError> failure;
    for (std::uint32_t version = from_version + 1; version <= target; ++version) {
        log->info("Running migration v{}", version);
        if (auto begun = conn.exec("SAVEPOINT migration;"); !begun) {
            failure = AppError::invalid(fmt::format("Failed to begin migration v{}: {}", version, conn.last_error()));
            break;
        }
        // ROLLBACK TO undoes the step but leaves the savepoint open; the RELEASE after it closes
        // the transaction. Without that, turning foreign keys back on below would have no effect.
        if (auto stepped = run_step(conn, version); !stepped) {
            log->error("Migration v{} failed: {}", version, stepped.error().display());
            (void)conn.exec("ROLLBACK TO SAVEPOINT migration;");
            (void)conn.exec("RELEASE SAVEPOINT migration;");
            failure = stepped.error();
            break;
        }
        // Stamped before the release, so the version number and the changes it stands for are
        // committed or undone together.
        if (auto stamped = conn.execute("UPDATE schema_meta SET value = ?1 WHERE key = 'schema_version'",
                                        std::to_string(version));
            !stamped) {
            // The message is built before the rollback, whose own result would replace the library
            // text.
            failure = AppError::invalid(fmt::format("Failed to bump schema version to {}: {}", version, conn.last_error()));
            (void)conn.exec("ROLLBACK TO SAVEPOINT migration;");
            (void)conn.exec("RELEASE SAVEPOINT migration;");
            break;
        }
        if (auto committed = conn.exec("RELEASE SAVEPOINT migration;"); !committed) {
            failure = AppError::invalid(fmt::format("Failed to commit migration v{}: {}", version, conn.last_error()));
            (void)conn.exec("ROLLBACK TO SAVEPOINT migration;");
            (void)conn.exec("RELEASE SAVEPOINT migration;");
            break;
        }
        log->info("Migration v{} complete", version);
    }

    // A failure here is returned ahead of a step's failure, which by then has only been logged or
    // stored.
    if (auto on = conn.exec("PRAGMA foreign_keys = ON;"); !on) {
        return fail(AppError::invalid(fmt::format("Failed to re-enable FK checks: {}", conn.last_error())));
    }
    if (failure) return fail(*failure);

    // Turning enforcement on does not examine rows already stored, so this looks for them. One
    // returned row is enough to warn. Neither a violation nor a failure of the check itself
    // changes the result, as the steps are already committed.
    auto violations = conn.query_optional("PRAGMA foreign_key_check", [](const Row&) { return true; });
    if (violations && *violations) {
        log->warn("Foreign key violations detected after migration — run PRAGMA foreign_key_check for details");
    }
    return {};
}

Result<void> repair_stale_scene_references(Connection& conn) {
    if (tables_naming_old_scenes(conn).empty()) return {};
    if (auto off = conn.exec("PRAGMA foreign_keys = OFF;"); !off) {
        return fail(AppError::invalid(fmt::format("Failed to disable FK checks: {}", conn.last_error())));
    }
    Result<void> outcome;
    if (auto begun = conn.exec("SAVEPOINT repair;"); !begun) {
        outcome = fail(AppError::invalid(fmt::format("Failed to begin repair: {}", conn.last_error())));
    } else {
        outcome = repair_scene_referrers(conn, kSceneReferrers);
        // Success and failure share the RELEASE below: after this rollback it closes an empty
        // savepoint, otherwise it commits all repaired tables together.
        if (!outcome) (void)conn.exec("ROLLBACK TO SAVEPOINT repair;");
        if (auto released = conn.exec("RELEASE SAVEPOINT repair;"); !released && outcome) {
            outcome = fail(AppError::invalid(fmt::format("Failed to commit repair: {}", conn.last_error())));
        }
    }
    // Runs whatever happened above. An earlier error is kept, so the caller sees the first cause
    // and not a later one.
    if (auto on = conn.exec("PRAGMA foreign_keys = ON;"); !on && outcome) {
        outcome = fail(AppError::invalid(fmt::format("Failed to re-enable FK checks: {}", conn.last_error())));
    }
    return outcome;
}

}  // namespace tolvan::store
