/*
 * Finds Xvfb and dbus-daemon on PATH, starts them as child processes and learns the display number
 * and bus address from the line each writes to descriptor 3. XvfbSession::start cannot do without
 * the X server but carries on without a bus. The session object owns both children and its
 * destructor ends them. Exporting the display and the address is left to the caller.
 */
#include "desktop/xvfb_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tolvan::testing {
namespace {

// Reads one line the child writes to the pipe, within a few seconds.
std::string read_line(int fd) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds apply to each byte, not to the line. A timeout or end of file returns
        // what has arrived so far, possibly nothing.
        if (::poll(&p, 1, 10000) <= 0) break;
        char c = 0;
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        line.push_back(c);
    }
    return line;
}

// Starts `argv` with the write end of a pipe as descriptor 3; returns the pid and the first line written there.
std::pair<pid_t, std::string> spawn_reporting(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("could not start " + args[0]);
    }
    // The parent's write end is closed by now, so a child that dies without writing gives end of
    // file at once instead of a timeout.
    std::string line = read_line(fds[0]);
    ::close(fds[0]);
    return {pid, line};
}

// The guard matters: kill with -1, the value of a child that was not started, would signal every
// process it may reach. waitpid then reaps the child.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

std::unique_ptr<XvfbSession> XvfbSession::start() {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) return nullptr;
    std::unique_ptr<XvfbSession> owned(new XvfbSession());
    XvfbSession& session = *owned;
    // With -displayfd the server picks a free display itself and reports its number, so "7"
    // becomes ":7".
    auto [pid, number] =
        spawn_reporting({xvfb, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
    // Stored before the check below, so that a throw destroys the session and stops the child.
    session.xvfb_ = pid;
    if (number.empty()) throw std::runtime_error("Xvfb started but reported no display");
    session.display_ = ":" + number;

    if (const std::string daemon = find_program("dbus-daemon"); !daemon.empty()) {
        auto [bus_pid, address] =
            spawn_reporting({daemon, "--session", "--nofork", "--nopidfile", "--print-address=3"});
        session.bus_ = bus_pid;
        session.bus_address_ = address;
    }
    return owned;
}

XvfbSession::~XvfbSession() {
    stop(bus_);
    stop(xvfb_);
}

}  // namespace tolvan::testing
