// The agent loop: ask the model with tools, run or hold its calls, ask again,
// until it answers without calls, a budget runs out, an outline preview was
// made, the writer cancels or the provider fails.

#include <fmt/format.h>

#include <map>

#include "chat/turn_internal.hpp"
#include "engine/debug_dump.hpp"
#include "engine/text_helpers.hpp"
#include "engine/tool_execution.hpp"
#include "engine/tools.hpp"
#include "engine/trace.hpp"
#include "shell/paths.hpp"
#include "util/log.hpp"

namespace tolvan::chat {

using providers::ChatMessage;
using providers::ChatRequest;
using providers::ChatResponse;
using providers::ChatRole;
using providers::ProviderError;
using providers::StreamEvent;
using providers::ToolCall;
using Clock = std::chrono::steady_clock;

namespace {

// An empty string counts as blank too. Only ASCII white space is tested; a non-breaking space
// counts as text.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// A result with a message only. A failure is told as it is; the engine's
// tool_failure would also clean the text.
engine::ToolResult message_result(const std::string& tool_name, bool success, std::string message) {
    engine::ToolResult result;
    result.tool_name = tool_name;
    result.success = success;
    result.message = std::move(message);
    return result;
}

engine::ToolResult failed(const std::string& tool_name, std::string message) {
    return message_result(tool_name, false, std::move(message));
}

// Gives nothing when the arguments are no object, the key is missing or the value is not a string.
// The model writes these arguments, and reading a number as a string would throw.
std::optional<std::string> text_argument(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Shortens a message for the trace: content above 200 bytes is cut and marked with "...", and tool
// calls keep their id and name but not their arguments.
json trace_message(const ChatMessage& m) {
    json out = json::object();
    out["role"] = providers::role_text(m.role);
    out["content"] = m.content.size() <= 200 ? m.content : std::string(engine::cut_utf8(m.content, 200)) + "...";
    if (m.tool_calls) {
        json calls = json::array();
        for (const auto& c : *m.tool_calls) calls.push_back({{"id", c.id}, {"name", c.name}});
        out["tool_calls"] = std::move(calls);
    }
    if (m.tool_call_id) out["tool_call_id"] = *m.tool_call_id;
    return out;
}

// Holds the state of one turn. messages_ grows with each answer and its tool results, pending_
// gathers the results of the current answer, and out_ collects what the caller receives. An object
// serves a single run, because run moves out_ away at the end.
class AgentLoop {
public:
    // Copies the prompt, since the conversation grows, but keeps references to the turn and the
    // tools; both must outlive the loop.
    AgentLoop(Turn& turn, const std::vector<ChatMessage>& prompt, const std::vector<providers::ToolDefinition>& tools)
        : turn_(turn),
          tools_(tools),
          messages_(prompt),
          initial_(prompt.size()),
          budget_(engine::agent_loop_budget(turn.settings)) {
        out_.agent = true;
        out_.already_streamed = false;
    }

    // Each pass sends the whole conversation, handles all calls of the answer and appends the
    // results for the next pass. Every way out of the loop leads through settle, so proposals
    // queued before a cancel or failure are still delivered.
    AnswerOutcome run() {
        std::string content;
        for (;;) {
            // Tested before the budget, so a cancelled turn neither starts another iteration nor
            // triggers the closing request.
            if (turn_.cancelled()) {
                out_.ending = AnswerEnding::Stopped;
                break;
            }
            if (!budget_.begin_iteration()) {
                content = exhausted();
                break;
            }
            record_iteration();
            auto request = build_request();
            // An empty result means the turn was cancelled or the request failed; on a failure the
            // error event has already gone out.
            auto answer = send(request);
            if (!answer) {
                // A failed request is reported as it is; only text that already
                // streamed is kept, marked as broken off.
                if (turn_.cancelled()) {
                    out_.ending = AnswerEnding::Stopped;
                } else if (!shown_.empty()) {
                    out_.ending = AnswerEnding::Interrupted;
                }
                break;
            }
            // Set after the answer arrived, so a request that failed is not counted. The usage is
            // replaced each time and ends up as that of the last answer, not a sum.
            out_.iterations = budget_.iteration;
            out_.usage = answer->usage;
            // Thinking from several iterations is joined with line breaks; blank pieces are
            // skipped so they add no empty lines.
            if (answer->thinking && !is_blank(*answer->thinking)) {
                if (!out_.thinking.empty()) out_.thinking += "\n";
                out_.thinking += *answer->thinking;
            }
            if (turn_.debug_folder) {
                engine::append_loop_debug_section(*turn_.debug_folder, budget_.iteration, request.messages, initial_,
                                                  *answer);
            }
            // An answer without calls is the final one. Text that accompanies tool calls goes back
            // into the conversation instead.
            if (answer->tool_calls.empty()) {
                content = final_content(*answer);
                break;
            }
            // Both are per answer. Results left in pending_ would be sent again, paired with the
            // wrong assistant message.
            pending_.clear();
            proposals_this_iteration_ = false;
            // Calls run one after the other in the model's order, and each adds exactly one entry
            // to pending_, whether it ran, failed, was refused or was queued. The model thus gets
            // a result for every call id.
            for (const auto& call : answer->tool_calls) dispatch(call);
            if (proposals_this_iteration_) {
                engine::record_trace_step(
                    turn_.trace, "agent_loop_proposals_queued",
                    {{"iteration", budget_.iteration}, {"proposals_so_far", out_.proposals.size()}});
            }
            // Must follow the dispatching, which is what finds out whether this answer queued a
            // proposal.
            budget_.count_answer(proposals_this_iteration_);
            // The other calls of the same answer have been handled by now. The loop ends without
            // sending their results back, and the text beside the calls becomes the answer.
            if (outline_preview_emitted_) {
                chat_log()->info("Outline preview emitted — breaking agent loop at iteration {}", budget_.iteration);
                content = answer->content;
                break;
            }
            // The assistant message with the calls goes in before their results, since chat APIs
            // expect a tool result to follow the call it names.
            ChatMessage assistant;
            assistant.role = ChatRole::Assistant;
            assistant.content = answer->content;
            assistant.tool_calls = answer->tool_calls;
            messages_.push_back(std::move(assistant));
            for (auto& [id, text] : pending_) {
                ChatMessage result;
                result.role = ChatRole::Tool;
                result.content = std::move(text);
                result.tool_call_id = id;
                messages_.push_back(std::move(result));
            }
            turn_.status("Generating response...");
        }
        // A stopped or broken-off turn keeps the text the writer already saw
        // stream; it is not sent a second time.
        if (out_.ending != AnswerEnding::Complete && content.empty() && !shown_.empty()) {
            content = std::move(shown_);
            out_.already_streamed = true;
        }
        out_.visible = settle(std::move(content));
        // The move has to be written out, because a member is not moved from implicitly on return.
        return std::move(out_);
    }

private:
    // Writes what the coming request will contain, so the trace shows it even when the request
    // fails.
    void record_iteration() {
        const auto n = budget_.iteration;
        // The first request holds just the prompt and has nothing new to list. Later entries list
        // everything added since the prompt, not only the last iteration's messages.
        if (n >= 2) {
            json added = json::array();
            for (std::size_t i = initial_; i < messages_.size(); ++i) added.push_back(trace_message(messages_[i]));
            engine::record_trace_step_value(turn_.trace, fmt::format("agent_iteration_{}", n),
                                            {{"total_messages", messages_.size()}, {"new_messages", std::move(added)}});
        }
        // Counts message content only; the arguments of earlier tool calls are not part of it.
        std::size_t message_chars = 0;
        for (const auto& m : messages_) message_chars += m.content.size();
        std::size_t schema_chars = 0;
        for (const auto& t : tools_) {
            schema_chars += t.name.size() + t.description.size() + engine::dump_json(t.parameters).size();
        }
        // A rough estimate of four bytes per token: 6000 bytes of messages and 2000 of tool
        // schemas give 2000 tokens.
        engine::record_trace_step_value(turn_.trace, fmt::format("agent_call_{}", n),
                                        {{"est_input_tokens", (message_chars + schema_chars) / 4},
                                         {"message_chars", message_chars},
                                         {"tool_schema_chars", schema_chars},
                                         {"num_tools", tools_.size()},
                                         {"num_messages", messages_.size()}});
    }

    // Copies the conversation and the tools, so the request stays as it was when messages_ grows.
    // The closing request is built from it as well.
    ChatRequest build_request() const {
        ChatRequest request;
        request.messages = messages_;
        request.model = turn_.settings.generation_model;
        request.temperature = static_cast<float>(turn_.settings.generation_temperature);
        request.tools = engine::clone_tool_definitions(tools_);
        // Keep-alive and context size are set for Ollama only; for other providers the fields keep
        // their defaults.
        if (turn_.settings.provider_type == providers::ProviderType::Ollama) {
            request.keep_alive = turn_.settings.ollama_keep_alive;
            request.num_ctx = turn_.settings.ollama_num_ctx;
        }
        return request;
    }

    // The ticker covers this one request and is destroyed on return. Both paths stop it earlier,
    // as soon as there is something to show or an error to tell.
    std::optional<ChatResponse> send(const ChatRequest& request) {
        const bool local = turn_.settings.provider_type == providers::ProviderType::Ollama;
        ProgressTicker ticker(turn_.options.executor, turn_.sink, turn_.cancel, local, turn_.options.ticker);
        if (local) return send_ollama(request, ticker);
        return send_hosted(request, ticker);
    }

    // The ticker stops first, so that no progress message can follow the error.
    void fail_with(const ProviderError& error, ProgressTicker& ticker) {
        ticker.stop();
        (void)turn_.event("error", providers::provider_error_message(error));
    }

    // Works in two stages: it forwards the streamed pieces to the panel, then waits for the
    // assembled answer, which is what the loop uses for tool calls and usage.
    std::optional<ChatResponse> send_ollama(const ChatRequest& request, ProgressTicker& ticker) {
        // The stream gets its own copy, because run still needs the request for the debug section.
        auto stream = providers::start_ollama_tool_stream(turn_.provider, providers::clone_chat_request(request),
                                                          turn_.options.executor, [this] { return turn_.cancelled(); });
        // Comes before the error test, so a start that failed because of the cancel is not
        // reported as an error.
        if (turn_.cancelled()) return std::nullopt;
        if (!stream) {
            fail_with(stream.error(), ticker);
            return std::nullopt;
        }
        ticker.stop();
        std::optional<Clock::time_point> thinking_start;
        // Adds the stretch of thinking that just ended, in whole seconds. Each stretch is rounded
        // down: two of 1.6 seconds add 1 + 1 = 2. Without an open stretch it does nothing, so it
        // can be called for every token.
        auto close_thinking = [&] {
            if (!thinking_start) return;
            out_.thinking_seconds += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *thinking_start).count());
            thinking_start.reset();
        };
        for (bool reading = true; reading;) {
            // Waits for at most one poll interval, so a cancel is noticed even when no event
            // arrives.
            auto [wait, event] = stream->events.receive_for(turn_.options.cancel_poll);
            // A cancelled turn stops at once, also when the stream has stalled;
            // the answer still on its way is not waited for.
            if (turn_.cancelled()) return std::nullopt;
            if (wait == providers::StreamReceiver::Wait::TimedOut) continue;
            // A stream that closes without Done is not yet a failure; the reply below decides.
            if (wait == providers::StreamReceiver::Wait::Ended) break;
            switch (event->kind) {
                case StreamEvent::Kind::Token:
                    // The first visible text ends the thinking stretch; thinking that resumes
                    // later starts a new one.
                    close_thinking();
                    // Kept in step with what the panel shows, so a broken-off turn can return
                    // exactly the text the writer saw.
                    shown_ += event->text;
                    (void)turn_.event("token", event->text);
                    break;
                case StreamEvent::Kind::Thinking:
                    // Only the first piece of a stretch sets the start; resetting it with each
                    // piece would measure just the last one.
                    if (!thinking_start) thinking_start = Clock::now();
                    (void)turn_.event("thinking", event->text);
                    break;
                case StreamEvent::Kind::Error:
                    (void)turn_.event("error", providers::stream_error_message(event->text));
                    return std::nullopt;
                case StreamEvent::Kind::Done:
                    // Needed for an answer that thinks and then gives no text, as with bare tool
                    // calls, where no token closed the stretch.
                    close_thinking();
                    reading = false;
                    break;
            }
        }
        // Polled in the same way as the events, since the reply can lag behind the end of the
        // stream.
        for (;;) {
            auto [wait, reply] = stream->reply.receive_for(turn_.options.cancel_poll);
            if (turn_.cancelled()) return std::nullopt;
            if (wait == providers::OneShotReceiver<ChatResponse>::Wait::TimedOut) continue;
            if (!reply) {
                (void)turn_.event("error", "Response channel closed unexpectedly");
                return std::nullopt;
            }
            // Set only once a full reply is here. Earlier exits leave it alone, and run sets it
            // when it falls back to the streamed text.
            out_.already_streamed = true;
            return std::move(*reply);
        }
    }

