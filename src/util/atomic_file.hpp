#pragma once
// Writes that a crash cannot leave half done: the content goes to a temporary
// file in the target's folder, is flushed to disk, and is renamed over the target.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan {

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content);
// The same with the new file's permission bits (0600 for files that hold secrets);
// the file never exists under the target's name with wider access.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned mode);

// Replaces `target` by rename, unflushed: a reader never sees half a file,
// but after a power cut the target may hold its old content or be missing.
// Only for files that are cheap to lose.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

// Copies `source` over `target` the same way; unflushed when not `durable`.
Result<void> copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target,
                              bool durable = true);

// The temporary name used beside `target`: ".NAME.<12 hex digits>.tmp". Every
// temporary file of the core follows it, so leftovers of a killed write are
// recognised by name alone.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// True for a name made by `temporary_sibling`, also with the suffixes that
// libzip (".XXXXXX") and SQLite ("-journal", "-wal", "-shm") add to a
// temporary of their own.
bool is_temporary_name(std::string_view name);

// Removes the temporary files that a killed write of `target` left beside it,
// and those of temporaries made beside those.
void remove_temporaries_of(const std::filesystem::path& target);

// Removes every temporary file below `folder` (the folder `.git` is not
// entered: it belongs to the version history). Answers how many went.
std::size_t remove_temporaries_below(const std::filesystem::path& folder);

}  // namespace tolvan
