/*
 * Copies the rows of one SQLite database into another with one INSERT OR REPLACE per table, all
 * inside one transaction. The target is opened as main, with the source attached as since and,
 * when given, a freshly made database as seed. If the target lacks a table or column of the
 * source, it is brought up to date and opened again before any row moves. Each table's statement
 * then leaves out rows already present, derived rows and rows equal to a seed row. The shorter
 * overload makes the seed, runs the other one and removes the seed.
 */
#include "store/rows_written_since.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/kept_internal.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/schema.hpp"
#include "util/atomic_file.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using kept::columns_of;
using kept::quoted_name;
using lifecycle_steps::commands_log;

namespace {

bool holds(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// "a.c IS b.c AND ..." over `columns`.
std::string all_equal(const std::vector<std::string>& columns, std::string_view a, std::string_view b) {
    std::string out;
    for (const auto& column : columns) {
        // IS counts two NULLs as equal, where = would yield NULL and make identical rows look
        // different.
        out += fmt::format("{0}{1}.{2} IS {3}.{2}", out.empty() ? "" : " AND ", a, quoted_name(column), b);
    }
    // A condition of 1 holds for every row, so carry_table checks that the list is not empty
    // before each use.
    return out.empty() ? std::string("1") : out;
}

// The columns of `table` that a database fills as it is made (a time, a
// random value): two databases made anew differ there, so a seed row is
// known without them.
std::vector<std::string> filled_when_made(Connection& conn, const std::string& table) {
    // Finds defaults holding a parenthesis, such as a strftime call, or starting with CURRENT_,
    // such as CURRENT_TIMESTAMP; ! escapes the underscore, a wildcard in LIKE.
    auto names = conn.query_all(
        "SELECT name FROM pragma_table_info(?1, 'seed') WHERE dflt_value LIKE '%(%' OR upper(dflt_value) LIKE "
        "'CURRENT!_%' ESCAPE '!'",
        [](const Row& row) { return row.text(0); }, table);
    return names ? std::move(*names) : std::vector<std::string>{};
}

// True when `since` holds a table or column that the database of `conn` lacks.
bool lacks_what_since_holds(Connection& conn) {
    // Looks one way only: what main has beyond since does not count. A failed query reads as
    // nothing lacking.
    auto lacking = conn.query_value<bool>(
        "SELECT count(*) > 0 FROM since.sqlite_master s WHERE s.type = 'table' AND s.name NOT LIKE 'sqlite!_%' "
        "ESCAPE '!' AND (s.name NOT IN (SELECT name FROM main.sqlite_master WHERE type = 'table') OR EXISTS "
        "(SELECT 1 FROM pragma_table_info(s.name, 'since') c WHERE c.name NOT IN (SELECT name FROM "
        "pragma_table_info(s.name, 'main'))))");
    return lacking && *lacking;
}

Result<void> carry_table(Connection& conn, const std::string& table, bool seeded) {
    const kept::TableColumns from = columns_of(conn, "since", table);
    const kept::TableColumns to = columns_of(conn, "main", table);
    std::vector<std::string> columns;
    // With id, name, old in since and id, name, extra in main, only id and name are copied. A row
    // that replaces one in main gets extra from its default, as REPLACE deletes the old row first.
    for (const auto& column : from.all) {
        if (holds(to.all, column)) columns.push_back(column);
    }
    if (columns.empty()) return {};
    // Rows the file holds alike need no writing.
    std::string where = fmt::format("NOT EXISTS (SELECT 1 FROM main.{} AS m WHERE {})", quoted_name(table),
                                    all_equal(columns, "s", "m"));
    // Rows wholly derived (the schema's stamp, the marks of a write in progress).
    for (const auto& derived : schema::kDerivedColumns) {
        if (derived.table == table && derived.column.empty() && !derived.rows.empty()) {
            where += fmt::format(" AND NOT ({})", kept::condition_on(derived.rows, "s"));
        }
    }
    const kept::TableColumns seed = seeded ? columns_of(conn, "seed", table) : kept::TableColumns{};
    if (!seed.all.empty()) {
        const std::vector<std::string> moving = filled_when_made(conn, table);
        std::vector<std::string> compared;
        for (const auto& column : columns) {
            // Columns whose values differ between two new databases, or are derived, would make an
            // untouched seed row look like the writer's.
            if (holds(seed.all, column) && !holds(moving, column) && !schema::is_derived_column(table, column)) {
                compared.push_back(column);
            }
        }
        // Without a compared column the condition would be 1, and a single seed row would leave
        // out the whole table.
        if (!compared.empty()) {
            where += fmt::format(" AND NOT EXISTS (SELECT 1 FROM seed.{} AS d WHERE {})", quoted_name(table),
                                 all_equal(compared, "s", "d"));
        }
    }
    std::string names;
    std::string values;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ", ") + quoted_name(column);
        values += (values.empty() ? "s." : ", s.") + quoted_name(column);
    }
    const std::string sql =
        fmt::format("INSERT OR REPLACE INTO main.{0} ({1}) SELECT {2} FROM since.{0} AS s WHERE {3}",
                    quoted_name(table), names, values, where);
    if (auto copied = conn.exec(sql); !copied) {
        commands_log()->warn("Could not carry over the rows of {}: {}", table, copied.error().display());
        return copied;
    }
    return {};
}

}  // namespace

