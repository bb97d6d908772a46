#pragma once
// An ordered message stream from a command to the window that called it. The
// interface passes it as the text "__CHANNEL__:<id>"; every message arrives
// before the command's answer.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/window_bus.hpp"
#include "util/json.hpp"

namespace tolvan {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<WindowBus> bus, std::string window, std::uint32_t id)
        : bus_(std::move(bus)), window_(std::move(window)), id_(id) {}

    // Parses "__CHANNEL__:<id>"; the error is the command layer's reason text.
    static std::expected<std::uint32_t, std::string> parse_reference(const json& value);

    // One {type, data} message.
    void send(std::string_view type, const json& data) const;
    // A message already shaped by its stream's owner.
    void send_message(const json& message) const;

    std::uint32_t id() const { return id_; }

private:
    std::shared_ptr<WindowBus> bus_;
    std::string window_;
    std::uint32_t id_ = 0;
};

}  // namespace tolvan
