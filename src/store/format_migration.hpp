#pragma once
// The project-format migrations 1 to 7: each step changes the project database
// as it stands (no schema migration runs meanwhile) and stamps its version;
// workspace.json is rewritten once, after the last step. The schema migrations
// from 8 on follow at the database's next open.

#include <cstdint>
#include <filesystem>

#include "util/app_error.hpp"

namespace tolvan::store {

inline constexpr std::uint32_t kCurrentFormatVersion = 7;

// Brings the project in `working_dir` from `schema_version` (the manifest's
// format version) to 7, taking a pre-migration backup of the database first.
// True when a migration ran; on success `schema_version` and workspace.json say 7.
Result<bool> migrate_project(std::uint32_t& schema_version, const std::filesystem::path& working_dir);

Result<void> migrate_v1_to_v2(const std::filesystem::path& working_dir);
Result<void> migrate_v2_to_v3(const std::filesystem::path& working_dir);
Result<void> migrate_v3_to_v4(const std::filesystem::path& working_dir);
Result<void> migrate_v4_to_v5(const std::filesystem::path& working_dir);
Result<void> migrate_v5_to_v6(const std::filesystem::path& working_dir);
Result<void> migrate_v6_to_v7(const std::filesystem::path& working_dir);

}  // namespace tolvan::store