    // The answer arrives in one piece, so shown_ stays empty on this path. The ticker therefore
    // keeps running through the request and its retries.
    std::optional<ChatResponse> send_hosted(const ChatRequest& request, ProgressTicker& ticker) {
        providers::RateLimitRetry retry;
        retry.waits = turn_.options.rate_limit_waits;
        retry.on_status = [this](const std::string& text) { turn_.status(text); };
        // Every wait, the request's and the retry's, ends at once when the writer cancels.
        retry.sleep = [this](Millis wait) { (void)turn_.wait_cancelled(wait); };
        retry.cancelled = [this] { return turn_.cancelled(); };
        auto answer = providers::send_agent_request_with_retry(turn_.provider, request, retry);
        // A cancel wins over an answer or error that arrived meanwhile: the answer is dropped and
        // no error is shown.
        if (turn_.cancelled()) return std::nullopt;
        if (!answer) {
            fail_with(answer.error(), ticker);
            return std::nullopt;
        }
        ticker.stop();
        return std::move(*answer);
    }

    // Asks once more outside the loop so that the turn can still end with an answer. If that
    // request gives nothing, the text is empty and settle decides what is shown.
    std::string exhausted() {
        chat_log()->warn("{}", budget_.exhausted_text());
        engine::record_trace_step(turn_.trace, "agent_loop_budget_exhausted", budget_.exhausted_trace());
        auto answer = send_cancellable(turn_, engine::build_closing_request(build_request(), turn_.settings));
        // Both layers must hold a value: the outer one tells whether the call succeeded, the inner
        // one whether an answer came.
        if (!answer || !*answer) return {};
        out_.usage = (*answer)->usage;
        // Blank text becomes truly empty, so the later steps need only one test for a missing
        // answer.
        return is_blank((*answer)->content) ? std::string() : (*answer)->content;
    }

