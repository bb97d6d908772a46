#pragma once
// The schema migrations from any older version to the current one, one version
// per savepoint, and the repairs of tables that earlier releases left behind.

#include <cstdint>
#include <string_view>

#include "store/sqlite.hpp"
#include "util/app_error.hpp"

namespace tolvan::store {

// Brings the database from `from_version` to the current version. Versions up
// to 7 belong to the project-format migrations and have no step here.
Result<void> migrate_schema(Connection& conn, std::uint32_t from_version);

// Tables whose references still name the scenes table under the name the
// version-8 rebuild gave it are rebuilt against `scenes`. Cheap when nothing
// needs repair, so it runs at every open.
Result<void> repair_stale_scene_references(Connection& conn);

// Helpers shared with the project-format migrations.
bool table_exists(Connection& conn, std::string_view name);
// Whether the table's CREATE statement contains `text` (false when the table is missing).
bool table_sql(Connection& conn, std::string_view table, std::string_view text);

}  // namespace tolvan::store
