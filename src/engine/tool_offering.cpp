// Which tools a turn offers, what becomes of each call, the per-turn read
// cache, the agent loop's budget, and the texts of held proposals.

#include <fmt/format.h>

#include <algorithm>

#include "engine/context.hpp"
#include "engine/prompt.hpp"
#include "engine/router.hpp"
#include "engine/text_internal.hpp"
#include "engine/tools.hpp"
#include "settings/settings.hpp"

namespace tolvan::engine {

using providers::ChatRole;
using providers::ProviderType;

// Copies name, description and parameters one by one, so a field added to ToolDefinition has to be
// added here too or the copy will carry its default.
std::vector<ToolDefinition> clone_tool_definitions(const std::vector<ToolDefinition>& tools) {
    std::vector<ToolDefinition> copy;
    copy.reserve(tools.size());
    for (const auto& t : tools) copy.push_back({t.name, t.description, t.parameters});
    return copy;
}

namespace {

// Writes to out only when it returns true. An empty string counts as present, so callers use their
// fallback for a missing or wrongly typed value but not for "".
bool text_arg(const json& args, const char* key, std::string& out) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::string text_or(const json& args, const char* key, std::string_view fallback) {
    std::string out;
    return text_arg(args, key, out) ? out : std::string(fallback);
}

// Gives a number as text for a proposal sentence. An absent key, a string such as "3" and a
// fraction such as 2.0 all become "0", so a badly typed argument still yields a readable line.
std::string number_or_zero(const json& args, const char* key) {
    if (!args.is_object()) return "0";
    auto it = args.find(key);
    if (it == args.end()) return "0";
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return std::to_string(it->get<std::uint64_t>());
    }
    return "0";
}

}  // namespace

// Builds the one-line Markdown sentence for a call that waits for the user's approval, working
// from the raw arguments alone. It looks nothing up, so a name appears as the model wrote it,
// whether or not it exists.
std::optional<std::string> describe_tool_proposal(const ToolCall& call) {
    const auto& a = call.arguments;
    const auto& n = call.name;
    auto bold = [](const std::string& v) { return "**" + v + "**"; };
    // Scratch space for optional arguments. It is read only inside branches where text_arg has
    // just returned true, so no value leaks from one check to another.
    std::string s;
    if (n == "create_character") {
        // With role "rival" and no name this reads "Create a **rival** character named
        // **unnamed**"; without a role the plain form below is used.
        if (text_arg(a, "role", s))
            return "Create a " + bold(s) + " character named " + bold(text_or(a, "name", "unnamed"));
        return "Create a character named " + bold(text_or(a, "name", "unnamed"));
    }
    if (n == "update_character") return "Update character " + bold(text_or(a, "name", "?"));
    if (n == "create_relationship") {
        return "Create a relationship between " + bold(text_or(a, "character_a", "?")) + " and " +
               bold(text_or(a, "character_b", "?"));
    }
    if (n == "update_relationship") {
        auto line = "Update relationship between " + bold(text_or(a, "character_a", "?")) + " and " +
                    bold(text_or(a, "character_b", "?"));
        if (text_arg(a, "type", s)) line += " to " + bold(s);
        return line;
    }
    if (n == "add_relationship_phase") {
        auto line = "Add a " + bold(text_or(a, "type", "?")) + " phase to " + bold(text_or(a, "character_a", "?")) +
                    " \u2194 " + bold(text_or(a, "character_b", "?"));
        // The starting event is optional and adds a bracketed ending, as in "Add a **rivals**
        // phase to **A** ↔ **B** (from **Storm**)".
        if (text_arg(a, "start_event", s)) line += " (from " + bold(s) + ")";
        return line;
    }
    if (n == "delete_relationship") {
        return "Delete relationship between " + bold(text_or(a, "character_a", "?")) + " and " +
               bold(text_or(a, "character_b", "?"));
    }
    if (n == "create_location") return "Create a location named " + bold(text_or(a, "name", "unnamed"));
    if (n == "create_item") return "Create an item named " + bold(text_or(a, "name", "unnamed"));
    if (n == "create_timeline_event") return "Create a timeline event " + bold(text_or(a, "name", "unnamed"));
    if (n == "update_timeline_event") return "Update timeline event " + bold(text_or(a, "name", "?"));
    if (n == "delete_scene") {
        return "Delete scene " + number_or_zero(a, "scene_number") + " from " + bold(text_or(a, "chapter_name", "?"));
    }
    if (n == "reorder_scene") {
        return "Move scene " + number_or_zero(a, "scene_number") + " in " + bold(text_or(a, "chapter_name", "?")) +
               " to position " + number_or_zero(a, "target_position");
    }
    if (n == "link_entities_to_scene") {
        return "Link entities to scene " + number_or_zero(a, "scene_number") + " in " +
               bold(text_or(a, "chapter_name", "?"));
    }
    if (n == "add_knowledge_entry") {
        return "Add knowledge for " + bold(text_or(a, "entity_name", "?")) + " at event " +
               bold(text_or(a, "event_name", "?"));
    }
    if (n == "create_world_entry") {
        return "Create world entry " + bold(text_or(a, "name", "?")) + " (" + text_or(a, "category", "world") + ")";
    }
    if (n == "update_world_entry") return "Update world entry " + bold(text_or(a, "name", "?"));
    if (n == "write_scene") return "Write a new scene in " + bold(text_or(a, "chapter_name", "the chapter"));
    if (n == "replace_scene_content") {
        return "Replace scene " + number_or_zero(a, "scene_number") + " in " + bold(text_or(a, "chapter_name", "?"));
    }
    if (n == "insert_into_scene") {
        return "Insert new content into scene " + number_or_zero(a, "scene_number") + " of " +
               bold(text_or(a, "chapter_name", "?"));
    }
    // The writes that run at once become cards only past a turn's share of them.
    if (n == "create_book") return "Create a book titled " + bold(text_or(a, "title", "untitled"));
    if (n == "create_chapter") {
        auto line = "Create a chapter titled " + bold(text_or(a, "title", "untitled"));
        if (text_arg(a, "book_name", s)) line += " in " + bold(s);
        return line;
    }
    if (n == "create_scene") {
        auto line = std::string("Create a scene");
        if (text_arg(a, "title", s)) line += " titled " + bold(s);
        return line + " in " + bold(text_or(a, "chapter_name", "the chapter"));
    }
    if (n == "update_scene_synopsis") {
        // A scene number means little without its chapter, so when the chapter is missing the
        // number is left out as well.
        if (text_arg(a, "chapter_name", s)) {
            return "Update the synopsis of scene " + number_or_zero(a, "scene_number") + " in " + bold(s);
        }
        return std::string("Update a scene's synopsis");
    }
    if (n == "manage_memories") return std::string("Update the project memories");
    if (n == "manage_outline") {
        std::size_t count = 0;
        if (a.is_object()) {
            // Counts the array's elements without checking them. One gives "1 operation", three
            // give "3 operations", and a missing or wrongly typed list gives "0 operations".
            if (auto it = a.find("operations"); it != a.end() && it->is_array()) count = it->size();
        }
        return "Update the outline (" + std::to_string(count) + " operation" + (count == 1 ? "" : "s") + ")";
    }
    // Tools without a sentence, such as the read tools and patch_entity, answer nothing, and
    // default_answer_text leaves them out.
    return std::nullopt;
}

