#pragma once
// Databases as earlier releases left them, made from SQL scripts, and views of a
// database (its shape, its full content) to compare before and after an open.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace tolvan::testing {

// Runs `script` on a plain connection (foreign keys off, as an old file was written).
void write_database(const std::filesystem::path& path, const std::string& script);

// A folder with workspace.json at `format_version` and, when `script` is not
// empty, database.sqlite made from it.
void write_project(const std::filesystem::path& working_dir, std::uint32_t format_version, const std::string& script);

// Old database scripts, named by the version they are stamped with.
std::string fixture_v1();
std::string fixture_v5();
std::string fixture_v7();              // as the format migrations left it: references name _characters_old
std::string fixture_v7_interrupted();  // characters empty, its rows in _characters_old
std::string fixture_v8_stale_scenes();  // stamped 8 with references naming _scenes_v8
std::string fixture_v11();
std::string fixture_v12();
std::string fixture_v14();

// Per table: columns (name, type, not null, default, key), foreign keys, indexes
// and CHECK clauses, each sorted, so physical column order does not matter.
std::map<std::string, std::string> schema_shape(store::Connection& conn);

// Every table's definition and every row, in a stable order.
std::string dump_database(store::Connection& conn);

// id of every row of each table that has an id column.
std::map<std::string, std::vector<std::string>> ids_by_table(store::Connection& conn);

std::string query_text(store::Connection& conn, const std::string& sql);
std::int64_t query_int(store::Connection& conn, const std::string& sql);

}  // namespace tolvan::testing
