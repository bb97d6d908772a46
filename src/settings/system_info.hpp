#pragma once
// What the interface needs to know of the machine to suggest local models.

#include <cstdint>
#include <string>

#include "util/json.hpp"

namespace tolvan::settings {

struct SystemInfo {
    // Asked afresh on every call; 0 when the system does not answer.
    std::uint64_t total_memory_bytes = 0;
    // Constants of the build.
    std::string arch;
    std::string os;
    bool is_apple_silicon = false;
};

SystemInfo system_info();
json system_info_json(const SystemInfo& info);

}  // namespace tolvan::settings
