/*
 * Holds the update settings compiled into the program and builds the feed address from them.
 */
#include "shell/update_config.hpp"

#include <fmt/format.h>

#ifndef TOLVAN_UPDATE_FEED_HOST
#define TOLVAN_UPDATE_FEED_HOST ""
#endif
#ifndef TOLVAN_UPDATE_PUBLIC_KEY
#define TOLVAN_UPDATE_PUBLIC_KEY ""
#endif

namespace tolvan::shell {

const UpdateConfig& update_config() {
    static const UpdateConfig config{TOLVAN_UPDATE_FEED_HOST, TOLVAN_UPDATE_PUBLIC_KEY};
    return config;
}

std::optional<std::string> update_endpoint(const UpdateConfig& config, std::string_view target, std::string_view arch,
                                           std::string_view current_version) {
    if (config.feed_host.empty() || config.public_key.empty()) return std::nullopt;
    std::string_view host = config.feed_host;
    while (host.ends_with('/')) host.remove_suffix(1);
    return fmt::format("{}/api/updates/{}/{}/{}", host, target, arch, current_version);
}

}  // namespace tolvan::shell
