#pragma once
// The project memories: facts, decisions and preferences the writer keeps
// for every conversation, read and written on a connection the caller opened.
// The memory commands, the summariser and the memory tool share these rows
// and the duplicate test; the rows keep no limit and no duplicate rule
// themselves (the automatic writers do).

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"
#include "util/json.hpp"

namespace tolvan::store {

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

}  // namespace tolvan::store
