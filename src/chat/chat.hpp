#pragma once
// The chat: conversations and their stored messages, the assistant's turn
// (routing, context, the streamed answer or the agent loop with its proposals,
// the stored answer), cancellation, message ratings and debug reports.
//
// The storage functions take a connection the caller opened; the messages'
// rows are the store's (store/chat_messages.hpp), shared with the context engine.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/chat_messages.hpp"
#include "util/app_error.hpp"

namespace tolvan {
class CommandTable;
class ManagedStates;
}  // namespace tolvan
namespace tolvan::chat {

using store::Connection;

// ---- records (fields in declaration order: the order of their JSON) ----

struct ChatGroup {
    std::string id, name, category, system_prompt, created_at, updated_at;
};

struct MessageFeedback {
    std::string id, message_id, rating;
    std::optional<std::string> category, route_type, model, provider, tools_used;
    bool had_selections = false;
    bool had_mentions = false;
    bool sent = false;
    std::string created_at;
};

// ---- storage shared with the rest of the core ----

// The messages' rows live with their schema in the store; the chat reads
// and writes them under these names.
using store::ChatMessageRecord;
using store::get_chat_group_name;
using store::insert_chat_message;
using store::prune_pinned_context;
using store::query_chat_messages;

// ---- cancellation ----

// The running turn's cancel flag. Raised at most once; read without a lock.
class CancelFlag {
public:
    void raise() { raised_.store(true, std::memory_order_relaxed); }
    bool raised() const { return raised_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> raised_{false};
};

// Which turn a cancel reaches: the one that armed last, until a turn ends.
class ChatGenerationState {
public:
    // A fresh flag, now the state's; the previous turn keeps its own.
    std::shared_ptr<CancelFlag> arm();
    // Raises the held flag, if any.
    void cancel();
    // Forgets the held flag, whichever turn armed it.
    void clear();
    bool holds_flag() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CancelFlag> flag_;
};

void register_commands(CommandTable& table);
void register_states(ManagedStates& states);

}  // namespace tolvan::chat
