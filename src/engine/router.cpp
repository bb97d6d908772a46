// The intent router: one small-model request that classifies the writer's
// message through the classify_intent tool, read leniently.

#include "engine/router.hpp"

#include "engine/conversation.hpp"
#include "engine/prompt_texts.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_schema_builders.hpp"
#include "engine/trace.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

using providers::ChatRole;
using providers::ToolCall;

// Gives the snake- or hyphen-style name used for a task type in the serialised decision. Each name
// is also one parse_task_type accepts, so a value survives the round trip. The switch has no
// default label; Question and a value outside the enumerators both reach the final return.
std::string_view wire_name(TaskType type) {
    switch (type) {
        case TaskType::Summary: return "summary";
        case TaskType::Expansion: return "expansion";
        case TaskType::Critique: return "critique";
        case TaskType::Brainstorm: return "brainstorm";
        case TaskType::CrossLink: return "cross-link";
        case TaskType::Rewrite: return "rewrite";
        case TaskType::CanonEdit: return "canon_edit";
        case TaskType::Question: break;
    }
    return "question";
}

// Follows the same pattern as the task type names: Conversational leaves the switch and shares the
// closing return, which also covers a value that is no enumerator.
std::string_view wire_name(ResponseTone tone) {
    switch (tone) {
        case ResponseTone::Analytical: return "analytical";
        case ResponseTone::Canonical: return "canonical";
        case ResponseTone::CanonEdit: return "canon_edit";
        case ResponseTone::Conversational: break;
    }
    return "conversational";
}

std::string_view wire_name(RetrievalMode mode) { return mode == RetrievalMode::Chapter ? "chapter" : "semantic"; }

// The enum values offered here have to stay in step with wire_name and the parse functions: a word
// those functions do not know is read as their default. The closing list names six of the eight
// parameters; chapter and structural_refs are left out, and parse_router_decision leaves their
// fields empty when they are absent.
std::vector<ToolDefinition> build_classify_intent_tool() {
    return {tool(
        "classify_intent", "Classify the user's message intent and plan retrieval for the book-writing assistant.",
        {enum_param(
             "task_type",
             {"brainstorm", "canon_edit", "critique", "cross-link", "expansion", "question", "rewrite", "summary"},
             "The type of task the user is requesting."),
         param("chapter", "string", "Chapter number(s) comma-separated, or 'none' if no specific chapter."),
         enum_param("tone", {"analytical", "canon_edit", "canonical", "conversational"},
                    "The appropriate response tone."),
         enum_param("retrieval_mode", {"chapter", "semantic"}, "How to retrieve context for this request."),
         string_array_param("search_queries",
                            "1-3 focused search phrases for vector retrieval against the manuscript. Empty "
                            "array if no retrieval needed."),
         object_array_param("structural_refs",
                            "References to specific project structure (books, chapters, scenes) mentioned by "
                            "the user. Empty array if none.",
                            {param("level", "string", "The structural level: book, chapter, or scene"),
                             param("identifier", "string", "The name or number identifying this structural element")},
                            {"level", "identifier"}),
         param("write_action", "boolean",
               "True if the user wants to create, update, or delete project entities or insert text into the "
               "manuscript."),
         param("title", "string", "A short 3-6 word title for this conversation topic.")},
        {"task_type", "tone", "retrieval_mode", "search_queries", "write_action", "title"})};
}

// Compares without regard to case or surrounding space, so " Summary " gives Summary. Unknown or
// empty text gives Question, the same default RouterDecision starts with, so a strange answer
// cannot fail the turn.
TaskType parse_task_type(std::string_view value) {
    const auto t = text::lower(trim(value));
    if (t == "summary") return TaskType::Summary;
    if (t == "expansion") return TaskType::Expansion;
    if (t == "critique") return TaskType::Critique;
    if (t == "brainstorm") return TaskType::Brainstorm;
    // The schema offers only "cross-link"; the other spellings catch a model that does not copy it
    // exactly.
    if (t == "cross-link" || t == "cross_link" || t == "crosslink") return TaskType::CrossLink;
    if (t == "rewrite") return TaskType::Rewrite;
    if (t == "canon_edit" || t == "canon-edit") return TaskType::CanonEdit;
    return TaskType::Question;
}