// Supplies a reply when the model made proposals but wrote no text. Any text from the model wins
// unchanged, even a single space, since only an empty answer is replaced.
std::string default_answer_text(const std::vector<ToolCall>& proposals, std::string_view answer) {
    if (proposals.empty() || !answer.empty()) return std::string(answer);
    std::vector<std::string> lines;
    for (const auto& p : proposals) {
        if (auto line = describe_tool_proposal(p)) lines.push_back(std::move(*line));
    }
    if (lines.empty()) return {};
    // The form depends on the number of sentences, not of proposals: two proposals of which one
    // has a sentence give the single form. With no sentence at all the answer stays empty.
    if (lines.size() == 1) {
        return "I'd like to " + lines.front() + ". Review the details below and click **Accept** when you're ready.";
    }
    for (auto& line : lines) line.insert(0, "- ");
    return "I'd like to make the following changes:\n" + text::join(lines, "\n") +
           "\n\nReview the details below and click **Accept** when you're ready.";
}

// Decides the tool list for a turn: provider switches first, then removals that depend on the
// project and the message. Answers nullopt when there is no project or no tool is left after the
// outline check.
std::optional<std::vector<ToolDefinition>> select_offered_tools(const Settings& settings, std::string_view project_id,
                                                                const std::optional<ProjectContext>& context,
                                                                std::string_view message,
                                                                const RouterDecision& decision) {
    if (project_id.empty()) return std::nullopt;
    bool reads = false;
    bool writes = false;
    // No provider leaves both flags false, so no tools are offered. The subscription provider has
    // no switches of its own here and gets both kinds.
    switch (settings.provider_type) {
        case ProviderType::None: break;
        case ProviderType::Ollama:
            reads = settings.ollama_read_tools;
            writes = settings.ollama_write_tools;
            break;
        case ProviderType::OpenAi:
            reads = settings.openai_read_tools;
            writes = settings.openai_write_tools;
            break;
        case ProviderType::Anthropic:
            reads = settings.anthropic_read_tools;
            writes = settings.anthropic_write_tools;
            break;
        case ProviderType::Subscription: reads = writes = true; break;
    }
    std::vector<ToolDefinition> tools;
    auto append = [&](std::vector<ToolDefinition> set) {
        for (auto& t : set) tools.push_back(std::move(t));
    };
    if (reads) append(build_read_tool_definitions());
    // One switch covers ordinary writes, prose and outline tools together; they cannot be turned
    // on separately.
    if (writes) {
        append(build_write_tool_definitions());
        append(build_prose_tool_definitions());
        append(build_outline_tool_definition());
    }
    // read_outline stays only if the context holds a non-empty structure or a story bible. This
    // runs before the empty check, so a list emptied by the removal also counts as none.
    const bool has_structure =
        context && ((context->structure && !context->structure->empty()) || context->story_bible);
    if (!has_structure) std::erase_if(tools, [](const auto& t) { return t.name == "read_outline"; });
    if (tools.empty()) return std::nullopt;
    if (detect_selected_text_rewrite(message, decision.task_type)) {
        // The lookup result is dereferenced directly, so every definition added above needs a row
        // in the tool table under the same name.
        std::erase_if(tools, [](const auto& t) { return find_tool_spec(t.name)->set == ToolSet::Prose; });
    }
    return tools;
}

