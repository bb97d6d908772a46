#pragma once
// The project file: a ZIP archive of a working directory. Packing leaves out
// backups, debug dumps and the sync stamp and adds the newest database backup
// last; unpacking never writes outside its destination.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/pack_walk.hpp"
#include "util/app_error.hpp"
#include "util/zip.hpp"

namespace tolvan::store {

// Packs `working_dir` into `target`. The archive is written beside the target
// and renamed over it once complete, so a failed or interrupted pack leaves
// the previous project file whole. An entry whose bytes the previous project
// file already holds (compared in full, or known unchanged since this process
// last packed it there) is copied from it still compressed; only what changed
// is deflated, large files in blocks on several threads.
// `before_placing`, when given, runs on the complete new file before it takes
// the target's name, with what was written; its failure fails the pack.
// `line`, when given, is the file's line of saves (its own save first),
// written as the last entry. `manifest`, when given, gives the bytes packed
// for the manifest (workspace.json) in place of the folder's; it is asked
// only where the pack reaches the manifest, and its failure fails the pack.
// `snapshot`, when given, is the caller's own snapshot of the database;
// `listed`, the folder as list_for_pack listed it with that snapshot.
// `after_placing`, when given, runs once the file has the target's name,
// while the rename is flushed.
// A snapshot of the database that the caller takes itself (in the read its
// digest of the rows takes): where, and a wait that answers whether it was.
struct DatabaseSnapshot {
    std::filesystem::path path;
    std::function<pack_walk::SnapshotTaken()> taken;
};
struct PackedFile {
    // Each entry's name, CRC-32 and size, in order, the line's entry last.
    std::vector<zip::DirectoryEntry> entries;
    // The time of the save its line entry names.
    std::string saved_at;
};
Result<void> write_archive(
    const std::filesystem::path& working_dir, const std::filesystem::path& target,
    const std::function<Result<void>(const std::filesystem::path& complete, const PackedFile& packed)>& before_placing =
        {},
    const std::vector<std::string>* line = nullptr, const std::function<Result<std::string>()>& manifest = {},
    const DatabaseSnapshot* snapshot = nullptr, std::vector<pack_walk::PackItem>* listed = nullptr,
    const std::function<void()>& after_placing = {});

// What of `working_dir` a pack with the caller's `snapshot` writes, listed
// once for the check below and the pack; the snapshot is not waited for.
Result<std::vector<pack_walk::PackItem>> list_for_pack(const std::filesystem::path& working_dir,
                                                       const DatabaseSnapshot& snapshot);

// True when the files of `working_dir` that its project file holds as the
// writer's work, the database aside, are exactly those `recorded` names (by
// the path the file gives them), each with the digest the sync record gives
// it, in the folder as `listed` for a pack. A file whose identity and times are still as this process's last pack
// into `target` found them is known by the CRC-32 that pack took; any other is
// read, the newest first. The look stops at the first difference; a file that
// cannot be listed or read counts as changed.
bool work_files_unchanged(const std::filesystem::path& working_dir, const std::filesystem::path& target,
                          const std::map<std::string, std::string>& recorded,
                          const std::vector<pack_walk::PackItem>& listed);

// Extracts `project_file` into `destination`. Entries with absolute names or
// ".." components, symbolic-link entries and ".git_marker" are skipped. When
// `reuse` names a folder (another filesystem location of the same project),
// a file there with an entry's size and CRC-32 is hard-linked into the
// destination instead of written again. `directory`, when given, is the
// file's directory as read_directory gave it. The entry named `first`, when
// there is one, is written before every other and `after_first` called then,
// on the calling thread, so work on that file can run while the rest is
// written; nothing writes to it afterwards.
Result<void> unpack_archive(const std::filesystem::path& project_file, const std::filesystem::path& destination,
                            const std::filesystem::path& reuse = {},
                            const std::vector<zip::DirectoryEntry>* directory = nullptr, std::string_view first = {},
                            const std::function<void()>& after_first = {});

// Copies a folder tree, leaving out every folder named ".git", every project
// lock file and every symbolic link.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// True when the file system can report on the path (symbolic links followed).
bool path_exists(const std::filesystem::path& path);

}  // namespace tolvan::store