// Unknown or empty text gives Conversational, matching the default in RouterDecision.
ResponseTone parse_response_tone(std::string_view value) {
    const auto t = text::lower(trim(value));
    if (t == "analytical") return ResponseTone::Analytical;
    if (t == "canonical") return ResponseTone::Canonical;
    if (t == "canon_edit" || t == "canon-edit") return ResponseTone::CanonEdit;
    return ResponseTone::Conversational;
}

// Only "chapter" selects Chapter; everything else, a misspelling included, falls back to Semantic.
RetrievalMode parse_retrieval_mode(std::string_view value) {
    return text::lower(trim(value)) == "chapter" ? RetrievalMode::Chapter : RetrievalMode::Semantic;
}

// Splits at commas and white space and keeps only ASCII lower-case letters and digits in each
// piece. For "3, 12" the comma ends "3", the space flushes an empty piece that adds nothing, and
// the last flush adds "12". Empty text, "none" and "null" give an empty list; that comparison is
// exact, with no trimming or case folding here.
std::vector<std::string> parse_chapter_list(std::string_view value) {
    std::vector<std::string> out;
    if (value.empty() || value == "none" || value == "null") return out;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty()) out.push_back(std::move(piece));
        // A string that has been moved from has an unspecified value, so it is cleared before the
        // next piece is built in it.
        piece.clear();
    };
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto [cp, n] = decode_utf8(value, pos);
        if (cp == U',' || is_white_space(cp)) {
            flush();
        } else if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
            piece.push_back(static_cast<char>(cp));
        }
        // Advances by the length of the decoded character, not by one byte, so the next decode
        // starts on a character boundary.
        pos += n;
    }
    // The last piece has no separator after it and would be lost without this call.
    flush();
    return out;
}

// Accepts an object only if both members are present and are strings. The text itself is not
// checked: an unknown level or an empty identifier passes through to whoever resolves the
// reference.
std::optional<StructuralRef> parse_structural_ref(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto level = value.find("level");
    const auto identifier = value.find("identifier");
    // The end checks come first because dereferencing an end iterator is undefined;
    // short-circuiting keeps the type checks from running on a missing member.
    if (level == value.end() || identifier == value.end() || !level->is_string() || !identifier->is_string()) {
        return std::nullopt;
    }
    return StructuralRef{level->get<std::string>(), identifier->get<std::string>()};
}

// Reads each member on its own, so one that is missing or of the wrong type leaves just its own
// field at the default and the rest still count. Arguments that are not an object give the default
// decision.
RouterDecision parse_router_decision(const json& arguments) {
    RouterDecision d;
    if (!arguments.is_object()) return d;
    // Returns a pointer into arguments, not a copy, or null when the key is missing or its value
    // is not a string.
    auto string_member = [&](const char* key) -> const json* {
        auto it = arguments.find(key);
        return it != arguments.end() && it->is_string() ? &*it : nullptr;
    };
    if (auto v = string_member("task_type")) d.task_type = parse_task_type(v->get<std::string>());
    if (auto v = string_member("tone")) d.tone = parse_response_tone(v->get<std::string>());
    if (auto v = string_member("retrieval_mode")) d.retrieval_mode = parse_retrieval_mode(v->get<std::string>());
    if (auto v = string_member("title")) d.title = v->get<std::string>();
    if (auto v = string_member("chapter")) d.chapters = parse_chapter_list(v->get<std::string>());
    if (auto it = arguments.find("search_queries"); it != arguments.end() && it->is_array()) {
        for (const auto& q : *it) {
            // Drops items that are not strings or are empty, but keeps the order of the rest. The
            // limit of three queries stated in the schema is not enforced here.
            if (q.is_string() && !q.get<std::string>().empty()) d.search_queries.push_back(q.get<std::string>());
        }
    }
    if (auto it = arguments.find("structural_refs"); it != arguments.end() && it->is_array()) {
        for (const auto& r : *it) {
            if (auto ref = parse_structural_ref(r)) d.structural_refs.push_back(std::move(*ref));
        }
    }
    // Only a JSON boolean counts; the string "true" leaves write_action false.
    if (auto it = arguments.find("write_action"); it != arguments.end() && it->is_boolean()) {
        d.write_action = it->get<bool>();
    }
    return d;
}

