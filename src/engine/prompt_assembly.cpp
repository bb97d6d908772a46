// The request of a chat turn: system prompt sections, the history window, the
// user block with its reference material, and the size guard.

#include "engine/context.hpp"
#include "engine/conversation.hpp"
#include "engine/prompt.hpp"
#include "engine/prompt_texts.hpp"
#include "engine/router.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "settings/settings.hpp"
#include "store/commit_watch.hpp"
#include "util/log.hpp"
#include "world/world.hpp"

namespace tolvan::engine {

using providers::ChatRole;
using providers::ProviderType;

// Conversational breaks out of the switch to the return at the end, so a tone value outside the
// listed cases gets the conversational voice as well.
const std::string& voice_block(ResponseTone tone) {
    switch (tone) {
        case ResponseTone::Analytical: return analytical_voice();
        case ResponseTone::Canonical: return narrative_voice();
        case ResponseTone::CanonEdit: return canon_editor_voice();
        case ResponseTone::Conversational: break;
    }
    return conversational_voice();
}

namespace {

// Each of the three listings is read on its own: a query that fails is treated like an empty one
// and its line is left out, so a partial index is possible. With no lines at all the result is
// none rather than a bare heading.
std::optional<std::string> read_entity_index(Connection& conn) {
    std::vector<std::string> lines;
    if (auto characters = world::query_character_listing(conn); characters && !characters->empty()) {
        std::vector<std::string> names;
        for (const auto& c : *characters) {
            // A role that is empty or the word "none" is not printed: Mara with the role "healer"
            // becomes "Mara (healer)", with the role "none" just "Mara".
            names.push_back(c.role.empty() || c.role == "none" ? c.name : c.name + " (" + c.role + ")");
        }
        lines.push_back("Characters: " + text::join(names, ", "));
    }
    if (auto locations = world::query_location_names(conn); locations && !locations->empty()) {
        lines.push_back("Locations: " + text::join(*locations, ", "));
    }
    if (auto items = world::query_item_names(conn); items && !items->empty()) {
        lines.push_back("Items: " + text::join(*items, ", "));
    }
    if (lines.empty()) return std::nullopt;
    return "ENTITY INDEX (all entities in this project):\n" + text::join(lines, "\n");
}

}  // namespace

std::optional<std::string> build_entity_index(Connection& conn) {
    // Kept until the story or its world changes, like the project's picture.
    static store::StampedCache<std::optional<std::string>> kept;
    return kept.read_through(conn, store::kConversationTables, "entity index", [&] { return read_entity_index(conn); });
}

// Cards come before the index with a blank line between them. None comes back only when both are
// absent, and a turn given none as its canon gets no canon section in the system prompt.
std::optional<std::string> canon_text(const std::optional<std::string>& cards,
                                      const std::optional<std::string>& index) {
    if (cards && index) return *cards + "\n\n" + *index;
    if (cards) return cards;
    return index;
}

std::optional<std::string> build_editor_location(const std::optional<std::string>& position,
                                                 const std::optional<std::string>& active_page, PipelineTrace& trace) {
    // A missing page is read as "editor". The note depends only on whether the page is
    // "workspace", so the editor page also carries the outline tool note once a position is known.
    const auto page = active_page.value_or("editor");
    const auto& note = page == "workspace" ? workspace_note() : outline_tool_note();
    std::optional<std::string> location;
    // A known position is described together with its page. Without one, the editor page adds
    // nothing, so the result is none and no trace step is written; another page is still named.
    if (position) {
        location = *position + "\nThe user is currently on the " + page + " page." + note;
    } else if (page != "editor") {
        location = "The user is currently on the " + page + " page." + note;
    }
    if (location) record_trace_step(trace, "editor_location", {{"location", *location}, {"page", page}});
    return location;
}

// Turns the last `window` stored messages into request messages, oldest first, each passed through
// history_message_content with a length limit. A window of 0 gives an empty list, and a history
// that fits the window is taken whole without a trace step. has_summary goes into the trace only.
std::vector<ChatMessage> build_history_messages(const std::vector<MessageInput>& history, std::uint32_t window,
                                                bool has_summary, PipelineTrace& trace) {
    const std::size_t n = history.size();
    const std::size_t w = window;
    std::size_t first = 0;
    if (n > w) {
        // With 20 messages and a window of 16, first becomes 4 and the four oldest are left out.
        // The test above keeps the unsigned subtraction from wrapping.
        first = n - w;
        record_trace_step(trace, "history_trimmed",
                          {{"original_messages", n},
                           {"window", w},
                           {"trimmed_to", w},
                           {"dropped", n - w},
                           {"has_summary", has_summary}});
    }
    std::size_t assistants = 0;
    // The assistant messages inside the window are counted ahead, so that the loop below can tell
    // the last two from the older ones.
    for (std::size_t i = first; i < n; ++i) assistants += history[i].role == "assistant" ? 1 : 0;
    std::vector<ChatMessage> messages;
    std::size_t seen = 0;
    for (std::size_t i = first; i < n; ++i) {
        const auto& entry = history[i];
        std::size_t limit = 1600;
        // The last two assistant messages get the larger limit. With five of them, the fourth
        // gives 4 + 2 > 5 and gets 4000, while the third gives 3 + 2 > 5, which is false, and
        // stays at 1600. User and system messages stop at the role test, so they neither advance
        // seen nor get more than 1600.
        if (entry.role == "assistant" && ++seen + 2 > assistants) limit = 4000;
        // A stored role other than "assistant" or "system" is sent as a user message instead of
        // failing the turn.
        const auto role = entry.role == "assistant" ? ChatRole::Assistant
                          : entry.role == "system"  ? ChatRole::System
                                                    : ChatRole::User;
        messages.push_back(
            providers::new_chat_message(role, history_message_content(entry.content, entry.role, limit)));
    }
    return messages;
}

// Without the marker, matched in exact capitals, nothing counts as a selected-text rewrite,
// whatever task type the router chose. With it, either the Rewrite task type or one of the two
// words in any letter case is enough, so "Simplify this" works under another task type too.
bool detect_selected_text_rewrite(std::string_view message, TaskType task_type) {
    if (!text::contains(message, "[SELECTED TEXT")) return false;
    const auto lowered = text::lower(message);
    return task_type == TaskType::Rewrite || text::contains(lowered, "simplify") || text::contains(lowered, "rewrite");
}

std::string build_user_text(const PromptInputs& in) {
    // A short reply such as "yes, do it" carries no instruction of its own, so a bracketed note
    // after the writer's words points the model back to its last answer. It takes a canon edit
    // with a write action, a non-empty previous answer and a message under 80 bytes; a message of
    // 80 bytes or more goes out unchanged.
    if (in.decision.task_type == TaskType::CanonEdit && in.decision.write_action && in.message.size() < 80 &&
        in.previous_answer && !in.previous_answer->empty()) {
        return in.message +
               "\n\n[The user is confirming your previous suggestion. Proceed with the changes using the appropriate "
               "tools (update_character, update_relationship, etc.). Do not re-analyse or re-read entities you have "
               "already discussed — use the information from your previous message to make the updates directly.]";
    }
    return in.message;
}

// The role, tool and project sections come first; after the ---DYNAMIC--- marker follow the parts
// chosen for this turn: voice, task block, canon, thread, editor location and summary. Parts that
// are absent or empty are left out, mostly through the two lambdas below.
std::string assemble_system_prompt(const PromptInputs& in, bool rewrite) {
    const bool tools_offered = in.tools && !in.tools->empty();
    // Written into one string sized up front: the structure and story bible of
    // a large project run to hundreds of kilobytes, and each copy of them costs.
    std::size_t estimate = 32768;
    // The starting figure leaves room for the fixed texts and headings. The sum is only a
    // reservation: a text missed here costs a reallocation, never content.
    for (const auto* text : {&in.canon, &in.summary, &in.editor_location}) estimate += *text ? (*text)->size() : 0;
    if (in.context) {
        for (const auto* text : {&in.context->concept_, &in.context->world, &in.context->structure, &in.context->prompt,
                                 &in.context->memory, &in.context->notes, &in.context->thread_context}) {
            estimate += *text ? (*text)->size() : 0;
        }
        if (in.context->story_bible) estimate += in.context->story_bible->size();
    }
    std::string prompt;
    prompt.reserve(estimate);
    bool first = true;
    // The rule goes in front of a section rather than behind it, so the prompt does not begin with
    // one. Heading and text are appended straight from their views, without a joined temporary
    // string.
    auto add_section = [&](std::string_view heading, std::string_view text = {}) {
        if (!first) prompt += "\n\n---\n\n";
        first = false;
        prompt.append(heading).append(text);
    };
    add_section("YOUR ROLE:\n", role_text());
    if (tools_offered) add_section(tools_text());
    // The field comes as a member pointer, so the check for a missing context sits in one place.
    // An empty value counts as absent, which keeps a heading from standing alone.
    auto context_section = [&](const std::optional<std::string> ProjectContext::*field, std::string_view heading) {
        if (!in.context) return;
        const auto& value = (*in.context).*field;
        if (value && !value->empty()) add_section(heading, *value);
    };
    context_section(&ProjectContext::concept_, "BOOK CONTEXT:\n");
    context_section(&ProjectContext::world,
                    "WORLD BUILDING INDEX (the project's world-building entries by category — use the "
                    "read_world_building tool to get full content when needed):\n");
    if (in.context) {
        // The injected overview ends the structure's section, written from the
        // kept overview straight into the prompt.
        const auto& structure = in.context->structure;
        const auto& bible = in.context->story_bible;
        // Either part opens this section. With a story bible but no structure, the bible's own
        // heading follows the section heading directly; with both, a blank line separates them.
        if ((structure && !structure->empty()) || bible) {
            add_section(
                "BOOK STRUCTURE (compact table of contents — chapter titles with one-line summaries for the active "
                "book, titles only for other books. For full chapter synopses or scene-level detail, use the "
                "read_outline tool):\n",
                structure ? std::string_view(*structure) : std::string_view());
            if (bible) prompt.append(structure ? "\n\n" : "").append(kStoryBibleHeading).append(*bible);
        }
    }
    context_section(&ProjectContext::prompt, "PROJECT CONTEXT:\n");
    context_section(&ProjectContext::memory,
                    "PROJECT MEMORY (preferences and decisions from past conversations — apply these naturally "
                    "without over-emphasising them):\n");
    context_section(&ProjectContext::notes,
                    "AUTHOR NOTES (the author's rough ideas, brainstorming, and working thoughts — these are NOT "
                    "settled canon but provide insight into the author's intent and direction):\n");
    add_section("---DYNAMIC---");
    add_section(voice_block(in.decision.tone));
    // The two blocks exclude each other: a rewrite of selected text wins over a write action, and
    // the action block is sent only when there are tools to act with.
    if (rewrite) {
        add_section(rewrite_block());
    } else if (in.decision.write_action && tools_offered) {
        add_section(action_block());
    }
    if (in.canon && !in.canon->empty()) {
        auto canon =
            "CANON CONTEXT (@mentioned characters, locations, items, and events — this is the AUTHORITATIVE source "
            "for anything @mentioned. Use this information directly when responding about these entities. Do not "
            "re-read them with tools — you already have what you need.):\n" +
            *in.canon;
        // A ban on calling read_entity means something only in a request that offers tools, so the
        // line needs both tools and known names.
        if (tools_offered && !in.mention_names.empty()) {
            canon += "\n\nIMPORTANT: Do NOT call read_entity for: " + text::join(in.mention_names, ", ") +
                     ". Their profiles are above — use them directly.";
        }
        add_section(canon);
    }
    context_section(&ProjectContext::thread_context,
                    "THREAD CONTEXT (key facts specific to this conversation — use these to maintain continuity):\n");
    if (in.editor_location && !in.editor_location->empty()) {
        add_section(
            "CURRENT EDITOR LOCATION (the user is currently viewing this part of the book — when they say \"this "
            "scene\", \"this chapter\", \"here\", etc., they mean this):\n",
            *in.editor_location);
    }
    // The summary is added directly rather than through add_section, so it follows the last
    // section without a rule between them.
    if (in.summary && !in.summary->empty()) prompt += "\n\nCONVERSATION SUMMARY (earlier context):\n" + *in.summary;
    return prompt;
}

// Without reference material the writer's text goes out bare. Otherwise the material stands first
// and is closed by an end marker, so the writer's words come last. apply_size_guard measures the
// block through this function, so its total includes the framing text.
std::string build_user_block(std::string_view user_text, std::string_view reference) {
    if (reference.empty()) return std::string(user_text);
    return "[REFERENCE MATERIAL — retrieved from the manuscript for your background use. Do NOT mention, summarise, "
           "or acknowledge these excerpts in your response. The user has not seen them. Use them silently to inform "
           "your answer.]\n\n" +
           std::string(reference) + "\n\n---\n[END OF REFERENCE MATERIAL]\n\n" + std::string(user_text);
}

SizeGuardResult apply_size_guard(const std::string& system_prompt, std::vector<ChatMessage>& history,
                                 std::string& reference, std::string_view user_text, PipelineTrace& trace) {
    SizeGuardResult r;
    auto user_block_size = [&] { return build_user_block(user_text, reference).size(); };
    // The total is the content bytes of the system prompt, the user block and the history. Tool
    // definitions and the request's own JSON are not part of it.
    std::size_t total = system_prompt.size() + user_block_size();
    for (const auto& m : history) total += m.content.size();
    r.total_before = total;
    // Counts messages from the oldest end. With a total of 150,000 and oldest messages of 15,000
    // and 9,000 bytes, both go: 135,000, then 126,000, and the loop stops. A total equal to the
    // budget drops nothing, and a history of two or fewer never enters the loop, so the size
    // subtraction cannot wrap.
    std::size_t drop = 0;
    while (history.size() - drop > 2 && total > kPromptBudgetBytes) total -= history[drop++].content.size();
    if (drop > 0) {
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
        r.dropped = drop;
        logging::get("app_lib::engine::generator")
            ->warn("Size guard: dropped {} oldest history messages to fit budget ({} chars → {} chars)", drop,
                   r.total_before, total);
        record_trace_step(trace, "size_guard_trimmed",
                          {{"dropped", drop}, {"remaining_history", history.size()}, {"total_chars", total}});
    }
    // Passages taken by id are not limited in number: when the history is
    // gone and the request is still too large, the reference material is cut,
    // whole passages from the end first, so the writer's text always fits.
    if (total > kPromptBudgetBytes && !reference.empty()) {
        const auto before = reference.size();
        const auto fixed = total - user_block_size();
        const auto frame = build_user_block(user_text, "x").size() - user_text.size() - 1;
        const auto room = kPromptBudgetBytes > fixed + frame ? kPromptBudgetBytes - fixed - frame : 0;
        std::string_view kept = cut_utf8(reference, room);
        // After a cut, the text behind the last separator is given up too, so that no broken-off
        // passage trails the whole ones. This is the separator format_retrieved_chunks joins
        // passages with, so the two must change together. If the cut falls inside the first
        // passage there is no separator to find, and the shortened passage stays.
        if (kept.size() < reference.size()) {
            if (auto sep = kept.rfind("\n\n---\n\n"); sep != std::string_view::npos) kept = kept.substr(0, sep);
        }
        // kept is a view into reference, so its bytes are copied to a new string before the old
        // one is replaced.
        reference = std::string(kept);
        // The block is measured again instead of subtracting the cut bytes, because
        // build_user_block also leaves out its framing once the reference is empty.
        total = fixed + user_block_size();
        r.reference_cut = before - reference.size();
        record_trace_step(trace, "reference_trimmed",
                          {{"cut_chars", r.reference_cut}, {"kept_chars", reference.size()}, {"total_chars", total}});
    }
    r.total_after = total;
    return r;
}

AssembledPrompt assemble_prompt(const PromptInputs& in, const Settings& settings, PipelineTrace& trace) {
    AssembledPrompt out;
    auto history = build_history_messages(in.history, in.conversation_window, in.summary.has_value(), trace);
    // Counted, and copied on the next line, before the size guard runs. If the window holds 16
    // messages and the guard drops 5, message_count and the traced conversation show 16, while
    // history_messages in the trace shows the 11 that are sent.
    out.window_messages = history.size();
    const auto window = history;
    const bool rewrite = detect_selected_text_rewrite(in.message, in.decision.task_type);
    const auto user_text = build_user_text(in);
    auto system_prompt = assemble_system_prompt(in, rewrite);
    auto reference = in.reference;
    apply_size_guard(system_prompt, history, reference, user_text, trace);
    // Has to follow the size guard, which may have shortened the local copy of the reference.
    auto user_block = build_user_block(user_text, reference);
    // The trace keeps the prompt as sent when the writer is shown the trace
    // (it is seen nowhere else); the request takes the texts themselves.
    json final_prompt = json::object();
    // The copies must be made before both strings are moved into the messages below.
    if (settings.show_trace) {
        final_prompt["system_prompt"] = system_prompt;
        final_prompt["user_block"] = user_block;
    }

    out.messages.push_back(ChatMessage{ChatRole::System, std::move(system_prompt), std::nullopt, std::nullopt});
    for (auto& m : history) out.messages.push_back(std::move(m));
    out.messages.push_back(ChatMessage{ChatRole::User, std::move(user_block), std::nullopt, std::nullopt});

    std::size_t used = 0;
    // Summed over the finished messages, in bytes, so dropped history and cut passages are no
    // longer included.
    for (const auto& m : out.messages) used += m.content.size();
    // Ollama's context window is given in tokens, so the reported budget assumes four characters
    // for each: 8192 becomes 32768. This figure is only reported; the size guard works with its
    // own constant.
    const std::uint64_t budget = settings.provider_type == ProviderType::Ollama
                                     ? std::uint64_t{settings.ollama_num_ctx} * 4
                                     : kPromptBudgetBytes;
    out.context_usage = {{"budget_chars", budget}, {"message_count", out.window_messages}, {"used_chars", used}};

    // The system message and the user block have both been added above, so taking off two cannot
    // wrap and leaves the history that was kept.
    const auto history_in_request = out.messages.size() - 2;
    record_trace_step(trace, "generation_prepared",
                      {{"tone", wire_name(in.decision.tone)},
                       {"model", settings.generation_model},
                       {"context_chunks", in.chunk_count},
                       {"history_messages", history_in_request},
                       {"canon_injected", in.canon.has_value()},
                       {"tools_injected", in.tools && !in.tools->empty()}});
    json conversation = json::array();
    for (const auto& m : window) {
        // A preview carries at most 150 bytes of a message plus three dots. Previews are recorded
        // whatever show_trace says; only the system prompt and user block depend on it.
        const auto content = m.content.size() <= 150 ? m.content : std::string(cut_utf8(m.content, 150)) + "...";
        conversation.push_back({{"content", content}, {"role", providers::role_text(m.role)}});
    }
    final_prompt["conversation_history"] = std::move(conversation);
    final_prompt["total_messages"] = out.messages.size();
    record_trace_step(trace, "final_prompt", std::move(final_prompt));
    return out;
}

ChatRequest build_generation_request(const Settings& settings, AssembledPrompt prompt,
                                     const std::optional<std::vector<ToolDefinition>>& tools) {
    ChatRequest request;
    request.messages = std::move(prompt.messages);
    request.model = settings.generation_model;
    request.temperature = static_cast<float>(settings.generation_temperature);
    // The caller's list is only borrowed, so the request gets its own clone. An offered but empty
    // list is still set, while none leaves the field alone.
    if (tools) request.tools = clone_tool_definitions(*tools);
    // For other providers both fields keep the values a new ChatRequest starts with.
    if (settings.provider_type == ProviderType::Ollama) {
        request.num_ctx = settings.ollama_num_ctx;
        request.keep_alive = settings.ollama_keep_alive;
    }
    return request;
}

}  // namespace tolvan::engine
