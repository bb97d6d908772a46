/*
 * Turns the store's operations into the commands the interface calls, each taking a context and
 * plain arguments and answering JSON or an error. Most handlers are thin: they call one store
 * function, pass its error on unchanged and reshape its success, often through the small answer
 * helpers at the top. Openings do more, since an OpenReport filled on the way is told to the
 * window as an event and as notes in the answer. The one state kept here is the registry of which
 * window shows which project, updated only after an operation succeeded. register_commands ties
 * handlers to their names and installs a check on the project's lock.
 */
#include <algorithm>
#include <map>
#include <mutex>

#include "shell/project_check.hpp"
#include "store/database.hpp"
#include "store/kept_aside.hpp"
#include "store/project_lock.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// Used when a history request names no limit of its own.
constexpr std::size_t kDefaultHistoryLimit = 50;

// Keeps the order it is given, so a caller that wants a sorted list has to sort first.
json recent_list(const std::vector<RecentProject>& entries) {
    json out = json::array();
    for (const auto& entry : entries) out.push_back(to_json(entry));
    return out;
}

Result<json> info_answer(Result<ProjectInfo> info) {
    if (!info) return fail(info.error());
    return to_json(*info);
}

// Gives operations without a result a JSON null on success, so the caller can still tell success
// from failure.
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
    // The sort works on this copy, and the order in the stored state stays as it was.
    auto entries = state->recent_projects;
    // Newest first. Entries with equal times keep their stored order, because the sort is stable.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecentProject& a, const RecentProject& b) { return a.last_opened > b.last_opened; });
    return recent_list(entries);
}

Result<json> remove_recent_project(const CommandContext&, std::string project_id) {
    return null_answer(update_app_state([&](AppState& state) {
        // Removes each entry with this id, duplicates included. An id that is not listed changes
        // nothing and still counts as success.
        std::erase_if(state.recent_projects, [&](const RecentProject& e) { return e.project_id == project_id; });
    }));
}

Result<json> get_missing_project_ids(const CommandContext&) {
    auto state = load_app_state();
    if (!state) return fail(state.error());
    json out = json::array();
    for (const auto& entry : state->recent_projects) {
        // Only the ids are answered, and the entries themselves stay in the list even though their
        // file is missing.
        if (is_project_file_missing(entry)) out.push_back(entry.project_id);
    }
    return out;
}

Result<json> clear_project_file_path(const CommandContext&, std::string project_id) {
    return null_answer(update_app_state([&](AppState& state) {
        // Only the link to the project file is dropped. The entry stays in the list, and an
        // unknown id is passed over without an error.
        if (RecentProject* entry = find_recent_project(state, project_id)) entry->tolvan_file_path.reset();
    }));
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
    // The path comes from the caller, so it goes through the check against the working folder
    // first, and the commit uses the checked form rather than the raw text.
    auto path = checked_work_path(*dir, scene_path);
    if (!path) return fail(path.error());
    return text_answer(commit_file(*dir, *path, message));
}

Result<json> get_scene_history(const CommandContext&, std::string project_id, std::string scene_path,
                               std::optional<std::uint64_t> max_count) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    // With no max_count the limit is 50, and a max_count of 10 gives 10. An explicit 0 is kept as
    // 0 and handled on the next line.
    const std::size_t limit = max_count ? static_cast<std::size_t>(*max_count) : kDefaultHistoryLimit;
    // A limit of zero is answered with an empty list here, without asking the history at all.
    if (limit == 0) return json::array();
    auto history = scene_history(*dir, scene_path, limit);
    if (!history) return fail(history.error());
    json out = json::array();
    for (const auto& commit : *history) {
        out.push_back(json{{"oid", commit.oid}, {"message", commit.message}, {"timestamp", commit.timestamp}});
    }
    return out;
}

// Answers the old text only. The file in the working folder is not touched, which makes this the
// reading half of restore_file_from_commit.
Result<json> get_file_at_commit(const CommandContext&, std::string project_id, std::string file_path, std::string oid) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto path = checked_work_path(*dir, file_path);
    if (!path) return fail(path.error());
    return text_answer(read_file_at_commit(*dir, *path, oid));
}

