#pragma once
// The chat's own pieces: record JSON, the event channel and its progress
// ticker, the tool runner the agent loop calls, and the turn itself.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chat/chat.hpp"
#include "engine/conversation.hpp"
#include "engine/tool_execution.hpp"
#include "providers/chat_provider.hpp"
#include "store/sqlite.hpp"
#include "util/json.hpp"

namespace tolvan::chat {

using Millis = std::chrono::milliseconds;

// ---- records ----

json to_json(const ChatGroup& group);
json to_json(const ChatMessageRecord& message);
json to_json(const MessageFeedback& feedback);
// The library's own words of a database failure, without the "Database error: " frame.
std::string database_text(const AppError& error);
Result<MessageFeedback> map_feedback_row(const store::Row& row);

void register_storage_commands(CommandTable& table);
void register_feedback_commands(CommandTable& table);
void register_turn_commands(CommandTable& table);

// ---- event channel ----

// Delivers one channel message {type, data}; false when it could not be delivered.
using EventSink = std::function<bool(const json& message)>;

// {"type": type, "data": data}, type first; false when undelivered.
bool send_chat_event(const EventSink& sink, std::string_view type, json data);

struct TickerSchedule {
    std::array<Millis, 3> offsets{Millis{15'000}, Millis{30'000}, Millis{60'000}};
    Millis repeat{30'000};
};

// Status notices while a model request is outstanding. Stopping (or
// destroying) the ticker ends it at once; it sends nothing afterwards.
class ProgressTicker {
public:
    // The ticker's timer runs on `executor`.
    ProgressTicker(const boost::asio::any_io_executor& executor, EventSink sink, std::shared_ptr<CancelFlag> cancel,
                   bool local_model, TickerSchedule schedule);
    ~ProgressTicker();
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// ---- tools the agent loop runs ----

// The executors of read tools and of the writes that run at once, with the
// one-line label of a running call. Injected so the loop can be exercised
// with small executors. A call answers the engine's own ToolResult.
struct ToolRunner {
    std::function<engine::ToolResult(Connection& conn, const std::filesystem::path& working_dir,
                                     const providers::ToolCall& call, const std::optional<std::string>& book_id)>
        read;
    std::function<engine::ToolResult(
        Connection& conn, const providers::ToolCall& call, const std::optional<std::string>& book_id,
        const std::optional<std::string>& chapter_id, const std::optional<std::filesystem::path>& working_dir)>
        write;
    std::function<std::string(std::string_view name, const json& arguments)> label;
};

// The executors the application runs with.
ToolRunner production_tool_runner();

// ---- the turn ----

struct TurnArguments {
    std::string project_id;
    std::string group_id;
    std::string message;
    std::vector<engine::MessageInput> history;
    std::optional<std::string> book_id;
    std::optional<std::string> scene_id;
    std::optional<std::vector<std::string>> mentions;
    std::optional<std::string> active_page;
};

struct TurnOptions {
    // Where the hosted back ends are and how long requests may take.
    providers::ProviderConfig config = providers::ProviderConfig::standard();
    ToolRunner tools = production_tool_runner();
    std::array<Millis, 3> rate_limit_waits{Millis{2000}, Millis{4000}, Millis{8000}};
    TickerSchedule ticker;
    // Pause after each group of a long replay.
    Millis replay_pause{5};
    // How often a wait looks at the cancel flag.
    Millis cancel_poll{10};
    // Where the turn's stream readers and progress ticker run: short steps,
    // never a thread held while a model is quiet.
    boost::asio::any_io_executor executor;
};

// The whole turn. Fails only when the settings cannot be read, the project
// folder cannot be found or the streamed answer cannot be opened; every
// other failure is an `error` message followed by `done`.
Result<void> run_chat_turn(const TurnArguments& arguments, ChatGenerationState& state, const EventSink& sink,
                           const TurnOptions& options = {});

// ---- stored answer ----

// The six metadata tags, in the order they are written.
inline constexpr std::array<std::string_view, 6> kMetadataTags = {
    "tool_results", "tool_proposals", "tool_entities", "tool_calls", "thinking", "thinking_duration"};

// The marks after the text of an answer the writer stopped (the panel shows
// the same words while the answer is still on its way) and of one that broke off.
inline constexpr std::string_view kStoppedMark = "*(generation cancelled)*";
inline constexpr std::string_view kInterruptedMark = "*(answer interrupted)*";

// "<!--tag:value-->" with any "-->" inside the value escaped, so text from a
// model can never end the comment early.
std::string metadata_comment(std::string_view tag, const json& value);
// The visible text with every metadata marker inside it defused, so text from
// a model is never read back as a tool card or a thinking block.
std::string defuse_metadata_markers(std::string_view text);
// The metadata comments that open a stored message, by tag; the visible text
// that follows them is never searched.
std::vector<std::pair<std::string, json>> read_metadata_block(std::string_view content);
// The replayed answer: pieces split after each space, 8 to a message.
std::vector<std::string> replay_groups(std::string_view text);

// ---- feedback service ----

struct FeedbackService {
    std::string base_url;
    std::string token;
    bool configured() const { return !base_url.empty() && !token.empty(); }
};
// The service this build reports to (build configuration; empty by default).
FeedbackService feedback_service();
// Replaces the service for the rest of the process (tests).
void set_feedback_service(FeedbackService service);

}  // namespace tolvan::chat
