/*
 * Reads, changes and writes the recent-project list. A change goes through update_app_state, which
 * takes the in-process turn, then the file lock, loads the state afresh, runs the callback on it
 * and replaces the file. The helpers at the end work on an AppState in memory, so what they change
 * is kept only when they run inside such a callback. Reading is strict: one bad entry fails the
 * whole load, and the update with it.
 */
#include "store/app_state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "store/archive.hpp"
#include "store/archive_files.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using archive_files::Fd;

namespace {

auto state_log() { return logging::get("app_lib::commands"); }

// Changes made in this process take turns here; the file lock beside the
// state orders them with other copies of the program (the state file itself
// cannot carry it: each write replaces it by another file).
std::timed_mutex& update_turn() {
    static std::timed_mutex turn;
    return turn;
}

// A descriptor of the lock file, locked, for the caller to close; -1 when the
// lock could not be had by `deadline`. The system releases it with a process
// that dies holding it.
int lock_between_processes(const fs::path& lock_file, std::chrono::steady_clock::time_point deadline) {
    // The lock belongs to the open file, so a child process that inherited the descriptor could
    // keep it held; O_CLOEXEC closes it on exec.
    Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        state_log()->warn("Could not open {}: {}; changing the recent projects unlocked", lock_file.string(),
                          std::strerror(errno));
        return -1;
    }
    auto pause = std::chrono::milliseconds(1);
    // flock takes no timeout, so the lock is polled. The first try comes before the deadline is
    // looked at: one attempt is made even with no patience left.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            state_log()->warn("Could not lock {}: {}; changing the recent projects unlocked", lock_file.string(),
                              error == EWOULDBLOCK ? "another copy of the program holds it" : std::strerror(error));
            return -1;
        }
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms, so the wait can pass the deadline by about
        // one pause.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // Without release the destructor of fd would close the descriptor and drop the lock.
    return fd.release();
}

Result<std::string> string_member(const json& object, std::string_view key, std::string_view text) {
    auto member = required_member(object, key, text);
    if (!member) return fail(member.error());
    if (!(*member)->is_string()) {
        return fail(
            AppError::json(fmt::format("invalid type: {}, expected a string for `{}`", (*member)->type_name(), key)));
    }
    return (*member)->get<std::string>();
}

Result<RecentProject> read_entry(const json& object, std::string_view text) {
    if (!object.is_object()) return fail(AppError::json("invalid type: expected struct RecentProject"));
    RecentProject entry;
    auto id = string_member(object, "project_id", text);
    if (!id) return fail(id.error());
    entry.project_id = *id;
    auto name = string_member(object, "name", text);
    if (!name) return fail(name.error());
    entry.name = *name;
    // Absent and null both mean no project file; a value of another type fails the entry.
    if (auto file = object.find("tolvan_file_path"); file != object.end() && !file->is_null()) {
        if (!file->is_string()) return fail(AppError::json("invalid type: expected a string for `tolvan_file_path`"));
        entry.tolvan_file_path = file->get<std::string>();
    }
    auto dir = string_member(object, "working_directory", text);
    if (!dir) return fail(dir.error());
    entry.working_directory = *dir;
    auto opened = string_member(object, "last_opened", text);
    if (!opened) return fail(opened.error());
    auto when = parse_rfc3339(*opened);
    if (!when) return fail(AppError::json(fmt::format("invalid date-time for `last_opened`: {}", *opened)));
    entry.last_opened = *when;
    auto flag = required_member(object, "was_open_on_quit", text);
    if (!flag) return fail(flag.error());
    if (!(*flag)->is_boolean()) return fail(AppError::json("invalid type: expected a boolean for `was_open_on_quit`"));
    entry.was_open_on_quit = (*flag)->get<bool>();
    return entry;
}

}  // namespace

json to_json(const RecentProject& entry) {
    json out;
    out["project_id"] = entry.project_id;
    out["name"] = entry.name;
    out["tolvan_file_path"] = entry.tolvan_file_path ? json(*entry.tolvan_file_path) : nullptr;
    out["working_directory"] = entry.working_directory;
    out["last_opened"] = format_utc_time(entry.last_opened);
    out["was_open_on_quit"] = entry.was_open_on_quit;
    return out;
}

json to_json(const AppState& state) {
    json out;
    // Set before the loop so that an empty list is still written, as []; load_app_state fails
    // without an array here.
    out["recent_projects"] = json::array();
    for (const auto& entry : state.recent_projects) out["recent_projects"].push_back(to_json(entry));
    out["last_app_version"] = state.last_app_version;
    return out;
}

