#pragma once
// The folder walk of a pack: what of a working folder goes into its project
// file, in a stable order, with the database as a consistent snapshot and the
// newest backup last. Internal to the store.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tolvan::store::pack_walk {

struct PackItem {
    std::string name;
    // Nothing for a folder; else relative to the working folder.
    std::optional<std::filesystem::path> source;
};

// The entries of `working_dir`, open at `root` (taken over), depth first, each
// folder before its content, siblings by name. Left out: backups, canon,
// plugins and debug at any depth, the sync records and lock files,
// temporaries and the set-aside texts of `recovered/`. A symbolic link among
// the rest fails the walk, named: the file would lack what it points to. The
// database is taken from a snapshot made at `snapshot` (a temporary name in
// the working folder) while the folder is walked.
// `take_snapshot`, when given, takes the snapshot instead and answers whether
// it was taken.
Result<std::vector<PackItem>> list_pack_items(const std::filesystem::path& working_dir, int root,
                                              const std::filesystem::path& snapshot,
                                              const std::function<bool()>& take_snapshot = {});

// The same walk alone, less the top-level folders that never hold the
// writer's work (the version history, the search vectors): every entry as it
// lies, the database and its log included, with no snapshot and no backup
// entry.
Result<std::vector<PackItem>> list_work_items(const std::filesystem::path& working_dir, int root);

}  // namespace tolvan::store::pack_walk
