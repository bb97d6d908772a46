#pragma once
// Prompt assembly: one generation request from what a turn gathered.
//
// Before the assistant answers a chat message the core decides what the writer
// is asking (router.hpp), gathers the right parts of the project (context.hpp,
// retrieval.hpp, summariser.hpp), offers the right tools (tools.hpp) and
// assembles one request within its byte budget here, recording a trace on the
// way (trace.hpp). All of it is plain, deterministic code over a connection the
// caller opened, the settings it loaded and the provider it built; the chat
// turn owns the control flow and the chat events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "engine/conversation.hpp"
#include "engine/prompt_texts.hpp"
#include "engine/router.hpp"
#include "engine/trace.hpp"
#include "providers/request_model.hpp"
#include "store/sqlite.hpp"
#include "util/json.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using providers::ChatMessage;
using providers::ChatRequest;
using providers::ToolDefinition;
using settings::Settings;
using store::Connection;

// The fixed texts of the system prompt are in prompt_texts.hpp; this picks
// the voice of a tone from them.
const std::string& voice_block(ResponseTone tone);

inline constexpr std::size_t kPromptBudgetBytes = 128'000;

struct PromptInputs {
    std::optional<std::vector<ToolDefinition>> tools;
    std::optional<ProjectContext> context;
    RouterDecision decision;
    std::optional<std::string> canon;  // cards and entity index, see canon_text
    std::vector<std::string> mention_names;
    std::optional<std::string> editor_location;
    std::optional<std::string> summary;
    std::string reference;
    std::size_t chunk_count = 0;
    std::vector<MessageInput> history;
    std::string message;
    std::optional<std::string> previous_answer;
    std::uint32_t conversation_window = 16;
};

// "Characters: A (role), ...", "Locations: ...", "Items: ..." under its heading.
std::optional<std::string> build_entity_index(Connection& conn);
std::optional<std::string> canon_text(const std::optional<std::string>& cards, const std::optional<std::string>& index);
std::optional<std::string> build_editor_location(const std::optional<std::string>& position,
                                                 const std::optional<std::string>& active_page, PipelineTrace& trace);
std::vector<ChatMessage> build_history_messages(const std::vector<MessageInput>& history, std::uint32_t window,
                                                bool has_summary, PipelineTrace& trace);
bool detect_selected_text_rewrite(std::string_view message, TaskType task_type);
std::string build_user_text(const PromptInputs& inputs);
std::string assemble_system_prompt(const PromptInputs& inputs, bool rewrite);
std::string build_user_block(std::string_view user_text, std::string_view reference);

struct SizeGuardResult {
    std::size_t dropped = 0;
    std::size_t total_before = 0;
    std::size_t total_after = 0;
    // Bytes of reference material cut when dropping history was not enough.
    std::size_t reference_cut = 0;
};
// Drops the oldest history (never the newest two) while the request exceeds
// the budget, then cuts reference passages from the end; the system prompt
// and the writer's own text are never shortened.
SizeGuardResult apply_size_guard(const std::string& system_prompt, std::vector<ChatMessage>& history,
                                 std::string& reference, std::string_view user_text, PipelineTrace& trace);

struct AssembledPrompt {
    std::vector<ChatMessage> messages;  // system, kept history, user block
    std::size_t window_messages = 0;
    json context_usage;  // {used_chars, budget_chars, message_count}
};
// The request messages of a turn from what it gathered (history window,
// rewrite mode, user text, system prompt, user block, size guard, usage and
// the "generation_prepared" and "final_prompt" steps).
AssembledPrompt assemble_prompt(const PromptInputs& inputs, const Settings& settings, PipelineTrace& trace);
// The generation request of a turn: the assembled messages, the generation
// model and temperature, the offered tools, and for Ollama its context window
// and keep-alive. A prompt given up is moved into the request, not copied.
ChatRequest build_generation_request(const Settings& settings, AssembledPrompt prompt,
                                     const std::optional<std::vector<ToolDefinition>>& tools);

}  // namespace tolvan::engine