Result<json> restore_file_from_commit(const CommandContext& ctx, std::string project_id, std::string file_path,
                                      std::string oid) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto path = checked_work_path(*dir, file_path);
    if (!path) return fail(path.error());
    // The old text is read before anything on disk changes, so an unknown commit or file ends the
    // command with the current file intact.
    auto content = read_file_at_commit(*dir, *path, oid);
    if (!content) return fail(content.error());
    const fs::path target = *dir / *path;
    std::error_code ec;
    // The folder may have gone since the commit was made. An existing folder is not an error for
    // create_directories.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    // Has to run before the write below, while the text about to be replaced is still in the file.
    keep_scene_before_overwrite(*dir, target);
    auto written = write_file_atomic(target, *content);
    if (!written) return fail(written.error());
    // The database is brought in line with the restored text. If it cannot be opened this step is
    // skipped and the restore goes on, since the file is already written.
    if (auto conn = open_project_db_by_id(project_id)) {
        recount_scene_file(ctx.state<ManuscriptAccess>(), *conn, *path, *content);
    }
    // The message carries at most seven characters of the id: "a1b2c3d4e5" becomes "a1b2c3d", and
    // an id shorter than seven is used whole.
    const std::string short_id = oid.substr(0, std::min<std::size_t>(7, oid.size()));
    // The restore becomes a commit of its own on top of the history, and its result is the
    // command's answer.
    return text_answer(commit_file(*dir, *path, "Restored from snapshot " + short_id));
}

Result<json> get_git_repo_size(const CommandContext&, std::string project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    const fs::path git_dir = *dir / ".git";
    // A project without a repository answers 0 rather than an error.
    return json(path_exists(git_dir) ? dir_size(git_dir) : 0);
}

Result<json> cleanup_git_repo(const CommandContext&, std::string project_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    remove_stale_git_locks(*dir);
    return json(nullptr);
}

// --- which window holds which project ---

// One project per window: an open never replaces the working directory of a
// project another window still shows. Windows that are gone hold nothing.
class ProjectWindows {
public:
    // The map has one entry per window, so holding a second project replaces the first. If "main"
    // held A and now holds B, A is free for other windows.
    void hold(const std::string& window, const std::string& project_id) {
        std::lock_guard lock(mutex_);
        by_window_[window] = project_id;
    }
    // Erases only when the window still holds this very project. A release for A that arrives
    // after the window moved on to B leaves B's entry alone.
    void release(const std::string& window, const std::string& project_id) {
        std::lock_guard lock(mutex_);
        auto found = by_window_.find(window);
        if (found != by_window_.end() && found->second == project_id) by_window_.erase(found);
    }
    // True only if a different window that is still live holds the project. With "w2" holding A, a
    // question from "w1" gives true while "w2" is among live_windows and false once it is not; the
    // asking window never blocks itself.
    bool held_elsewhere(const std::string& project_id, const std::string& window,
                        const std::vector<std::string>& live_windows) {
        std::lock_guard lock(mutex_);
        for (const auto& [holder, held] : by_window_) {
            if (held == project_id && holder != window &&
                std::find(live_windows.begin(), live_windows.end(), holder) != live_windows.end()) {
                return true;
            }
        }
        return false;
    }

private:
    // Guards by_window_. Each method locks it for its whole run, so none of them may call another:
    // std::mutex is not recursive.
    std::mutex mutex_;
    // Window label to project id. Entries of closed windows may linger, which is why
    // held_elsewhere compares holders with the live windows.
    std::map<std::string, std::string> by_window_;
};

ProjectWindows& project_windows() {
    // Built on first use and shared by all handlers until the program ends. The language makes
    // this initialisation safe across threads.
    static ProjectWindows windows;
    return windows;
}

