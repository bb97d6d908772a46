/*
 * Installs triggers that give a table a new random stamp whenever its rows change, and reads those
 * stamps back. Installing and reading both start from the schema and apply the same test, that all
 * three triggers exist under their expected names, so a table is either trusted as it stands or
 * set up anew. Failures are not returned to the caller: installing logs a warning, and reading
 * leaves tables out.
 */
#include "store/table_changes.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <set>
#include <vector>

#include "store/sqlite.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace {

// Each word serves both as the SQL keyword and as the end of the trigger's name, so a changed
// spelling makes existing triggers go unrecognised.
constexpr std::array<std::string_view, 3> kEvents = {"INSERT", "UPDATE", "DELETE"};

// Doubles the quote character inside the name, as SQL requires: a"b becomes "a""b". Callers pass a
// double quote for identifiers and a single quote for text values.
std::string sql_name(std::string_view name, char quote) {
    std::string out(1, quote);
    for (const char c : name) {
        out += c;
        if (c == quote) out += c;
    }
    return out + quote;
}

// One trigger per table and event, named so a renamed table's triggers no
// longer count as its own.
std::string trigger_name(std::string_view table, std::string_view event) {
    return fmt::format("{}_{}_{}", kTableChangesTable, table, event);
}

struct Schema {
    std::vector<std::string> tables;
    // The pair matters after a rename from a to b: SQLite then lists the trigger under b with its
    // old name ending in a_INSERT, which the lookup for b does not match.
    std::set<std::pair<std::string, std::string>> triggers;  // (table, trigger name)
};

Schema read_schema(sqlite3* db) {
    Schema out;
    sqlite3_stmt* stmt = nullptr;
    // SQLite accepts no triggers on its internal tables or on virtual tables, so both are left
    // out. If the query fails the schema stays empty, and callers find nothing to watch or trust.
    if (sqlite3_prepare_v2(db,
                           "SELECT type, name, tbl_name FROM sqlite_master WHERE type = 'trigger' OR (type = 'table' "
                           "AND name NOT LIKE 'sqlite_%' AND sql NOT LIKE 'CREATE VIRTUAL%')",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const std::string_view type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Copied, because SQLite's column text lasts only until the next step.
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
        if (type == "table") {
            if (name != kTableChangesTable) out.tables.push_back(name);
        } else {
            out.triggers.emplace(table, name);
        }
    }
    sqlite3_finalize(stmt);
    return out;
}

bool watched(const Schema& schema, const std::string& table) {
    for (const auto event : kEvents) {
        if (!schema.triggers.contains({table, trigger_name(table, event)})) return false;
    }
    return true;
}

}  // namespace

void watch_table_changes(Connection& conn) {
    const Schema schema = read_schema(conn.handle());
    std::string script;
    for (const auto& table : schema.tables) {
        // A fully watched table keeps its present stamp, so one recorded earlier can still match.
        if (watched(schema, table)) continue;
        const std::string name = sql_name(table, '\'');
        // An update, never an insert: a statement's own conflict rule (INSERT
        // OR IGNORE) overrides its triggers', and an update cannot conflict.
        for (const auto event : kEvents) {
            // Dropped first because a table may hold one or two of its three triggers, and
            // creating an existing one would fail the whole script.
            script += fmt::format(
                "DROP TRIGGER IF EXISTS {0};\n"
                "CREATE TRIGGER {0} AFTER {1} ON {2} BEGIN UPDATE {3} SET stamp = randomblob(8) WHERE name = {4}; "
                "END;\n",
                sql_name(trigger_name(table, event), '"'), event, sql_name(table, '"'), kTableChangesTable, name);
        }
        // The triggers only update, so this row must exist for them to have any effect.
        script += fmt::format("INSERT OR REPLACE INTO {} (name, stamp) VALUES ({}, randomblob(8));\n",
                              kTableChangesTable, name);
    }
    if (script.empty()) return;
    // A savepoint works inside a transaction already open as well as outside one, and makes
    // triggers and stamps appear together or not at all.
    const std::string all = fmt::format(
        "SAVEPOINT watch_table_changes;\n"
        "CREATE TABLE IF NOT EXISTS {} (name TEXT PRIMARY KEY, stamp BLOB NOT NULL) WITHOUT ROWID;\n{}"
        "RELEASE watch_table_changes;",
        kTableChangesTable, script);
    if (auto done = conn.exec(all); !done) {
        (void)conn.exec("ROLLBACK TO watch_table_changes; RELEASE watch_table_changes;");
        logging::get("app_lib::database")->warn("Could not watch the tables for changes: {}", conn.last_error());
    }
}

std::map<std::string, std::string> table_stamps(sqlite3* db) {
    std::map<std::string, std::string> out;
    const Schema schema = read_schema(db);
    std::set<std::string> trusted;
    for (const auto& table : schema.tables) {
        if (watched(schema, table)) trusted.insert(table);
    }
    if (trusted.empty()) return out;
    sqlite3_stmt* stmt = nullptr;
    // Hex turns the blob into plain text: 8 random bytes become 16 characters.
    const std::string sql = fmt::format("SELECT name, hex(stamp) FROM {}", kTableChangesTable);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // Triggers in place over a missing table fail every write: nothing to trust.
        sqlite3_finalize(stmt);
        return {};
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const std::string stamp = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        // Rows can outlast their table or its triggers, so a stamp counts only for a table found
        // fully watched above.
        if (trusted.contains(table) && !stamp.empty()) out[table] = stamp;
    }
    sqlite3_finalize(stmt);
    return out;
}

}  // namespace tolvan::store