Result<fs::path> app_state_path() {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "app-state.json";
}

Result<AppState> load_app_state() {
    auto path = app_state_path();
    if (!path) return fail(path.error());
    if (!path_exists(*path)) return AppState{};
    auto text = read_utf8_file(*path);
    if (!text) return fail(text.error());
    auto doc = parse_json_strict(*text);
    if (!doc) return fail(doc.error());
    if (!doc->is_object()) return fail(AppError::json("invalid type: expected struct AppState"));
    auto list = required_member(*doc, "recent_projects", *text);
    if (!list) return fail(list.error());
    if (!(*list)->is_array()) return fail(AppError::json("invalid type: expected a sequence for `recent_projects`"));
    AppState state;
    for (const auto& item : **list) {
        auto entry = read_entry(item, *text);
        if (!entry) return fail(entry.error());
        state.recent_projects.push_back(std::move(*entry));
    }
    auto version = string_member(*doc, "last_app_version", *text);
    if (!version) return fail(version.error());
    state.last_app_version = *version;
    return state;
}

Result<void> update_app_state(const std::function<void(AppState&)>& change, std::chrono::milliseconds patience) {
    auto path = app_state_path();
    if (!path) return fail(path.error());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    // Both waits share this one deadline: of 5000 ms, 3000 spent waiting for the turn leave 2000
    // for the file lock.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock turn(update_turn(), deadline);
    if (!turn.owns_lock()) state_log()->warn("A change of the recent projects waited too long; going on unlocked");
    fs::path lock_file = *path;
    lock_file.replace_extension(".lock");
    // Declared after turn, so it is released first, and held until the write below is done. With
    // -1 it holds nothing and closes nothing.
    const Fd locked(lock_between_processes(lock_file, deadline));
    // Loaded only after the waits, since an earlier read could lack a change written meanwhile. A
    // file that fails to load ends the update here and is not overwritten.
    auto state = load_app_state();
    if (!state) return fail(state.error());
    // The callback must not call update_app_state itself: the mutex is not recursive and this
    // thread normally holds it.
    change(*state);
    std::string text;
    // dump throws on text that is not valid UTF-8; it is caught here, before the file is touched.
    try {
        text = to_json(*state).dump(2);
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
    return write_file_atomic(*path, text);
}

void upsert_recent_project(AppState& state, RecentProject entry) {
    // A known project is updated where it stands and a new one goes to the end, so the list is not
    // sorted by last_opened.
    if (RecentProject* found = find_recent_project(state, entry.project_id)) {
        found->name = std::move(entry.name);
        found->tolvan_file_path = std::move(entry.tolvan_file_path);
        found->last_opened = entry.last_opened;
        found->was_open_on_quit = entry.was_open_on_quit;
        return;
    }
    state.recent_projects.push_back(std::move(entry));
}

RecentProject* find_recent_project(AppState& state, std::string_view project_id) {
    // The first match wins. The pointer leads into the vector, so adding or removing entries can
    // invalidate it.
    for (auto& entry : state.recent_projects) {
        if (entry.project_id == project_id) return &entry;
    }
    return nullptr;
}

const RecentProject* find_recent_project(const AppState& state, std::string_view project_id) {
    // The cast picks the other overload; without it this one would call itself without end. The
    // lookup writes nothing, and the result is const again.
    return find_recent_project(const_cast<AppState&>(state), project_id);
}

void clear_open_on_quit(AppState& state, std::string_view project_id) {
    if (RecentProject* found = find_recent_project(state, project_id)) found->was_open_on_quit = false;
}

void mark_only_open_project(AppState& state, std::string_view project_id) {
    // Sets every flag, not just the matching one: with b open, marking a gives a true and b false.
    // An unknown id clears them all.
    for (auto& entry : state.recent_projects) entry.was_open_on_quit = entry.project_id == project_id;
}

bool is_project_file_missing(const RecentProject& entry) {
    // An entry that names no project file is not counted as missing one.
    return entry.tolvan_file_path && !path_exists(*entry.tolvan_file_path);
}

bool is_recoverable_recent_project(const RecentProject& entry) {
    // Only the working directory has to exist; a missing project file does not rule the entry out.
    return entry.was_open_on_quit && path_exists(entry.working_directory);
}

}  // namespace tolvan::store
