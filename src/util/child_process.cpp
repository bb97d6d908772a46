/*
 * Starts a program with posix_spawn. start_child() fills a SpawnPlan with the descriptor moves,
 * folder, signal settings and optional process group, then spawns; the plan's destructor frees all
 * of it on every return path. Nothing here waits for the child, so reaping the pid is left to the
 * caller.
 */
#include "util/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace tolvan {

namespace {

// Owns the spawn attributes and file actions for one start.
struct SpawnPlan {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // Kept open until the spawn call has returned, since the child makes its own descriptors from
    // these.
    std::vector<int> copies;
    SpawnPlan() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (const int fd : copies) ::close(fd);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
};

}  // namespace

void close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::expected<pid_t, int> start_child(const std::string& program, const std::vector<std::string>& arguments,
                                      const ChildOptions& options, bool search_path) {
    SpawnPlan plan;
    // One past the highest number the child gets: for a swap {3, 4}, {4, 3} it is 5, so the copies
    // land at 5 or above and neither dup2 destroys a source.
    int first_closed = STDERR_FILENO + 1;
    for (const auto& [ours, theirs] : options.descriptors) first_closed = std::max(first_closed, theirs + 1);
    // Each descriptor is first copied above every number the child gets, so
    // that placing one never overwrites another still to be placed.
    for (const auto& [ours, theirs] : options.descriptors) {
        const int copy = ::fcntl(ours, F_DUPFD_CLOEXEC, first_closed);
        if (copy < 0) return std::unexpected(errno);
        plan.copies.push_back(copy);
        posix_spawn_file_actions_adddup2(&plan.actions, copy, theirs);
    }
    // Actions run in the order added, so this must follow the dup2 calls; it closes the copies
    // too.
    posix_spawn_file_actions_addclosefrom_np(&plan.actions, first_closed);
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&plan.actions, options.working_dir->c_str());

    // Threads of the runtime's pools block every signal; the child starts with
    // none blocked and default handlers.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&plan.attributes, &none);
    posix_spawnattr_setsigdefault(&plan.attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&plan.attributes, 0);
    }
    posix_spawnattr_setflags(&plan.attributes, flags);

    std::vector<char*> argv;
    // `arguments` is passed as the whole argv, so its first entry must be the program's name.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = search_path
                       ? ::posix_spawnp(&pid, program.c_str(), &plan.actions, &plan.attributes, argv.data(), environ)
                       : ::posix_spawn(&pid, program.c_str(), &plan.actions, &plan.attributes, argv.data(), environ);
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

}  // namespace tolvan
