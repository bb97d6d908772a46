/*
 * Collects paths under a mutex and hands them out in one swap, so two takes never return the same
 * entry.
 */
#include "shell/opened_files.hpp"

namespace tolvan {

void OpenedFiles::append(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> OpenedFiles::take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(paths_, {});
}

}  // namespace tolvan
