#include <algorithm>

#include "store/database.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDefaultHistoryLimit = 50;

json recent_list(const std::vector<RecentProject>& entries) {
    json out = json::array();
    for (const auto& entry : entries) out.push_back(to_json(entry));
    return out;
}

Result<json> info_answer(Result<ProjectInfo> info) {
    if (!info) return fail(info.error());
    return to_json(*info);
}

Result<json> null_answer(Result<void> done) {
    if (!done) return fail(done.error());
    return json(nullptr);
}

Result<json> text_answer(Result<std::string> text) {
    if (!text) return fail(text.error());
    return json(*text);
}

// --- recent projects and application state ---

Result<json> get_app_state(const CommandContext&) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    return to_json(*state);
}

Result<json> get_recent_projects(const CommandContext&) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    auto entries = state->recent_projects;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecentProject& a, const RecentProject& b) { return a.last_opened > b.last_opened; });
    return recent_list(entries);
}

Result<json> remove_recent_project(const CommandContext&, std::string project_id) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    std::erase_if(state->recent_projects, [&](const RecentProject& e) { return e.project_id == project_id; });
    return null_answer(save_app_state(*state));
}

Result<json> get_missing_project_ids(const CommandContext&) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    json out = json::array();
    for (const auto& entry : state->recent_projects) {
        if (is_project_file_missing(entry)) out.push_back(entry.project_id);
    }
    return out;
}

Result<json> clear_project_file_path(const CommandContext&, std::string project_id) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    RecentProject* entry = find_recent_project(*state, project_id);
    if (entry == nullptr) return json(nullptr);
    entry->tolvan_file_path.reset();
    return null_answer(save_app_state(*state));
}

// --- version history ---

Result<json> commit_all_changes(const CommandContext&, std::string project_id, std::string message) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return text_answer(commit_all(*dir, message));
}

Result<json> commit_scene(const CommandContext&, std::string project_id, std::string scene_path, std::string message) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto path = checked_work_path(*dir, scene_path);
    if (!path) return fail(path.error());
    return text_answer(commit_file(*dir, *path, message));
}

Result<json> get_scene_history(const CommandContext&, std::string project_id, std::string scene_path,
                               std::optional<std::uint64_t> max_count) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    const std::size_t limit = max_count ? static_cast<std::size_t>(*max_count) : kDefaultHistoryLimit;
    if (limit == 0) return json::array();
    auto history = scene_history(*dir, scene_path, limit);
    if (!history) return fail(history.error());
    json out = json::array();
    for (const auto& commit : *history) {
        out.push_back(json{{"oid", commit.oid}, {"message", commit.message}, {"timestamp", commit.timestamp}});
    }
    return out;
}

Result<json> get_file_at_commit(const CommandContext&, std::string project_id, std::string file_path, std::string oid) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto path = checked_work_path(*dir, file_path);
    if (!path) return fail(path.error());
    return text_answer(read_file_at_commit(*dir, *path, oid));
}

Result<json> restore_file_from_commit(const CommandContext&, std::string project_id, std::string file_path,
                                      std::string oid) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto path = checked_work_path(*dir, file_path);
    if (!path) return fail(path.error());
    auto content = read_file_at_commit(*dir, *path, oid);
    if (!content) return fail(content.error());
    const fs::path target = *dir / *path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    auto written = write_file_atomic(target, *content);
    if (!written) return fail(written.error());
    if (auto conn = open_project_db_by_id(project_id)) recount_scene_file(*conn, *path, *content);
    const std::string short_id = oid.substr(0, std::min<std::size_t>(7, oid.size()));
    return text_answer(commit_file(*dir, *path, "Restored from snapshot " + short_id));
}

Result<json> get_git_repo_size(const CommandContext&, std::string project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    const fs::path git_dir = *dir / ".git";
    return json(path_exists(git_dir) ? dir_size(git_dir) : 0);
}

Result<json> cleanup_git_repo(const CommandContext&, std::string project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    remove_stale_git_locks(*dir);
    return json(nullptr);
}

// --- project life cycle ---

