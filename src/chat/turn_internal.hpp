#pragma once
// What the stages of one turn hand each other.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_internal.hpp"
#include "engine/retrieval.hpp"
#include "engine/trace.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"

namespace spdlog {
class logger;
}

namespace tolvan::chat {

// The chat's own log, shared by the turn and its agent loop.
std::shared_ptr<spdlog::logger> chat_log();

struct Turn {
    const TurnArguments& args;
    const EventSink& sink;
    const TurnOptions& options;
    settings::Settings settings;
    providers::ChatProvider provider;
    providers::EmbeddingProvider embedder;
    std::optional<std::filesystem::path> vectors;
    engine::PipelineTrace trace;
    std::shared_ptr<CancelFlag> cancel;
    // The routing stage's scope, for writes that need a chapter.
    engine::RetrievalScope scope;
    std::optional<std::filesystem::path> debug_folder;
    // The project database of the whole turn; see db().
    std::optional<Result<Connection>> connection;

    // The project database, opened when a step first needs it and shared by
    // the rest of the turn: opening one costs more than most of the steps. A
    // failed open is tried again by the next step.
    Result<Connection>& db();
    bool cancelled() const { return cancel && cancel->raised(); }
    void status(std::string_view text) const { (void)send_chat_event(sink, "status", json(text)); }
    bool event(std::string_view type, json data) const { return send_chat_event(sink, type, std::move(data)); }
    // Waits for the cancel flag for at most `limit`; true when it was raised.
    bool wait_cancelled(Millis limit) const;
};

// How the answer stage ended: a stopped or interrupted answer is stored with
// a mark after its text, so a partial answer never reads as a whole one.
enum class AnswerEnding { Complete, Stopped, Interrupted };

// What the answer stage collected, for the end of the turn.
struct AnswerOutcome {
    AnswerEnding ending = AnswerEnding::Complete;
    bool agent = false;
    std::string visible;  // agent: the settled visible text; streamed: the answer text
    std::string thinking;
    std::uint64_t thinking_seconds = 0;
    std::optional<providers::TokenUsage> usage;
    std::uint64_t iterations = 0;
    bool already_streamed = true;
    json tool_results = json::array();
    json proposals = json::array();
    json tool_call_records = json::array();
    std::vector<std::string> entity_names;
};

// The agent loop with its proposals settled.
AnswerOutcome run_agent_loop(Turn& turn, const std::vector<providers::ChatMessage>& prompt,
                             const std::vector<providers::ToolDefinition>& tools);

// One non-streamed request on the turn's own task, whose wait ends at once
// when the turn is cancelled (nullopt then; the exchange is abandoned).
std::optional<std::expected<providers::ChatResponse, providers::ProviderError>> send_cancellable(
    const Turn& turn, const providers::ChatRequest& request);

}  // namespace tolvan::chat
