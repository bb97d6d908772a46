#pragma once
// The chat: conversations and their stored messages, the assistant's turn
// (routing, context, the streamed answer or the agent loop with its proposals,
// the stored answer), cancellation, message ratings and debug reports.
//
// The storage functions take a connection the caller opened; the context
// engine reads conversations and prunes pinned facts through them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tolvan {
class CommandTable;
class ManagedStates;
}  // namespace tolvan
namespace tolvan::store {
class Connection;
}

namespace tolvan::chat {

using store::Connection;

// ---- records (fields in declaration order: the order of their JSON) ----

struct ChatGroup {
    std::string id, name, category, system_prompt, created_at, updated_at;
};

struct ChatMessageRecord {
    std::string id, group_id, role, content;
    std::optional<std::int64_t> token_count;
    std::string created_at;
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

// Inserts the message, touches its group and reads the row back.
Result<ChatMessageRecord> insert_chat_message(Connection& conn, const std::string& id, const std::string& group_id,
                                              const std::string& role, const std::string& content,
                                              std::optional<std::int64_t> token_count);
// The group's messages, oldest first.
Result<std::vector<ChatMessageRecord>> query_chat_messages(Connection& conn, const std::string& group_id);
// The group's name; none when the database could not be opened, the group is
// missing or the read fails. Takes the opening's result and drops it.
std::optional<std::string> get_chat_group_name(Result<Connection> opened, const std::string& group_id);
// Keeps the newest 10 pinned facts of the group; answers how many went.
Result<int> prune_pinned_context(Connection& conn, const std::string& group_id);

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
