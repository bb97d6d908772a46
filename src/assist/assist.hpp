#pragma once
// The assistant beyond the chat: project memories with their duplicate test,
// the distillation of a conversation, AI summaries of a scene, chapter or
// book, and the brainstorm that gathers a book concept before a project
// exists.
//
// The memory storage operations are also called by the chat turn's
// summariser and the memory tool, each on a connection of its own; they keep
// no limit and no duplicate rule themselves (the automatic writers do).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "providers/request_model.hpp"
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

struct ProjectMemory {
    std::string id;
    std::string category;  // "decision", "definition", "constraint" or "note"
    std::string content;
    std::optional<std::string> source_group_id;
    std::string created_at;
};
void to_json(json& j, const ProjectMemory& memory);

inline constexpr std::uint32_t kMemoryLimit = 20;
// The categories a memory may have, in the order they are offered.
inline constexpr std::array<std::string_view, 4> kMemoryCategories = {"decision", "definition", "constraint", "note"};

// Newest first.
Result<std::vector<ProjectMemory>> query_project_memories(Connection& conn);
Result<std::int32_t> count_project_memories(Connection& conn);
// Refuses a content that is empty after trimming and an unknown category
// before the database is touched; the database refuses a used id and a
// conversation that does not exist.
Result<ProjectMemory> insert_project_memory(Connection& conn, const std::string& id, const std::string& category,
                                            const std::string& content,
                                            const std::optional<std::string>& source_group_id);
// The number of rows changed (0 for an unknown id, which is no failure).
Result<int> update_project_memory_row(Connection& conn, const std::string& id, const std::string& category,
                                      const std::string& content);
Result<int> delete_project_memory_row(Connection& conn, const std::string& id);

// The distinct content words of a text: split at everything that is neither
// alphanumeric nor an apostrophe, edge apostrophes removed, lower-cased,
// words under 3 bytes and stop words dropped.
std::set<std::string> content_word_set(std::string_view text);
// The stored memory the new text repeats: one that contains it or is
// contained in it (the first such, newest first), else the best Jaccard
// score of the word sets when it reaches 0.35.
Result<std::optional<ProjectMemory>> find_duplicate_memory(Connection& conn, const std::string& content);

// How an automatic writer (summariser, memory tool) stores one memory: a
// duplicate is updated in place, except that a stored text which already
// contains the new one keeps its longer wording; otherwise a new memory is
// added while the project holds fewer than `limit`. Blank text is skipped.
enum class Remembered { Added, Updated, KeptLonger, LimitReached, Skipped };
Result<Remembered> remember_project_memory(Connection& conn, const std::string& category, const std::string& content,
                                           const std::optional<std::string>& source_group_id,
                                           std::optional<std::int32_t> known_count = std::nullopt,
                                           std::uint32_t limit = kMemoryLimit);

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
