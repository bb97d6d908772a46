#pragma once
// Where an open unpacks a project file before the result takes the place of
// the working folder: a folder of its own per open, beside the working
// folders, locked by the opening process while it exists. Two copies of the
// program opening at once never share one, and a folder no process holds was
// left by an open that never finished (a crash, a killed program).

#include <cstdint>
#include <filesystem>

#include "util/app_error.hpp"

namespace tolvan::store {

class UnpackFolder {
public:
    // A new, empty, locked folder below `projects` (made when missing).
    static Result<UnpackFolder> make(const std::filesystem::path& projects);

    UnpackFolder(UnpackFolder&& other) noexcept;
    UnpackFolder& operator=(UnpackFolder&&) = delete;
    UnpackFolder(const UnpackFolder&) = delete;
    // Removes the folder unless it was put in place, then lets the lock go.
    ~UnpackFolder();

    const std::filesystem::path& path() const { return path_; }
    // The folder has been renamed into place: it is no longer this object's to remove.
    void placed() { placed_ = true; }

private:
    UnpackFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
    bool placed_ = false;
};

// Removes the unpack folders below `projects` that no process holds; answers
// how many went.
std::uint32_t remove_stale_unpack_folders(const std::filesystem::path& projects);

}  // namespace tolvan::store