// Copies the provider's turn limits into a fresh budget. Providers other than Ollama and
// Anthropic, the subscription included, share the OpenAI limits.
AgentLoopBudget agent_loop_budget(const Settings& settings) {
    AgentLoopBudget budget;
    switch (settings.provider_type) {
        case ProviderType::Ollama:
            budget.max_read_turns = settings.ollama_max_read_turns;
            budget.max_write_turns = settings.ollama_max_write_turns;
            break;
        case ProviderType::Anthropic:
            budget.max_read_turns = settings.anthropic_max_read_turns;
            budget.max_write_turns = settings.anthropic_max_write_turns;
            break;
        default:
            budget.max_read_turns = settings.openai_max_read_turns;
            budget.max_write_turns = settings.openai_max_write_turns;
            break;
    }
    // The ceiling is the sum of both limits, so 10 reads and 5 writes allow at most 15 iterations.
    budget.hard_ceiling = budget.max_read_turns + budget.max_write_turns;
    return budget;
}

// Call this before each model turn and count_answer after it. Either limit alone ends the loop,
// even if the other has room, and a limit of 0 ends it at once. If each turn is counted, a limit
// is reached no later than the ceiling, so the ceiling matters only when a turn goes uncounted.
bool AgentLoopBudget::begin_iteration() {
    ++iteration;
    return !(read_turns >= max_read_turns || write_turns >= max_write_turns || iteration > hard_ceiling);
}

// Each answer uses up one turn of one kind: an answer flagged as a proposal costs a write turn and
// no read turn, whatever else it held.
void AgentLoopBudget::count_answer(bool made_proposal) {
    if (made_proposal) {
        ++write_turns;
    } else {
        ++read_turns;
    }
}

// Meant for after begin_iteration has refused. That refused call had already raised iteration, so
// one is taken off: with a read limit of 2, the third call fails and the total reads 2.
std::string AgentLoopBudget::exhausted_text() const {
    return fmt::format("Agentic loop budget exhausted (reads: {}/{}, writes: {}/{}, total: {}/{})", read_turns,
                       max_read_turns, write_turns, max_write_turns, iteration - 1, hard_ceiling);
}

// Carries the same numbers as exhausted_text, with the same subtraction, as a JSON object for the
// trace. A change to one count belongs in both.
json AgentLoopBudget::exhausted_trace() const {
    return {{"hard_ceiling", hard_ceiling}, {"max_read_turns", max_read_turns},  {"max_write_turns", max_write_turns},
            {"read_turns", read_turns},     {"total_iterations", iteration - 1}, {"write_turns", write_turns}};
}

std::string_view budget_exhausted_notice() {
    return "[System: You have used all available tool calls for this turn. Please provide a brief summary of what "
           "you have done so far and, if there is anything you were unable to finish, mention what you would still "
           "like to do next.]";
}

// Builds one last request after the budget runs out. The conversation is copied and the notice
// added to the copy, so loop_request stays as it was. Fields not assigned here keep their
// defaults.
ChatRequest build_closing_request(const ChatRequest& loop_request, const Settings& settings) {
    ChatRequest request;
    request.messages = loop_request.messages;
    request.messages.push_back(providers::new_chat_message(ChatRole::User, budget_exhausted_notice()));
    request.model = loop_request.model;
    request.temperature = loop_request.temperature;
    // The notice asks for a brief summary, so the reply is capped at 300 tokens and thinking is
    // off, leaving the cap to the visible text.
    request.max_tokens = 300;
    request.think = false;
    // Ollama takes context size and keep-alive with each request, and a changed context size can
    // make it reload the model, so both are set again here.
    if (settings.provider_type == ProviderType::Ollama) {
        request.num_ctx = settings.ollama_num_ctx;
        request.keep_alive = settings.ollama_keep_alive;
    }
    return request;
}

// The label lands in mid-sentence as the subject, so it should be a short phrase without a full
// stop: "Creating a scene" gives "Creating a scene will be presented for approval."
std::string queued_for_review_text(std::string_view activity_label) {
    return fmt::format("Queued for user review — {} will be presented for approval.", activity_label);
}

}  // namespace tolvan::engine