    std::string final_content(const ChatResponse& answer) {
        std::string content = answer.content;
        // Some models put the whole reply into their thinking; showing that is better than showing
        // an empty message.
        if (is_blank(content) && answer.thinking && !is_blank(*answer.thinking)) {
            chat_log()->warn("Model produced thinking but no content — using thinking as fallback");
            content = *answer.thinking;
        }
        // Comes after the fallback, so the note is added to whichever text is shown. The length in
        // the trace includes the note.
        if (answer.truncated) {
            chat_log()->warn("Response truncated at max_tokens — output may be incomplete");
            content +=
                "\n\n---\n*This response was cut short because it exceeded the output limit. You can ask me to "
                "continue, or to focus on a specific part.*";
        }
        engine::record_trace_step(turn_.trace, "agent_loop_complete",
                                  {{"iterations", budget_.iteration},
                                   {"final_content_len", content.size()},
                                   {"truncated", answer.truncated}});
        return content;
    }

    // ---- tool calls ----

    std::string label(const ToolCall& call) const {
        // The host may leave this hook unset, and calling an empty std::function would throw.
        if (turn_.options.tools.label) return turn_.options.tools.label(call.name, call.arguments);
        return fmt::format("Using tool: {}", call.name);
    }

    // Tells the panel the state of one call. A call that runs is announced as "running" and then
    // "done" or "error"; a cached read goes straight to "done" and a proposal to "queued".
    void activity(const ToolCall& call, const std::string& text, std::string_view status) {
        json data = json::object();
        data["tool_name"] = call.name;
        data["label"] = text;
        data["status"] = status;
        (void)turn_.event("tool_activity", std::move(data));
    }