// Reads "key: value" lines from a plain text answer and skips lines without a colon or with an
// unknown key. When a key is repeated the last line wins. Search queries, structural references
// and write_action are not read from text, so they keep their defaults.
RouterDecision parse_router_text_fallback(std::string_view answer) {
    RouterDecision d;
    std::optional<std::string> chapter;
    std::size_t start = 0;
    while (start <= answer.size()) {
        auto end = answer.find('\n', start);
        if (end == std::string_view::npos) end = answer.size();
        auto line = answer.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        // Moves on before the colon check, since that check can continue the loop; otherwise a
        // line without a colon would be read forever. On the last line it becomes one more than
        // the size, which ends the loop.
        start = end + 1;
        // Splits at the first colon only, so "Title: Act 2: Storm" keeps "Act 2: Storm" as its
        // value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto key = text::lower(trim(line.substr(0, colon)));
        // Lets "Task Type" match "task_type" after the lower-casing above.
        for (auto& c : key) {
            if (c == ' ') c = '_';
        }
        const auto value = trim(line.substr(colon + 1));
        if (key == "tone") {
            d.tone = parse_response_tone(text::lower(value));
        } else if (key == "task_type") {
            d.task_type = parse_task_type(text::lower(value));
        } else if (key == "retrieval_mode") {
            d.retrieval_mode = parse_retrieval_mode(text::lower(value));
        } else if (key == "chapter") {
            chapter = text::lower(value);
        } else if (key == "title") {
            // Takes the value in its original case, then strips double quotes before single ones.
            // A value made only of quotes leaves an empty title, which is still a set one.
            auto t = value;
            while (!t.empty() && t.front() == '"') t.remove_prefix(1);
            while (!t.empty() && t.back() == '"') t.remove_suffix(1);
            while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
            while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
            d.title = std::string(t);
        }
        if (end == answer.size()) break;
    }
    // The value was lower-cased when stored because parse_chapter_list matches "none" exactly and
    // drops capitals: "None" thus gives no chapters.
    if (chapter) d.chapters = parse_chapter_list(*chapter);
    return d;
}

json serialize_router_decision(const RouterDecision& d) {
    json refs = json::array();
    for (const auto& r : d.structural_refs) {
        json ref = json::object();
        ref["identifier"] = r.identifier;
        ref["level"] = r.level;
        refs.push_back(std::move(ref));
    }
    // Members in ascending key order, as every JSON value the core builds.
    json out = json::object();
    out["chapters"] = d.chapters;
    out["retrieval_mode"] = wire_name(d.retrieval_mode);
    out["search_queries"] = d.search_queries;
    out["structural_refs"] = std::move(refs);
    out["task_type"] = wire_name(d.task_type);
    // The key is present even without a title, with null as its value.
    out["title"] = d.title ? json(*d.title) : json(nullptr);
    out["tone"] = wire_name(d.tone);
    out["write_action"] = d.write_action;
    return out;
}

