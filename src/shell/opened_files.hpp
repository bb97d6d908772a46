#pragma once
// Project files handed over by the operating system before or while the
// interface runs. Kept until a window collects them with get_opened_files.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

class OpenedFiles {
public:
    void append(const std::vector<std::string>& paths);
    // Takes every path collected so far, in arrival order.
    std::vector<std::string> take_all();

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

}  // namespace tolvan
