#pragma once
// The one way a project file's content becomes a project's working folder,
// for an open, a reload and the rebuild of a folder that vanished: unpack,
// migrate (the file copied first), put in place of the folder, lock, prepare
// the database and the version history. Internal to the store.

#include <filesystem>
#include <string>

#include "store/manifest.hpp"
#include "store/manuscript_access.hpp"
#include "store/project_lifecycle.hpp"
#include "util/app_error.hpp"
#include "util/zip.hpp"

namespace tolvan::store {

// What becomes of the working folder the file's content replaces.
enum class Replacing {
    Open,     // the work it holds that the file lacks is kept aside
    Reload,   // the same, by the writer's choice
    Rebuild,  // it vanished: what was written into it since is laid over the file's content
};

struct UnpackRequest {
    Replacing replacing = Replacing::Open;
    // The project whose folder it becomes; empty: the one the file names.
    std::string project_id;
    // A folder whose files holding an entry's bytes are linked, not written again.
    std::filesystem::path reuse;
    // Refuses a project another window holds.
    HeldElsewhere held_elsewhere;
    // The project file's directory when the caller has read it already.
    const std::vector<zip::DirectoryEntry>* directory = nullptr;
};

struct PlacedProject {
    WorkspaceManifest manifest;
    std::filesystem::path dir;
};

Result<PlacedProject> unpack_into_place(const ManuscriptAccess& manuscript, const std::filesystem::path& project_file,
                                        const UnpackRequest& request, OpenReport& told);

// How a working folder's database came to be.
struct DatabaseState {
    // It holds the bytes its project file holds, not yet flushed.
    bool unpacked = false;
    // Every byte of it was written by that unpack, none linked from an
    // earlier folder: nothing of it is on disk yet.
    bool fresh = false;
    // It was checked since, and found sound.
    bool found_sound = false;
};

// Database recovery and backup, settling of interrupted batches, schema
// migrations and reconciliation of scenes, on a working folder in place.
Result<void> ready_database(const ManuscriptAccess& manuscript, const std::filesystem::path& dir, OpenReport& told,
                            DatabaseState state = {});

// Flushes the files the folder's last unpack wrote, apart from the caller,
// and then clears its record's mark (see SyncRecord::unflushed).
void flush_unpacked(const std::filesystem::path& dir);
// False when the folder's record is marked unflushed and the folder does not
// hold what it names (a power cut took bytes the unpack wrote): the folder is
// then not in step with its file, whatever the record says. A marked folder
// found whole is flushed again.
bool unpacked_files_whole(const std::filesystem::path& dir);

// A project file that is not a whole archive is told as one, not in the
// archive reader's words.
AppError told_as_incomplete(AppError error);

}  // namespace tolvan::store
