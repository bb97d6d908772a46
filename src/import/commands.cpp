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

Result<json> parse_manuscript_command(const CommandContext&, const std::string& file_path) {
    auto parsed = parse_manuscript(file_path);
    if (!parsed) return fail(parsed.error());
    return to_json_value(std::move(*parsed));
}

Result<json> create_project_from_import_command(const CommandContext&, const std::string& name,
                                                const std::string& book_title,
                                                const std::vector<ImportChapter>& chapters,
                                                const std::optional<std::string>& front_matter) {
    auto project = create_project_from_import(name, book_title, chapters, front_matter.value_or(""));
    if (!project) return fail(project.error());
    return to_json_value(*project);
}

Result<json> extract_entities_command(const CommandContext& ctx, const std::vector<ChapterText>& chapters,
                                      const Channel& on_event) {
    const CancelFlag cancel = ctx.state<ExtractionState>().start_run();
    const auto guard = SleepPreventionGuard::acquire();
    auto settings = settings::load_settings();
    if (!settings) return fail(AppError::invalid(fmt::format("Settings error: {}", settings.error().display())));
    const auto provider = chat_provider_from_settings(*settings);
    run_extraction(chapters, provider, settings->summarise_model, cancel,
                   [&on_event](const json& message) { on_event.send_message(message); });
    return json(nullptr);
}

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
    auto result = finalise_import(project_id, {characters, locations, items, events, relationships, chapter_entities});
    if (!result) return fail(result.error());
    return to_json_value(*result);
}

}  // namespace

void register_commands(CommandTable& table) {
    table.sync("parse_manuscript", parse_manuscript_command, "filePath");
    table.sync("create_project_from_import", create_project_from_import_command, "name", "bookTitle", "chapters",
               "frontMatter");
    table.async("extract_entities", extract_entities_command, "chapters", "onEvent");
    table.async("cancel_extraction", cancel_extraction_command);
    table.sync("finalise_import", finalise_import_command, "projectId", "characters", "locations", "items", "events",
               "relationships", "chapterEntities");
}

void register_states(ManagedStates& states) { states.manage(std::make_shared<ExtractionState>()); }

}  // namespace tolvan::importer
