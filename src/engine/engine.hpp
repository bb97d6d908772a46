#pragma once
// The AI context engine and the tool catalogue.
//
// Before the assistant answers a chat message the core decides what the
// writer is asking (router and word rules), gathers the right parts of the
// project (project context, story bible, mention cards, editor position,
// retrieved passages, conversation summary), offers the right tools and
// assembles one request within its byte budget, recording a trace on the way.
//
// Everything here is plain, deterministic code over a connection the caller
// opened, the settings it loaded and the provider it built; the only network
// traffic is the router and summariser requests through the provider layer.
// The chat turn (the main caller) owns the control flow and the chat events:
// functions that would send an event take a ChatEventSink.
//
// Every byte length, cut and `_chars` count here is in bytes of UTF-8 text,
// and every cut moves back to a character boundary (`cut_utf8`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/tool_table.hpp"
#include "providers/chat_provider.hpp"
#include "providers/provider_type.hpp"
#include "providers/request_model.hpp"
#include "shell/command_table.hpp"
#include "store/sqlite.hpp"
#include "util/json_sort.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using providers::ChatMessage;
using providers::ChatProvider;
using providers::ChatRequest;
using providers::ChatResponse;
using providers::ChatRole;
using providers::EmbeddingProvider;
using providers::ProviderType;
using providers::TokenUsage;
using providers::ToolCall;
using providers::ToolDefinition;
using settings::Settings;
using store::Connection;

// ---- text helpers ----

// The first `max_bytes` bytes of the text, moved back to a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);
// JSON text with invalid UTF-8 replaced (never throws); indent < 0 is compact.
std::string dump_json(const json& value, int indent = -1);
// The value with the members of every object in ascending byte order of their
// keys, whatever the object type keeps.
using ::tolvan::sorted_keys;

// Where a chat turn's messages go: a channel message {type, data}.
using ChatEventSink = std::function<void(std::string_view type, const json& data)>;

// One history entry of the chat command: role word and content as stored.
struct MessageInput {
    std::string role;
    std::string content;
};

// ---- pipeline trace ----

struct TraceStep {
    std::string label;
    json data;
    std::uint64_t elapsed_ms = 0;
};

// The labelled, timed steps of one chat turn. Recording never fails and does
// not depend on whether the trace is shown.
class PipelineTrace {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    PipelineTrace();
    // A trace whose instants come from `clock` (tests).
    explicit PipelineTrace(Clock clock);

    const std::vector<TraceStep>& steps() const { return steps_; }
    // The last step with this label, if any.
    const TraceStep* find(std::string_view label) const;

private:
    friend void record_trace_step(PipelineTrace&, std::string_view, json);
    friend json serialize_trace_step(const PipelineTrace&);
    std::uint64_t elapsed_ms() const;

    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::vector<TraceStep> steps_;
};

// Appends a step; object members of the data are kept in ascending key order.
void record_trace_step(PipelineTrace& trace, std::string_view label, json data);
// The same for labels built at run time ("semantic_retrieval_0", "agent_call_1").
void record_trace_step_value(PipelineTrace& trace, const std::string& label, json data);
// {"steps": [{label, data, elapsed_ms}...], "total_ms"}.
json serialize_trace_step(const PipelineTrace& trace);

// ---- history text ----

// The text after the leading metadata comments of a stored assistant message.
std::string_view strip_metadata_comments(std::string_view text);
// The text sent to the model for one history message: assistant messages are
// stripped, trimmed and cut at a paragraph or sentence end within `limit`.
std::string history_message_content(std::string_view text, std::string_view role, std::size_t limit);

// ---- router ----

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
// Never fails: a failed request yields the default decision.
RouterDecision route_message(const Settings& settings, const ChatProvider& provider, std::string_view message,
                             const std::vector<MessageInput>& history, PipelineTrace& trace);