// Records the window's project from the answer, because an opening by file path or a creation
// learns the project id only from its result. Errors pass through and record nothing.
Result<json> holding(const CommandContext& ctx, Result<json> info) {
    if (info && info->is_object() && info->contains("project_id")) {
        project_windows().hold(ctx.window, (*info)["project_id"].get<std::string>());
    }
    return info;
}

// The writer is told once, in the window that opened the project, when its
// database had to be recovered.
void tell_recovery(const CommandContext& ctx, const OpenReport& report) {
    if (!report.recovery) return;
    const DatabaseRecovery& recovery = *report.recovery;
    json backup_time = nullptr;
    // Only a timestamp of exactly 19 characters is rewritten; with another length backup_time
    // stays null.
    if (recovery.backup_timestamp.size() == 19) {
        std::string time = recovery.backup_timestamp;
        // Positions 13 and 16 are the separators around the minutes, so "2024-05-01T10-20-30"
        // becomes "2024-05-01T10:20:30", and the Z added below marks it as UTC.
        time[13] = ':';
        time[16] = ':';
        backup_time = time + "Z";
    }
    // Sent to the opening window alone. Empty paths go out as null, so the receiver needs no test
    // for empty text.
    ctx.bus().emit_to(ctx.window, kDatabaseRecoveredEvent,
                      json{{"cause", recovery.cause},
                           {"backup", recovery.backup.empty() ? json(nullptr) : json(path_text(recovery.backup))},
                           {"backup_time", backup_time},
                           {"kept_at", recovery.kept_at.empty() ? json(nullptr) : json(path_text(recovery.kept_at))},
                           {"scenes_from_files", report.scenes_from_files}});
}

// What an opening did with the writer's texts, told once in its answer:
// "set_aside" {count, folder} for staged texts of an interrupted batch,
// "kept_aside" for a replaced working folder that held work the file lacks.
void add_opening_notes(json& answer, const OpenReport& report) {
    // Keys are added only when there is something to tell. mark_project_open_cmd relies on this,
    // as it answers null when the object stays empty.
    if (report.set_aside.count > 0) {
        answer["set_aside"] = {{"count", report.set_aside.count}, {"folder", path_text(report.set_aside.folder)}};
    }
    if (!report.kept_aside.empty()) {
        answer["kept_aside"] = path_text(report.kept_aside);
        // The reason and the summary appear only together with the folder, so a reader may test
        // for "kept_aside" alone.
        answer["kept_aside_reason"] = report.kept_aside_reason;
        answer["kept_aside_summary"] = {{"scenes", report.kept_scenes}, {"rows", report.kept_rows}};
    }
}

Result<json> with_opening_notes(Result<json> answer, const OpenReport& report) {
    // An error is returned as it is, and the report's notes are then not part of the answer.
    if (answer && answer->is_object()) add_opening_notes(*answer, report);
    return answer;
}

// --- project life cycle ---

