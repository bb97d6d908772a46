// Start-up of `tolvan --serve`: from spawning the program to the answer of its
// first bridge call (get_app_version over the page's WebSocket), and its
// resident memory a second later, side by side with a bare
// `python3 -m http.server` (spawn to the answer of its first GET). The two run
// in alternating pairs; the ratios are per pair. Goal: no slower than the peer.
// Usage: startup_bench [pairs] (default 10); TOLVAN_BIN names another program
// to measure (an older build, say).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_mode.hpp"
#include "support/bridge_client.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn(const std::vector<std::string>& args, const std::string& folder) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

// The first line the child prints; empty after ten seconds.
std::string first_line(int fd) {
    std::string line;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

double rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        std::getline(status, key);
    }
    return 0;
}

void stop(const Child& child) {
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.out);
}

struct Start {
    double ms = 0;
    double rss = 0;
};

// The number after `marker` in the line, and the text after `token=` if any.
struct Address {
    int port = 0;
    std::string token;
};
Address address_in(const std::string& line, std::string_view marker) {
    Address a;
    const auto at = line.find(marker);
    if (at == std::string::npos) return a;
    a.port = std::atoi(line.c_str() + at + marker.size());
    if (const auto token = line.find("token="); token != std::string::npos) a.token = line.substr(token + 6);
    return a;
}

// Spawns, waits for the line that names the port, makes the first call, and
// reads the memory a second later.
Start measure(const std::vector<std::string>& args, const std::string& folder, std::string_view marker,
              const std::function<bool(const Address&)>& first_call) {
    const auto start = Clock::now();
    Child child = spawn(args, folder);
    const std::string line = first_line(child.out);
    const Address address = address_in(line, marker);
    if (address.port == 0) {
        std::fprintf(stderr, "%s printed no address: '%s'\n", args[0].c_str(), line.c_str());
        std::exit(1);
    }
    if (!first_call(address)) {
        std::fprintf(stderr, "%s did not answer its first call\n", args[0].c_str());
        std::exit(1);
    }
    Start result;
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    result.rss = rss_mib(child.pid);
    stop(child);
    return result;
}

void print(const char* what, std::vector<double> values, const char* unit) {
    std::ranges::sort(values);
    std::printf("%-34s min %7.2f  median %7.2f  max %7.2f %s\n", what, values.front(), values[values.size() / 2],
                values.back(), unit);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : tolvan::bench::pick(10, 1);
    tolvan::testing::TempHome home;  // the program's data folder, fresh
    const std::string folder = home.path().string();
    auto bridge_call = [](const Address& a) {
        tolvan::testing::BridgeClient client(static_cast<std::uint16_t>(a.port), a.token, "main");
        return client.invoke("get_app_version")["ok"] == true;
    };
    auto http_call = [](const Address& a) {
        return tolvan::testing::http_get(static_cast<std::uint16_t>(a.port), "/", {}).status == 200;
    };

    const char* other = std::getenv("TOLVAN_BIN");
    const std::string program = other != nullptr && *other != '\0' ? other : TOLVAN_BIN;
    // The system's interpreter itself, not a version manager's shim in front of it.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<double> ours_ms, peer_ms, ratio, ours_rss, peer_rss, rss_ratio;
    for (int i = 0; i < pairs; ++i) {
        const auto ours = measure({program, "--serve"}, folder, "127.0.0.1:", bridge_call);
        const auto peer =
            measure({python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"}, folder, "port ", http_call);
        ours_ms.push_back(ours.ms);
        peer_ms.push_back(peer.ms);
        ratio.push_back(ours.ms / peer.ms);
        ours_rss.push_back(ours.rss);
        peer_rss.push_back(peer.rss);
        rss_ratio.push_back(ours.rss / peer.rss);
    }
    std::printf("%d pairs, load average at the end: ", pairs);
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("%s\n", load.c_str());
    print("tolvan --serve first call", ours_ms, "ms");
    print("python3 -m http.server first GET", peer_ms, "ms");
    print("ratio (goal <= 1.0)", ratio, "x");
    print("tolvan --serve idle memory", ours_rss, "MiB");
    print("python3 -m http.server idle memory", peer_rss, "MiB");
    print("memory ratio", rss_ratio, "x");
    return 0;
}
