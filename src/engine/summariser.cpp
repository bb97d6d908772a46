// The rolling summary of a long conversation, with the thread facts and the
// project memories it brings up on the way.

#include "engine/summariser.hpp"

#include <algorithm>

#include "engine/prompt_texts.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/trace.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"
#include "store/chat_messages.hpp"
#include "store/database.hpp"
#include "store/project_memories.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::engine {

using providers::ChatRequest;
using providers::ChatRole;
using store::ChatMessageRecord;
using store::count_project_memories;
using store::prune_pinned_context;
using store::query_chat_messages;
using store::query_project_memories;
using store::remember_project_memory;
using store::Remembered;
using store::Row;

namespace {

// Condenses the older part of a conversation into a stored summary and collects facts and memories
// from the same model answer. The entry point first asks whether enough has piled up; if so, a
// transcript goes to the model, the answer is split by its headings, and each part is stored in
// its own place. The creation time of the latest summary decides which messages count as new in
// the next run. When nothing is due or a step fails, the caller gets the summary already stored,
// if there is one.
enum class Section { Summary, Thread, Memory };

// Lets an answer of "None" or "NONE" under a heading count as an empty list.
bool is_none(std::string_view s) { return lower_ascii(s) == "none"; }

std::string preview(const std::string& summary) {
    return summary.size() <= 200 ? summary : std::string(cut_utf8(summary, 200)) + "...";
}

}  // namespace

// Reads the answer line by line, remembering which section it is in. Heading lines switch the
// section and are not kept, and text before the first heading belongs to the summary.
SummarySections parse_summary_sections(std::string_view answer) {
    SummarySections out;
    const auto whole = trim(answer);
    auto section = Section::Summary;
    std::string summary;
    std::size_t start = 0;
    while (start <= whole.size()) {
        auto end = whole.find('\n', start);
        if (end == std::string_view::npos) end = whole.size();
        auto line = whole.substr(start, end - start);
        // Lines are split at the line feed, so the carriage return of a Windows line ending is
        // taken off here.
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        const auto t = trim(line);
        // With the hash marks, more text may follow the heading. The bare word must be the whole
        // line, so a sentence that merely begins with it stays text.
        if (t.starts_with("## SUMMARY") || t == "SUMMARY") {
            section = Section::Summary;
        } else if (t.starts_with("## THREAD_CONTEXT") || t == "THREAD_CONTEXT") {
            section = Section::Thread;
        } else if (t.starts_with("## PROJECT_MEMORIES") || t == "PROJECT_MEMORIES") {
            section = Section::Memory;
        } else if (section == Section::Summary) {
            // Blank lines are dropped only before the first text; later ones are kept as paragraph
            // breaks.
            if (!(summary.empty() && t.empty())) summary += std::string(line) + "\n";
        } else if (!is_none(t) && t.starts_with("- ")) {
            // In the two list sections only lines starting with a dash and a space count, and
            // other lines are ignored.
            const auto item = trim(t.substr(2));
            if (!item.empty() && !is_none(item)) {
                if (section == Section::Thread) {
                    out.thread_context.emplace_back(item);
                } else if (!item.starts_with('[')) {
                    out.memories.push_back({"note", std::string(item)});
                } else if (auto close = item.find(']'); close != std::string_view::npos) {
                    // "[ Plot ] The bridge burned" gives the category "plot" and the content "The
                    // bridge burned". An item that opens a bracket and never closes it is dropped.
                    auto category = text::lower(trim(item.substr(1, close - 1)));
                    const auto content = trim(item.substr(close + 1));
                    // A category outside the known list becomes "note", so the content is kept
                    // even when the model makes up a label.
                    if (std::ranges::find(store::kMemoryCategories, category) == store::kMemoryCategories.end()) {
                        category = "note";
                    }
                    if (!content.empty()) out.memories.push_back({category, std::string(content)});
                }
            }
        }
        if (end == whole.size()) break;
    }
    out.summary = std::string(trim(summary));
    // An answer whose sections all come out empty, for example headings with only "none" below
    // them, is kept whole as the summary.
    if (out.summary.empty() && out.thread_context.empty() && out.memories.empty()) out.summary = std::string(whole);
    return out;
}

// Shortens to at most 200 bytes, preferably at the end of a sentence. The last full stop followed
// by a space wins; a semicolon is tried only when there is none, and without either the text ends
// at the limit.
std::string shorten_memory_text(std::string_view value) {
    if (value.size() <= 200) return std::string(value);
    auto cut = cut_utf8(value, 200);
    if (auto p = cut.rfind(". "); p != std::string_view::npos) {
        // The extra one keeps the full stop itself: found at offset 150, it leaves 151 bytes.
        cut = cut.substr(0, p + 1);
    } else if (auto s = cut.rfind(';'); s != std::string_view::npos) {
        cut = cut.substr(0, s + 1);
    }
    return std::string(trim_end(cut));
}