// Texts up to 600 bytes come back whole. Otherwise the head is at most 300 bytes, cut back to its
// last blank line, and the tail about the last 400 bytes, started after its first blank line. For
// 1000 ASCII bytes without blank lines, bytes 0-299 and 600-999 remain, less any white space at
// their edges.
std::string truncate_middle(std::string_view value) {
    if (value.size() <= 600) return std::string(value);
    auto head = cut_utf8(value, 300);
    if (auto p = head.rfind("\n\n"); p != std::string_view::npos) head = head.substr(0, p);
    head = trim(head);
    // The subtraction cannot wrap around, because shorter texts have already returned.
    const std::size_t tail_start = utf8_boundary_after(value, value.size() - 400);
    auto tail = value.substr(tail_start);
    if (auto p = tail.find("\n\n"); p != std::string_view::npos) tail = tail.substr(p + 2);
    tail = trim(tail);
    // The tail is empty when only white space follows its first blank line; the head then gets a
    // bare ellipsis.
    if (tail.empty()) return std::string(head) + "\u2026";
    return std::string(head) + "\n\n[\u2026]\n\n" + std::string(tail);
}

std::optional<std::string> router_context(std::string_view message, const std::vector<MessageInput>& history) {
    // The length is in bytes: 79 still gets context, 80 does not, and accented letters count more
    // than once.
    if (message.size() >= 80 || history.empty()) return std::nullopt;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->role != "assistant") continue;
        // Metadata comments are removed before shortening, so they use up none of the size limit.
        // If nothing is left, the result is empty; older answers are not tried.
        auto shortened = truncate_middle(trim(strip_metadata_comments(it->content)));
        if (shortened.empty()) return std::nullopt;
        return shortened;
    }
    return std::nullopt;
}

// The context goes in as an assistant turn between the system prompt and the message, so a short
// reply such as "yes, do that" follows the answer it refers to.
ChatRequest build_router_request(const Settings& settings, std::string_view message,
                                 const std::optional<std::string>& context) {
    ChatRequest request;
    request.messages.push_back(providers::new_chat_message(ChatRole::System, router_prompt()));
    if (context) request.messages.push_back(providers::new_chat_message(ChatRole::Assistant, *context));
    request.messages.push_back(providers::new_chat_message(ChatRole::User, message));
    request.model = settings.router_model;
    request.tools = build_classify_intent_tool();
    request.keep_alive = "0";
    request.max_tokens = 2048;
    request.num_ctx = 4096;
    request.temperature = static_cast<float>(settings.router_temperature);
    request.think = false;
    return request;
}

RouterDecision route_message(const Settings& settings, const ChatProvider& provider, std::string_view message,
                             const std::vector<MessageInput>& history, PipelineTrace& trace,
                             std::function<bool()> stop) {
    const auto context = router_context(message, history);
    record_trace_step(
        trace, "router",
        {{"has_context", context.has_value()}, {"status", "Classifying intent and planning retrieval..."}});
    RouterDecision decision;
    auto response =
        providers::send_chat_request(provider, build_router_request(settings, message, context), std::move(stop));
    // On failure the decision keeps its defaults and still reaches the closing trace step.
    if (!response) {
        record_trace_step(trace, "router_error", {{"error", response.error().display()}});
    } else {
        json names = json::array();
        for (const auto& call : response->tool_calls) names.push_back(call.name);
        // The cut to 500 bytes affects the trace alone; the text fallback below reads the whole
        // content.
        record_trace_step(trace, "router_raw_response",
                          {{"content", std::string(cut_utf8(response->content, 500))},
                           {"tool_call_names", std::move(names)},
                           {"tool_calls_count", response->tool_calls.size()}});
        const ToolCall* call = nullptr;
        // The first classify_intent call wins. Calls to other tools are ignored, and if there are
        // no others the text is parsed instead.
        for (const auto& c : response->tool_calls) {
            if (c.name == "classify_intent") {
                call = &c;
                break;
            }
        }
        if (call) {
            record_trace_step(trace, "router_tool_call", call->arguments);
            decision = parse_router_decision(call->arguments);
            // Has to follow the assignment above, which replaces the whole decision and would
            // reset the flag.
            decision.from_router_tool = true;
        } else {
            const auto raw = trim(response->content);
            record_trace_step(trace, "router_text_fallback", {{"raw", std::string(raw)}});
            decision = parse_router_text_fallback(raw);
        }
    }
    record_trace_step(trace, "router_decision", serialize_router_decision(decision));
    return decision;
}

}  // namespace tolvan::engine
