#pragma once
// A private X server (Xvfb) and D-Bus session bus for one test program, so
// desktop tests neither need nor disturb the machine's own display and bus.

#include <sys/types.h>

#include <memory>
#include <string>

namespace tolvan::testing {

class XvfbSession {
public:
    // Nothing when Xvfb is not installed; throws when it is but fails to start.
    static std::unique_ptr<XvfbSession> start();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;
    ~XvfbSession();

    const std::string& display() const { return display_; }
    // Empty when dbus-daemon is not installed.
    const std::string& bus_address() const { return bus_address_; }

private:
    XvfbSession() = default;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    std::string display_;
    std::string bus_address_;
};

// The path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

}  // namespace tolvan::testing
