#pragma once
// One program at a time per project: while a project is open here, this
// process holds an advisory lock on a file in its working folder. The system
// drops the lock when the process ends, however it ends, so a crash never
// leaves a project locked. Windows of this process share the lock; which
// window shows which project is the command layer's business.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan::store {

// The lock file; never packed into the project file.
inline constexpr std::string_view kProjectLockFile = ".tolvan_lock";

inline constexpr std::string_view kOpenInAnotherProgram =
    "This project is open in another copy of Tolvan. Close it there, then open it here.";
inline constexpr std::string_view kRemoveInAnotherProgram =
    "This project is open in another copy of Tolvan. Close it there, then remove it here.";

inline constexpr std::string_view kCannotLock =
    "Tolvan could not lock this project's working folder, so it did not open the project.";

// True when another process holds the lock of this working folder.
bool locked_by_another_process(const std::filesystem::path& working_dir);

// The refusal to answer when another process holds the folder.
AppError open_in_another_program();

// Takes the lock of the project's working folder for this process (again, when
// the folder was replaced since). Answers the refusal when another process
// holds it, or when the lock cannot be taken at all.
Result<void> hold_project_lock(const std::string& project_id, const std::filesystem::path& working_dir);

// Lets the lock go once the project is closed or deleted here.
void release_project_lock(const std::string& project_id);

// The lock of a working folder that no project of this process has open,
// held while the folder is removed, so that no copy of the program opens it
// meanwhile. A folder that takes no lock file is still taken.
class FolderLock {
public:
    // Fails with the refusal when any process, this one included, holds it.
    static Result<FolderLock> take(const std::filesystem::path& working_dir);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tolvan::store