Result<json> create_project_cmd(const CommandContext& ctx, std::string name) {
    return holding(ctx, info_answer(create_project(name)));
}
Result<json> open_project_cmd(const CommandContext& ctx, std::string file_path) {
    OpenReport report;
    // The labels are collected before the opening starts, and the callback below judges holders
    // against this one list.
    const auto live = ctx.bus().labels();
    // The caller knows only a file path, so the question whether another window shows the project
    // is handed over as a callback that receives the project id.
    auto info = open_project(ctx.state<ManuscriptAccess>(), file_path, &report, [&](const std::string& project_id) {
        return project_windows().held_elsewhere(project_id, ctx.window, live);
    });
    // Comes before the result is examined, so a recovery is told even when the opening itself then
    // fails.
    tell_recovery(ctx, report);
    // Works from the inside out: the project info becomes JSON, the notes are added, and then the
    // window is recorded as holder. A failure at the start passes through all three.
    return holding(ctx, with_opening_notes(info_answer(std::move(info)), report));
}
// `overwrite`: the writer chose to write over a project file that changed
// elsewhere since this folder last synced with it.
// Answers null, or {notice} when the save had more to do than write (it
// rebuilt a working folder that vanished).
Result<json> save_project_cmd(const CommandContext& ctx, std::string project_id, std::optional<bool> overwrite) {
    std::string told;
    // A missing overwrite counts as false, so writing over a file changed elsewhere needs an
    // explicit true.
    if (auto packed = pack_project(project_id, overwrite.value_or(false), &ctx.state<ManuscriptAccess>(), &told);
        !packed) {
        return fail(packed.error());
    }
    if (told.empty()) return json(nullptr);
    return json{{"notice", told}};
}
Result<json> save_project_as_cmd(const CommandContext& ctx, std::string project_id, std::string file_path) {
    auto info = info_answer(save_project_as(project_id, file_path));
    // The answer may carry a different project id, so the old hold is given up first and holding
    // records the one answered. When saving fails, the window keeps the project it had.
    if (info) project_windows().release(ctx.window, project_id);
    return holding(ctx, std::move(info));
}
Result<json> close_project_cmd(const CommandContext& ctx, std::string project_id) {
    auto closed = null_answer(close_project(project_id));
    // Released only after a successful close; otherwise the window still shows the project and
    // other windows must go on being refused.
    if (closed) project_windows().release(ctx.window, project_id);
    return closed;
}
Result<json> rename_project_cmd(const CommandContext&, std::string project_id, std::string new_name) {
    return null_answer(rename_project(project_id, new_name));
}
// `unsaved`: what to do with work the project file lacks, "save" or
// "discard"; without it such a removal is refused.
Result<json> delete_project_cmd(const CommandContext&, std::string project_id, std::optional<std::string> unsaved) {
    // The default applies when the caller left `unsaved` out.
    RemovalChoice choice = RemovalChoice::KeepWork;
    // Comparing an empty optional with a text is false, so a missing value falls through all the
    // branches and keeps the default.
    if (unsaved == "save") {
        choice = RemovalChoice::SaveFirst;
    } else if (unsaved == "discard") {
        choice = RemovalChoice::Discard;
    } else if (unsaved) {
        // Reached only by a value that is neither word. "Save" with a capital is refused here,
        // before anything is deleted.
        return fail(AppError::invalid(fmt::format("unsaved must be \"save\" or \"discard\", not {}", *unsaved)));
    }
    return null_answer(delete_project(project_id, choice));
}
Result<json> get_unsaved_work_cmd(const CommandContext&, std::string project_id) {
    auto work = unsaved_work(project_id);
    if (!work) return fail(work.error());
    return json{{"changed", work->changed}, {"scenes", work->scenes}, {"has_file", work->has_file}};
}

// --- work kept aside by openings ---

