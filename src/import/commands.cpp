/*
 * Connects the import functions to the command table. Each command receives its arguments already
 * converted, calls the import code and returns JSON or an error. Parsing and extraction can be
 * stopped: each takes a flag from its managed state when it starts, and the matching cancel
 * command reaches the run through that same state. The states therefore have to be registered
 * before these commands run.
 */
#include "import/extraction.hpp"
#include "import/finalise.hpp"
#include "import/import.hpp"
#include "import/project_from_import.hpp"
#include "import/sleep_guard.hpp"
#include "import/structure.hpp"
#include "settings/settings_file.hpp"
#include "shell/command_table.hpp"

namespace tolvan::importer {

namespace {

// The parse started last, which `cancel_parse` stops: the same one-flag
// holder as the extraction's, kept apart by its type.
class ParseState : public ExtractionState {};

// A file that cannot be read is no fault of any project: the writer sees
// what went wrong with the file itself.
AppError unreadable_file(const AppError& error) {
    // Only an Invalid error with this prefix is reworded: "Parse error: bad archive" becomes
    // "Could not read this file: bad archive", now of the refused kind. Other errors pass through
    // unchanged.
    constexpr std::string_view kParseError = "Parse error: ";
    std::string_view cause = error.text();
    if (error.kind() != ErrorKind::Invalid || !cause.starts_with(kParseError)) return error;
    cause.remove_prefix(kParseError.size());
    return AppError::refused(fmt::format("Could not read this file: {}", cause));
}

// Runs off the main thread, so that the writer can stop a long read.
Result<json> parse_manuscript_command(const CommandContext& ctx, const std::string& file_path) {
    // The run is started before the file is read, so that a cancel during the read finds its flag.
    const ReadControl control{ctx.state<ParseState>().start_run()};
    auto parsed = parse_manuscript(file_path, control);
    if (!parsed) return fail(unreadable_file(parsed.error()));
    return to_json_value(std::move(*parsed));
}

// Only signals the stop and answers null; the outcome of the parse itself is returned by the parse
// command.
Result<json> cancel_parse_command(const CommandContext& ctx) {
    ctx.state<ParseState>().cancel();
    return json(nullptr);
}

// Matter that was not sent is passed on as empty text, so from here on a missing part and an empty
// one are the same.
Result<json> create_project_from_import_command(const CommandContext&, const std::string& name,
                                                const std::string& book_title,
                                                const std::vector<ImportChapter>& chapters,
                                                const std::optional<std::string>& front_matter,
                                                const std::optional<std::string>& end_matter) {
    auto project =
        create_project_from_import(name, book_title, chapters, front_matter.value_or(""), end_matter.value_or(""));
    if (!project) return fail(project.error());
    return to_json_value(*project);
}

// The answer is null even after a full run: what is found reaches the page only as messages on the
// channel, while the run is going on.
Result<json> extract_entities_command(const CommandContext& ctx, const std::vector<ChapterText>& chapters,
                                      const Channel& on_event) {
    const CancelFlag cancel = ctx.state<ExtractionState>().start_run();
    // Held in a named local so that it lasts until the function returns, on the error path too; an
    // unnamed temporary would be gone before the extraction began.
    const auto guard = SleepPreventionGuard::acquire();
    auto settings = settings::load_settings();
    // Unreadable settings end the command before the extraction starts, since both the provider
    // and the model come from them.
    if (!settings) return fail(AppError::invalid(fmt::format("Settings error: {}", settings.error().display())));
    const auto provider = chat_provider_from_settings(*settings);
    run_extraction(chapters, provider, settings->summarise_model, cancel,
                   [&on_event](const json& message) { on_event.send_message(message); });
    return json(nullptr);
}

// Stops through ExtractionState, so a parse running at the same time is not affected.
Result<json> cancel_extraction_command(const CommandContext& ctx) {
    ctx.state<ExtractionState>().cancel();
    return json(nullptr);
}

Result<json> finalise_import_command(const CommandContext&, const std::string& project_id,
                                     const std::vector<FinaliseCharacter>& characters,
                                     const std::vector<FinaliseLocation>& locations,
                                     const std::vector<FinaliseItem>& items, const std::vector<FinaliseEvent>& events,
                                     const std::vector<FinaliseRelationship>& relationships,
                                     const std::optional<std::vector<FinaliseChapterEntities>>& chapter_entities) {
    // The braces fill the argument by position, so this order must follow the order of its fields.
    // Chapter entities stay optional here and are not replaced by an empty list.
    auto result = finalise_import(project_id, {characters, locations, items, events, relationships, chapter_entities});
    if (!result) return fail(result.error());
    return to_json_value(*result);
}

}  // namespace

// The names after each function are the argument keys sent by the page, matched by position to the
// parameters after the context. Reordering parameters means reordering the keys as well.
void register_commands(CommandTable& table) {
    table.async("parse_manuscript", parse_manuscript_command, "filePath");
    table.async("cancel_parse", cancel_parse_command);
    table.sync("create_project_from_import", create_project_from_import_command, "name", "bookTitle", "chapters",
               "frontMatter", "endMatter");
    table.async("extract_entities", extract_entities_command, "chapters", "onEvent");
    table.async("cancel_extraction", cancel_extraction_command);
    table.sync("finalise_import", finalise_import_command, "projectId", "characters", "locations", "items", "events",
               "relationships", "chapterEntities");
}

// One shared instance of each state serves all calls; that is how a cancel command sees the run
// begun by another command.
void register_states(ManagedStates& states) {
    states.manage(std::make_shared<ExtractionState>());
    states.manage(std::make_shared<ParseState>());
}

}  // namespace tolvan::importer
