#pragma once
// The router: what the writer is asking (task, tone, retrieval mode,
// chapters, structural references), asked of the model once per turn, then
// adjusted by the word rules.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conversation.hpp"
#include "engine/trace.hpp"
#include "providers/chat_provider.hpp"
#include "providers/request_model.hpp"
#include "util/json.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using providers::ChatProvider;
using providers::ChatRequest;
using providers::ToolDefinition;
using settings::Settings;

enum class TaskType : std::uint8_t {
    Summary,
    Expansion,
    Critique,
    Brainstorm,
    CrossLink,
    Rewrite,
    CanonEdit,
    Question
};
enum class ResponseTone : std::uint8_t { Analytical, Conversational, Canonical, CanonEdit };
enum class RetrievalMode : std::uint8_t { Chapter, Semantic };

std::string_view wire_name(TaskType type);
std::string_view wire_name(ResponseTone tone);
std::string_view wire_name(RetrievalMode mode);

struct StructuralRef {
    std::string level;
    std::string identifier;
    bool operator==(const StructuralRef&) const = default;
};

struct RouterDecision {
    TaskType task_type = TaskType::Question;
    std::vector<std::string> chapters;
    ResponseTone tone = ResponseTone::Conversational;
    RetrievalMode retrieval_mode = RetrievalMode::Semantic;
    std::vector<std::string> search_queries;
    std::vector<StructuralRef> structural_refs;
    bool write_action = false;
    std::optional<std::string> title;
    // Read from a classify_intent tool call; never serialised.
    bool from_router_tool = false;
};

// The router's system prompt (4,815 bytes).
const std::string& router_prompt();
std::vector<ToolDefinition> build_classify_intent_tool();
RouterDecision parse_router_decision(const json& arguments);
RouterDecision parse_router_text_fallback(std::string_view text);
TaskType parse_task_type(std::string_view text);
ResponseTone parse_response_tone(std::string_view text);
RetrievalMode parse_retrieval_mode(std::string_view text);
std::vector<std::string> parse_chapter_list(std::string_view text);
std::optional<StructuralRef> parse_structural_ref(const json& value);
json serialize_router_decision(const RouterDecision& decision);
// Head and tail of a long text around "[…]".
std::string truncate_middle(std::string_view text);
// The newest assistant answer, shortened, for messages under 80 bytes.
std::optional<std::string> router_context(std::string_view message, const std::vector<MessageInput>& history);
// The one request the router sends.
ChatRequest build_router_request(const Settings& settings, std::string_view message,
                                 const std::optional<std::string>& context);
// Never fails: a failed request yields the default decision. `stop` ends the
// wait for the router's answer (a failed request) as soon as it answers true.
RouterDecision route_message(const Settings& settings, const ChatProvider& provider, std::string_view message,
                             const std::vector<MessageInput>& history, PipelineTrace& trace,
                             std::function<bool()> stop = {});

// The word rules run right after the router; they change the decision (and
// may create and extend the mentions) in place.
void apply_routing_rules(RouterDecision& decision, std::string_view message, const std::vector<MessageInput>& history,
                         std::optional<std::vector<std::string>>& mentions, PipelineTrace& trace);

}  // namespace tolvan::engine
