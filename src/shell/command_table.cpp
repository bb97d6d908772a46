/*
 * Routes a call by name to its handler and delivers its answer. dispatch finds the entry and runs
 * it in place or as a runtime task; both ways go through run_guarded, which asks the project check
 * before the entry reads its arguments and calls its handler. The Answer then goes to the
 * Resolver, whose shared slot passes on the first one and drops later ones. The project check is
 * process-wide state behind a mutex.
 */
#include "shell/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "shell/project_check.hpp"
#include "shell/runtime.hpp"
#include "util/log.hpp"

namespace tolvan {

void Resolver::resolve(Answer answer) const {
    if (!slot_) return;
    // The atomic exchange picks one winner when copies of the resolver answer from different
    // threads.
    if (slot_->answered.exchange(true)) return;
    slot_->sink(std::move(answer));
}

Resolver::Slot::~Slot() {
    // Runs when the last copy of the resolver goes. An empty sink would throw when called, and a
    // throw from a destructor ends the process.
    if (!answered.exchange(true) && sink) {
        sink(Answer::plain("the command ended without an answer"));
    }
}

json bytes_result(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return json::binary(std::vector<std::uint8_t>(data, data + bytes.size()));
}

json bytes_result(std::vector<std::uint8_t>&& bytes) { return json::binary(std::move(bytes)); }

namespace detail {
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}
}  // namespace detail

void CommandTable::insert(std::string name, Entry entry) {
    // The name is copied into the map, not moved, because the message below still needs it.
    if (!entries_.emplace(name, std::move(entry)).second) {
        std::fprintf(stderr, "command %s registered twice\n", name.c_str());
        std::abort();
    }
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, _] : entries_) out.push_back(name);
    std::ranges::sort(out);
    return out;
}

namespace {

struct Check {
    std::mutex mutex;
    ProjectCheck check;
};

Check& project_check() {
    static Check instance;
    return instance;
}

}  // namespace

void set_project_check(ProjectCheck check) {
    std::lock_guard lock(project_check().mutex);
    project_check().check = std::move(check);
}

std::optional<AppError> check_project(std::string_view command, const std::string& project_id) {
    ProjectCheck check;
    {
        std::lock_guard lock(project_check().mutex);
        // Copied under the lock and called outside it, so a slow check blocks no other command and
        // a check may itself call set_project_check.
        check = project_check().check;
    }
    if (!check) return std::nullopt;
    return check(command, project_id);
}

namespace {
// No exception crosses a command boundary: a handler that throws anyway is
// answered with a plain text, so the call is still answered once.
Answer run_guarded(const std::function<Answer(const json&, const CommandContext&)>& run, const json& args,
                   const CommandContext& ctx, std::string_view command) {
    try {
        // This comes before the entry reads its arguments, so a refused project is reported even
        // when other arguments are malformed. A missing or non-text projectId skips the check and
        // is left to the argument reading.
        if (const auto id = args.is_object() ? args.find("projectId") : args.end();
            id != args.end() && id->is_string()) {
            if (auto refused = check_project(command, id->get<std::string>())) return Answer::error(*refused);
        }
        return run(args, ctx);
    } catch (const std::exception& e) {
        logging::get("app_lib")->error("command {} failed unexpectedly: {}", command, e.what());
        return Answer::plain(fmt::format("command {} failed: {}", command, e.what()));
    }
}
}  // namespace

bool CommandTable::dispatch(Invocation& invocation, const Services& services) const {
    auto found = entries_.find(invocation.command);
    // Nothing has been moved out of the invocation yet, so the caller can still use and answer it.
    if (found == entries_.end()) return false;
    const Entry& entry = found->second;
    if (entry.kind == CommandKind::Sync) {
        CommandContext ctx{services, invocation.window};
        invocation.resolver.resolve(run_guarded(entry.run, invocation.args, ctx, invocation.command));
        return true;
    }
    // The table outlives every task: it is built once and kept for the process.
    services.runtime.spawn([&entry, &services, command = invocation.command, args = std::move(invocation.args),
                            window = invocation.window, resolver = invocation.resolver] {
        // The task owns its command, arguments, window and resolver, so the Invocation may go once
        // dispatch returns. services is held by reference and must outlive the task.
        CommandContext ctx{services, window};
        resolver.resolve(run_guarded(entry.run, args, ctx, command));
    });
    return true;
}

}  // namespace tolvan
