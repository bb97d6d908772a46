#pragma once
// The core's way to the interface's windows. Each host implements it; the
// command layer, channels and events only speak through it.

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvan {

class WindowBus {
public:
    virtual ~WindowBus() = default;
    // Sends one serialised bridge message to the window with this label; dropped
    // when the window is gone. Messages sent from one thread arrive in order.
    virtual void send_text(std::string_view label, std::string text) = 0;
    virtual std::vector<std::string> labels() const = 0;

    // Serialises and sends; text that is not valid UTF-8 is replaced, not lost.
    void send(std::string_view label, const json& message);

    // An event {kind:"event"} to every window.
    void emit_all(std::string_view event, const json& payload);
    // An event to one window.
    void emit_to(std::string_view label, std::string_view event, const json& payload);
};

}  // namespace tolvan
