/*
 * Wraps events in a JSON envelope and turns messages into text, so a host has only send_text and
 * labels to supply.
 */
#include "shell/window_bus.hpp"

namespace tolvan {
namespace {
json event_message(std::string_view event, const json& payload) {
    return {{"kind", "event"}, {"event", event}, {"payload", payload}};
}
}  // namespace

void WindowBus::send(std::string_view label, const json& message) {
    // An indent of -1 keeps the text on one line; the default error handler would throw.
    send_text(label, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void WindowBus::emit_all(std::string_view event, const json& payload) {
    const auto message = event_message(event, payload);
    for (const auto& label : labels()) send(label, message);
}

void WindowBus::emit_to(std::string_view label, std::string_view event, const json& payload) {
    send(label, event_message(event, payload));
}

}  // namespace tolvan
