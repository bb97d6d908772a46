/*
 * Closes a project, deletes it, or sweeps away working folders the state list does not name, and
 * measures the work that would be lost. Closing packs the folder before anything is let go.
 * Deletion and the sweep take a FolderLock and then ask work_the_file_lacks what no project file
 * holds, deletion by way of unsaved_work and only while the writer has not chosen to discard. The
 * app state on disk is what ties them together: deletion takes a project's entry out of it, and
 * the sweep spares the folders it names.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/kept_aside.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/reading_connections.hpp"
#include "store/sync_record.hpp"
#include "store/unpack_folder.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

Result<void> close_project(const std::string& project_id) {
    // A failed pack ends the close here, with the project still marked open and its lock still
    // held, so it can be tried again.
    if (auto packed = pack_project(project_id); !packed) return packed;
    auto saved = update_app_state([&](AppState& state) { clear_open_on_quit(state, project_id); });
    if (!saved) return saved;
    // Readers are closed while the lock is still held, so none of them is left on the folder once
    // another copy can take it. An unknown folder skips only this step.
    if (auto dir = project_dir(project_id)) close_reading_connections(*dir);
    release_project_lock(project_id);
    return {};
}

Result<UnsavedWork> unsaved_work(const std::string& project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    UnsavedWork work;
    if (!anything_at(*dir)) return work;
    auto state = load_app_state();
    if (!state) return fail(state.error());
    const RecentProject* entry = find_recent_project(*state, project_id);
    std::optional<std::string> file;
    // A recorded path with nothing at it counts as no file, so the relation below becomes Missing.
    if (entry != nullptr && entry->tolvan_file_path && path_exists(*entry->tolvan_file_path)) {
        file = entry->tolvan_file_path;
    }
    work.has_file = file.has_value();
    std::optional<std::vector<zip::DirectoryEntry>> entries;
    if (file) {
        // A file whose directory cannot be read still counts as a file, but the comparison gets a
        // null entry list instead of an empty one, which would say the file holds nothing.
        if (auto read = zip::read_directory(*file)) entries = std::move(*read);
    }
    const FileRelation relation = file ? relation_to_file(*dir, *file) : FileRelation::Missing;
    const WorkLacking lacking =
        work_the_file_lacks(*dir, IncomingFile{entries ? &*entries : nullptr, fs::path(), relation});
    // Removals count as well: a folder that only lost a file since the save is changed, with no
    // scenes to report.
    work.changed = !lacking.files.empty() || !lacking.removed.empty();
    work.scenes = static_cast<std::uint32_t>(std::count_if(lacking.files.begin(), lacking.files.end(),
                                                           [](const std::string& p) { return is_scene_file(p); }));
    return work;
}

Result<void> delete_project(const std::string& project_id, RemovalChoice choice) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    // A project another copy of the program has open stays, entry and folder.
    if (locked_by_another_process(*dir)) return fail(AppError::invalid(std::string(kRemoveInAnotherProgram)));
    // Let go first, since a folder a project has open cannot be locked again. Should another copy
    // slip in between, the take below fails and nothing is removed.
    release_project_lock(project_id);
    std::optional<FolderLock> lock;
    if (anything_at(*dir)) {
        auto taken = FolderLock::take(*dir);
        if (!taken) return fail(AppError::invalid(std::string(kRemoveInAnotherProgram)));
        lock.emplace(std::move(*taken));
    }
    // Work the project file lacks goes only by the writer's choice: saved
    // into the file first, or discarded.
    if (lock && choice != RemovalChoice::Discard) {
        if (choice == RemovalChoice::SaveFirst) {
            if (auto packed = pack_project(project_id); !packed) return packed;
        }
        // Asked even after a successful save, so whatever the pack did not bring into the file
        // still stops the removal.
        auto work = unsaved_work(project_id);
        if (!work) return fail(work.error());
        if (work->changed) return fail(AppError::refused(std::string(kRemoveWithUnsavedWork)));
    }
    // The entry goes before the folder: if the removal then fails, an unlisted folder is left,
    // which cleanup_orphan_working_dirs can find, and not an entry whose folder is half gone.
    auto saved = update_app_state([&](AppState& state) {
        std::erase_if(state.recent_projects, [&](const RecentProject& e) { return e.project_id == project_id; });
    });
    if (!saved) return saved;
    if (lock) {
        if (auto removed = remove_locked_folder(*dir); !removed) return removed;
        commands_log()->info("Deleted working directory for project {}", project_id);
    }
    return {};
}

void close_store_at_exit() { close_all_reading_connections(); }

void clean_up_at_start() {
    auto projects = projects_base_dir();
    if (!projects || !path_exists(*projects)) return;
    (void)remove_stale_unpack_folders(*projects);
    settle_waiting_keepings(*projects);
    take_up_discarded(*projects);
}

Result<std::uint32_t> cleanup_orphan_working_dirs() {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    if (!path_exists(*projects)) return 0u;
    (void)remove_stale_unpack_folders(*projects);
    // Without a state file every folder would look orphaned, unsaved projects
    // included; nothing is removed then.
    auto state_path = app_state_path();
    if (!state_path) return fail(state_path.error());
    if (!path_exists(*state_path)) return 0u;
    // A state file that cannot be read ends the sweep too; taken as an empty list, it would make
    // every folder an orphan.
    auto state = load_app_state();
    if (!state) return fail(state.error());
    std::set<std::string> known;
    for (const auto& entry : state->recent_projects) known.insert(entry.project_id);

    std::uint32_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(*projects, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        // The link itself is examined, not its target, so a symbolic link to a folder is passed
        // over.
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (!fs::is_directory(status)) continue;
        const std::string name = it->path().filename().string();
        if (name.starts_with("_") || known.contains(name)) continue;
        // A folder a project has open, in any copy of the program, is its
        // working folder whatever the list says; one that holds work no
        // project file has is the writer's only copy of it.
        auto lock = FolderLock::take(it->path());
        // The lock lasts to the end of this turn of the loop, covering both the check for unsaved
        // work and the removal.
        if (!lock) {
            commands_log()->info("Left the working dir of a project that is open: {}", name);
            continue;
        }
        // Its file is unknown: what changed since its last sync is what no file holds.
        const std::vector<zip::DirectoryEntry> no_entries;
        if (!work_the_file_lacks(it->path(), IncomingFile{&no_entries, fs::path(), FileRelation::Same}).empty()) {
            commands_log()->warn("Kept an unlisted working dir that holds unsaved work: {}", name);
            continue;
        }
        // One failed removal ends the sweep with an error; folders removed before it stay removed,
        // though their count is not returned.
        if (auto gone = remove_locked_folder(it->path()); !gone) return fail(gone.error());
        commands_log()->info("Cleaned up orphan working dir: {}", name);
        ++removed;
    }
    if (ec) return fail(io_error(ec, *projects));
    return removed;
}

}  // namespace tolvan::store
