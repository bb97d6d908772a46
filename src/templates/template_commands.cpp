/*
 * Creates projects from template documents and offers this, with the template list, as commands.
 * Both creation routes parse the document completely before create_from touches the disk, so a
 * faulty document leaves nothing to undo. create_from then makes the folder, the manifest and the
 * database rows in that order, with a guard that deletes the folder on every early return. The
 * command functions only adapt arguments and turn results into JSON.
 */
#include <fmt/format.h>

#include "shell/paths.hpp"
#include "store/database.hpp"
#include "store/project_lifecycle.hpp"
#include "templates/templates.hpp"
#include "util/log.hpp"

namespace tolvan::templates {

namespace fs = std::filesystem;

namespace {

auto log() { return logging::get("app_lib::commands_template"); }

// Removes a new project's working directory unless the creation went through:
// a failed template leaves no half-made project behind.
class NewProjectGuard {
public:
    explicit NewProjectGuard(fs::path dir) : dir_(std::move(dir)) {}
    // Not copyable: a copy would delete the folder at its own end, even after keep was called on
    // the other.
    NewProjectGuard(const NewProjectGuard&) = delete;
    NewProjectGuard& operator=(const NewProjectGuard&) = delete;
    // An empty path means there is nothing to remove. The error_code form is used because this can
    // run while an exception unwinds; a failed removal is logged and otherwise ignored.
    ~NewProjectGuard() {
        if (dir_.empty()) return;
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (ec) log()->warn("Could not remove the unfinished project folder {}: {}", dir_.string(), ec.message());
    }
    void keep() { dir_.clear(); }

private:
    fs::path dir_;
};

// Expects a parsed document. The steps build on each other: the id from the new manifest names the
// folder, and the folder must exist before the manifest and database are written into it.
Result<store::ProjectInfo> create_from(const std::string& name, const Template& document, const std::string& log_line) {
    store::WorkspaceManifest manifest = store::new_workspace_manifest(name);
    auto dir = project_dir(manifest.project_id);
    if (!dir) return fail(dir.error());
    std::error_code ec;
    // exists follows links and reports a dangling one as absent, so is_symlink is asked as well.
    if (fs::exists(*dir, ec) || fs::is_symlink(*dir, ec)) {
        return fail(AppError::working_dir_exists(manifest.project_id));
    }
    // Must come after the check above: a guard made earlier would delete a folder that was already
    // there.
    NewProjectGuard guard(*dir);
    const ProjectPaths paths = project_paths(*dir);
    if (auto made = store::create_project_dirs(paths); !made) return fail(made.error());
    if (auto written = store::write_workspace_manifest(manifest, paths.workspace_json); !written) {
        return fail(written.error());
    }
    {
        // The block makes the transaction and then the connection leave scope before the project
        // is finished, and on failure before the guard removes the folder that holds the database.
        auto conn = store::open_project_database(paths.database);
        if (!conn) return fail(conn.error());
        // One transaction: a template that fails part way leaves no rows.
        auto transaction = conn->transaction(true);
        if (!transaction) return fail(transaction.error());
        if (auto filled = instantiate_template(*conn, *dir, document); !filled) return fail(filled.error());
        if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    }
    log()->info("{}", log_line);
    auto info = store::finish_project_creation(name, manifest, *dir);
    if (!info) return info;
    // Only now is the folder safe from the guard; a failure in finish_project_creation still
    // removes it.
    guard.keep();
    return info;
}

std::string counts(const Template& t) {
    return fmt::format("{} books, {} chapters, {} scenes, {} characters", t.books.size(), t.chapters.size(),
                       t.scenes.size(), t.characters.size());
}

// Shared ending of both creation commands: an error passes through unchanged, a project becomes
// JSON.
Result<json> info_answer(Result<store::ProjectInfo> info) {
    if (!info) return fail(info.error());
    return json(store::to_json(*info));
}

// Keeps the index order in the answer. One unreadable index fails the whole command; no partial
// list is returned.
Result<json> list_templates_command(const CommandContext&) {
    auto entries = read_template_index(builtin_template_index());
    if (!entries) return fail(AppError::invalid(fmt::format("Failed to parse template index: {}", entries.error())));
    json out = json::array();
    for (const auto& entry : *entries) out.push_back(template_meta_json(entry));
    return out;
}

Result<json> create_project_from_template_command(const CommandContext&, std::string name, std::string template_id) {
    return info_answer(create_project_from_template(name, template_id));
}

Result<json> create_project_from_json_command(const CommandContext&, std::string name, std::string template_json) {
    return info_answer(create_project_from_json(name, template_json));
}

}  // namespace

// An unknown id and an unreadable document are both reported as invalid input, with different
// texts.
Result<store::ProjectInfo> create_project_from_template(const std::string& name, const std::string& template_id) {
    auto text = builtin_template(template_id);
    if (!text) return fail(AppError::invalid(fmt::format("Unknown template: {}", template_id)));
    auto document = parse_template(*text);
    if (!document) return fail(AppError::invalid(fmt::format("Failed to parse template: {}", document.error())));
    return create_from(name, *document,
                       fmt::format("Created project from template '{}': {}", template_id, counts(*document)));
}

// Differs from the route above in where the text comes from and in the wording of its messages;
// the same parser and create_from do the work.
Result<store::ProjectInfo> create_project_from_json(const std::string& name, const std::string& template_json) {
    auto document = parse_template(template_json);
    if (!document) {
        return fail(AppError::invalid(fmt::format("Failed to parse template JSON: {}", document.error())));
    }
    return create_from(name, *document,
                       fmt::format("Created project from AI-generated template: {}", counts(*document)));
}

// The strings after each handler name its arguments, one for each parameter after the context and
// in the same order.
void register_commands(CommandTable& table) {
    table.sync("list_templates", list_templates_command);
    table.sync("create_project_from_template", create_project_from_template_command, "name", "templateId");
    table.sync("create_project_from_json", create_project_from_json_command, "name", "templateJson");
}

}  // namespace tolvan::templates
