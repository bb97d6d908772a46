#pragma once
// The version history of a working directory: a git repository (libgit2)
// holding the manuscript files, `workspace.json` and `.gitignore`. Every
// operation opens the repository afresh and closes it before returning.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace tolvan::store {

inline constexpr std::string_view kNoChanges = "no-changes";
inline constexpr std::string_view kInitialCommitMessage = "Initial project";
inline constexpr std::string_view kPurgeMarker = "tolvan-v012-cleaned";

struct RepositoryCloser {
    void operator()(git_repository* repo) const { git_repository_free(repo); }
};
using Repository = std::unique_ptr<git_repository, RepositoryCloser>;

struct CommitInfo {
    std::string oid;
    std::string message;
    std::int64_t timestamp = 0;
};

Result<void> write_gitignore(const std::filesystem::path& dir);
// The library's failure is returned as `Invalid` "Failed to open git repo: ...".
Result<Repository> open_git_repo(const std::filesystem::path& dir);
Result<void> init_git_repo(const std::filesystem::path& dir);
Result<void> open_or_repair_repo(const std::filesystem::path& dir);
void remove_stale_git_locks(const std::filesystem::path& dir);
Result<std::string> commit_all(const std::filesystem::path& dir, std::string_view message);
Result<std::string> commit_file(const std::filesystem::path& dir, std::string_view path, std::string_view message);
Result<std::string> read_file_at_commit(const std::filesystem::path& dir, std::string_view path,
                                        std::string_view commit_id);
// The commits whose change touches `path`, newest first, and the root commit.
Result<std::vector<CommitInfo>> scene_history(const std::filesystem::path& dir, std::string_view path,
                                              std::size_t limit);
std::uint64_t dir_size(const std::filesystem::path& folder);

// Answers, for each of `contents`, whether the version history of `dir` holds
// a file with exactly those bytes. All false when there is no history.
std::vector<bool> history_holds(const std::filesystem::path& dir, const std::vector<std::string>& contents);

// A caller's file path made safe for the repository: relative, inside the
// working directory after resolving, not inside `.git`; answered with "/"
// separators. Anything else is `Invalid`.
Result<std::string> checked_work_path(const std::filesystem::path& dir, std::string_view path);

}  // namespace tolvan::store
