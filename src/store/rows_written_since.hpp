#pragma once
// The rows written into a working folder that vanished under an open project,
// carried into the database its project file rebuilt: every row of every
// table of the writer's, decided from the schema. Internal to the store.

#include <filesystem>

#include "util/app_error.hpp"

namespace tolvan::store {

// Copies the rows of the database at `since` into the one at `into`, all or
// nothing, a row of the same key replaced. Left out: the tables and rows the
// schema declares derived, and a row equal to one that the database at `seed`
// holds, which a database made anew holds of its own, not the writer's.
Result<void> carry_rows_written_since(const std::filesystem::path& since, const std::filesystem::path& into,
                                      const std::filesystem::path& seed);

// The same, with `seed` a database made anew beside `into` for the
// comparison, as the vanished place got one, and removed after.
Result<void> carry_rows_written_since(const std::filesystem::path& since, const std::filesystem::path& into);

}  // namespace tolvan::store
