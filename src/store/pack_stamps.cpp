/*
 * Reduces stat results to stamps with times in nanoseconds, and tests whether a stamp or a name
 * can stand for a file's content. One conversion serves the stamps, the current time and the
 * settling window, so they can be subtracted directly. The only shared state is the process-wide
 * table, which locks its own mutex.
 */
#include "store/pack_stamps.hpp"

#include <time.h>

#include <algorithm>

namespace tolvan::store::pack_stamps {
namespace {

std::int64_t timespec_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileStamp stamp_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, timespec_ns(info.st_mtim), timespec_ns(info.st_ctim)};
}

// The change time counts too: a program can set a modification time back, but doing so moves the
// change time.
bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
           a.changed_ns == b.changed_ns;
}

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return timespec_ns(now);
}

bool settled(const struct stat& info, std::int64_t read_at) {
    // Zero nanoseconds in both times is read as whole-second times. Read 1.5 s after its last
    // change, such a file is unsettled, while one with sub-second times is settled.
    const bool coarse = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
    const std::int64_t window = coarse ? 2'000'000'000 : 100'000'000;
    return read_at - std::max(timespec_ns(info.st_mtim), timespec_ns(info.st_ctim)) > window;
}

bool named_by_content(std::string_view name) {
    constexpr std::string_view kObjects = ".git/objects/";
    if (!name.starts_with(kObjects)) return false;
    name.remove_prefix(kObjects.size());
    const auto hex = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    if (name.starts_with("pack/pack-")) {
        name.remove_prefix(std::string_view("pack/pack-").size());
        const auto dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        const std::string_view kind = name.substr(dot);
        return hex(name.substr(0, dot)) && (kind == ".pack" || kind == ".idx");
    }
    // Two digits, a slash and 38 or 62 more make the 40 of a SHA-1 name or the 64 of a SHA-256
    // one.
    return name.size() > 3 && name[2] == '/' && hex(name.substr(0, 2)) && hex(name.substr(3)) &&
           (name.size() == 3 + 38 || name.size() == 3 + 62);
}

PackMemories& pack_memories() {
    static PackMemories instance;
    return instance;
}

}  // namespace tolvan::store::pack_stamps
