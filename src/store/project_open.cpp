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
#include "store/lifecycle_steps.hpp"
#include "store/project_lifecycle.hpp"
#include "store/project_lock.hpp"
#include "store/sync_stamp.hpp"
#include "store/unpack_folder.hpp"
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
std::optional<FileManifest> peek_manifest(const fs::path& project_file) {
    auto entries = zip::read_directory(project_file);
    if (!entries) return std::nullopt;
    auto manifest_entry = std::find_if(entries->begin(), entries->end(), [](const zip::DirectoryEntry& e) {
        return e.name == "workspace.json" && e.size <= (1u << 20);
    });
    if (manifest_entry == entries->end()) return std::nullopt;
    std::string text;
    {
        const int fd = ::open(project_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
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
    if (id == parsed->end() || !id->is_string() || version == parsed->end() || !version->is_number_unsigned()) {
        return std::nullopt;
    }
    return FileManifest{id->get<std::string>(), version->get<std::uint64_t>()};
}

// The last steps of every open from a project file: the sync stamp, the
// temporaries of killed saves beside the file, the recent entry.
Result<ProjectInfo> finish_open(const WorkspaceManifest& manifest, const fs::path& dir, const std::string& file_path) {
    (void)write_sync_timestamp(dir, file_path);
    remove_temporaries_of(file_path);
    auto state = load_app_state();
    if (!state) return fail(state.error());
    upsert_recent_project(*state, RecentProject{
                                      .project_id = manifest.project_id,
                                      .name = manifest.name,
                                      .tolvan_file_path = file_path,
                                      .working_directory = path_text(dir),
                                      .last_opened = utc_now(),
                                      .was_open_on_quit = true,
                                  });
    if (auto saved = save_app_state(*state); !saved) return fail(saved.error());
    return info_for(manifest, dir, file_path);
}

// Database recovery and backup, settling of interrupted batches, schema
// migrations and reconciliation of scenes, on a working folder in place
// (`unpacked`: just unpacked from its project file).
Result<void> ready_database(const ManuscriptAccess& manuscript, const fs::path& dir, OpenReport& told,
                            bool unpacked = false) {
    const ProjectPaths paths = project_paths(dir);
    if (auto secured = secure_database(paths, "Database was recovered from backup after corruption", &told, unpacked);
        !secured) {
        return secured;
    }
    if (unpacked && !told.recovery) {
        // The database holds the bytes its project file holds on disk: its
        // switch to a write-ahead log, made once here, need not be flushed.
        if (auto switched = Connection::open(paths.database, SQLITE_OPEN_READWRITE)) {
            (void)switched->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL;");
        }
    }
    told.set_aside = settle_file_batches(dir);
    auto conn = open_project_database(paths.database);
    if (!conn) return fail(conn.error());
    auto version = read_schema_version(*conn);
    if (!version) return fail(version.error());
    manuscript.reconcile_on_open(*conn, dir);
    commands_log()->info("Opened project database at schema version {}", *version);
    return {};
}

// The working folder is in step with the project file, or holds newer work:
// it is opened as it lies, as a session restore opens it.
Result<ProjectInfo> open_working_folder(const ManuscriptAccess& manuscript, const std::string& project_id,
                                        const fs::path& dir, const std::string& file_path, OpenReport& told) {
    if (auto held = hold_project_lock(project_id, dir); !held) return fail(held.error());
    commands_log()->info("Project file unchanged since project {} was last synced; opening its working directory",
                         project_id);
    remove_temporaries_below(dir);
    const ProjectPaths paths = project_paths(dir);
    auto manifest = read_workspace_manifest(paths.workspace_json);
    if (!manifest) return fail(manifest.error());
    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto migrated = migrate_project(manifest->schema_version, dir); !migrated) return fail(migrated.error());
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
    OpenReport& told = report != nullptr ? *report : local;
    take_up_discarded(*projects);

    // The working folder this file would replace is looked at before anything
    // is unpacked: one held by another window or program is left alone, one
    // in step with the file is opened as it lies, and one that holds work the
    // file lacks is kept aside, never thrown away.
    fs::path existing;
    bool keep_existing = false;
    if (auto peeked = peek_manifest(project_file)) {
        auto dir = project_dir(peeked->project_id);
        std::error_code ec;
        if (dir && dir->parent_path() == *projects && fs::is_directory(fs::symlink_status(*dir, ec))) {
            if (held_elsewhere && held_elsewhere(peeked->project_id)) {
                return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
            }
            if (locked_by_another_process(*dir)) return fail(open_in_another_program());
            auto newer = archive_newer_than_sync(*dir, project_file);
            if (newer && !*newer && path_exists(*dir / kSyncStampFile) && path_exists(*dir / "workspace.json") &&
                peeked->schema_version <= kProjectFormatVersion) {
                return open_working_folder(manuscript, peeked->project_id, *dir, file_path, told);
            }
            existing = *dir;
            keep_existing = changed_since_sync(*dir);
        }
    }

    // A refused or broken file leaves nothing of itself in the data folder:
    // the unpack folder goes unless it takes the working folder's place.
    auto unpacking = UnpackFolder::make(*projects);
    if (!unpacking) return fail(unpacking.error());
    const fs::path& unpack = unpacking->path();
    // Files of a folder about to be discarded that hold an entry's bytes are
    // linked, not written again.
    const fs::path reuse = keep_existing ? fs::path{} : existing;
    if (auto unpacked = unpack_archive(project_file, unpack, reuse); !unpacked) return fail(unpacked.error());
    auto manifest = read_workspace_manifest(unpack / "workspace.json");
    if (!manifest) return fail(manifest.error());
    if (held_elsewhere && held_elsewhere(manifest->project_id)) {
        return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
    }
    remove_temporaries_below(unpack);

    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto copied = backup_archive_file(project_file, manifest->schema_version); !copied) {
            return fail(copied.error());
        }
        if (auto migrated = migrate_project(manifest->schema_version, unpack); !migrated) {
            return fail(migrated.error());
        }
    }

    // The id comes from the file: only a project id may name the folder.
    auto dir = project_dir(manifest->project_id);
    if (!dir)
        return fail(AppError::invalid(fmt::format("Project id is not a plain folder name: {}", manifest->project_id)));
    if (anything_at(*dir)) {
        // Looked at again: another copy may have opened the project while
        // this one unpacked, or the file's workspace.json could not be read
        // before unpacking.
        if (locked_by_another_process(*dir)) return fail(open_in_another_program());
        if (*dir != existing) {
            existing = *dir;
            keep_existing = changed_since_sync(*dir);
        }
    }
    if (!existing.empty()) carry_over_local_files(existing, unpack);
    const fs::path aside = keep_existing ? set_aside_dir(*projects, manifest->project_id) : fs::path{};
    if (auto placed = swap_into_place(unpack, *dir, aside); !placed) return fail(placed.error());
    unpacking->placed();
    if (!aside.empty()) {
        told.kept_aside = aside;
        commands_log()->info("Kept the working directory of project {}, which held work the project file lacks, at {}",
                             manifest->project_id, path_text(aside));
    }
    if (auto held = hold_project_lock(manifest->project_id, *dir); !held) return fail(held.error());

    if (auto readied = ready_database(manuscript, *dir, told, true); !readied) return fail(readied.error());
    if (auto repo = open_or_repair_repo(*dir); !repo) return fail(repo.error());
    return finish_open(*manifest, *dir, file_path);
}

}  // namespace tolvan::store
