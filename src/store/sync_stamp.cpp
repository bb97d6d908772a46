/*
 * Tells by modification times whether a project file or its working folder changed since they last
 * matched. The project file's time is written as decimal milliseconds into the stamp file, read
 * back by a lenient parser and compared with the file's present time. The folder check ignores
 * that number and takes the stamp file's own modification time as its limit, so the stamp has to
 * be written after everything else in the folder.
 */
#include "store/sync_stamp.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include "store/archive.hpp"
#include "store/file_batch.hpp"
#include "store/manifest.hpp"
#include "store/project_lock.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

using u128 = unsigned __int128;

// The stamp's number: digits with one optional "+", blanks around them; any
// other text, or a value beyond 128 bits, reads as 0.
u128 parse_stamp(std::string text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // Only one sign is skipped: "+5" reads as 5, while "++5" and "+ 5" meet a non-digit below and
    // read as 0.
    if (begin < end && text[begin] == '+') ++begin;
    if (begin == end) return 0;
    u128 value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        const u128 digit = static_cast<u128>(text[i] - '0');
        const u128 max = ~static_cast<u128>(0);
        // Tested before multiplying, since unsigned overflow would wrap silently. With a maximum
        // of 255 and digit 6, the bound is 24, so 25 is refused because 256 would not fit.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::int64_t mtime_ns(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

Result<fs::file_time_type> file_modified_time(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(path), ec.message())));
    return time;
}

std::int64_t unix_millis(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    // Rounds down, not towards zero: half a millisecond before 1970 gives -1, so times before the
    // epoch stay negative.
    return std::chrono::floor<std::chrono::milliseconds>(system).time_since_epoch().count();
}

Result<void> write_sync_timestamp(const fs::path& working_dir, const fs::path& project_file) {
    auto modified = file_modified_time(project_file);
    if (!modified) return fail(modified.error());
    const std::int64_t millis = std::max<std::int64_t>(0, unix_millis(*modified));
    // Not flushed: a stamp lost to a power cut only costs the next open a
    // full extraction, where two flushes would cost every save.
    return replace_file(working_dir / kSyncStampFile, std::to_string(millis));
}

Result<bool> archive_newer_than_sync(const fs::path& working_dir, const fs::path& project_file) {
    if (!path_exists(project_file)) return false;
    const fs::path stamp_path = working_dir / kSyncStampFile;
    if (!path_exists(stamp_path)) return false;
    // A stamp that is there but cannot be read counts as 0, so a project file dated over two
    // seconds past 1970 is then newer; a missing stamp has already answered false.
    std::string text = read_file(stamp_path).value_or(std::string());
    const u128 stamp = parse_stamp(std::move(text));
    auto modified = file_modified_time(project_file);
    if (!modified) return fail(modified.error());
    const std::int64_t millis = unix_millis(*modified);
    if (millis < 0) return false;
    // A stamp near the 128-bit limit cannot be exceeded.
    const u128 max = ~static_cast<u128>(0);
    if (stamp > max - kSyncToleranceMs) return false;
    // Strictly greater: with a stamp of 10000, a file at 12000 is not newer and one at 12001 is.
    return static_cast<u128>(millis) > stamp + kSyncToleranceMs;
}

bool changed_since_sync(const fs::path& dir) {
    struct stat stamp {};
    const bool stamped = ::lstat((dir / kSyncStampFile).c_str(), &stamp) == 0;
    const std::int64_t since = stamped ? mtime_ns(stamp) : std::numeric_limits<std::int64_t>::min();
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it.depth() == 0 && (name == "backups" || name == kSyncStampFile || name == kProjectLockFile ||
                                name == "database.sqlite-shm")) {
            // Without this the walk would still descend into `backups`. The names are exempt at
            // the top level only.
            it.disable_recursion_pending();
            continue;
        }
        if (is_temporary_name(name)) continue;
        struct stat info {};
        // Folders are compared too, so a removal inside a subfolder shows through that folder's
        // new time. An entry that cannot be examined counts as changed.
        if (!stamped || ::lstat(it->path().c_str(), &info) != 0 || mtime_ns(info) > since) return true;
    }
    // A walk cut short by an error has not seen everything, so it answers changed.
    return static_cast<bool>(ec);
}

}  // namespace tolvan::store
