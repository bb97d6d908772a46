#pragma once
// Starting another program: directly (never through a shell), with default
// signal handling, and with only the descriptors it is handed. A child that
// kept a copy of one of this process's sockets would hold that connection
// open after this process closed it, and the peer would wait on it forever.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

struct ChildOptions {
    // (descriptor of this process, number it gets in the child). The standard
    // streams not named here are the child's copies of this process's own;
    // every other descriptor is closed in the child.
    std::vector<std::pair<int, int>> descriptors{};
    std::optional<std::filesystem::path> working_dir{};
    // A process group of its own, so that ending the group ends what it starts.
    bool own_group = false;
};

// The child's pid, or the errno of the failure. `program` is a path; with
// `search_path` a bare name is looked up on PATH.
std::expected<pid_t, int> start_child(const std::string& program, const std::vector<std::string>& arguments,
                                      const ChildOptions& options = {}, bool search_path = false);

// Marks a descriptor close-on-exec, for those that libraries open without it.
void close_on_exec(int fd);

}  // namespace tolvan
