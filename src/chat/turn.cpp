// One chat turn: set-up, routing, context, prompt, the answer (streamed or by
// the agent loop) and the stored message that ends it.

#include <fmt/format.h>

#include <thread>

#include "chat/turn_internal.hpp"
#include "engine/context.hpp"
#include "engine/debug_dump.hpp"
#include "engine/prompt.hpp"
#include "engine/retrieval.hpp"
#include "engine/router.hpp"
#include "engine/summariser.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::chat {

using providers::ChatMessage;
using providers::ChatRole;
using providers::StreamEvent;
using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> chat_log() { return logging::get("app_lib::commands_chat"); }

namespace {

// Text for the log: 120 becomes "Some(120)", an absent count "None".
std::string some_or_none(const std::optional<std::uint64_t>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// Fractions are cut off, so 1.9 seconds count as 1. The steady clock keeps the result from going
// wrong when the system time is changed.
std::uint64_t whole_seconds_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

// ---- routing and context ----

struct Gathered {
    // Later steps depend on this: retrieval, the size of the mention cards, the choice of tools
    // and the prompt all read the decision as the routing rules left it.
    engine::RouterDecision decision;
    // A copy of the turn's mentions, so the routing rules work on this one. It stays here after
    // the prompt is built, because end_turn needs it for the stored entities.
    std::optional<std::vector<std::string>> mentions;
    // Serves twice: it is computed ahead of routing and later handed to the prompt as the previous
    // answer.
    std::optional<std::string> router_context;
    std::optional<engine::ProjectContext> context;
    std::vector<engine::RetrievedChunk> chunks;
    std::optional<std::string> summary;
    std::optional<std::string> canon;
    std::vector<std::string> mention_names;
    std::optional<std::string> editor_location;
};

// Routes the message first, then collects whatever the decision calls for. Nothing here fails the
// turn: when a database step goes wrong its field stays empty and the prompt is built with less.
// The steps share the connection kept by Turn::db().
void route_and_gather(Turn& turn, Gathered& g) {
    const auto& a = turn.args;
    auto& trace = turn.trace;

    g.mentions = a.mentions;
    g.router_context = engine::router_context(a.message, a.history);
    // Each request of this stage ends at once when the writer cancels.
    const auto cancelled = [&turn] { return turn.cancelled(); };
    g.decision = engine::route_message(turn.settings, turn.provider, a.message, a.history, trace, cancelled);
    // The rules run before the route event goes out, so the panel is shown the final decision.
    engine::apply_routing_rules(g.decision, a.message, a.history, g.mentions, trace);
    (void)turn.event("route", engine::serialize_router_decision(g.decision));

    if (!a.project_id.empty() && !a.group_id.empty()) {
        // Binds a reference to the turn's own connection and tests whether it opened. It must stay
        // a reference, since the connection belongs to the turn and later steps use it again.
        if (auto& conn = turn.db()) {
            auto context = engine::build_project_context(*conn, a.group_id, a.book_id);
            if (!context) {
                chat_log()->warn("Failed to load project context: {}", context.error().display());
            } else {
                // Recorded before the next line moves the context away.
                engine::record_trace_step(trace, "project_context", engine::project_context_trace(*context));
                g.context = std::move(*context);
            }
        }
    }
    // This needs a project but no conversation, so g.context may still be empty when it is passed
    // in, either for lack of a group id or because loading failed.
    if (engine::story_bible_injection_on(turn.settings) && !a.project_id.empty()) {
        if (auto& conn = turn.db()) {
            engine::inject_story_bible(g.context, engine::kept_story_bible(*conn), trace);
        }
    }

    engine::RetrievalInputs inputs;
    // The inputs hold plain pointers to the decision, settings, embedder, connection and scope.
    // All of them belong to g or turn, which outlive the retrieval call below.
    inputs.decision = &g.decision;
    inputs.message = a.message;
    inputs.mentions = g.mentions.value_or(std::vector<std::string>{});
    inputs.project_id = a.project_id;
    inputs.editor_book_id = a.book_id;
    inputs.editor_scene_id = a.scene_id;
    inputs.settings = &turn.settings;
    inputs.embedding_provider = &turn.embedder;
    inputs.vectors_folder = turn.vectors;
    inputs.cancelled = cancelled;
    if (!a.project_id.empty()) {
        if (auto& conn = turn.db()) inputs.project_db = &*conn;
    }
    // The scope writes fall back on: the one retrieval resolves.
    inputs.resolved_scope = &turn.scope;
    g.chunks = engine::gather_reference_material(
        inputs, trace, [&turn](std::string_view type, const json& data) { (void)turn.event(type, data); });

    if (!a.project_id.empty()) {
        if (auto& conn = turn.db()) {
            g.summary =
                engine::summarise_conversation(turn.settings, turn.provider, *conn, a.group_id, trace, cancelled);
        }
    }

    // The names come from this message's mentions and from the history, so an entity named earlier
    // can still get its card. The list is copied, not moved, because the trace step below reads it
    // again.
    const auto names = engine::collect_mention_names(g.mentions, a.history);
    g.mention_names = names.all_resolved;
    std::optional<std::string> cards;
    if (!names.all_resolved.empty() && !a.project_id.empty()) {
        auto& conn = turn.db();
        if (!conn) {
            chat_log()->warn("Could not open DB for mention resolution: {}", conn.error().display());
        } else {
            const bool compact = engine::compact_cards(g.decision.tone);
            auto resolved = engine::resolve_mentions(*conn, names.all_resolved, compact);
            // There are two layers here: the Result fails when resolution goes wrong, while the
            // optional inside it is empty when resolution worked but gave no cards. Only the first
            // case is logged and traced as an error.
            if (!resolved) {
                chat_log()->warn("Mention resolution failed: {}", resolved.error().display());
                engine::record_trace_step(trace, "mentions_error", {{"error", resolved.error().display()}});
            } else if (*resolved) {
                engine::record_trace_step(trace, "mentions_resolved",
                                          {{"explicit", names.explicit_names},
                                           {"from_history", names.from_history},
                                           {"all_resolved", names.all_resolved},
                                           {"compact", compact}});
                cards = std::move(**resolved);
            }
        }
    }
    std::optional<std::string> index;
    if (!a.project_id.empty()) {
        if (auto& conn = turn.db()) index = engine::build_entity_index(*conn);
    }
    g.canon = engine::canon_text(cards, index);

    std::optional<std::string> position;
    if (!a.project_id.empty() && (a.book_id || a.scene_id)) {
        if (auto& conn = turn.db()) {
            // A failure, an empty optional and an empty text are treated alike: position stays
            // unset and the editor location is built without it.
            auto found = engine::build_scene_position_context(*conn, a.book_id, a.scene_id);
            if (found && *found && !(*found)->empty()) position = std::move(**found);
        }
    }
    g.editor_location = engine::build_editor_location(position, a.active_page, trace);
    turn.status("Generating response...");
}

// ---- streamed answer ----

struct Streamed {
    // Stays Complete unless read_stream sees a cancel or an Error event.
    AnswerEnding ending = AnswerEnding::Complete;
    std::string text;
    std::string thinking;
    std::uint64_t thinking_seconds = 0;
    std::optional<providers::TokenUsage> usage;
};

// Forwards each piece to the panel while collecting it in out. Reading stops on a cancel, the end
// of the stream, Done, an error or a token that could not be delivered; whatever was collected by
// then remains in out for the caller.
void read_stream(Turn& turn, providers::StreamReceiver& events, Streamed& out) {
    std::optional<Clock::time_point> thinking_start;
    // Ends the current stretch of thinking and adds its length; does nothing when none is open.
    // Each stretch is cut to whole seconds on its own, so 2.7 s and 1.6 s add up to 3, not 4.
    auto close_thinking = [&] {
        if (!thinking_start) return;
        out.thinking_seconds += whole_seconds_since(*thinking_start);
        thinking_start.reset();
    };
    for (;;) {
        // The next event or the cancel flag, whichever comes first: a stalled
        // stream must not hold a cancelled turn.
        auto [wait, event] = events.receive_for(turn.options.cancel_poll);
        // Checked before the event is looked at, so an event that arrives together with a cancel
        // is dropped, even Done.
        if (turn.cancelled()) {
            out.ending = AnswerEnding::Stopped;
            return;
        }
        // After a timeout or the end of the stream there is no event to read, so both cases must
        // be settled before the switch uses it. A timeout just goes round again to poll the cancel
        // flag.
        if (wait == providers::StreamReceiver::Wait::TimedOut) continue;
        if (wait == providers::StreamReceiver::Wait::Ended) return;
        switch (event->kind) {
            case StreamEvent::Kind::Token:
                close_thinking();
                // Kept before it is sent, so the stored text includes a token the panel did not
                // receive.
                out.text += event->text;
                if (!turn.event("token", event->text)) return;
                break;
            case StreamEvent::Kind::Thinking:
                // Only the first piece of a stretch sets the start; later ones must not move it.
                if (!thinking_start) thinking_start = Clock::now();
                out.thinking += event->text;
                (void)turn.event("thinking", event->text);
                break;
            case StreamEvent::Kind::Done: {
                close_thinking();
                // Usage can be missing as a whole, and so can either count within it.
                const auto& u = event->usage;
                chat_log()->info("Generation complete — prompt: {}, completion: {}",
                                 some_or_none(u ? u->prompt_tokens : std::nullopt),
                                 some_or_none(u ? u->completion_tokens : std::nullopt));
                out.usage = event->usage;
                return;
            }
            case StreamEvent::Kind::Error:
                // The text received so far is not thrown away: end_turn still stores it, with the
                // interrupted mark, and sends done after this error.
                out.ending = AnswerEnding::Interrupted;
                chat_log()->error("Stream error: {}", event->text);
                if (turn.settings.show_trace) (void)turn.event("trace", engine::serialize_trace_step(turn.trace));
                (void)turn.event("error", providers::stream_error_message(event->text));
                return;
        }
    }
}

// ---- end of turn ----

// The visible text with the mark of a stopped or interrupted answer; the mark
// alone when the answer kept something else (thinking, tool results) but no text.
std::string marked_visible(const AnswerOutcome& o, bool keeps_more) {
    // Done before anything is composed, so that marker text written by the model is not read back
    // as metadata from the stored message.
    auto visible = defuse_metadata_markers(o.visible);
    // With no text and nothing else kept, the result stays empty even for a stopped answer, so a
    // turn that produced nothing is not stored as a lone mark.
    if (o.ending == AnswerEnding::Complete || (visible.empty() && !keeps_more)) return visible;
    const auto mark = o.ending == AnswerEnding::Stopped ? kStoppedMark : kInterruptedMark;
    return visible.empty() ? std::string(mark) : visible + "\n\n" + std::string(mark);
}

// Puts the metadata comments first and the visible text after them. That order is required:
// read_metadata_block starts at the beginning and stops at the first thing that is not a known
// comment.
std::string compose_agent_content(const AnswerOutcome& o, const std::vector<std::string>& mentions) {
    std::vector<std::string> entities = o.entity_names;
    for (const auto& name : mentions) {
        // Compares with the growing list and ignores ASCII case, so a tool's "Mara" and a mention
        // "mara" give one entry, in the spelling that came first. Repeats among the mentions
        // collapse in the same way.
        const bool known = std::ranges::any_of(entities, [&](const std::string& e) { return iequals_ascii(e, name); });
        if (!known) entities.push_back(name);
    }
    std::string comments;
    if (!o.tool_results.empty()) comments += metadata_comment("tool_results", o.tool_results);
    if (!o.proposals.empty()) comments += metadata_comment("tool_proposals", o.proposals);
    if (!entities.empty()) comments += metadata_comment("tool_entities", entities);
    if (!o.tool_call_records.empty()) comments += metadata_comment("tool_calls", o.tool_call_records);
    if (!o.thinking.empty()) {
        comments += metadata_comment("thinking", o.thinking);
        comments += metadata_comment("thinking_duration", o.thinking_seconds);
    }
    // Needs the finished comments: they decide whether an answer without text still gets its mark.
    const auto visible = marked_visible(o, !comments.empty());
    return comments.empty() ? visible : comments + "\n" + visible;
}

// Thinking is the only metadata a streamed answer carries. Without it the content is the bare
// visible text, with no leading newline.
std::string compose_streamed_content(const AnswerOutcome& o) {
    const auto visible = marked_visible(o, !o.thinking.empty());
    if (o.thinking.empty()) return visible;
    auto content = metadata_comment("thinking", o.thinking) + metadata_comment("thinking_duration", o.thinking_seconds);
    if (!visible.empty()) content += "\n" + visible;
    return content;
}

// Sends a finished answer as a series of token events, as if it had streamed. The pieces are
// counted by the same rule replay_groups splits by, each running up to and including a space, so
// "a b" counts as two.
void replay(const Turn& turn, std::string_view text) {
    std::size_t pieces = 0;
    for (std::size_t start = 0; start < text.size(); ++pieces) {
        const auto space = text.find(' ', start);
        start = space == std::string_view::npos ? text.size() : space + 1;
    }
    // Short answers go out at once. At 101 pieces, groups of eight make 13 groups and therefore 13
    // pauses; 100 pieces also make 13 groups but are sent without any.
    const bool paced = pieces > 100;
    for (const auto& group : replay_groups(text)) {
        // A writer who stopped the answer is not kept waiting for it; the
        // whole text still comes with `done`.
        if (turn.cancelled()) return;
        if (!turn.event("token", group)) return;
        if (paced) std::this_thread::sleep_for(turn.options.replay_pause);
    }
}

// Composes the content, replays it if needed, stores it and sends done. A failed save does not
// hold back done; it only leaves message_id null, so the panel still receives the text.
void end_turn(Turn& turn, ChatGenerationState& state, const AnswerOutcome& outcome, Clock::time_point answer_start,
              const std::optional<std::vector<std::string>>& mentions) {
    const auto& a = turn.args;
    std::string content;
    if (outcome.agent) {
        content = compose_agent_content(outcome, mentions.value_or(std::vector<std::string>{}));
        // Passing false keeps a bare mark out of the replay when there is no text; it reaches the
        // panel in the content of done. Streamed answers need no replay, since read_stream has
        // already sent their tokens.
        if (!outcome.already_streamed) replay(turn, marked_visible(outcome, false));
    } else {
        content = compose_streamed_content(outcome);
    }
    if (turn.settings.show_trace) (void)turn.event("trace", engine::serialize_trace_step(turn.trace));
    if (turn.debug_folder) {
        // Taken after the replay, so its pauses are included in the elapsed time.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answer_start).count();
        engine::write_response_debug_dump(*turn.debug_folder, static_cast<std::uint64_t>(elapsed), outcome.iterations,
                                          outcome.usage, content);
    }

    json message_id = nullptr;
    // An empty answer is not stored, nor is one without a project or conversation to belong to. In
    // those cases the id stays null and no error is reported.
    if (!content.empty() && !a.project_id.empty() && !a.group_id.empty()) {
        const auto id = new_uuid();
        auto& conn = turn.db();
        // A connection that did not open is turned into the same result type as a failed insert,
        // so both take the one error path below.
        auto stored = conn ? insert_chat_message(*conn, id, a.group_id, "assistant", content, std::nullopt)
                           : Result<ChatMessageRecord>(fail(conn.error()));
        if (stored) {
            message_id = id;
        } else {
            // An id without a row would let the panel rate or edit a message
            // that does not exist: say that saving failed instead.
            chat_log()->error("Failed to store the assistant message: {}", stored.error().display());
            (void)turn.event("error", fmt::format("The answer could not be saved: {}", stored.error().display()));
        }
    }
    // Must come before message_id is moved into done. The length is in bytes and includes the
    // metadata comments.
    chat_log()->info(
        "Sending Done event (content length: {}, message_id: {})", content.size(),
        message_id.is_null() ? std::string("None") : fmt::format("Some(\"{}\")", message_id.get<std::string>()));
    json done = json::object();
    done["content"] = content;
    done["message_id"] = std::move(message_id);
    (void)turn.event("done", std::move(done));
    // Comes last, so the turn can be cancelled until done has gone out; from here on cancel()
    // finds no flag.
    state.clear();
}

}  // namespace

// Opens the project database on first use and keeps it for the rest of the turn. A failed attempt
// is kept only until the next call, which tries again. Once open, it is not replaced, so
// references handed out earlier stay valid.
Result<Connection>& Turn::db() {
    if (!connection || !*connection) connection.emplace(store::open_project_db_by_id(args.project_id));
    return *connection;
}

// Returns true as soon as a cancel is seen, false once the limit has passed. The flag is tested
// before the time, so a turn already cancelled gives true even with a limit of zero.
bool Turn::wait_cancelled(Millis limit) const {
    const auto until = Clock::now() + limit;
    while (!cancelled()) {
        const auto now = Clock::now();
        if (now >= until) return false;
        // Sleeps in slices so that a cancel is noticed within about one poll interval. With a
        // limit of 250 ms and a poll of 100 ms the sleeps are roughly 100, 100 and 50.
        std::this_thread::sleep_for(std::min<Clock::duration>(options.cancel_poll, until - now));
    }
    return true;
}

// An empty result means cancelled, which callers must tell apart from a provider error inside the
// expected. A cancel wins even if an answer came back. The request is cloned, so the caller's own
// stays intact for another send.
std::optional<std::expected<providers::ChatResponse, providers::ProviderError>> send_cancellable(
    const Turn& turn, const providers::ChatRequest& request) {
    auto answer = providers::send_chat_request(turn.provider, providers::clone_chat_request(request),
                                               [&turn] { return turn.cancelled(); });
    if (turn.cancelled()) return std::nullopt;
    return answer;
}

// Runs a turn from settings to stored answer. Bad settings or a missing project folder return an
// error before the flag is armed, leaving the state untouched. After that come gathering, the
// prompt, the answer by agent loop or stream, and end_turn.
Result<void> run_chat_turn(const TurnArguments& args, ChatGenerationState& state, const EventSink& sink,
                           const TurnOptions& options) {
    auto settings = settings::load_settings();
    if (!settings) return fail(AppError::invalid(fmt::format("Settings error: {}", settings.error().display())));
    // Filled by position, so the values must follow the order of Turn's fields; a field added in
    // the middle shifts those after it.
    Turn turn{args, sink,    options, std::move(*settings), {},          {}, std::nullopt,
              {},   nullptr, {},      std::nullopt,         std::nullopt};
    turn.provider = chat_provider_from_settings(turn.settings, options.config);
    turn.embedder = embedding_provider_from_settings(turn.settings, options.config);
    std::optional<std::filesystem::path> working_dir;
    if (!args.project_id.empty()) {
        auto dir = project_dir(args.project_id);
        if (!dir) return fail(dir.error());
        working_dir = *dir;
        turn.vectors = project_paths(*dir).vectors;
    }
    turn.status("Analysing message...");
    // The flag is armed before routing, so a cancel reaches this turn at any
    // moment from here on, not only once the answer has started.
    turn.cancel = state.arm();

    Gathered g;
    route_and_gather(turn, g);

    // Must run before g.context is moved into the prompt inputs below, because the choice of tools
    // reads it.
    auto tools = engine::select_offered_tools(turn.settings, args.project_id, g.context, args.message, g.decision);
    engine::PromptInputs inputs;
    // Cloned because the originals are needed again, for the debug snapshot and the agent loop.
    if (tools) inputs.tools = engine::clone_tool_definitions(*tools);
    // What was gathered is moved in: only the stored answer reads the mentions later.
    inputs.context = std::move(g.context);
    inputs.decision = g.decision;
    inputs.canon = std::move(g.canon);
    inputs.mention_names = std::move(g.mention_names);
    inputs.editor_location = std::move(g.editor_location);
    inputs.summary = std::move(g.summary);
    inputs.reference = engine::format_retrieved_chunks(g.chunks);
    inputs.chunk_count = g.chunks.size();
    inputs.history = args.history;
    inputs.message = args.message;
    inputs.previous_answer = g.router_context;
    inputs.conversation_window = turn.settings.conversation_window;
    auto prompt = engine::assemble_prompt(inputs, turn.settings, turn.trace);
    // Picks out three counts for the panel, and has to do so before the prompt is moved into the
    // request.
    json usage = json::object();
    usage["used_chars"] = prompt.context_usage["used_chars"];
    usage["budget_chars"] = prompt.context_usage["budget_chars"];
    usage["message_count"] = prompt.context_usage["message_count"];
    (void)turn.event("context_usage", std::move(usage));

    // The prompt runs to hundreds of kilobytes on a large project: it is moved
    // into the request, and the agent loop reads the request's messages.
    auto request = engine::build_generation_request(turn.settings, std::move(prompt), std::nullopt);
    if (turn.settings.debug_dump_requests && !args.project_id.empty()) {
        // The dump is named after the conversation, or by its id when no name can be read.
        const auto name =
            get_chat_group_name(store::open_project_db_by_id(args.project_id), args.group_id).value_or(args.group_id);
        auto snapshot = providers::clone_chat_request(request);
        // The agent loop takes the tools as a separate argument, so they are added to the copy for
        // the dump to show them too.
        if (tools) snapshot.tools = engine::clone_tool_definitions(*tools);
        turn.debug_folder = engine::write_request_debug_dump(
            working_dir, name, providers::display_name(turn.settings.provider_type), snapshot);
    }

    // Starts after routing, retrieval and prompt building, so the dumped time covers the answer
    // alone.
    const auto answer_start = Clock::now();
    AnswerOutcome outcome;
    // The untouched outcome still goes through end_turn, so the panel gets its done event and the
    // flag is cleared.
    if (turn.cancelled()) {
        // Cancelled before the answer began: nothing to ask the model.
    } else if (tools && !tools->empty()) {
        outcome = run_agent_loop(turn, request.messages, *tools);
    } else {
        auto stream = providers::start_chat_stream(turn.provider, std::move(request), turn.options.executor,
                                                   [&turn] { return turn.cancelled(); });
        // A failed start ends the turn as an error, with nothing stored. If the turn was cancelled
        // meanwhile, the failure is ignored.
        if (!stream && !turn.cancelled()) {
            return fail(AppError::invalid(providers::provider_error_message(stream.error())));
        }
        // A cancel while the server had not yet answered ends the turn as a
        // cancel mid-answer does.
        if (stream) {
            Streamed streamed;
            read_stream(turn, *stream, streamed);
            // Closed before end_turn, because read_stream may have left early with the provider
            // still sending.
            stream->close();
            outcome.ending = streamed.ending;
            outcome.visible = std::move(streamed.text);
            outcome.thinking = std::move(streamed.thinking);
            outcome.thinking_seconds = streamed.thinking_seconds;
            outcome.usage = streamed.usage;
        }
    }
    end_turn(turn, state, outcome, answer_start, g.mentions);
    return {};
}

}  // namespace tolvan::chat
