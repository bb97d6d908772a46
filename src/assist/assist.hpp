#pragma once
// The assistant beyond the chat: project memories with their duplicate test,
// the distillation of a conversation, AI summaries of a scene, chapter or
// book, and the brainstorm that gathers a book concept before a project
// exists.
//
// The project memories' rows are the store's, shared with the context engine's
// summariser and memory tool.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/request_model.hpp"
#include "store/project_memories.hpp"
#include "store/sqlite.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan {
class CommandTable;
class ManagedStates;
}  // namespace tolvan

namespace tolvan::manuscript {
struct Chapter;
struct Scene;
}  // namespace tolvan::manuscript

namespace tolvan::world {
struct Character;
struct Location;
struct Relationship;
}  // namespace tolvan::world

namespace tolvan::assist {

using store::Connection;

// ---- project memories ----

// The memories' rows and their duplicate test live with their schema in the
// store (store/project_memories.hpp); the assistant uses them under these names.
using store::content_word_set;
using store::count_project_memories;
using store::delete_project_memory_row;
using store::find_duplicate_memory;
using store::insert_project_memory;
using store::kMemoryCategories;
using store::kMemoryLimit;
using store::ProjectMemory;
using store::query_project_memories;
using store::remember_project_memory;
using store::Remembered;
using store::update_project_memory_row;

// ---- summaries ----

// One scene file's readable text, read only through the manuscript's path
// guard; missing, refused or non-UTF-8 files read as empty text.
std::string read_manuscript_text(const std::filesystem::path& working_dir, std::string_view manuscript_path);
std::vector<manuscript::Chapter> chapters_of_book(const std::vector<manuscript::Chapter>& chapters,
                                                  std::string_view book_id);
std::string format_relationship_line(const world::Relationship& relationship);
std::string build_summary_character_context(const std::vector<const manuscript::Scene*>& scenes,
                                            const std::vector<world::Character>& characters,
                                            const std::vector<world::Location>& locations,
                                            const std::vector<world::Relationship>& relationships);

// ---- AI summaries and memory digests ----

// The failures of a summary or a memory digest the writer cancelled.
inline constexpr std::string_view summary_cancelled_text = "The AI summary was cancelled.";
inline constexpr std::string_view memory_cancelled_text = "The memory digest was cancelled.";

// ---- brainstorm ----

// The two tools of the brainstorm: update_book_concept, then ready_to_create.
std::vector<providers::ToolDefinition> brainstorm_tools();

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The managed state: the cancel flag of the brainstorm turn started last.
class BrainstormGenerationState {
public:
    CancelFlag start_turn();
    void cancel();
    // Clears the stored flag only when it is still this turn's own.
    void finish(const CancelFlag& flag);
    bool has_flag();

private:
    std::mutex mutex_;
    CancelFlag flag_;
};

void register_commands(CommandTable& table);
void register_states(ManagedStates& states);

}  // namespace tolvan::assist
