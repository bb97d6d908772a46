/*
 * Turns the interface's channel text into an id and wraps outgoing messages with that id for the
 * window bus.
 */
#include "shell/channel.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tolvan {

std::expected<std::uint32_t, std::string> Channel::parse_reference(const json& value) {
    auto refuse = [&] {
        return std::unexpected(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                                           value.dump(), kChannelPrefix));
    };
    if (!value.is_string()) return refuse();
    const auto& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix)) return refuse();
    const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // "__CHANNEL__:7" gives 7. An id of "7x" stops before the end, "-7" has no leading digit, and
    // 4294967296 overflows 32 bits, so these are refused.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return refuse();
    return id;
}

void Channel::send(std::string_view type, const json& data) const { send_message({{"type", type}, {"data", data}}); }

void Channel::send_message(const json& message) const {
    // A default-constructed channel has no bus, and its messages are dropped silently.
    if (!bus_) return;
    bus_->send(window_, {{"kind", "channel"}, {"channel", id_}, {"message", message}});
}

}  // namespace tolvan
