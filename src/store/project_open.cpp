/*
 * Opening a project file goes one of two ways: the working folder already on disk is used as it
 * lies, or the file is unpacked into place. open_project chooses by peeking at the manifest inside
 * the file, then weighing locks, the sync record, the format version and whether the unpacked
 * files are whole. Both ways end in finish_open, which enters the project in the app state and so
 * has to come after the folder is ready. reimport_from_archive takes the unpacking way for a
 * project whose id the caller already knows, and marks it open instead of building a ProjectInfo.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/format_migration.hpp"
#include "store/kept_aside.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/sync_record.hpp"
#include "store/unpack_into_place.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/file_io.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using namespace working_folders;

namespace {

struct FileManifest {
    std::string project_id;
    std::uint64_t schema_version = 0;
};

// The project id and format version a project file's workspace.json names,
// read without unpacking anything; nothing when they cannot be read.
std::optional<FileManifest> peek_manifest(const fs::path& project_file,
                                          const std::vector<zip::DirectoryEntry>& entries) {
    auto manifest_entry = std::find_if(entries.begin(), entries.end(), [](const zip::DirectoryEntry& e) {
        // An entry over 1 MiB (1 << 20 = 1048576 bytes) counts as absent, because the whole text
        // is collected in memory below; one of exactly that size still passes.
        return e.name == "workspace.json" && e.size <= (1u << 20);
    });
    if (manifest_entry == entries.end()) return std::nullopt;
    std::string text;
    {
        const int fd = ::open(project_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // The result is looked at only after the descriptor is closed, so a failed read leaves
        // none open.
        auto read = zip::read_entry_data(fd, *manifest_entry, [&](std::string_view chunk) -> Result<void> {
            text.append(chunk);
            return {};
        });
        ::close(fd);
        if (!read) return std::nullopt;
    }
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto id = parsed->find("project_id");
    const auto version = parsed->find("schema_version");
    // A version written as -1, 2.0 or "2" is not an unsigned number and is refused here, so the
    // conversions below only meet values of the right type.
    if (id == parsed->end() || !id->is_string() || version == parsed->end() || !version->is_number_unsigned()) {
        return std::nullopt;
    }
    return FileManifest{id->get<std::string>(), version->get<std::uint64_t>()};
}

// The last steps of every open from a project file: the temporaries of
// killed saves beside the file, the recent entry.
Result<ProjectInfo> finish_open(const WorkspaceManifest& manifest, const fs::path& dir, const std::string& file_path) {
    remove_temporaries_of(file_path);
    // The recent entry is part of a successful open: when the app state cannot be saved, the
    // caller gets the error although the folder is already in place.
    auto saved = update_app_state([&](AppState& state) {
        upsert_recent_project(state, RecentProject{
                                         .project_id = manifest.project_id,
                                         .name = manifest.name,
                                         .tolvan_file_path = file_path,
                                         .working_directory = path_text(dir),
                                         .last_opened = utc_now(),
                                         .was_open_on_quit = true,
                                     });
    });
    if (!saved) return fail(saved.error());
    return info_for(manifest, dir, file_path);
}

// The working folder is in step with the project file, or holds newer work:
// it is opened as it lies, as a session restore opens it.
Result<ProjectInfo> open_working_folder(const ManuscriptAccess& manuscript, const std::string& project_id,
                                        const fs::path& dir, const std::string& file_path, OpenReport& told) {
    // The lock comes before the first change to the folder, the removal of temporaries included.
    // Until here open_project has only asked whether another process holds it.
    if (auto held = hold_project_lock(project_id, dir); !held) return fail(held.error());
    commands_log()->info("Project file unchanged since project {} was last synced; opening its working directory",
                         project_id);
    remove_temporaries_below(dir);
    const ProjectPaths paths = project_paths(dir);
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    // This is the folder's own version, which can differ from the one peeked in the file;
    // open_project has compared only the file's.
    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto migrated = migrate_project(manifest->schema_version, dir); !migrated) return fail(migrated.error());
        // The migration works on the folder, so the manifest in memory may be stale after it;
        // finish_open takes the id and name from this second reading.
        manifest = read_workspace_manifest(paths.workspace_json);
        if (!manifest) return fail(manifest.error());
    }
    if (auto readied = ready_database(manuscript, dir, told); !readied) return fail(readied.error());
    if (auto repo = open_or_repair_repo(dir); !repo) return fail(repo.error());
    return finish_open(*manifest, dir, file_path);
}

}  // namespace

void recount_scene_file(const ManuscriptAccess& manuscript, Connection& conn, const std::string& manuscript_path,
                        std::string_view content) {
    // The count is a convenience; failing to store it never fails the restore.
    if (auto done = manuscript.recount_scene_file(conn, manuscript_path, content); !done) {
        commands_log()->warn("could not recount {}: {}", manuscript_path, done.error().display());
    }
}

Result<ProjectInfo> open_project(const ManuscriptAccess& manuscript, const std::string& file_path, OpenReport* report,
                                 const HeldElsewhere& held_elsewhere) {
    const fs::path project_file(file_path);
    if (!path_exists(project_file)) return fail(AppError::not_found(file_path));
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    OpenReport local;
    // The steps below need a report to write into; without one from the caller, a local one takes
    // its place and is dropped at the end.
    OpenReport& told = report != nullptr ? *report : local;
    take_up_discarded(*projects);

    // The working folder this file would replace is looked at before anything
    // is unpacked: one held by another window or program is left alone, and
    // one whose file is still the one it last synced with is opened as it
    // lies, whatever changed in it since.
    fs::path existing;
    // The file's directory is read once for the whole open.
    auto directory = zip::read_directory(project_file);
    std::optional<FileManifest> peeked;
    // An unreadable directory or manifest is no error at this point: peeked and existing stay
    // empty, and unpack_into_place is left to accept or refuse the file.
    if (directory) peeked = peek_manifest(project_file, *directory);
    if (peeked) {
        auto dir = project_dir(peeked->project_id);
        std::error_code ec;
        // The id comes from the file, so the path made from it counts only when it lies directly
        // under the projects folder. symlink_status does not follow links, so a link in that place
        // is not taken for a working folder.
        if (dir && dir->parent_path() == *projects && fs::is_directory(fs::symlink_status(*dir, ec))) {
            if (held_elsewhere && held_elsewhere(peeked->project_id)) {
                return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
            }
            if (locked_by_another_process(*dir)) return fail(open_in_another_program());
            // All four conditions must hold for the folder to be used as it lies. If the file is
            // unchanged but its version is kProjectFormatVersion + 1, for instance, the third one
            // fails and the file goes to unpack_into_place with this folder as the one to reuse.
            if (!file_changed_since_sync(*dir, project_file) && path_exists(*dir / "workspace.json") &&
                peeked->schema_version <= kProjectFormatVersion && unpacked_files_whole(*dir)) {
                return open_working_folder(manuscript, peeked->project_id, *dir, file_path, told);
            }
            existing = *dir;
        }
    }

    UnpackRequest request;
    request.reuse = existing;
    request.held_elsewhere = held_elsewhere;
    // The request only borrows the list, so directory has to outlive the call to
    // unpack_into_place.
    if (directory) request.directory = &*directory;
    auto placed = unpack_into_place(manuscript, project_file, request, told);
    if (!placed) return fail(placed.error());
    return finish_open(placed->manifest, placed->dir, file_path);
}

Result<void> reimport_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                   const fs::path& project_file, OpenReport* report, bool chosen) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    OpenReport local;
    UnpackRequest request;
    // reload_from_archive passes true for chosen and gets a Reload; with false the unpack runs as
    // an Open.
    request.replacing = chosen ? Replacing::Reload : Replacing::Open;
    request.project_id = project_id;
    request.reuse = *dir;
    auto placed = unpack_into_place(manuscript, project_file, request, report != nullptr ? *report : local);
    if (!placed) return fail(placed.error());
    // Marking comes last, so a failed unpack returns before this project is remembered as the open
    // one.
    if (auto marked = remember_only_open(project_id); !marked) return marked;
    commands_log()->info("Re-imported project {} from updated archive", project_id);
    return {};
}

}  // namespace tolvan::store