Result<int> save_thread_summary(Connection& conn, const std::string& id, const std::string& group_id,
                                const std::string& summary) {
    // Replaces a row only when the id is already there. The caller below passes a new id each
    // time, so earlier summaries stay and readers have to pick the latest.
    return conn.execute("INSERT OR REPLACE INTO chat_memories (id, group_id, summary) VALUES (?1, ?2, ?3)", id,
                        group_id, summary);
}

Result<std::optional<std::string>> get_latest_summary(Connection& conn, const std::string& group_id) {
    auto row = conn.query_optional(
        "SELECT summary FROM chat_memories WHERE group_id = ?1 ORDER BY created_at DESC LIMIT 1",
        [](const Row& r) { return r.text(0); }, group_id);
    if (!row) return fail(row.error());
    // A latest summary with empty text counts as none, and no older row is tried in its place.
    if (!*row || (*row)->empty()) return std::optional<std::string>{};
    return std::move(*row);
}

// Must keep the same ordering as get_latest_summary, because summary_due uses the time from here
// together with the text from there.
Result<std::optional<std::string>> get_latest_summary_time(Connection& conn, const std::string& group_id) {
    return conn.query_optional(
        "SELECT created_at FROM chat_memories WHERE group_id = ?1 ORDER BY created_at DESC LIMIT 1",
        [](const Row& r) { return r.text(0); }, group_id);
}

Result<std::optional<std::string>> load_thread_summary(Connection& conn, const std::string& group_id) {
    auto summary = get_latest_summary(conn, group_id);
    if (!summary) return fail(AppError::invalid("Failed to load summary: " + summary.error().text()));
    return summary;
}

