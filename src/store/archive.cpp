/*
 * Copies a folder tree, one call per folder, merging into what the destination already holds, and
 * tests whether a path exists. A copy stops at the first error and leaves what was copied so far.
 */
#include "store/archive.hpp"

#include <fmt/format.h>

#include "store/archive_files.hpp"
#include "store/manifest.hpp"
#include "store/project_lock.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(destination), ec.message())));
    for (fs::directory_iterator it(source, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        if (name == ".git" || name == kProjectLockFile) continue;
        // symlink_status looks at the link itself; status would follow it, and a linked folder
        // would then be copied like a real one.
        const auto status = fs::symlink_status(it->path(), ec);
        if (ec) break;
        if (fs::is_symlink(status)) {
            // What a link points to may lie outside the project: never copied.
            archive_files::archive_log()->warn("Left a symbolic link out of the copy: {}", path_text(it->path()));
        } else if (fs::is_directory(status)) {
            auto copied = copy_dir_recursive(it->path(), destination / name);
            if (!copied) return copied;
        } else {
            fs::copy_file(it->path(), destination / name, fs::copy_options::overwrite_existing, ec);
            if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(it->path()), ec.message())));
        }
    }
    // A failed increment turns the iterator into the end one, so the loop just stops; only ec
    // tells that from a finished listing.
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(source), ec.message())));
    return {};
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A link whose target is gone gives false, and so does a path that cannot be examined.
    return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace tolvan::store
