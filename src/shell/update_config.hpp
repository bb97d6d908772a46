#pragma once
// Where updates would come from. The feed host and the signature key are
// deployment values given at build time; left empty (the default) there are
// simply no updates, which is never an error.

#include <optional>
#include <string>
#include <string_view>

namespace tolvan::shell {

struct UpdateConfig {
    std::string feed_host;   // e.g. "https://updates.example.org"
    std::string public_key;  // base64 minisign public key; required to install anything
};

// The values this program was built with.
const UpdateConfig& update_config();

// The feed address for this target, or nothing when updates are off (no host
// or no key: without a key nothing could be verified, so nothing is offered).
std::optional<std::string> update_endpoint(const UpdateConfig& config, std::string_view target, std::string_view arch,
                                           std::string_view current_version);

}  // namespace tolvan::shell