namespace {

// What one summary run needs. The total counts user and assistant messages before the recent
// window is taken off, while new_messages holds only those to be summarised now.
struct Due {
    std::vector<ChatMessageRecord> new_messages;
    std::optional<std::string> previous;
    std::vector<std::string> memories;
    std::size_t total = 0;
};

// Whether the older part of the conversation is due for a summary, and what it holds.
Result<std::optional<Due>> summary_due(Connection& conn, const Settings& settings, const std::string& group_id) {
    auto count = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM chat_messages WHERE group_id = ?1 AND role IN ('user', 'assistant')", group_id);
    if (!count) return fail(AppError::invalid("Failed to count messages: " + count.error().text()));
    // This count is cheap and comes first, so a short conversation is turned away without loading
    // its messages.
    if (*count <= static_cast<std::int64_t>(settings.summarise_after)) return std::optional<Due>{};
    auto messages = query_chat_messages(conn, group_id);
    if (!messages) return fail(messages.error());
    // Other roles must go before the window is applied, or they would use up places meant for the
    // user and the assistant.
    std::erase_if(*messages, [](const auto& m) { return m.role != "user" && m.role != "assistant"; });
    const std::size_t window = settings.conversation_window;
    // Also keeps the subtraction below from wrapping, as both sizes are unsigned.
    if (messages->size() <= window) return std::optional<Due>{};
    Due due;
    due.total = messages->size();
    // Drops the most recent messages from the end, which relies on the list running from oldest to
    // newest. Of 30 messages with a window of 20, the first 10 remain.
    messages->resize(messages->size() - window);
    auto previous = get_latest_summary(conn, group_id);
    if (!previous) return fail(AppError::invalid("Failed to load summary: " + previous.error().text()));
    due.previous = std::move(*previous);
    if (due.previous) {
        auto time = get_latest_summary_time(conn, group_id);
        // A time that cannot be read becomes an empty string, and the loop below then lets every
        // older message in.
        const auto since = time && *time ? **time : std::string();
        for (auto& m : *messages) {
            // Times are compared as text, which gives the right order only while they are stored
            // in a format that sorts by date.
            if (since.empty() || m.created_at > since) due.new_messages.push_back(std::move(m));
        }
        // An existing summary is renewed only once five new messages have gathered, which spares a
        // model call for each small addition. A first summary has no such minimum.
        if (due.new_messages.size() < 5) return std::optional<Due>{};
    } else {
        due.new_messages = std::move(*messages);
    }
    // If the memories cannot be read, the run goes on without them, and the model is simply not
    // told what is already known.
    if (auto memories = query_project_memories(conn)) {
        for (auto& m : *memories) due.memories.push_back(std::move(m.content));
    }
    return std::optional(std::move(due));
}

// Puts the previous summary first, then the known memories, then the messages. The first two
// blocks are left out when they are empty, so a first run may hold messages alone.
std::string transcript(const Due& due) {
    std::string out;
    if (due.previous) out += "PREVIOUS SUMMARY:\n" + *due.previous + "\n\n";
    if (!due.memories.empty()) {
        out += "EXISTING PROJECT MEMORIES (do NOT repeat these):\n";
        for (const auto& m : due.memories) out += "- " + m + "\n";
        out += "\n";
    }
    out += "NEW MESSAGES TO INCORPORATE:\n";
    std::vector<std::string> lines;
    for (const auto& m : due.new_messages) lines.push_back((m.role == "user" ? "Author: " : "Assistant: ") + m.content);
    return out + text::join(lines, "\n\n");
}

// Fails only when the request fails or the summary cannot be saved. Facts and memories are extras,
// and trouble in storing them does not undo the summary.
Result<std::string> summarise(const Settings& settings, const ChatProvider& provider, Connection& conn,
                              const std::string& group_id, const Due& due, PipelineTrace& trace,
                              std::function<bool()> stop) {
    record_trace_step(trace, "summarisation_started",
                      {{"total_messages", due.total},
                       {"new_messages_to_summarise", due.new_messages.size()},
                       {"incremental", due.previous.has_value()}});
    ChatRequest request;
    request.messages = {providers::new_chat_message(ChatRole::System, summariser_prompt()),
                        providers::new_chat_message(ChatRole::User, transcript(due))};
    request.model = settings.summarise_model;
    // A low temperature keeps the answer close to the messages and to the expected headings.
    request.temperature = 0.1F;
    request.max_tokens = 1024;
    request.num_ctx = 8192;
    request.keep_alive = "0";
    request.think = false;
    auto answer = providers::send_chat_request(provider, std::move(request), std::move(stop));
    if (!answer) return fail(AppError::invalid("Summarisation failed: " + answer.error().display()));
    const auto sections = parse_summary_sections(answer->content);

    // Saved before the facts and memories, so a failure here returns before either of them is
    // written.
    if (auto saved = save_thread_summary(conn, new_uuid(), group_id, sections.summary); !saved) {
        return fail(AppError::invalid("Failed to save summary: " + saved.error().text()));
    }
    // The facts all go in first, and the pruning comes once after the loop. A failed insert is
    // passed over.
    for (const auto& fact : sections.thread_context) {
        (void)conn.execute("INSERT INTO chat_pinned_context (id, group_id, content) VALUES (?1, ?2, ?3)", new_uuid(),
                           group_id, fact);
    }
    (void)prune_pinned_context(conn, group_id);
    // Each insert counts, so one answer can never take the project past the limit.
    auto count = count_project_memories(conn).value_or(0);
    for (const auto& memory : sections.memories) {
        const auto content = shorten_memory_text(memory.content);
        auto remembered = remember_project_memory(conn, memory.category, content, group_id, count);
        // One memory that cannot be stored does not hold back the rest.
        if (!remembered) continue;
        if (*remembered == Remembered::LimitReached) break;
        // Results other than Added leave the count as it is, since no row has been gained.
        if (*remembered == Remembered::Added) ++count;
    }
    // These figures tell what the answer contained, not how much of it was stored.
    record_trace_step(trace, "summarisation_complete",
                      {{"summary_length", sections.summary.size()},
                       {"preview", preview(sections.summary)},
                       {"thread_context_extracted", sections.thread_context.size()},
                       {"project_memories_extracted", sections.memories.size()}});
    return sections.summary;
}

// Treats a failed read like a conversation without a summary.
std::optional<std::string> stored_summary(Connection& conn, const std::string& group_id) {
    auto summary = load_thread_summary(conn, group_id);
    return summary ? *summary : std::nullopt;
}

}  // namespace

// Gives no error to the caller: failures are logged and traced, and the stored summary is returned
// instead. The caller therefore cannot tell a new summary from an older one.
std::optional<std::string> summarise_conversation(const Settings& settings, const ChatProvider& provider,
                                                  Connection& conn, const std::string& group_id, PipelineTrace& trace,
                                                  std::function<bool()> stop) {
    if (group_id.empty()) return std::nullopt;
    auto due = summary_due(conn, settings, group_id);
    // Success with an empty value means that nothing is due. That is the normal case, so it
    // returns without a warning or a trace step.
    if (due && !*due) return stored_summary(conn, group_id);
    Result<std::string> result = fail(AppError::invalid(""));
    if (due) {
        result = summarise(settings, provider, conn, group_id, **due, trace, std::move(stop));
    } else {
        // An error from the check takes the same path as one from the model, so both are reported
        // in one place below.
        result = fail(due.error());
    }
    if (result) return std::move(*result);
    const auto text = result.error().display();
    logging::get("app_lib::commands_chat")->warn("Summarisation failed, continuing without: {}", text);
    record_trace_step(trace, "summarisation_error", {{"error", text}});
    return stored_summary(conn, group_id);
}

}  // namespace tolvan::engine
