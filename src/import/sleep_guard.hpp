#pragma once
// Keeps the machine from sleeping while an extraction runs. On Linux the
// desktop's inhibitor lock is taken through systemd-inhibit, started by its
// absolute path (never looked up through PATH); without it nothing happens.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvan::importer {

class SleepPreventionGuard {
public:
    // The systemd-inhibit lock when the tool is installed, else an empty guard.
    static SleepPreventionGuard acquire();
    // A guard around any program (absolute path first); empty when it cannot start.
    static SleepPreventionGuard start(const std::vector<std::string>& argv, std::string what);

    SleepPreventionGuard() = default;
    ~SleepPreventionGuard();
    SleepPreventionGuard(SleepPreventionGuard&& other) noexcept;
    SleepPreventionGuard& operator=(SleepPreventionGuard&&) = delete;
    SleepPreventionGuard(const SleepPreventionGuard&) = delete;

    bool holds_child() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int keep_alive_fd_ = -1;
};

}  // namespace tolvan::importer
