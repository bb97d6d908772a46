#pragma once
// workspace.json as a plain JSON object, for the steps that only change one of
// its members and must keep the rest as it stands.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "shell/app_error.hpp"

namespace tolvan::store {

Result<nlohmann::ordered_json> read_workspace_object(const std::filesystem::path& path);

// Two-space indent, no line end after the closing brace, written atomically.
Result<void> write_workspace_object(const std::filesystem::path& path, const nlohmann::ordered_json& object);

}  // namespace tolvan::store