// The word rules run right after the router; they change the decision (and
// may create and extend the mentions) in place.
void apply_routing_rules(RouterDecision& decision, std::string_view message, const std::vector<MessageInput>& history,
                         std::optional<std::vector<std::string>>& mentions, PipelineTrace& trace);

// ---- neighbouring services the engine needs ----

// "1".."20" for "one".."twenty" and "first".."twentieth" (any case).
std::optional<std::string> parse_number_word(std::string_view text);
// A signed decimal number, else a number word.
std::optional<std::int32_t> parse_number_or_word(std::string_view text);
// The trimmed text's first line, cut back to a space before byte 200.
std::string_view first_line_excerpt(std::string_view text);

// ---- project context ----

struct ProjectContext {
    std::optional<std::string> concept_;  // "concept" (a keyword in C++)
    std::optional<std::string> world;
    std::optional<std::string> structure;
    std::optional<std::string> prompt;
    std::optional<std::string> memory;
    std::optional<std::string> notes;
    std::optional<std::string> thread_context;
};

struct OutlineSceneRow {
    std::string id;
    std::string chapter_id;
    std::int32_t sort_order = 0;
    std::string synopsis;
    std::optional<std::string> pov_name;
    bool synopsis_stale = false;
};

Result<std::vector<OutlineSceneRow>> list_outline_scenes(Connection& conn);
Result<ProjectContext> build_project_context(Connection& conn, std::string_view group_id,
                                             const std::optional<std::string>& editor_book_id);
// The "project_context" trace data.
json project_context_trace(const ProjectContext& context);

// The structural overview of the story bible for one scope ("full",
// "characters", "items", "timeline", "knowledge"); absent when empty.
std::optional<std::string> build_bible_context(Connection& conn, std::string_view scope,
                                               const std::optional<std::string>& character_filter);
// Whether the provider's injection setting asks for the story bible.
bool story_bible_injection_on(const Settings& settings);
// Appends "STORY BIBLE (auto-injected)" to the structure text and records the step.
void inject_story_bible(std::optional<ProjectContext>& context, const std::optional<std::string>& bible,
                        PipelineTrace& trace);

// ---- mentions ----

struct MentionNames {
    std::vector<std::string> explicit_names;
    std::vector<std::string> from_history;
    std::vector<std::string> all_resolved;
};
MentionNames collect_mention_names(const std::optional<std::vector<std::string>>& mentions,
                                   const std::vector<MessageInput>& history);
// Analytical and conversational answers get compact character cards.
bool compact_cards(ResponseTone tone);
// The entity cards of the names joined by "\n\n---\n\n"; absent when none matched.
Result<std::optional<std::string>> resolve_mentions(Connection& conn, const std::vector<std::string>& names,
                                                    bool compact);
std::string truncate_field(std::string_view text, std::size_t limit);

// "Book 1: \"Name\", Chapter 2: \"Name\", Scene 3, (synopsis...), POV: Name".
Result<std::optional<std::string>> build_scene_position_context(Connection& conn,
                                                                const std::optional<std::string>& book_id,
                                                                const std::optional<std::string>& scene_id);

// ---- retrieval ----

struct RetrievalScope {
    std::vector<std::string> book_ids;
    std::vector<std::string> chapter_ids;
    std::vector<std::string> chapter_names;
    std::vector<std::string> scene_ids;
};

struct RetrievedChunk {
    std::string content;
    std::string source_path;
    json metadata;
    float score = 0.0F;
    std::int32_t chunk_index = 0;
};

Result<RetrievalScope> resolve_structural_refs(Connection& conn, const std::vector<StructuralRef>& refs,
                                               const std::optional<std::string>& editor_book_id);
Result<RetrievalScope> resolve_editor_scope(Connection& conn, const std::optional<std::string>& editor_book_id,
                                            const std::optional<std::string>& editor_scene_id);
std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> chunk_narrative_sort_key(
    const RetrievedChunk& chunk);
// Passages as "## Book 1: \"B\", Chapter 2: \"C\", Scene 3\n\n{body}" joined by "\n\n---\n\n".
std::string format_retrieved_chunks(const std::vector<RetrievedChunk>& chunks);

