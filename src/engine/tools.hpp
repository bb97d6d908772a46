#pragma once
// The tools a turn offers and how the agent loop treats their calls: the
// catalogue, the loop's budget, proposals and their texts, and the
// search_manuscript answer the turn gives itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "engine/router.hpp"
#include "engine/tool_table.hpp"
#include "engine/trace.hpp"
#include "providers/chat_provider.hpp"
#include "providers/request_model.hpp"
#include "util/json.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using providers::ChatRequest;
using providers::EmbeddingProvider;
using providers::ToolCall;
using providers::ToolDefinition;
using settings::Settings;

std::vector<ToolDefinition> build_read_tool_definitions();
std::vector<ToolDefinition> build_write_tool_definitions();
std::vector<ToolDefinition> build_prose_tool_definitions();
std::vector<ToolDefinition> build_outline_tool_definition();
std::vector<ToolDefinition> clone_tool_definitions(const std::vector<ToolDefinition>& tools);
ToolCallKind classify_tool_call(std::string_view name);

// One Markdown line for a held write call; none for tools without one.
std::optional<std::string> describe_tool_proposal(const ToolCall& call);
// The answer text when a turn ends with proposals and no text of its own.
std::string default_answer_text(const std::vector<ToolCall>& proposals, std::string_view answer);

// The tools a turn offers; absent means none.
std::optional<std::vector<ToolDefinition>> select_offered_tools(const Settings& settings, std::string_view project_id,
                                                                const std::optional<ProjectContext>& context,
                                                                std::string_view message,
                                                                const RouterDecision& decision);
std::optional<std::string> read_cache_key(std::string_view tool_name, const json& arguments);

// Answers of keyed read calls, for one turn.
using ReadCache = std::map<std::string, std::string>;

struct AgentLoopBudget {
    std::uint64_t max_read_turns = 0;
    std::uint64_t max_write_turns = 0;
    std::uint64_t hard_ceiling = 0;
    std::uint64_t iteration = 0;
    std::uint64_t read_turns = 0;
    std::uint64_t write_turns = 0;

    // Counts the iteration that starts; false when the budget is exhausted.
    bool begin_iteration();
    // After an answer's calls were handled.
    void count_answer(bool made_proposal);
    // "Agentic loop budget exhausted (reads: 3/3, writes: 0/2, total: 3/5)".
    std::string exhausted_text() const;
    json exhausted_trace() const;
};
AgentLoopBudget agent_loop_budget(const Settings& settings);

// The writes a turn runs without the writer's approval; later ones of the
// same turn come back as proposals.
inline constexpr std::size_t kAutoWriteLimit = 25;

// The user message appended when the budget runs out (222 bytes).
std::string_view budget_exhausted_notice();
// The closing request of an exhausted loop: no tools, 300 tokens, no thinking.
ChatRequest build_closing_request(const ChatRequest& loop_request, const Settings& settings);
// "Queued for user review — {label} will be presented for approval."
std::string queued_for_review_text(std::string_view activity_label);

// search_manuscript answered by the turn: the result text or the failure text.
struct SearchAnswer {
    bool success = false;
    std::string text;
    std::size_t results = 0;
};
SearchAnswer answer_search_manuscript(const json& arguments, const std::optional<std::filesystem::path>& vectors_folder,
                                      const EmbeddingProvider& provider, const std::string& embedding_model,
                                      PipelineTrace& trace, std::function<bool()> stop = {});

}  // namespace tolvan::engine