    // Used for reads. Writes leave their trace in tool_results and queued calls in proposals.
    void record_call(const ToolCall& call, std::string_view status) {
        out_.tool_call_records.push_back(engine::sorted_keys(
            {{"tool", call.name}, {"args", call.arguments}, {"status", status}, {"iteration", budget_.iteration}}));
    }

    // The order of the tests matters. Reads skip the size check, and oversized writes are refused
    // before the limit is looked at, so a refusal uses up none of the writes that run without
    // approval.
    void dispatch(const ToolCall& call) {
        const auto kind = engine::classify_tool_call(call.name);
        if (kind == engine::ToolCallKind::Read) {
            read(call, engine::read_cache_key(call.name, call.arguments));
        } else if (auto refusal = engine::refuse_oversized_text(call)) {
            // Refused before it runs or becomes a card: the model reads why.
            finish_write(call, label(call), std::move(*refusal), "tool_refused");
        } else if (kind == engine::ToolCallKind::AutoRun && auto_writes_ < engine::kAutoWriteLimit) {
            // Counted before the write runs, so a write that fails uses up one of the allowed ones
            // as well.
            ++auto_writes_;
            write(call);
        } else if (kind == engine::ToolCallKind::AutoRun) {
            hold(call);
        } else {
            propose(call);
        }
    }

