/*
 * Runs a helper program for as long as a guard object lives. The guard holds the child's process
 * id and the write end of a pipe that is the child's standard input; destroying it closes the
 * pipe, kills the child's group and waits for the child. A failed start gives an empty guard,
 * whose destruction does nothing.
 */
#include "import/sleep_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/child_process.hpp"
#include "util/log.hpp"

namespace tolvan::importer {

namespace {

std::string first_existing(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

}  // namespace

SleepPreventionGuard SleepPreventionGuard::acquire() {
    const std::string inhibit = first_existing({"/usr/bin/systemd-inhibit", "/bin/systemd-inhibit"});
    const std::string cat = first_existing({"/usr/bin/cat", "/bin/cat"});
    if (inhibit.empty() || cat.empty()) return {};
    // The inhibitor holds its lock while `cat` waits on a pipe that only this
    // process writes to: should the process die, the pipe closes and the
    // lock goes with it.
    return start(
        {inhibit, "--what=idle:sleep", "--who=Tolvan", "--why=Analysing an imported manuscript", "--mode=block", cat},
        "systemd-inhibit");
}

SleepPreventionGuard SleepPreventionGuard::start(const std::vector<std::string>& argv, std::string what) {
    SleepPreventionGuard guard;
    if (argv.empty()) return guard;
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of other programs, which would otherwise hold the pipe
    // open after this process is gone.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return guard;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    // A group of its own, so that ending it also ends what it started.
    ChildOptions options{.descriptors = {{pipe_fds[0], STDIN_FILENO}}, .own_group = true};
    if (null_fd >= 0) {
        options.descriptors.emplace_back(null_fd, STDOUT_FILENO);
        options.descriptors.emplace_back(null_fd, STDERR_FILENO);
    }
    const auto started = start_child(argv.front(), argv, options);
    ::close(pipe_fds[0]);
    if (null_fd >= 0) ::close(null_fd);
    if (!started) {
        ::close(pipe_fds[1]);
        return guard;
    }
    guard.pid_ = *started;
    guard.keep_alive_fd_ = pipe_fds[1];
    logging::get("app_lib::commands_import")->info("Sleep prevention: acquired ({})", what);
    return guard;
}

SleepPreventionGuard::SleepPreventionGuard(SleepPreventionGuard&& other) noexcept
    : pid_(other.pid_), keep_alive_fd_(other.keep_alive_fd_) {
    // The source must be emptied, or its destructor would kill the child that the new guard holds.
    other.pid_ = -1;
    other.keep_alive_fd_ = -1;
}

SleepPreventionGuard::~SleepPreventionGuard() {
    if (keep_alive_fd_ >= 0) ::close(keep_alive_fd_);
    // Without this test an empty guard, with pid_ at -1, would signal process 1 and then, through
    // kill(-1), every process it may.
    if (pid_ <= 0) return;
    (void)::kill(-pid_, SIGKILL);
    (void)::kill(pid_, SIGKILL);
    int status = 0;
    // Collects the child so that no zombie stays behind; a wait broken off by a signal is
    // repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    logging::get("app_lib::commands_import")->info("Sleep prevention: released");
}

}  // namespace tolvan::importer