Result<json> list_kept_aside_cmd(const CommandContext&) {
    auto kept = list_kept_aside();
    if (!kept) return fail(kept.error());
    json out = json::array();
    for (const auto& k : *kept) out.push_back(to_json_kept(k));
    return out;
}
Result<json> get_kept_aside_scene_cmd(const CommandContext&, std::string folder, std::string path,
                                      std::optional<std::string> project_id) {
    auto scene = get_kept_aside_scene(folder, path, project_id);
    if (!scene) return fail(scene.error());
    // Optional parts are written as null instead of being left out, so the answer has the same six
    // keys each time.
    return json{{"path", scene->scene.path},
                {"scene_id", scene->scene.scene_id ? json(*scene->scene.scene_id) : json(nullptr)},
                {"title", scene->scene.title},
                {"chapter", scene->scene.chapter ? json(*scene->scene.chapter) : json(nullptr)},
                {"kept_content", scene->kept_content},
                {"current_content", scene->current_content ? json(*scene->current_content) : json(nullptr)}};
}
Result<json> restore_kept_aside_scene_cmd(const CommandContext& ctx, std::string project_id, std::string folder,
                                          std::string path) {
    auto scene_id = restore_kept_aside_scene(ctx.state<ManuscriptAccess>(), project_id, folder, path);
    if (!scene_id) return fail(scene_id.error());
    return json{{"scene_id", *scene_id}};
}
Result<json> add_back_kept_aside_row_cmd(const CommandContext&, std::string project_id, std::string folder,
                                         std::string kind, std::string id) {
    auto added = add_back_kept_aside_row(project_id, folder, kind, id);
    if (!added) return fail(added.error());
    return json{{"id", *added}};
}
Result<json> get_kept_aside_row_cmd(const CommandContext&, std::string project_id, std::string folder,
                                    std::string table, std::string id) {
    auto row = get_kept_aside_row(project_id, folder, table, id);
    if (!row) return fail(row.error());
    // Starts as an array so that a row without fields still answers [] and not null.
    json fields = json::array();
    for (const auto& f : row->fields) {
        fields.push_back({{"field", f.field}, {"label", f.label}, {"kept", f.kept}, {"current", f.current}});
    }
    // The id is the one asked for, while the table name and the rest come from the row that was
    // found.
    return json{{"table", row->table}, {"id", id}, {"in_project", row->in_project}, {"fields", std::move(fields)}};
}
Result<json> use_kept_value_cmd(const CommandContext&, std::string project_id, std::string folder, std::string table,
                                std::string id, std::string field, json current) {
    // `current` is passed on as JSON, not turned into text, so a number, a null and a string
    // remain distinct.
    return null_answer(use_kept_value(project_id, folder, table, id, field, current));
}
Result<json> delete_kept_aside_cmd(const CommandContext&, std::string folder) {
    return null_answer(delete_kept_aside(folder));
}
Result<json> open_kept_aside_cmd(const CommandContext& ctx, std::string folder) {
    return null_answer(open_kept_aside(ctx.runtime(), folder));
}
Result<json> export_backup_cmd(const CommandContext&, std::string project_id, std::string output_path) {
    return null_answer(export_backup(project_id, output_path));
}

// --- session restore ---