Result<void> carry_rows_written_since(const fs::path& since, const fs::path& into, const fs::path& seed) {
    const auto open = [&]() -> Result<Connection> {
        auto conn = Connection::open(into, SQLITE_OPEN_READWRITE);
        if (!conn) return fail(AppError::invalid(fmt::format("Failed to open database: {}", conn.error())));
        // A replaced row must not take the rows that refer to it along.
        if (auto off = conn->exec("PRAGMA foreign_keys = OFF"); !off) return fail(off.error());
        if (auto attached = conn->execute("ATTACH DATABASE ?1 AS since", since.string()); !attached) {
            return fail(attached.error());
        }
        if (!seed.empty()) {
            if (auto attached = conn->execute("ATTACH DATABASE ?1 AS seed", seed.string()); !attached) {
                return fail(attached.error());
            }
        }
        return std::move(*conn);
    };
    auto conn = open();
    if (!conn) return fail(conn.error());
    // A file of an earlier schema gets the tables and columns the rows need
    // first, as its open would give them.
    if (lacks_what_since_holds(*conn)) {
        *conn = Connection();
        if (auto current = bring_new_database_up_to_date(into); !current) return current;
        conn = open();
        if (!conn) return fail(conn.error());
    }
    auto tables = conn->query_all(
        "SELECT name FROM since.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' AND sql "
        "NOT LIKE 'CREATE VIRTUAL%' AND name IN (SELECT name FROM main.sqlite_master WHERE type = 'table') "
        "ORDER BY name",
        [](const Row& row) { return row.text(0); });
    if (!tables) return fail(tables.error());
    // Begun after open() because SQLite ignores a change of foreign_keys inside a transaction.
    auto all_or_nothing = conn->transaction(true);
    if (!all_or_nothing) return fail(all_or_nothing.error());
    for (const auto& table : *tables) {
        if (schema::is_derived_table(table)) continue;
        if (auto carried = carry_table(*conn, table, !seed.empty()); !carried) return carried;
    }
    return all_or_nothing->commit();
}

Result<void> carry_rows_written_since(const fs::path& since, const fs::path& into) {
    const fs::path seed = temporary_sibling(into);
    const auto remove_seed = [&] {
        std::error_code ec;
        // SQLite keeps its log, index and rollback journal beside the database under these
        // suffixes. Errors are ignored, so a file that cannot be removed does not fail the carry.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(seed.string() + suffix, ec);
    };
    // Made as the vanished place got its database: anew, then opened again.
    for (int opening = 0; opening < 2; ++opening) {
        if (auto made = open_project_database(seed); !made) {
            remove_seed();
            return fail(made.error());
        }
    }
    // Held rather than returned at once, so the seed's files go after a failure as well.
    auto carried = carry_rows_written_since(since, into, seed);
    remove_seed();
    return carried;
}

}  // namespace tolvan::store
