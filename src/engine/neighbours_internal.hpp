#pragma once
// What the engine uses of the chat records and the project memories, under
// the names it reads them by: both come from their own subsystems' headers.

#include <optional>
#include <string>
#include <vector>

#include "assist/assist.hpp"
#include "chat/chat.hpp"
#include "engine/engine.hpp"

namespace tolvan::engine {

// Conversations are the chat's own records.
using chat::ChatMessageRecord;
using chat::prune_pinned_context;
using chat::query_chat_messages;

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
