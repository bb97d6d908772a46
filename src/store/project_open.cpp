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

// The last steps of every open from a project file: the temporaries of
// killed saves beside the file, the recent entry.
Result<ProjectInfo> finish_open(const WorkspaceManifest& manifest, const fs::path& dir, const std::string& file_path) {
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

// Puts the project file's content, unpacked at `unpacking`, in the place of
// the working folder `dir` in one step. The work of the old folder that the
// file lacks is first copied aside (and the writer told why and what); what
// only this machine has is carried over; the new folder comes with its sync
// record. `chosen`: the writer chose to reload.
Result<void> place_unpacked(const fs::path& projects, const WorkspaceManifest& manifest, UnpackFolder& unpacking,
                            const fs::path& dir, const fs::path& project_file, const FileIdentity& identity,
                            OpenReport& told, bool chosen = false) {
    const fs::path& unpack = unpacking.path();
    auto entries = zip::read_directory(project_file);
    if (!entries) return fail(entries.error());
    if (anything_at(dir)) {
        const FileRelation relation = relation_to_file(dir, project_file);
        const WorkLacking lacking = work_the_file_lacks(dir, IncomingFile{&*entries, unpack, relation});
        if (!lacking.empty()) {
            const std::string_view reason = chosen ? kKeptReload : keep_reason(relation);
            auto aside = keep_aside(dir, lacking, projects, manifest.project_id, manifest.name, reason);
            if (!aside) return fail(aside.error());
            told.kept_aside = *aside;
            told.kept_aside_reason = std::string(reason);
            told.kept_scenes = static_cast<std::uint32_t>(std::count_if(
                lacking.files.begin(), lacking.files.end(), [](const std::string& p) { return is_scene_file(p); }));
            told.kept_rows = static_cast<std::uint32_t>(lacking.rows.size());
            commands_log()->info("Kept {} files and {} rows of project {} that its project file lacks at {}",
                                 lacking.files.size(), lacking.rows.size(), manifest.project_id, path_text(*aside));
        }
        carry_over_local_files(dir, unpack);
    }
    SyncRecord record;
    record.file = identity;
    record.folder = digests_of_entries(*entries);
    record.line = identity.line.ids;
    record.manifest = manifest_digest(unpack / "workspace.json");
    record.synced_at = format_utc_time(utc_now());
    if (path_exists(unpack / kDatabaseEntry)) {
        DatabaseDigest rows = database_digest(unpack / kDatabaseEntry);
        record.folder[std::string(kDatabaseEntry)] = std::move(rows.rows);
        record.tables = std::move(rows.tables);
    }
    if (auto written = write_sync_record(unpack, record); !written) return written;
    if (auto placed = swap_into_place(unpack, dir); !placed) return placed;
    unpacking.placed();
    return {};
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
    // is unpacked: one held by another window or program is left alone, and
    // one whose file is still the one it last synced with is opened as it
    // lies, whatever changed in it since.
    fs::path existing;
    if (auto peeked = peek_manifest(project_file)) {
        auto dir = project_dir(peeked->project_id);
        std::error_code ec;
        if (dir && dir->parent_path() == *projects && fs::is_directory(fs::symlink_status(*dir, ec))) {
            if (held_elsewhere && held_elsewhere(peeked->project_id)) {
                return fail(AppError::invalid(std::string(kOpenInAnotherWindow)));
            }
            if (locked_by_another_process(*dir)) return fail(open_in_another_program());
            if (!file_changed_since_sync(*dir, project_file) && path_exists(*dir / "workspace.json") &&
                peeked->schema_version <= kProjectFormatVersion) {
                return open_working_folder(manuscript, peeked->project_id, *dir, file_path, told);
            }
            existing = *dir;
        }
    }

    // A refused or broken file leaves nothing of itself in the data folder:
    // the unpack folder goes unless it takes the working folder's place.
    auto identity = file_identity(project_file);
    if (!identity) return fail(identity.error());
    auto unpacking = UnpackFolder::make(*projects);
    if (!unpacking) return fail(unpacking.error());
    const fs::path& unpack = unpacking->path();
    // Files of the folder being replaced that hold an entry's bytes are
    // linked, not written again; what it holds of its own is copied aside.
    if (auto unpacked = unpack_archive(project_file, unpack, existing); !unpacked) return fail(unpacked.error());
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
    // Looked at again: another copy may have opened the project while this
    // one unpacked.
    if (anything_at(*dir) && locked_by_another_process(*dir)) return fail(open_in_another_program());
    if (auto placed = place_unpacked(*projects, *manifest, *unpacking, *dir, project_file, *identity, told); !placed) {
        return fail(placed.error());
    }
    if (auto held = hold_project_lock(manifest->project_id, *dir); !held) return fail(held.error());

    if (auto readied = ready_database(manuscript, *dir, told, true); !readied) return fail(readied.error());
    rerecord_database(*dir);
    if (auto repo = open_or_repair_repo(*dir); !repo) return fail(repo.error());
    return finish_open(*manifest, *dir, file_path);
}

Result<void> reimport_from_archive(const ManuscriptAccess& manuscript, const std::string& project_id,
                                   const fs::path& project_file, OpenReport* report, bool chosen) {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    OpenReport local;
    OpenReport& told = report != nullptr ? *report : local;
    if (!path_exists(project_file)) return fail(AppError::not_found(path_text(project_file)));
    auto identity = file_identity(project_file);
    if (!identity) return fail(identity.error());
    auto unpacking = UnpackFolder::make(*projects);
    if (!unpacking) return fail(unpacking.error());
    const fs::path& unpack = unpacking->path();
    if (auto unpacked = unpack_archive(project_file, unpack, *dir); !unpacked) return unpacked;
    auto manifest = read_workspace_manifest(unpack / "workspace.json");
    if (!manifest) return fail(manifest.error());
    remove_temporaries_below(unpack);
    // A format this version cannot read must not replace a working directory
    // it can read.
    if (manifest->schema_version > kProjectFormatVersion) {
        return fail(AppError::newer_schema(manifest->schema_version, kProjectFormatVersion));
    }
    if (manifest->schema_version < kProjectFormatVersion) {
        if (auto migrated = migrate_project(manifest->schema_version, unpack); !migrated) {
            return fail(migrated.error());
        }
    }
    // Another copy may have opened the project while this one unpacked.
    if (locked_by_another_process(*dir)) return fail(open_in_another_program());
    if (auto placed = place_unpacked(*projects, *manifest, *unpacking, *dir, project_file, *identity, told, chosen);
        !placed) {
        return placed;
    }
    if (auto held = hold_project_lock(project_id, *dir); !held) return held;
    const ProjectPaths paths = project_paths(*dir);
    // The file's database gets the same check as any opening's: a damaged or
    // missing one is recovered from the backups before anything opens it.
    if (auto secured = secure_database(paths, "Re-import: database recovered from backup", &told); !secured) {
        return secured;
    }
    told.set_aside = settle_file_batches(*dir);
    {
        auto conn = open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        manuscript.reconcile_on_open(*conn, *dir);
    }
    rerecord_database(*dir);
    if (auto repo = open_or_repair_repo(*dir); !repo) return repo;
    if (auto marked = remember_only_open(project_id); !marked) return marked;
    commands_log()->info("Re-imported project {} from updated archive", project_id);
    return {};
}

}  // namespace tolvan::store
