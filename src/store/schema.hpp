#pragma once
// The project database's table definitions and the initial schema script that a
// new database receives. The migrations build their rebuilt tables from the same
// definitions, so a migrated table and a new one are alike.

#include <array>
#include <span>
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

// ---- what a project's work is ----

// A value the program computes from other work, so two copies of a project
// that differ only there hold the same work: the decision that keeps work
// aside leaves these out, and so may any digest that tells whether work
// changed. `table` empty: every table. `column` empty: the whole row (or the
// whole table when `rows` is empty too). `rows`, when given, is an SQL
// condition over the row with "{t}" for its table's alias: only rows that meet
// it (on both sides of a comparison) hold the derived value.
struct DerivedValue {
    std::string_view table;
    std::string_view column;
    std::string_view rows;
};
inline constexpr std::array<DerivedValue, 11> kDerivedColumns{{
    // Cached word counts, recounted from the manuscript files.
    {"books", "word_count", ""},
    {"chapters", "word_count", ""},
    {"scenes", "word_count", ""},
    {"chat_messages", "token_count", ""},
    // The time a row was last written, stamped by the program on any write.
    {"", "updated_at", ""},
    // Graph positions the layout computes; a node the writer pinned keeps its own.
    {"relationship_node_positions", "x", "{t}.pinned = 0"},
    {"relationship_node_positions", "y", "{t}.pinned = 0"},
    // The schema's stamp and the markers of a write in progress.
    {"schema_meta", "", "{t}.key = 'schema_version' OR {t}.key LIKE 'file_batch:%'"},
    // The search index, rebuilt from the text.
    {"chunks", "", ""},
    {"index_status", "", ""},
    // The change stamps the database's own triggers write.
    {"table_changes", "", ""},
}};
// True when the whole of `table` is derived.
bool is_derived_table(std::string_view table);
// True when `column` of `table` is derived in every row.
bool is_derived_column(std::string_view table, std::string_view column);

// How the writer knows a table's rows: what one is called ("timeline", one and
// many), how a row is named (an SQL expression over the row as "m"), the column
// a row added back beside a current one is marked in with " (kept)" (empty:
// none), whether a name is a quotation of the row's text, and the kind earlier
// versions named the rows by (empty: the table's name).
struct TableLabel {
    std::string_view table;
    std::string_view label;
    std::string_view plural;
    std::string_view name_sql;
    std::string_view name_column;
    bool quoted = false;
    std::string_view kind = {};
};
// A column whose change alone makes a row something of its own to the writer
// ("chapter summary").
struct ColumnLabel {
    std::string_view table;
    std::string_view column;
    std::string_view label;
    std::string_view plural;
};
// Every table of the schema, in the order a description lists them.
std::span<const TableLabel> table_labels();
std::span<const ColumnLabel> column_labels();
// A table's label as a caller keeps it.
struct RowLabel {
    std::string table;
    std::string label;
    std::string plural;
    std::string name_sql;  // empty: the caller names rows by a column they have
    std::string name_column;
    bool quoted = false;
    std::string kind;
};
// The label of `table`; a table without one (added later) is named after its
// name ("plot_arcs": "plot arc", "plot arcs").
RowLabel row_label(std::string_view table);
// The label of a row of `table` whose only changed columns are `changed`.
const ColumnLabel* column_label(std::string_view table, std::span<const std::string> changed);

}  // namespace tolvan::store::schema
