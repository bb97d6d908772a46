#pragma once
// The least the engine needs of the chat records and the project memories,
// until their own subsystems offer them: the chat messages of a group, the
// pinned facts, the group's name, and the project-memory rows.

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace tolvan::engine {

struct ChatMessageRecord {
    std::string id, group_id, role, content;
    std::optional<std::int64_t> token_count;
    std::string created_at;
};

Result<std::vector<ChatMessageRecord>> query_chat_messages(Connection& conn, const std::string& group_id);
Result<int> prune_pinned_context(Connection& conn, const std::string& group_id);
std::optional<std::string> get_chat_group_name(Connection* conn, const std::string& group_id);

struct ProjectMemory {
    std::string id, category, content;
    std::optional<std::string> source_group_id;
    std::string created_at;
};

Result<std::vector<ProjectMemory>> query_project_memories(Connection& conn);
Result<std::int32_t> count_project_memories(Connection& conn);
Result<std::optional<ProjectMemory>> find_duplicate_memory(Connection& conn, const std::string& content);
Result<ProjectMemory> insert_project_memory(Connection& conn, const std::string& id, const std::string& category,
                                            const std::string& content, const std::optional<std::string>& group_id);
Result<int> update_project_memory_row(Connection& conn, const std::string& id, const std::string& category,
                                      const std::string& content);

}  // namespace tolvan::engine
