/*
 * Finds the resource folder relative to the running executable and keeps the model folder in a
 * process-wide slot. Resolving only computes a path and does not fill the slot; a caller has to
 * store the result before builtin_model_dir returns it. The slot's mutex lets threads store and
 * read at once.
 */
#include "shell/resources.hpp"

#include <mutex>
#include <system_error>

namespace tolvan::shell {
namespace fs = std::filesystem;

namespace {
struct ModelSlot {
    std::mutex mutex;
    std::optional<fs::path> dir;
};
ModelSlot& model_slot() {
    static ModelSlot slot;
    return slot;
}
}  // namespace

std::optional<fs::path> resource_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path dir = exe.parent_path();
    for (const fs::path& candidate :
         {dir / "resources", dir.parent_path() / "resources", dir.parent_path() / "share" / "tolvan" / "resources"}) {
        // With the error code passed in, a candidate that cannot be examined counts as absent
        // instead of throwing.
        if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

fs::path resolve_builtin_model_dir() {
    const fs::path model = fs::path("models") / "all-minilm-l6-v2";
    if (auto dir = resource_dir()) return *dir / model;
    return fs::path("resources") / model;
}

bool store_builtin_model_dir(fs::path dir) {
    auto& slot = model_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.dir) return false;
    slot.dir = std::move(dir);
    return true;
}

std::optional<fs::path> builtin_model_dir() {
    auto& slot = model_slot();
    std::lock_guard lock(slot.mutex);
    return slot.dir;
}

}  // namespace tolvan::shell
