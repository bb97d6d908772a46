#pragma once
// The application's resource folder (fonts, templates, the built-in embedding
// model) and the slot through which the retrieval index finds the model.

#include <filesystem>
#include <optional>

namespace tolvan::shell {

// The first of <exe dir>/resources, <exe dir>/../resources and
// <exe dir>/../share/tolvan/resources that exists, or nothing.
std::optional<std::filesystem::path> resource_dir();

// models/all-minilm-l6-v2 below the resource folder, or the relative
// resources/models/all-minilm-l6-v2 when that folder is unknown.
std::filesystem::path resolve_builtin_model_dir();

// Stores the folder once per process; later stores are ignored. Returns
// whether this call stored it.
bool store_builtin_model_dir(std::filesystem::path dir);
// The stored folder; nothing before the set-up step ran.
std::optional<std::filesystem::path> builtin_model_dir();

}  // namespace tolvan::shell