    // A write past the turn's share of writes without approval waits for the writer like any other.
    void hold(const ToolCall& call) {
        // The counter makes sure that the log line and trace step appear only for the first write
        // held in this turn.
        if (++held_writes_ == 1) {
            chat_log()->info("{} writes ran without approval this turn — further writes wait for review",
                             engine::kAutoWriteLimit);
            engine::record_trace_step(
                turn_.trace, "auto_write_limit_reached",
                {{"limit", engine::kAutoWriteLimit}, {"iteration", budget_.iteration}, {"tool", call.name}});
        }
        propose(call);
    }

    // Answers a read from the cache when the same key was read successfully earlier in the turn.
    // Every path hands the text to the model, failures included, so it can try something else.
    void read(const ToolCall& call, const std::optional<std::string>& key) {
        const auto text = label(call);
        // A call without a key is neither looked up nor stored, so it runs each time.
        if (key) {
            if (auto hit = cache_.find(*key); hit != cache_.end()) {
                chat_log()->info("Dedup: skipping redundant {} for {}", call.name, *key);
                engine::record_trace_step(turn_.trace, "agent_read_dedup",
                                          {{"iteration", budget_.iteration}, {"tool", call.name}, {"key", *key}});
                activity(call, text, "done");
                record_call(call, "cached");
                // The full text is repeated under the new call id, because the model expects a
                // result for this call too.
                pending_.emplace_back(call.id, hit->second);
                return;
            }
        }
        activity(call, text, "running");
        engine::ToolResult result;
        // Handled before the project and database tests, since it works on the turn's vectors and
        // embedder and not on the connection.
        if (call.name == "search_manuscript") {
            auto answer = engine::answer_search_manuscript(call.arguments, turn_.vectors, turn_.embedder,
                                                           turn_.settings.embedding_model, turn_.trace,
                                                           [this] { return turn_.cancelled(); });
            result = message_result(call.name, answer.success, answer.text);
        } else if (turn_.args.project_id.empty()) {
            result = failed(call.name, "No project context available");
        } else if (auto& conn = turn_.db(); !conn) {
            result = failed(call.name, "Database error: " + conn.error().display());
        } else if (!turn_.options.tools.read) {
            result = failed(call.name, "Unknown tool: " + call.name);
        } else {
            // A project folder that cannot be resolved becomes an empty path and does not stop the
            // read.
            const auto dir = project_dir(turn_.args.project_id);
            result = turn_.options.tools.read(*conn, dir ? *dir : std::filesystem::path(), call, turn_.args.book_id);
        }
        activity(call, text, result.success ? "done" : "error");
        engine::record_trace_step(turn_.trace, "agent_read_tool",
                                  {{"iteration", budget_.iteration},
                                   {"tool", call.name},
                                   {"success", result.success},
                                   {"result_len", result.message.size()}});
        record_call(call, result.success ? "ok" : "error");
        // Remembers which entities the answer drew on, by the name the model asked for, without
        // duplicates and in order of first use.
        if (result.success && call.name == "read_entity") {
            if (auto name = text_argument(call.arguments, "name");
                name && std::ranges::find(out_.entity_names, *name) == out_.entity_names.end()) {
                out_.entity_names.push_back(*name);
            }
        }
        // Failures are not cached, so the same call can succeed later in the turn.
        if (result.success && key) cache_[*key] = result.message;
        pending_.emplace_back(call.id, result.message);
    }

