#pragma once
// The folder walk of a pack: what of a working folder goes into its project
// file, in a stable order, with the database as a consistent snapshot and the
// newest backup last. Internal to the store.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tolvan::store::pack_walk {

// Whether the database's snapshot was taken, and its bytes when they are
// held in memory rather than written to the snapshot's file.
struct SnapshotTaken {
    bool taken = false;
    std::shared_ptr<const std::string> image;
};

// A snapshot of the database still being taken: waited for by the first of
// the database's entries the pack reaches.
class PendingSnapshot {
public:
    PendingSnapshot(std::filesystem::path path, std::function<SnapshotTaken()> take)
        : path_(std::move(path)), take_(std::move(take)) {}
    const SnapshotTaken& get();
    // The snapshot's file, relative to the working folder.
    std::filesystem::path file() const { return path_.filename(); }

private:
    std::filesystem::path path_;
    std::function<SnapshotTaken()> take_;
    std::once_flag once_;
    SnapshotTaken taken_;
};

struct PackItem {
    std::string name;
    // Nothing for a folder; else relative to the working folder.
    std::optional<std::filesystem::path> source;
    // The bytes themselves, when held in memory (the database's snapshot).
    std::shared_ptr<const std::string> image;
    // For the database and its log: the snapshot that stands for them, once taken.
    std::shared_ptr<PendingSnapshot> snapshot;
};

// `item` as it is packed once its database snapshot is known: the database
// from the snapshot, its log left out (the snapshot holds it); nothing when
// it is left out. Items of no snapshot are as they are.
std::optional<PackItem> settled_item(const PackItem& item);

// The entries of `working_dir`, open at `root` (taken over), depth first, each
// folder before its content, siblings by name. Left out: backups, canon,
// plugins and debug at any depth, the sync records and lock files,
// temporaries and the set-aside texts of `recovered/`. A symbolic link among
// the rest fails the walk, named: the file would lack what it points to. The
// database is taken from a snapshot made at `snapshot` (a temporary name in
// the working folder) while the folder is walked.
// `take_snapshot`, when given, takes the snapshot instead and answers whether
// it was taken; the walk does not wait for it (see PendingSnapshot).
Result<std::vector<PackItem>> list_pack_items(const std::filesystem::path& working_dir, int root,
                                              const std::filesystem::path& snapshot,
                                              const std::function<SnapshotTaken()>& take_snapshot = {});

}  // namespace tolvan::store::pack_walk
