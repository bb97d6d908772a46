#pragma once
// The sync stamp `.tolvan_sync_ts`: the project file's modification time as
// this machine last wrote or read it. A project file clearly newer than the
// stamp was changed elsewhere (another machine through a synchronised folder).

#include <chrono>
#include <filesystem>

#include "util/app_error.hpp"

namespace tolvan::store {

inline constexpr const char* kSyncStampFile = ".tolvan_sync_ts";
// Changes within this margin of the stamp count as our own write.
inline constexpr std::int64_t kSyncToleranceMs = 2000;

// The modification time of a path (its target's, for a symbolic link).
Result<std::filesystem::file_time_type> file_modified_time(const std::filesystem::path& path);
// Whole milliseconds since 1970-01-01T00:00:00Z, negative before it.
std::int64_t unix_millis(std::filesystem::file_time_type time);

Result<void> write_sync_timestamp(const std::filesystem::path& working_dir, const std::filesystem::path& project_file);
Result<bool> archive_newer_than_sync(const std::filesystem::path& working_dir,
                                     const std::filesystem::path& project_file);

// True when the working folder may hold work its project file lacks: anything
// in it written after its last sync (the sync stamp is rewritten at the end of
// every save and open), or anything at all when no stamp tells. This machine's
// backups, the database's shared-memory index and the stamp and lock files do
// not count.
bool changed_since_sync(const std::filesystem::path& dir);

}  // namespace tolvan::store