    // Picks the chapter handed to a write. An open scene decides alone: if its row cannot be read,
    // the result is empty and the chapters in scope are not tried. Without a scene, the first
    // chapter in scope is used.
    std::optional<std::string> write_chapter(Connection& conn) const {
        if (turn_.args.scene_id) {
            auto chapter = conn.query_optional(
                "SELECT chapter_id FROM scenes WHERE id = ?1", [](const store::Row& r) { return r.text(0); },
                *turn_.args.scene_id);
            // The first test covers a failed query, the second a scene without a row.
            if (chapter && *chapter) return **chapter;
            return std::nullopt;
        }
        if (!turn_.scope.chapter_ids.empty()) return turn_.scope.chapter_ids.front();
        return std::nullopt;
    }

    // Runs a write without asking the writer. Missing project, database or write hook become
    // failed results, which take the same way through finish_write as a real one.
    void write(const ToolCall& call) {
        const auto text = label(call);
        activity(call, text, "running");
        engine::ToolResult result;
        if (turn_.args.project_id.empty()) {
            result = failed(call.name, "No project context available");
        } else if (auto& conn = turn_.db(); !conn) {
            result = failed(call.name, "Could not open database: " + conn.error().display());
        } else if (!turn_.options.tools.write) {
            result = failed(call.name, "Unknown tool: " + call.name);
        } else {
            const auto dir = project_dir(turn_.args.project_id);
            const auto chapter = write_chapter(*conn);
            // Unlike the read hook, this one is told of an unresolved folder by an empty optional,
            // not by an empty path.
            result = turn_.options.tools.write(*conn, call, turn_.args.book_id, chapter,
                                               dir ? std::optional(*dir) : std::nullopt);
        }
        finish_write(call, text, std::move(result), "tool_auto_executed");
    }

    // Common end of writes that ran and of refused ones: it updates the panel, the trace, the
    // stored results and the model's pending results.
    void finish_write(const ToolCall& call, const std::string& text, engine::ToolResult result,
                      std::string_view trace_step) {
        activity(call, text, result.success ? "done" : "error");
        engine::record_trace_step(turn_.trace, trace_step,
                                  {{"tool", call.name}, {"success", result.success}, {"message", result.message}});
        auto result_json = engine::serialize_tool_result(result);
        if (result.entity_type == "outline_preview") {
            // Takes the first line for the log. Without a line break find gives npos, and substr
            // then returns the whole message.
            const auto line = result.message.substr(0, result.message.find('\n'));
            chat_log()->info("Outline preview generated: {}", line);
            if (result.data && !result.data->is_null()) {
                chat_log()->info("Emitting outline_preview event to frontend");
                (void)turn_.event("outline_preview", engine::sorted_keys(*result.data));
            }
            // Set even when the preview carries no data; run ends the loop on it after this
            // answer's remaining calls.
            outline_preview_emitted_ = true;
            // The outline goes out in its own event, so the stored result keeps the rest without
            // it.
            result_json.erase("data");
        }
        out_.tool_results.push_back(std::move(result_json));
        pending_.emplace_back(call.id, result.message);
    }

