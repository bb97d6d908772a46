#pragma once
// Writes that a crash cannot leave half done: the content goes to a temporary
// file in the target's folder, is flushed to disk, and is renamed over the target.

#include <filesystem>
#include <string_view>

#include "shell/app_error.hpp"

namespace tolvan {

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content);
// The same with the new file's permission bits (0600 for files that hold secrets);
// the file never exists under the target's name with wider access.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned mode);

// Copies `source` over `target` the same way.
Result<void> copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// The temporary name used beside `target` (a dot file with a random part).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace tolvan
