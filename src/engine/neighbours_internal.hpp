#pragma once
// The least the engine needs of the chat records, until their own subsystem
// offers them: the chat messages of a group, the pinned facts, the group's
// name. The project memories come from the assistant's memory.

#include <optional>
#include <string>
#include <vector>

#include "assist/assist.hpp"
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

// The project memories live with the assistant's memory; the engine and the
// memory tool reach them under these names.
using assist::count_project_memories;
using assist::delete_project_memory_row;
using assist::find_duplicate_memory;
using assist::insert_project_memory;
using assist::ProjectMemory;
using assist::query_project_memories;
using assist::remember_project_memory;
using assist::Remembered;
using assist::update_project_memory_row;

}  // namespace tolvan::engine
