#pragma once
// Opening a project's database. Every command that needs project data opens its
// own connection with open_project_db_by_id (or open_project_database when it
// holds the path), works on it and drops it at its end. Opening is also when an
// outdated database is brought up to date.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "store/sqlite.hpp"
#include "util/app_error.hpp"

namespace tolvan::store {

inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when missing) with the busy timeout, the write-ahead log and
// foreign keys on. A new database receives the initial schema and comes back at
// version 12; an existing one older than 15 is migrated first.
Result<Connection> open_project_database(const std::filesystem::path& path);

// Brings the database of a project made just now to the current version at
// once, as its second open would: otherwise the first read of the project
// migrates it, and a file saved before that counts as holding other work.
Result<void> bring_new_database_up_to_date(const std::filesystem::path& path);

// open_project_database on the database of the project's working directory.
Result<Connection> open_project_db_by_id(std::string_view project_id);

// A connection for one short command to a project database that exists and
// was brought up to date when its project was opened: the busy timeout,
// foreign keys and the commit watch, and nothing read (the file keeps its
// write-ahead log mode). A missing file is an error, never created.
Result<Connection> open_project_db_for_command(std::string_view project_id);

// The same open without reading the version or migrating: a new database still
// receives the initial schema. Used by the project-format migrations.
Result<Connection> open_database_file(const std::filesystem::path& path);

// The stored schema version ("SELECT value FROM schema_meta ...").
Result<std::uint32_t> read_schema_version(Connection& conn);

}  // namespace tolvan::store