struct RetrievalInputs {
    const RouterDecision* decision = nullptr;
    std::string message;
    std::vector<std::string> mentions;
    std::string project_id;
    std::optional<std::string> editor_book_id;
    std::optional<std::string> editor_scene_id;
    const Settings* settings = nullptr;
    const EmbeddingProvider* embedding_provider = nullptr;
    // Absent when the turn has no project.
    std::optional<std::filesystem::path> vectors_folder;
    // The project database the turn already has open; opened here when absent.
    Connection* project_db = nullptr;
};
// Never fails: a failure is logged and traced, and no passages are returned.
std::vector<RetrievedChunk> gather_reference_material(const RetrievalInputs& inputs, PipelineTrace& trace,
                                                      const ChatEventSink& events);

// ---- conversation summariser ----

struct SummaryMemory {
    std::string category;
    std::string content;
    bool operator==(const SummaryMemory&) const = default;
};
struct SummarySections {
    std::string summary;
    std::vector<std::string> thread_context;
    std::vector<SummaryMemory> memories;
};

const std::string& summariser_prompt();
SummarySections parse_summary_sections(std::string_view answer);
// A memory text cut to 200 bytes at a sentence or clause end.
std::string shorten_memory_text(std::string_view text);
Result<int> save_thread_summary(Connection& conn, const std::string& id, const std::string& group_id,
                                const std::string& summary);
Result<std::optional<std::string>> get_latest_summary(Connection& conn, const std::string& group_id);
Result<std::optional<std::string>> get_latest_summary_time(Connection& conn, const std::string& group_id);
Result<std::optional<std::string>> load_thread_summary(Connection& conn, const std::string& group_id);
// Summarises the older part of a long conversation when due, stores the
// summary, thread facts and new project memories, and answers the turn's
// conversation summary (the stored one when nothing was due or it failed).
std::optional<std::string> summarise_conversation(const Settings& settings, const ChatProvider& provider,
                                                  Connection& conn, const std::string& group_id, PipelineTrace& trace);

// ---- prompt assembly ----

// The fixed texts of the system prompt.
const std::string& role_text();
const std::string& tools_text();
const std::string& analytical_voice();
const std::string& conversational_voice();
const std::string& narrative_voice();
const std::string& canon_editor_voice();
const std::string& rewrite_block();
const std::string& action_block();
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
    std::string system_prompt;
    std::string user_block;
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

// ---- request debug dump ----

// Letters and digits of any script, spaces, "-" and "_" kept, all else "_"; trimmed.
std::string debug_group_tag(std::string_view group_name);
std::string write_messages_debug_section(const std::vector<ChatMessage>& messages);
std::string write_usage_debug_table(const std::optional<TokenUsage>& usage);
std::string request_debug_text(const ChatRequest& request, std::string_view provider_name, std::string_view timestamp);
// Creates debug/chat_<date>/<time>_<tag>/ under the project folder and writes
// request.md; absent when there is no folder. Failures are silent.
std::optional<std::filesystem::path> write_request_debug_dump(const std::optional<std::filesystem::path>& project_dir,
                                                              std::string_view group_tag,
                                                              std::string_view provider_name,
                                                              const ChatRequest& request);
// Appends one iteration to loop.md.
void append_loop_debug_section(const std::filesystem::path& folder, std::size_t iteration,
                               const std::vector<ChatMessage>& request_messages, std::size_t first_request_count,
                               const ChatResponse& response);
void write_response_debug_dump(const std::filesystem::path& folder, std::uint64_t elapsed_ms,
                               std::size_t agent_iterations, const std::optional<TokenUsage>& usage,
                               std::string_view answer);

// ---- tool catalogue ----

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
                                      PipelineTrace& trace);

// The engine has no interface commands of its own; the chat commands call it.
void register_commands(CommandTable& table);

}  // namespace tolvan::engine
