#include "host/opener.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "util/unicode.hpp"

extern char** environ;

namespace tolvan::host {
namespace fs = std::filesystem;

Result<void> check_openable(std::string_view target) {
    const bool control = std::ranges::any_of(target, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (target.empty() || control) return fail(AppError::invalid("Not an address or file that can be opened"));
    if (starts_with_ascii_nocase(target, "https://") || starts_with_ascii_nocase(target, "http://") ||
        starts_with_ascii_nocase(target, "mailto:")) {
        return {};
    }
    if (target.front() == '/') {
        std::error_code ec;
        if (fs::exists(fs::path(target), ec)) return {};
        return fail(AppError::not_found(std::string(target)));
    }
    return fail(AppError::invalid(fmt::format("Not an address or file that can be opened: {}", target)));
}

Result<void> open_with_default_application(std::string_view target) {
    auto allowed = check_openable(target);
    if (!allowed) return fail(allowed.error());
    std::string program = "xdg-open";
    std::string argument(target);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(AppError::io(fmt::format("Failed to start xdg-open: {}", std::strerror(rc))));
    // Reap the helper in the background; its answer only says whether a handler was found.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

}  // namespace tolvan::host
