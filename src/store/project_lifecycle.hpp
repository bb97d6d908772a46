#pragma once
// The life of a project: create, open from a project file, save, save as,
// close, rename, delete, export, session restore, sync conflicts and
// orphan clean-up. Each operation is the body of one command.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_state.hpp"
#include "store/backup.hpp"
#include "store/file_batch.hpp"
#include "store/manifest.hpp"
#include "store/manuscript_access.hpp"
#include "store/sqlite.hpp"
#include "store/sync_record.hpp"
#include "util/app_error.hpp"

namespace tolvan::store {

// What an opening has to tell the writer, in the window that opened the project.
struct OpenReport {
    std::optional<DatabaseRecovery> recovery;
    // The scene texts live in their own files and came back with the open.
    bool scenes_from_files = false;
    // Staged texts of an interrupted batch that this opening set aside.
    SetAsideTexts set_aside;
    // Where an opening kept a working folder that held work the project file
    // lacks, when it had to put the file's content in its place.
    std::filesystem::path kept_aside;
    // Why it was kept ("changed_elsewhere", "older_copy", "reload") and how much.
    std::string kept_aside_reason;
    std::uint32_t kept_scenes = 0;
    std::uint32_t kept_rows = 0;
};

// True when another window holds the project, whose working directory an open
// must then leave alone.
using HeldElsewhere = std::function<bool(const std::string& project_id)>;

// The event that tells the window which opened a project that its database was
// recovered: {cause, backup, backup_time, kept_at, scenes_from_files}.
inline constexpr std::string_view kDatabaseRecoveredEvent = "database-recovered";

inline constexpr std::string_view kOpenInAnotherWindow = "This project is already open in another window.";

Result<ProjectInfo> create_project(const std::string& name);
// The last steps of every way of making a new project: the version history with
// its first commit, the recent-projects entry (open, no project file yet) and
// the ProjectInfo to answer.
Result<ProjectInfo> finish_project_creation(const std::string& name, const WorkspaceManifest& manifest,
                                            const std::filesystem::path& working_dir);
// Opening, session restore and re-import end by bringing scene rows and
// manuscript files into agreement through `manuscript`.
Result<ProjectInfo> open_project(const ManuscriptAccess& manuscript, const std::string& file_path,
                                 OpenReport* report = nullptr, const HeldElsewhere& held_elsewhere = {});
// Saves the working directory into the project file of its recent entry (a
// project without one is only stamped). A file that changed since the folder
// last synced with it is refused, unless the writer chose to `overwrite` it.
// A working folder that vanished is first rebuilt from the file, with what was
// written into it since, through `manuscript` when given; `told` then
// receives what was rebuilt.
Result<void> pack_project(const std::string& project_id, bool overwrite = false,
                          const ManuscriptAccess* manuscript = nullptr, std::string* told = nullptr);
// The one writer of a project file a working folder is bound to: refuses a
// file this folder did not last write (unless the writer chose to
// `overwrite` it), writes nothing when the folder holds what the file holds,
// and records the sync. Answers whether it wrote. `stamped_manifest`, when
// given, makes the manifest's text for this save once it is known that the
// file will be written: packed as it is, and written into the folder while
// the file is (both are on disk before the file takes its name); its failure
// fails the save.
Result<bool> write_project_file(const std::filesystem::path& working_dir, const std::filesystem::path& file,
                                bool overwrite, const std::function<Result<std::string>()>& stamped_manifest = {});
inline constexpr std::string_view kWorkingFolderRebuilt =
    "The project's working folder was removed while the project was open. It was rebuilt from the project file "
    "with everything written since, and saved.";
inline constexpr std::string_view kWorkingFolderGoneNoFile =
    "The project's working folder was removed while the project was open, and there is no project file to rebuild "
    "it from.";
Result<ProjectInfo> save_project_as(const std::string& project_id, const std::string& file_path);
Result<void> close_project(const std::string& project_id);
Result<void> rename_project(const std::string& project_id, const std::string& new_name);
// What removing a project would lose: whether its working folder holds work
// its project file lacks, and how many scenes of it.
struct UnsavedWork {
    bool changed = false;
    std::uint32_t scenes = 0;
    bool has_file = false;
};
Result<UnsavedWork> unsaved_work(const std::string& project_id);
// The writer's choice for such work when the project is removed. Without
// one, a removal that would lose work is refused.
enum class RemovalChoice { KeepWork, SaveFirst, Discard };
inline constexpr std::string_view kRemoveWithUnsavedWork =
    "This project holds changes its project file lacks. Save them first or choose to discard them.";
Result<void> delete_project(const std::string& project_id, RemovalChoice choice = RemovalChoice::KeepWork);
Result<void> export_backup(const std::string& project_id, const std::string& output_path);

Result<void> mark_project_open(const ManuscriptAccess& manuscript, const std::string& project_id,
                               OpenReport* report = nullptr);
Result<bool> check_sync_conflict(const std::string& project_id);
// How the bound project file stands to what this folder last synced.
struct SyncState {
    FileRelation relation = FileRelation::Same;
    std::optional<std::string> file_saved_at;
    std::optional<std::string> synced_at;
};
Result<SyncState> get_sync_state(const std::string& project_id);
Result<ProjectInfo> reload_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                        OpenReport* report = nullptr);
Result<std::vector<RecentProject>> check_crash_recovery();
Result<std::uint32_t> cleanup_orphan_working_dirs();
// At the program's start: removes the unpack folders of opens that were
// killed (those no running open holds) and takes up the removal of discarded
// folders.
void clean_up_at_start();
// At the program's end: closes the connections kept open between saves, each
// folding its database's log in where it is the last.
void close_store_at_exit();

// Stores the word count of a scene whose file a restore from history replaced;
// a failure is logged, never passed on.
void recount_scene_file(const ManuscriptAccess& manuscript, Connection& conn, const std::string& manuscript_path,
                        std::string_view content);

// Replaces the working directory with the project file's content.
// `chosen`: the writer chose to reload, whatever the file's relation to the folder.
Result<void> reimport_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                   const std::filesystem::path& project_file, OpenReport* report = nullptr,
                                   bool chosen = false);

// Where an open or a re-import keeps a working directory it replaces: a name
// no earlier kept folder holds. The leading "_" keeps orphan clean-up away.
std::filesystem::path set_aside_dir(const std::filesystem::path& projects, const std::string& project_id);

}  // namespace tolvan::store
