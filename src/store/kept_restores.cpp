#include <fmt/format.h>

#include "store/kept_aside.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/manifest.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"

// What the writer brought back from a kept-aside entry, kept in a note of its
// own beside the entry's: the entry's note stays as the keeping wrote it, and
// entries of earlier versions that have none can be recorded too.
namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRestoredNote = "kept-aside-restored.json";
// A note no real entry comes near; a larger one is not read.
constexpr std::size_t kRestoredNoteMost = 4u << 20;

}  // namespace

json kept_restores(const fs::path& folder) {
    json out = json::array();
    const auto text = read_file(folder / kRestoredNote, kRestoredNoteMost);
    const json note = text ? json::parse(*text, nullptr, false) : json();
    if (!note.is_array()) return out;
    for (const auto& record : note) {
        const auto at = record.is_object() ? record.find("at") : record.end();
        if (at != record.end() && at->is_string()) out.push_back(record);
    }
    return out;
}

void record_kept_restore(const fs::path& folder, json record) {
    json note = kept_restores(folder);
    record["at"] = format_utc_time(utc_now());
    note.push_back(std::move(record));
    // The restore itself is done and in the version history: a record that
    // cannot be written only leaves the entry looking untouched.
    if (auto written = write_file_atomic(folder / kRestoredNote, note.dump(2)); !written) {
        lifecycle_steps::commands_log()->warn("Could not record a restore from {}: {}", path_text(folder),
                                              written.error().display());
    }
}

}  // namespace tolvan::store
