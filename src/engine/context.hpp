#pragma once
// The context a turn gathers before it asks the model: the project context
// (concept, world, structure, memory, notes), the story bible overview, the
// cards of the entities mentioned and the editor's position.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conversation.hpp"
#include "engine/router.hpp"
#include "engine/trace.hpp"
#include "store/sqlite.hpp"
#include "util/json.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using settings::Settings;
using store::Connection;

struct ProjectContext {
    std::optional<std::string> concept_;  // "concept" (a keyword in C++)
    std::optional<std::string> world;
    std::optional<std::string> structure;
    // The story bible's overview, written after the structure in its section
    // when injected; shared with the kept overview, as it runs to hundreds of
    // kilobytes in a long series.
    std::shared_ptr<const std::string> story_bible;
    std::optional<std::string> prompt;
    std::optional<std::string> memory;
    std::optional<std::string> notes;
    std::optional<std::string> thread_context;
};

struct OutlineSceneRow {
    std::string id;
    std::string chapter_id;
    std::int32_t sort_order = 0;
    std::string synopsis;
    std::optional<std::string> pov_name;
    bool synopsis_stale = false;
};

Result<std::vector<OutlineSceneRow>> list_outline_scenes(Connection& conn);
Result<ProjectContext> build_project_context(Connection& conn, std::string_view group_id,
                                             const std::optional<std::string>& editor_book_id);
// The "project_context" trace data.
json project_context_trace(const ProjectContext& context);

// The structural overview of the story bible for one scope ("full",
// "characters", "items", "timeline", "knowledge"); absent when empty.
std::optional<std::string> build_bible_context(Connection& conn, std::string_view scope,
                                               const std::optional<std::string>& character_filter);
// The "full" overview as kept until the story or its world changes; null
// when it is empty.
std::shared_ptr<const std::string> kept_story_bible(Connection& conn);
// Whether the provider's injection setting asks for the story bible.
bool story_bible_injection_on(const Settings& settings);
// Gives the overview to the context (its structure section then ends with
// this heading and the overview) and records the step.
inline constexpr std::string_view kStoryBibleHeading = "STORY BIBLE (auto-injected)\n\n";
void inject_story_bible(std::optional<ProjectContext>& context, std::shared_ptr<const std::string> bible,
                        PipelineTrace& trace);

struct MentionNames {
    std::vector<std::string> explicit_names;
    std::vector<std::string> from_history;
    std::vector<std::string> all_resolved;
};
MentionNames collect_mention_names(const std::optional<std::vector<std::string>>& mentions,
                                   const std::vector<MessageInput>& history);
// Analytical and conversational answers get compact character cards.
bool compact_cards(ResponseTone tone);
// The entity cards of the names joined by "\n\n---\n\n"; absent when none matched.
Result<std::optional<std::string>> resolve_mentions(Connection& conn, const std::vector<std::string>& names,
                                                    bool compact);
std::string truncate_field(std::string_view text, std::size_t limit);

// "Book 1: \"Name\", Chapter 2: \"Name\", Scene 3, (synopsis...), POV: Name".
Result<std::optional<std::string>> build_scene_position_context(Connection& conn,
                                                                const std::optional<std::string>& book_id,
                                                                const std::optional<std::string>& scene_id);

}  // namespace tolvan::engine
