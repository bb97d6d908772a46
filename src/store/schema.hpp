#pragma once
// The project database's table definitions and the initial schema script that a
// new database receives. The migrations build their rebuilt tables from the same
// definitions, so a migrated table and a new one are alike.

#include <string>
#include <string_view>

namespace tolvan::store::schema {

// The version stamped by the initial script and the version the migrations reach.
inline constexpr unsigned kInitialVersion = 12;
inline constexpr unsigned kCurrentVersion = 15;

inline constexpr std::string_view kRelationshipTypes15 =
    "'sibling', 'romantic', 'mentor', 'rival', 'ally', 'friend', 'parent', 'child', 'suspect', 'victim', "
    "'witness', 'accomplice', 'employer', 'enemy', 'custom'";
inline constexpr std::string_view kRelationshipTypes17 =
    "'sibling', 'romantic', 'spouse', 'mentor', 'rival', 'ally', 'friend', 'parent', 'child', 'grandparent', "
    "'suspect', 'victim', 'witness', 'accomplice', 'employer', 'enemy', 'custom'";

// "CREATE TABLE IF NOT EXISTS <as_name> (...)" with the columns of `table` in
// the initial schema. For relationships and relationship_phases `type_list`
// replaces the relationship type list (the current one when empty).
std::string create_table(std::string_view table, std::string_view as_name = {}, std::string_view type_list = {});

// The CREATE INDEX IF NOT EXISTS statements that belong to `table`, joined by
// newlines; empty when it has none.
std::string create_indexes(std::string_view table);

// The whole initial script: pragmas, the 29 tables with their indexes, the stamp.
const std::string& initial_script();

// The columns of export_preset_overrides, which version 14 adds.
std::string create_export_preset_overrides();

}  // namespace tolvan::store::schema