Result<json> mark_project_open_cmd(const CommandContext& ctx, std::string project_id) {
    OpenReport report;
    auto marked = mark_project_open(ctx.state<ManuscriptAccess>(), project_id, &report);
    // Told before the error check below, so a recovery reaches the writer even if marking the
    // project open fails.
    tell_recovery(ctx, report);
    if (!marked) return fail(marked.error());
    // The id is already known here and the answer holds no project info, so the window is recorded
    // directly and not through holding.
    project_windows().hold(ctx.window, project_id);
    // Null, unless the opening has something to tell.
    json notes = json::object();
    // notes has to be an object beforehand, since its emptiness decides between null and the notes
    // below.
    add_opening_notes(notes, report);
    return notes.empty() ? json(nullptr) : notes;
}
Result<json> check_sync_conflict_cmd(const CommandContext&, std::string project_id) {
    auto newer = check_sync_conflict(project_id);
    if (!newer) return fail(newer.error());
    return json(*newer);
}
Result<json> get_sync_state_cmd(const CommandContext&, std::string project_id) {
    auto state = get_sync_state(project_id);
    if (!state) return fail(state.error());
    // "older" either way; the interface words a backup exported here apart,
    // as it lacks only what was written after its export.
    return json{{"relation", relation_name(state->relation)},
                {"own_backup", state->relation == FileRelation::OwnBackup},
                {"file_saved_at", state->file_saved_at ? json(*state->file_saved_at) : json(nullptr)},
                {"synced_at", state->synced_at ? json(*state->synced_at) : json(nullptr)}};
}
Result<json> reload_from_archive_cmd(const CommandContext& ctx, std::string project_id) {
    OpenReport report;
    auto info = reload_from_archive(ctx.state<ManuscriptAccess>(), project_id, &report);
    tell_recovery(ctx, report);
    // Holds the project again under the id in the answer, and adds the same notes as an opening by
    // file path.
    return holding(ctx, with_opening_notes(info_answer(std::move(info)), report));
}
Result<json> check_crash_recovery_cmd(const CommandContext&) {
    auto entries = check_crash_recovery();
    if (!entries) return fail(entries.error());
    // The entries go out in the order the check gave them, unlike get_recent_projects, which
    // sorts.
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
    // No command works on a project that another copy of the program holds:
    // its working folder is that program's. Removing an entry from the list
    // and asking where a folder lies touch nothing of it; a removal checks for
    // itself.
    set_project_check([](std::string_view command, const std::string& project_id) -> std::optional<AppError> {
        // Matches the registered names, not the handlers' names. A new command that must work
        // while another program holds the project has to be added here, and renaming one of these
        // four means changing it here too.
        if (command == "delete_project" || command == "remove_recent_project" || command == "get_project_base_dir" ||
            command == "get_unsaved_work") {
            return std::nullopt;
        }
        auto dir = project_dir(project_id);
        // A folder that cannot be resolved raises no objection at this point; the command then
        // runs and meets the problem itself.
        if (dir && locked_by_another_process(*dir)) return open_in_another_program();
        return std::nullopt;
    });
    // The texts after the handler name its arguments in the order of its parameters after the
    // context. Adding, removing or moving a parameter means changing this list as well.
    table.sync("create_project", create_project_cmd, "name");
    table.sync("open_project", open_project_cmd, "filePath");
    table.sync("save_project", save_project_cmd, "projectId", "overwrite");
    table.sync("save_project_as", save_project_as_cmd, "projectId", "filePath");
    table.sync("close_project", close_project_cmd, "projectId");
    table.sync("rename_project", rename_project_cmd, "projectId", "newName");
    table.sync("delete_project", delete_project_cmd, "projectId", "unsaved");
    table.sync("get_unsaved_work", get_unsaved_work_cmd, "projectId");
    table.sync("list_kept_aside", list_kept_aside_cmd);
    table.sync("delete_kept_aside", delete_kept_aside_cmd, "folder");
    table.sync("open_kept_aside", open_kept_aside_cmd, "folder");
    // projectId stands last because the handler takes it last, as an optional; the neighbouring
    // commands take it first.
    table.sync("get_kept_aside_scene", get_kept_aside_scene_cmd, "folder", "path", "projectId");
    table.sync("restore_kept_aside_scene", restore_kept_aside_scene_cmd, "projectId", "folder", "path");
    table.sync("add_back_kept_aside_row", add_back_kept_aside_row_cmd, "projectId", "folder", "kind", "id");
    table.sync("get_kept_aside_row", get_kept_aside_row_cmd, "projectId", "folder", "table", "id");
    table.sync("use_kept_value", use_kept_value_cmd, "projectId", "folder", "table", "id", "field", "current");
    table.sync("export_backup", export_backup_cmd, "projectId", "outputPath");

    table.sync("get_app_state", get_app_state);
    table.sync("get_recent_projects", get_recent_projects);
    table.sync("remove_recent_project", remove_recent_project, "projectId");
    table.sync("get_missing_project_ids", get_missing_project_ids);
    table.sync("clear_project_file_path", clear_project_file_path, "projectId");

    table.sync("commit_all_changes", commit_all_changes, "projectId", "message");
    table.sync("commit_scene", commit_scene, "projectId", "scenePath", "message");
    // maxCount is optional in the handler, which falls back to its default limit.
    table.sync("get_scene_history", get_scene_history, "projectId", "scenePath", "maxCount");
    table.sync("get_file_at_commit", get_file_at_commit, "projectId", "filePath", "oid");
    table.sync("restore_file_from_commit", restore_file_from_commit, "projectId", "filePath", "oid");
    table.sync("get_git_repo_size", get_git_repo_size, "projectId");
    table.sync("cleanup_git_repo", cleanup_git_repo, "projectId");

    table.sync("mark_project_open", mark_project_open_cmd, "projectId");
    table.sync("check_sync_conflict", check_sync_conflict_cmd, "projectId");
    table.sync("get_sync_state", get_sync_state_cmd, "projectId");
    table.sync("reload_from_archive", reload_from_archive_cmd, "projectId");
    table.sync("check_crash_recovery", check_crash_recovery_cmd);
    table.sync("cleanup_orphan_working_dirs", cleanup_orphan_working_dirs_cmd);
    table.sync("get_project_base_dir", get_project_base_dir, "projectId");
}

}  // namespace tolvan::store
