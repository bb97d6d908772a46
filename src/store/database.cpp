#include "store/database.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>

#include "shell/paths.hpp"
#include "store/commit_watch.hpp"
#include "store/migrations.hpp"
#include "store/schema.hpp"
#include "store/table_changes.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace {

enum class Opened { New, Existing };

// Steps shared by both opens: the file, the pragmas, the new-or-existing
// decision and, for a new database, the initial schema.
Result<Opened> open_and_prepare(const std::filesystem::path& path, Connection& out) {
    auto conn = Connection::open(path);
    if (!conn) return fail(AppError::invalid(fmt::format("Failed to open database: {}", conn.error())));
    if (auto timed = conn->set_busy_timeout(kBusyTimeoutMs); !timed) {
        return fail(AppError::invalid(fmt::format("Failed to open database: {}", conn->last_error())));
    }
    if (auto set = conn->exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !set) {
        return fail(AppError::invalid(fmt::format("Failed to set pragmas: {}", conn->last_error())));
    }
    watch_commits(*conn);
    auto is_new =
        conn->query_value<bool>("SELECT count(*) = 0 FROM sqlite_master WHERE type='table' AND name='schema_meta'");
    if (!is_new) return fail(AppError::invalid(fmt::format("Failed to check schema: {}", conn->last_error())));

    Opened kind = Opened::Existing;
    if (*is_new) {
        logging::get("app_lib::database")->info("Initializing new project database at {}", path.string());
        if (auto created = conn->exec(schema::initial_script()); !created) {
            return fail(AppError::invalid(fmt::format("Failed to create schema: {}", conn->last_error())));
        }
        kind = Opened::New;
    }
    out = std::move(*conn);
    return kind;
}

// Decimal digits with one optional leading "+", as an unsigned 32-bit number.
std::expected<std::uint32_t, std::string> parse_version(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("cannot parse integer from empty string");
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::unexpected("invalid digit found in string");
    return value;
}

}  // namespace

Result<std::uint32_t> read_schema_version(Connection& conn) {
    auto text = conn.query_value<std::string>("SELECT value FROM schema_meta WHERE key = 'schema_version'");
    if (!text) return fail(AppError::invalid(fmt::format("Failed to read schema version: {}", conn.last_error())));
    auto version = parse_version(*text);
    if (!version)
        return fail(AppError::invalid(fmt::format("Invalid schema version '{}': {}", *text, version.error())));
    return *version;
}

Result<Connection> open_database_file(const std::filesystem::path& path) {
    Connection conn;
    auto opened = open_and_prepare(path, conn);
    if (!opened) return fail(opened.error());
    return conn;
}

Result<Connection> open_project_database(const std::filesystem::path& path) {
    Connection conn;
    auto opened = open_and_prepare(path, conn);
    if (!opened) return fail(opened.error());
    if (*opened == Opened::New) {
        watch_table_changes(conn);
        return conn;
    }

    // An unreadable version counts as 1, so every migration step runs.
    auto version = read_schema_version(conn);
    const std::uint32_t stored = version ? *version : 1;
    if (stored < schema::kCurrentVersion) {
        if (auto migrated = migrate_schema(conn, stored); !migrated) return fail(migrated.error());
    }
    // Earlier releases left some scene references naming a dropped table; mend
    // them whatever the version says.
    if (auto repaired = repair_stale_scene_references(conn); !repaired) return fail(repaired.error());
    // A database made before the scenes were looked up by file gets that
    // index now (every write of a scene finds its row by path). It only
    // speeds the lookups up, so a database that cannot take it still opens.
    if (auto indexed = conn.exec(schema::create_indexes("scenes")); !indexed) {
        logging::get("app_lib::database")
            ->warn("Could not index the scenes of {}: {}", path.string(), conn.last_error());
    }
    // After the migrations: a table they rebuilt is watched anew.
    watch_table_changes(conn);
    return conn;
}

Result<void> bring_new_database_up_to_date(const std::filesystem::path& path) {
    auto conn = open_project_database(path);
    if (!conn) return fail(conn.error());
    return {};
}

Result<Connection> open_project_db_by_id(std::string_view project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return open_project_database(project_paths(*dir).database);
}

Result<Connection> open_project_db_for_command(std::string_view project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = Connection::open(project_paths(*dir).database, SQLITE_OPEN_READWRITE);
    if (!conn) return fail(AppError::invalid(fmt::format("Failed to open database: {}", conn.error())));
    if (auto timed = conn->set_busy_timeout(kBusyTimeoutMs); !timed) {
        return fail(AppError::invalid(fmt::format("Failed to open database: {}", conn->last_error())));
    }
    if (auto set = conn->exec("PRAGMA foreign_keys = ON;"); !set) {
        return fail(AppError::invalid(fmt::format("Failed to set pragmas: {}", conn->last_error())));
    }
    watch_commits(*conn);
    return std::move(*conn);
}

}  // namespace tolvan::store
