#include "store/kept_aside.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "host/opener.hpp"
#include "shell/paths.hpp"
#include "store/backup.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/manifest.hpp"
#include "store/project_lifecycle.hpp"
#include "store/sync_record.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;

std::vector<std::string> work_the_file_lacks(const fs::path& dir, const fs::path& fresh,
                                             const std::vector<zip::DirectoryEntry>& entries) {
    const FolderDigests now = digests_of_folder(dir);
    const auto record = read_sync_record(dir);
    std::set<std::string> held;
    for (const auto& [path, digest] : digests_of_entries(entries)) held.insert(digest);

    std::vector<std::string> lacking;
    std::vector<std::string> unheld;
    std::vector<std::string> contents;
    for (const auto& [path, digest] : now) {
        if (path == kDatabaseEntry) {
            const bool unchanged = record && record->folder.contains(path) && record->folder.at(path) == digest;
            if (!unchanged && !digest.empty() && digest != database_digest(fresh / kDatabaseEntry)) {
                lacking.push_back(path);
            }
            continue;
        }
        if (held.contains(digest)) continue;
        // Work done here since the last sync is kept whatever the file's
        // history holds; what is as it was then goes when that history has it
        // (the file descends from it).
        const bool unchanged = record && record->folder.contains(path) && record->folder.at(path) == digest;
        if (!unchanged) {
            lacking.push_back(path);
            continue;
        }
        auto bytes = read_file(dir / path);
        if (!bytes) {
            lacking.push_back(path);
            continue;
        }
        // An empty file is no work to keep.
        if (bytes->empty()) continue;
        unheld.push_back(path);
        contents.push_back(std::move(*bytes));
    }
    const std::vector<bool> in_history = history_holds(fresh, contents);
    for (std::size_t i = 0; i < unheld.size(); ++i) {
        if (!in_history[i]) lacking.push_back(unheld[i]);
    }
    std::sort(lacking.begin(), lacking.end());
    return lacking;
}

Result<fs::path> keep_aside(const fs::path& dir, const std::vector<std::string>& paths, const fs::path& projects,
                            const std::string& project_id, const std::string& name) {
    // Filled under a name on its way out, so a crash leaves nothing that
    // looks kept; renamed once whole.
    const fs::path filling = projects / (std::string(working_folders::kDiscardedPrefix) + new_uuid());
    std::error_code ec;
    fs::create_directories(filling, ec);
    if (ec) return fail(io_error(ec, filling));
    std::uint32_t scenes = 0;
    for (const auto& path : paths) {
        const fs::path target = filling / path;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(io_error(ec, target.parent_path()));
        if (path == kDatabaseEntry) {
            if (auto copied = snapshot_database(dir / path, target, false); !copied) return fail(copied.error());
            continue;
        }
        fs::copy_file(dir / path, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(io_error(ec, dir / path));
        if (is_scene_file(path)) ++scenes;
    }
    const json note = {{"project_id", project_id},
                       {"name", name},
                       {"kept_at", format_utc_time(utc_now())},
                       {"scenes", scenes},
                       {"files", paths}};
    if (auto written = write_file_atomic(filling / kKeptAsideNote, note.dump(2)); !written) {
        return fail(written.error());
    }
    const fs::path aside = set_aside_dir(projects, project_id);
    fs::rename(filling, aside, ec);
    if (ec) return fail(io_error(ec, aside));
    return aside;
}

Result<std::vector<KeptAside>> list_kept_aside() {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    std::vector<KeptAside> out;
    std::error_code ec;
    for (fs::directory_iterator it(*projects, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (!folder.starts_with(kKeptAsidePrefix) || !fs::is_directory(it->symlink_status(ec))) continue;
        KeptAside kept;
        kept.folder = it->path();
        const auto text = read_file(it->path() / kKeptAsideNote, 1u << 20);
        const json note = text ? json::parse(*text, nullptr, false) : json();
        if (note.is_object()) {
            kept.project_id = note.value("project_id", "");
            kept.name = note.value("name", "");
            kept.kept_at = note.value("kept_at", "");
            kept.scenes = note.value("scenes", 0u);
            if (const auto files = note.find("files"); files != note.end() && files->is_array()) {
                kept.files = static_cast<std::uint32_t>(files->size());
            }
        } else {
            // A whole working folder kept by an earlier version.
            kept.project_id = folder.substr(kKeptAsidePrefix.size(), 36);
            const auto manifest = read_workspace_manifest(it->path() / "workspace.json");
            if (manifest) kept.name = manifest->name;
            std::error_code time_error;
            const auto when = fs::last_write_time(it->path(), time_error);
            if (!time_error) {
                kept.kept_at = format_utc_time(std::chrono::file_clock::to_sys(when));
            }
            for (fs::recursive_directory_iterator files(it->path() / "manuscripts", ec), last; !ec && files != last;
                 files.increment(ec)) {
                if (files->path().extension() == ".md") ++kept.scenes;
                ++kept.files;
            }
            ec.clear();
        }
        out.push_back(std::move(kept));
    }
    std::sort(out.begin(), out.end(), [](const KeptAside& a, const KeptAside& b) { return a.kept_at > b.kept_at; });
    return out;
}

namespace {

// Only a kept-aside folder of this data folder, named as listed.
Result<fs::path> kept_aside_folder(const std::string& folder) {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    const fs::path path(folder);
    const std::string name = path.filename().string();
    std::error_code ec;
    if (path.parent_path() != *projects || !name.starts_with(kKeptAsidePrefix) ||
        !fs::is_directory(fs::symlink_status(path, ec))) {
        return fail(AppError::not_found(folder));
    }
    return path;
}

}  // namespace

Result<void> delete_kept_aside(const std::string& folder) {
    auto path = kept_aside_folder(folder);
    if (!path) return fail(path.error());
    working_folders::discard_folder(*path);
    return {};
}

Result<void> open_kept_aside(Runtime& runtime, const std::string& folder) {
    auto path = kept_aside_folder(folder);
    if (!path) return fail(path.error());
    return host::open_with_default_application(runtime, path_text(*path));
}

}  // namespace tolvan::store
