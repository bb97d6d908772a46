// The scene files as the folder last synced them with its project file
// (packed by a save, unpacked by an open), linked under backups/, which no
// project file carries: when the writer has typed over a scene since and an
// older file comes in, the version last saved is kept aside beside the typed
// one, not only the typed one. A scene is linked only when it is first
// overwritten or removed after a sync, so the cost follows what changed, not
// the book.

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "store/kept_internal.hpp"
#include "store/manifest.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

auto last_saved_log() { return logging::get("app_lib::project::last_saved"); }

// The bytes of `path` when they are those of `digest`.
std::optional<std::string> bytes_of_digest(const fs::path& path, const std::string& digest) {
    auto bytes = read_file(path);
    if (!bytes || work_file_digest(bytes->size(), zip::crc32_of(*bytes)) != digest) return std::nullopt;
    return std::move(*bytes);
}

// A link, or where the file system has none a copy put in place whole; false
// with `error` set when neither could be made.
bool link_or_copy(const fs::path& source, const fs::path& target, std::error_code& error) {
    if (::link(source.c_str(), target.c_str()) == 0) return true;
    error.assign(errno, std::generic_category());
    if (errno == EEXIST || errno == ENOENT) return false;
    const fs::path temporary = temporary_sibling(target);
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
    // Not over a link made meanwhile: that one holds the version of the sync.
    if (!error && ::link(temporary.c_str(), target.c_str()) != 0) error.assign(errno, std::generic_category());
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return !error;
}

}  // namespace

void forget_scenes_as_synced(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir / kLastSavedFolder, ec);
    if (ec) last_saved_log()->warn("Could not remove {}: {}", path_text(dir / kLastSavedFolder), ec.message());
}

void keep_scene_before_overwrite(const fs::path& dir, const fs::path& file) {
    const fs::path relative = file.lexically_relative(dir);
    if (!is_scene_file(relative.generic_string())) return;
    const fs::path target = dir / kLastSavedFolder / relative;
    std::error_code ec;
    if (link_or_copy(file, target, ec)) return;
    // Already there: it holds the version from before the first overwrite since the sync.
    if (ec == std::errc::file_exists) return;
    if (ec == std::errc::no_such_file_or_directory) {
        // No file yet, nothing to keep; else the folder for the link is the one missing.
        if (!fs::exists(fs::symlink_status(file, ec))) return;
        fs::create_directories(target.parent_path(), ec);
        if (!ec && (link_or_copy(file, target, ec) || ec == std::errc::file_exists)) return;
    }
    // The writer's write goes on; only the version last saved is not at hand.
    last_saved_log()->warn("Could not keep {} as last saved: {}", path_text(file), ec.message());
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
