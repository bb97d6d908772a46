// The scene files as the folder last synced them with its project file
// (packed by a save, unpacked by an open), linked under backups/, which no
// project file carries: when the writer has typed over a scene since and an
// older file comes in, the version last saved is kept aside beside the typed
// one, not only the typed one.

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "store/kept_internal.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

const fs::path kLastSavedFolder = fs::path("backups") / "last-saved";

std::optional<std::pair<dev_t, ino_t>> file_id(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

// The bytes of `path` when they are those of `digest`.
std::optional<std::string> bytes_of_digest(const fs::path& path, const std::string& digest) {
    auto bytes = read_file(path);
    if (!bytes || work_file_digest(bytes->size(), zip::crc32_of(*bytes)) != digest) return std::nullopt;
    return std::move(*bytes);
}

// The scenes this process last linked for each folder, by their digests: a
// save links only the scenes whose version changed since, so its cost
// follows what changed, not the book.
class LinkedScenes {
public:
    std::optional<FolderDigests> find(const fs::path& dir) {
        std::lock_guard lock(mutex_);
        const auto it = linked_.find(dir.string());
        if (it == linked_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const fs::path& dir, FolderDigests linked) {
        std::lock_guard lock(mutex_);
        linked_[dir.string()] = std::move(linked);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, FolderDigests> linked_;
};

LinkedScenes& linked_scenes() {
    static LinkedScenes instance;
    return instance;
}

}  // namespace

void keep_scenes_as_synced(const fs::path& dir, const FolderDigests& synced) {
    const fs::path saved = dir / kLastSavedFolder;
    const std::optional<FolderDigests> before = linked_scenes().find(dir);
    FolderDigests linked;
    std::error_code ec;
    std::set<std::string> names;
    for (const auto& [path, digest] : synced) {
        if (!is_scene_file(path)) continue;
        names.insert(fs::path(path).filename().string());
        if (before) {
            const auto was = before->find(path);
            if (was != before->end() && was->second == digest) {
                linked.emplace(path, digest);
                continue;
            }
        }
        const fs::path source = dir / path;
        const fs::path target = saved / path;
        const auto source_id = file_id(source);
        // A scene is written whole under a new name: the same file is the same version.
        if (!source_id) continue;
        if (source_id == file_id(target)) {
            linked.emplace(path, digest);
            continue;
        }
        // Not read here: a file written again since the record was taken is
        // told by its digest where the version is read (scene_as_synced), as
        // one that was never linked.
        fs::create_directories(target.parent_path(), ec);
        // Most often nothing lies there yet: one link. Else a new link takes its place.
        if (!fs::exists(fs::symlink_status(target, ec))) {
            fs::create_hard_link(source, target, ec);
            if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
            if (!ec) linked.emplace(path, digest);
            continue;
        }
        const fs::path temporary = temporary_sibling(target);
        fs::create_hard_link(source, temporary, ec);
        if (ec) fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(temporary, target, ec);
        if (ec) {
            fs::remove(temporary, ec);
        } else {
            linked.emplace(path, digest);
        }
    }
    // Scenes the file no longer holds: those linked before, or, the first
    // time, any in the folder.
    if (before) {
        for (const auto& [path, digest] : *before) {
            if (!synced.contains(path)) {
                std::error_code ignored;
                fs::remove(saved / path, ignored);
            }
        }
    } else {
        for (fs::directory_iterator it(saved / "manuscripts", ec), end; !ec && it != end; it.increment(ec)) {
            if (!names.contains(it->path().filename().string())) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    }
    linked_scenes().keep(dir, std::move(linked));
}

namespace kept {

std::optional<std::string> scene_as_synced(const fs::path& dir, const std::string& path, const std::string& digest) {
    if (!is_scene_file(path)) return std::nullopt;
    return bytes_of_digest(scene_as_synced_file(dir, path), digest);
}

fs::path scene_as_synced_file(const fs::path& dir, const std::string& path) { return dir / kLastSavedFolder / path; }

std::string last_saved_path(const std::string& path) {
    return "manuscripts/" + fs::path(path).stem().string() + std::string(kAsLastSaved) + ".md";
}

}  // namespace kept

}  // namespace tolvan::store