Result<json> create_project_cmd(const CommandContext&, std::string name) { return info_answer(create_project(name)); }
Result<json> open_project_cmd(const CommandContext&, std::string file_path) {
    return info_answer(open_project(file_path));
}
Result<json> save_project_cmd(const CommandContext&, std::string project_id) {
    return null_answer(pack_project(project_id));
}
Result<json> save_project_as_cmd(const CommandContext&, std::string project_id, std::string file_path) {
    return info_answer(save_project_as(project_id, file_path));
}
Result<json> close_project_cmd(const CommandContext&, std::string project_id) {
    return null_answer(close_project(project_id));
}
Result<json> rename_project_cmd(const CommandContext&, std::string project_id, std::string new_name) {
    return null_answer(rename_project(project_id, new_name));
}
Result<json> delete_project_cmd(const CommandContext&, std::string project_id) {
    return null_answer(delete_project(project_id));
}
Result<json> export_backup_cmd(const CommandContext&, std::string project_id, std::string output_path) {
    return null_answer(export_backup(project_id, output_path));
}

// --- session restore ---

Result<json> mark_project_open_cmd(const CommandContext&, std::string project_id) {
    return null_answer(mark_project_open(project_id));
}
Result<json> check_sync_conflict_cmd(const CommandContext&, std::string project_id) {
    auto newer = check_sync_conflict(project_id);
    if (!newer) return fail(newer.error());
    return json(*newer);
}
Result<json> reload_from_archive_cmd(const CommandContext&, std::string project_id) {
    return info_answer(reload_from_archive(project_id));
}
Result<json> check_crash_recovery_cmd(const CommandContext&) {
    auto entries = check_crash_recovery();
    if (!entries) return fail(entries.error());
    return recent_list(*entries);
}
Result<json> cleanup_orphan_working_dirs_cmd(const CommandContext&) {
    auto removed = cleanup_orphan_working_dirs();
    if (!removed) return fail(removed.error());
    return json(*removed);
}

Result<json> get_project_base_dir(const CommandContext&, std::string project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return json(path_text(*dir));
}

}  // namespace

void register_commands(CommandTable& table) {
    table.sync("create_project", create_project_cmd, "name");
    table.sync("open_project", open_project_cmd, "filePath");
    table.sync("save_project", save_project_cmd, "projectId");
    table.sync("save_project_as", save_project_as_cmd, "projectId", "filePath");
    table.sync("close_project", close_project_cmd, "projectId");
    table.sync("rename_project", rename_project_cmd, "projectId", "newName");
    table.sync("delete_project", delete_project_cmd, "projectId");
    table.sync("export_backup", export_backup_cmd, "projectId", "outputPath");

    table.sync("get_app_state", get_app_state);
    table.sync("get_recent_projects", get_recent_projects);
    table.sync("remove_recent_project", remove_recent_project, "projectId");
    table.sync("get_missing_project_ids", get_missing_project_ids);
    table.sync("clear_project_file_path", clear_project_file_path, "projectId");

    table.sync("commit_all_changes", commit_all_changes, "projectId", "message");
    table.sync("commit_scene", commit_scene, "projectId", "scenePath", "message");
    table.sync("get_scene_history", get_scene_history, "projectId", "scenePath", "maxCount");
    table.sync("get_file_at_commit", get_file_at_commit, "projectId", "filePath", "oid");
    table.sync("restore_file_from_commit", restore_file_from_commit, "projectId", "filePath", "oid");
    table.sync("get_git_repo_size", get_git_repo_size, "projectId");
    table.sync("cleanup_git_repo", cleanup_git_repo, "projectId");

    table.sync("mark_project_open", mark_project_open_cmd, "projectId");
    table.sync("check_sync_conflict", check_sync_conflict_cmd, "projectId");
    table.sync("reload_from_archive", reload_from_archive_cmd, "projectId");
    table.sync("check_crash_recovery", check_crash_recovery_cmd);
    table.sync("cleanup_orphan_working_dirs", cleanup_orphan_working_dirs_cmd);
    table.sync("get_project_base_dir", get_project_base_dir, "projectId");
}

}  // namespace tolvan::store