    // Queues a call for the writer's approval and runs nothing. The model is told that it is
    // queued, so it does not take the change as made.
    void propose(const ToolCall& model_call) {
        // Arguments only the accept path may set never come from the model.
        ToolCall call = model_call;
        // Works on the copy. The label, the card and the stored call all use the cleaned
        // arguments, while the model's own message in the conversation stays unchanged.
        engine::strip_hidden_arguments(call.arguments);
        proposals_this_iteration_ = true;
        const auto text = label(call);
        activity(call, text, "queued");
        out_.proposals.push_back(
            engine::sorted_keys({{"tool_name", call.name}, {"arguments", call.arguments}, {"status", "proposed"}}));
        // Grows together with out_.proposals, so one index means the same call in both. settle
        // relies on this when it filters them.
        proposal_calls_.push_back(call);
        pending_.emplace_back(call.id, engine::queued_for_review_text(text));
    }

    // Duplicates removed, the proposals sent, and the visible text chosen.
    std::string settle(std::string content) {
        auto& proposals = out_.proposals;
        // With fewer than two proposals there can be no duplicate.
        if (proposals.size() >= 2) {
            std::map<std::string, std::size_t> last;
            std::vector<bool> removed(proposals.size(), false);
            for (std::size_t i = 0; i < proposals.size(); ++i) {
                const auto& name = proposals[i]["tool_name"];
                if (!name.is_string()) continue;
                auto key = engine::proposal_key(name.get<std::string>(), proposals[i]["arguments"]);
                // Proposals without a key cannot be compared and are all kept.
                if (!key) continue;
                // The latest of equal proposals wins, as the model's last word. With keys A, B, A
                // the entry at index 0 is marked and B, A remain in that order.
                if (auto found = last.find(*key); found != last.end()) removed[found->second] = true;
                last[*key] = i;
            }
            json kept = json::array();
            std::vector<ToolCall> kept_calls;
            for (std::size_t i = 0; i < proposals.size(); ++i) {
                if (removed[i]) continue;
                kept.push_back(std::move(proposals[i]));
                kept_calls.push_back(std::move(proposal_calls_[i]));
            }
            // Must be taken before the assignment below. Moving elements out left the old array's
            // length unchanged, so the difference is the number removed.
            const auto dropped = proposals.size() - kept.size();
            proposals = std::move(kept);
            proposal_calls_ = std::move(kept_calls);
            if (dropped > 0) {
                engine::record_trace_step(turn_.trace, "proposals_deduplicated",
                                          {{"removed", dropped}, {"remaining", proposals.size()}});
            }
        }
        // Sent once, after the duplicates are gone, so the writer sees the final set. Without
        // proposals no event goes out.
        if (!proposals.empty()) {
            json names = json::array();
            for (const auto& p : proposals) names.push_back(p["tool_name"].is_string() ? p["tool_name"] : json("?"));
            engine::record_trace_step(turn_.trace, "tool_proposals",
                                      {{"count", proposals.size()}, {"tools", std::move(names)}});
            (void)turn_.event("tool_proposals", proposals);
        }
        // Gets the remaining calls along with the text, so the visible answer matches the cards
        // that were sent.
        return engine::default_answer_text(proposal_calls_, content);
    }

    Turn& turn_;
    const std::vector<providers::ToolDefinition>& tools_;
    // The whole conversation: the prompt first, then each answer with tool calls followed by its
    // results.
    std::vector<ChatMessage> messages_;
    // Length of the prompt, and so the index of the first message that the loop added.
    std::size_t initial_;
    engine::AgentLoopBudget budget_;
    // Texts of successful reads in this turn, by the key made from tool name and arguments.
    engine::ReadCache cache_;
    std::vector<ToolCall> proposal_calls_;
    // Call id and result text for the calls of the current answer, in call order.
    std::vector<std::pair<std::string, std::string>> pending_;
    bool proposals_this_iteration_ = false;
    bool outline_preview_emitted_ = false;
    std::size_t auto_writes_ = 0;
    std::size_t held_writes_ = 0;
    // Every text piece streamed to the panel this turn.
    std::string shown_;
    AnswerOutcome out_;
};

}  // namespace

// Builds a fresh loop for each turn, so counters, cache and proposals do not carry over. The
// references it holds are valid because run finishes before this call returns.
AnswerOutcome run_agent_loop(Turn& turn, const std::vector<ChatMessage>& prompt,
                             const std::vector<providers::ToolDefinition>& tools) {
    return AgentLoop(turn, prompt, tools).run();
}

}  // namespace tolvan::chat
