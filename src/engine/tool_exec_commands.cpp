// The commands of accepted proposals and of the outline preview.

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "engine/tool_exec_internal.hpp"
#include "engine/tool_table.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "store/vcs.hpp"
#include "util/uuid.hpp"

namespace tolvan::engine {

namespace {

using Opt = std::optional<std::string>;
using store::Connection;

// Runs write tools and outline operations for a project named by id and answers in JSON. The
// command handlers open the project's database first, and those for accepted tools then use
// call_context to turn the scene id into a chapter id and find the project directory. A batch goes
// on to execute_accepted_batch, which sorts the calls by priority and runs them in one transaction
// with one file batch. A tool's own failure is part of the JSON answer, while a failed open or
// commit is returned as the command's error.
struct CallContext {
    Opt chapter_id;
    std::optional<std::filesystem::path> working_dir;
};

CallContext call_context(Connection& conn, const std::string& project_id, const Opt& scene_id) {
    CallContext ctx;
    if (scene_id) {
        // The outer test covers the lookup and the inner one whether a row was found. Either miss
        // leaves chapter_id empty, and the call goes on without a chapter.
        auto chapter = conn.query_optional(
            "SELECT chapter_id FROM scenes WHERE id = ?1", [](const store::Row& r) { return r.text(0); }, *scene_id);
        if (chapter && *chapter) ctx.chapter_id = **chapter;
    }
    if (auto dir = project_dir(project_id)) ctx.working_dir = *dir;
    return ctx;
}

Result<json> execute_tool_call(const CommandContext&, std::string project_id, std::string tool_name, json arguments,
                               Opt book_id, Opt scene_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    const auto ctx = call_context(*conn, project_id, scene_id);
    const providers::ToolCall call{new_uuid(), std::move(tool_name), std::move(arguments)};
    // A refused or failed tool still comes back as a normal answer with "success" false; only a
    // database that can't be opened makes this command fail. No file batch is passed, since there
    // is no outer commit to wait for.
    return serialize_tool_result(execute_accepted_tool(*conn, call, book_id, ctx.chapter_id, ctx.working_dir));
}

Result<json> execute_batch(const CommandContext&, std::string project_id, std::vector<json> proposals, Opt book_id,
                           Opt scene_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    const auto ctx = call_context(*conn, project_id, scene_id);
    return execute_accepted_batch(*conn, proposals, book_id, ctx.chapter_id, ctx.working_dir);
}

Result<json> apply_outline_preview(const CommandContext&, std::string project_id, std::string book_id,
                                   json operations) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    if (!operations.is_array()) return fail(AppError::invalid("operations must be an array"));
    const auto outcome = apply_outline_operations(*conn, book_id, operations);
    // Runs even when no operation was applied, and a failed query only skips this step.
    if (auto scenes = manuscript::query_all_scenes(*conn)) {
        for (const auto& s : *scenes) manuscript::ensure_manuscript_file(project_id, s.manuscript_path);
    }
    // With nothing applied there is no commit. The result of the commit is dropped, so the
    // command's answer doesn't depend on it.
    if (outcome.applied > 0) {
        if (auto dir = project_dir(project_id)) {
            std::string_view first = outcome.summary;
            // Only the first line goes into the commit message: "Added A\r\nAdded B" is cut at the
            // newline and then loses the "\r", leaving "Added A". Without a newline, find gives
            // npos and substr keeps the whole text.
            first = first.substr(0, first.find('\n'));
            if (first.ends_with('\r')) first.remove_suffix(1);
            (void)store::commit_all(*dir, fmt::format("Outline: {}", first.empty() ? "update" : first));
        }
    }
    auto workspace = manuscript::load_outline(*conn);
    if (!workspace) return fail(workspace.error());
    json answer = json::object();
    answer["summary"] = outcome.summary;
    answer["workspace"] = *workspace;
    return answer;
}

}  // namespace

Result<json> execute_accepted_batch(Connection& conn, const std::vector<json>& proposals, const Opt& book_id,
                                    const Opt& chapter_id, const std::optional<std::filesystem::path>& working_dir,
                                    const store::FileBatchProbe& probe) {
    std::vector<providers::ToolCall> calls;
    calls.reserve(proposals.size());
    for (const auto& p : proposals) {
        // A proposal that isn't an object gets an empty tool name and empty arguments, so it keeps
        // its place in the batch and gets a result of its own.
        calls.push_back({new_uuid(), string_arg(p, "tool_name"),
                         p.is_object() && p.contains("arguments") ? p.at("arguments") : json::object()});
    }
    // Entities before the links to them, structure before prose; equal
    // priorities keep the order the user accepted them in.
    std::vector<std::size_t> order(calls.size());
    // Sorts indices rather than calls, so each result can find its way back. Priorities 2, 1, 2
    // give the order 1, 0, 2.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return batch_priority(calls[a].name) < batch_priority(calls[b].name);
    });
    json results = json::array();
    // One slot for each proposal, filled by index below: results stand in the order of the
    // proposals, not in the order the calls ran.
    for (std::size_t i = 0; i < calls.size(); ++i) results.push_back(nullptr);
    // One write transaction and one file batch: each call still lands whole or
    // not at all (its own savepoint), and the batch's rows and scene files are
    // stored together.
    store::FileBatch files(working_dir.value_or(std::filesystem::path{}), probe);
    auto batch = conn.transaction(true);
    if (!batch) return fail(batch.error());
    // A failed call doesn't end the loop; its failure is written to its slot and the later calls
    // still run.
    for (auto index : order) {
        results[index] =
            serialize_tool_result(execute_accepted_tool(conn, calls[index], book_id, chapter_id, working_dir, &files));
    }
    // A commit that fails loses every write of the batch: never report them as done.
    if (auto committed = files.commit(conn, [&] { return batch->commit(); }); !committed) {
        return fail(committed.error());
    }
    return results;
}

// The names after each handler match its parameters after the CommandContext, in the same order. A
// parameter that is added or moved needs the same change here.
void register_commands(CommandTable& table) {
    table.sync("execute_tool_call", execute_tool_call, "projectId", "toolName", "arguments", "bookId", "sceneId");
    table.sync("execute_batch", execute_batch, "projectId", "proposals", "bookId", "sceneId");
    table.sync("apply_outline_preview", apply_outline_preview, "projectId", "bookId", "operations");
    // Reads nothing, but a project id of the wrong type is refused like everywhere else.
    table.sync(
        "dismiss_outline_preview",
        [](const CommandContext&, std::optional<std::string>) -> Result<json> { return nullptr; }, "projectId");
}

}  // namespace tolvan::engine
