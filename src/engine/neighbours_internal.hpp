#pragma once
// What the engine uses of the chat records (through the chat's header) and
// the least it needs of the project memories until their own subsystem
// offers them.

#include <optional>
#include <string>
#include <vector>

#include "chat/chat.hpp"
#include "engine/engine.hpp"

namespace tolvan::engine {

// Conversations are the chat's own records.
using chat::ChatMessageRecord;
using chat::prune_pinned_context;
using chat::query_chat_messages;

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
