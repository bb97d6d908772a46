/*
 * Reads the machine's total memory from the Linux sysinfo call, pairs it with the processor name
 * chosen at compile time, and turns the record into JSON.
 */
#include "settings/system_info.hpp"

#include <sys/sysinfo.h>

namespace tolvan::settings {

namespace {

constexpr const char* build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

std::uint64_t total_memory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    // The kernel counts memory in blocks of mem_unit bytes, so 4,194,304 blocks of 4096 give
    // 17,179,869,184 bytes; widening before the multiplication keeps it in 64 bits.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace

SystemInfo system_info() { return SystemInfo{total_memory(), build_arch(), "linux", false}; }

json system_info_json(const SystemInfo& info) {
    json out = json::object();
    out["total_memory_bytes"] = info.total_memory_bytes;
    out["arch"] = info.arch;
    out["os"] = info.os;
    out["is_apple_silicon"] = info.is_apple_silicon;
    return out;
}

}  // namespace tolvan::settings
