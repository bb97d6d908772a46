#include "host/opener.hpp"

#include <fmt/format.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/runtime.hpp"
#include "util/child_process.hpp"
#include "util/unicode.hpp"

namespace tolvan::host {
namespace fs = std::filesystem;

namespace {

namespace asio = boost::asio;

// Waits for one started opener to end, to reap it, without holding a thread:
// its descriptor becomes readable when the process ends.
struct OpenerWait {
    OpenerWait(asio::strand<asio::thread_pool::executor_type> strand, int pidfd, pid_t pid)
        : ended(strand, pidfd), pid(pid) {}
    asio::posix::stream_descriptor ended;
    pid_t pid;
};

void reap_when_ended(Runtime& runtime, pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // A kernel without process descriptors: a blocking wait, still on the pool.
        runtime.spawn_blocking([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        });
        return;
    }
    auto wait = std::make_shared<OpenerWait>(asio::make_strand(runtime.blocking_pool()), pidfd, pid);
    wait->ended.async_wait(asio::posix::stream_descriptor::wait_read, [wait](const boost::system::error_code& ec) {
        // Cancelled at shutdown: the program may stay open past this process.
        if (ec) return;
        int status = 0;
        while (::waitpid(wait->pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    // xdg-open without a desktop's own opener runs the viewer in the
    // foreground, as long as the writer reads: quitting does not wait for it.
    runtime.on_shutdown([weak = std::weak_ptr<OpenerWait>(wait)] {
        if (auto held = weak.lock()) {
            asio::post(held->ended.get_executor(), [held] {
                boost::system::error_code ignored;
                held->ended.cancel(ignored);
            });
        }
    });
}

}  // namespace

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

Result<void> open_with_default_application(Runtime& runtime, std::string_view target) {
    auto allowed = check_openable(target);
    if (!allowed) return fail(allowed.error());
    const auto started = start_child("xdg-open", {"xdg-open", std::string(target)}, {}, true);
    if (!started)
        return fail(AppError::io(fmt::format("Failed to start xdg-open: {}", std::strerror(started.error()))));
    // Its answer only says whether a handler was found: nobody waits for it
    // but the reaper.
    reap_when_ended(runtime, *started);
    return {};
}

}  // namespace tolvan::host
