#pragma once
// Working folders on the move: one put in place of another in one step, one
// on its way out removed on the runtime's pool, the files only this machine
// has carried over. Internal to the store.

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan::store::working_folders {

// Folders on their way out; one left by a process that ended first is taken
// up again by the next open.
inline constexpr std::string_view kDiscardedPrefix = "_discarded-";

// Moves the folder out of its name at once and removes it in the background.
void discard_folder(const std::filesystem::path& folder);
// Removes, in the background, the folders on their way out that an earlier
// process left below `projects`.
void take_up_discarded(const std::filesystem::path& projects);

// Removes a working folder whose lock the caller holds. The folder first
// leaves its name in one step, so an open by another copy that comes after
// the lock is gone finds no half-removed folder there.
Result<void> remove_locked_folder(const std::filesystem::path& folder);

// What only this machine has is never part of the project file: the database
// backups and the texts set aside from interrupted batches. An open that puts
// the file's content in place of a working folder keeps them (linked, not
// copied), and the list of the backups it exported.
void carry_over_local_files(const std::filesystem::path& working_dir, const std::filesystem::path& fresh);

// Puts the folder `fresh` in place of `dir` in one step: a crash leaves either
// the old working directory or the new one, never neither. The old content
// ends up at `fresh` and is removed in the background. On a file system that
// cannot exchange two names the old folder is removed first, after
// `before_removing` (no longer one step: what waits on it hears so first).
Result<void> swap_into_place(const std::filesystem::path& fresh, const std::filesystem::path& dir,
                             const std::function<void()>& before_removing = {});

}  // namespace tolvan::store::working_folders
