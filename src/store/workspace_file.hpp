#pragma once
// workspace.json as a plain JSON object, for the steps that only change one of
// its members and must keep the rest as it stands.

#include <filesystem>

#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::store {

Result<json> read_workspace_object(const std::filesystem::path& path);

// Two-space indent, no line end after the closing brace, written atomically.
Result<void> write_workspace_object(const std::filesystem::path& path, const json& object);

}  // namespace tolvan::store
