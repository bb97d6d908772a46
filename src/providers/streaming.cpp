#include "providers/streaming.hpp"

#include <memory>
#include <thread>

#include "providers/formats.hpp"
#include "providers/request_building.hpp"
#include "providers/wire_records.hpp"
#include "util/unicode.hpp"

namespace tolvan::providers {

namespace {

enum class Flow { Continue, End };

// The sending end as the readers use it: it counts the text of the answer and
// ends the answer once it is longer than an answer may be.
class AnswerSender {
public:
    explicit AnswerSender(StreamSender& sender) : sender_(sender) {}

    // False when the consumer is gone or the answer has become too long.
    bool send(StreamEvent event) {
        if (event.kind == StreamEvent::Kind::Token || event.kind == StreamEvent::Kind::Thinking) {
            text_bytes_ += event.text.size();
            if (text_bytes_ > max_answer_bytes) {
                sender_.send(StreamEvent::error(std::string(answer_too_long_text)));
                return false;
            }
        }
        return sender_.send(std::move(event));
    }
    bool receiver_alive() const { return sender_.receiver_alive(); }

private:
    StreamSender& sender_;
    std::size_t text_bytes_ = 0;
};

// The loop every reader shares: chunks in, frames out, until the body ends,
// fails, or a frame handler ends the stream. A last frame the body ended in
// is still read; `on_end` learns whether there was one (the body was cut in
// the middle of a frame).
template <class Framer, class OnFrame, class OnEnd>
void run_reader(ChunkSource& body, AnswerSender& out, Framer framer, OnFrame on_frame, OnEnd on_end) {
    const std::function<bool()> consumer_gone = [&out] { return !out.receiver_alive(); };
    while (true) {
        auto chunk = body(consumer_gone);
        if (!chunk) {
            out.send(StreamEvent::error(chunk.error()));
            return;
        }
        if (!*chunk) {
            if (consumer_gone()) return;
            auto last = framer.finish();
            if (last && on_frame(*last) == Flow::End) return;
            on_end(last.has_value());
            return;
        }
        for (auto& frame : framer.feed(**chunk)) {
            if (on_frame(frame) == Flow::End) return;
        }
        if (framer.overflowed()) {
            out.send(StreamEvent::error(std::string(answer_too_long_text)));
            return;
        }
    }
}

void send_cut_off(AnswerSender& out) { out.send(StreamEvent::error(std::string(answer_cut_off_text))); }

// What the Ollama tool stream collects for its one reply.
struct Collected {
    std::string content;
    std::string thinking;
    std::vector<wire::OllamaToolCall> calls;

    ChatResponse response(std::optional<TokenUsage> usage) {
        ChatResponse r;
        r.content = std::move(content);
        if (!thinking.empty()) r.thinking = std::move(thinking);
        r.tool_calls = parse_ollama_tool_calls(calls);
        r.usage = std::move(usage);
        return r;
    }
};

void run_ollama(ChunkSource& body, AnswerSender& out, Collected* collected, OneShotSender<ChatResponse>* reply) {
    run_reader(
        body, out, LineFramer{},
        [&](const std::string& raw) {
            const std::string text = lossy_utf8(raw);
            const auto line_text = trim_ascii_space(text);
            if (line_text.empty()) return Flow::Continue;
            auto line = wire::read_ollama_stream_line(line_text);
            if (!line) return Flow::Continue;
            if (line->error) {
                out.send(StreamEvent::error(*line->error));
                return Flow::End;
            }
            if (line->message) {
                auto& msg = *line->message;
                if (msg.thinking && !msg.thinking->empty()) {
                    if (!out.send(StreamEvent::thinking(*msg.thinking))) return Flow::End;
                    if (collected) collected->thinking += *msg.thinking;
                }
                if (msg.content && !msg.content->empty()) {
                    if (!out.send(StreamEvent::token(*msg.content))) return Flow::End;
                    if (collected) collected->content += *msg.content;
                }
                if (collected && msg.tool_calls) {
                    for (auto& call : *msg.tool_calls) collected->calls.push_back(std::move(call));
                }
            }
            if (line->done) {
                TokenUsage usage;
                usage.prompt_tokens = line->prompt_eval_count;
                usage.completion_tokens = line->eval_count;
                out.send(StreamEvent::done(usage));
                if (collected) reply->send(collected->response(usage));
                return Flow::End;
            }
            return Flow::Continue;
        },
        // Ollama ends every answer with a "done" line: without it the answer
        // was cut, and the tool stream hands over no answer.
        [&](bool) { send_cut_off(out); });
}

// The "data: " lines of a block, each payload trimmed.
template <class OnPayload>
Flow for_each_data_line(const std::vector<std::string>& block, OnPayload on_payload) {
    for (const auto& line : block) {
        if (!line.starts_with("data: ")) continue;
        if (on_payload(trim_ascii_space(std::string_view(line).substr(6))) == Flow::End) return Flow::End;
    }
    return Flow::Continue;
}

std::vector<std::string> sanitized(std::vector<std::string> block) {
    for (auto& line : block) {
        if (!is_valid_utf8(line)) line = lossy_utf8(line);
    }
    return block;
}

void spawn_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

ChunkSource body_of(HttpStream stream) {
    auto shared = std::make_shared<HttpStream>(std::move(stream));
    return [shared](const std::function<bool()>& stop) { return shared->next_chunk(stop); };
}

// Sends the streamed request and waits for its head; a failed status becomes
// the back end's ProviderError.
std::expected<HttpStream, ProviderError> open_stream(const ChatProvider& provider, const ChatRequest& request,
                                                     detail::Exchange exchange) {
    auto http = detail::build_chat_http_request(provider, request, exchange);
    if (!http) return std::unexpected(http.error());
    auto stream = HttpStream::open(provider.client, std::move(*http));
    if (!stream) return std::unexpected(ProviderError::http(stream.error()));
    if (!stream->success()) {
        auto body = stream->read_all();
        return std::unexpected(
            detail::status_failure(provider, stream->status(), body ? *body : std::string(), request.model, exchange));
    }
    return std::move(*stream);
}

}  // namespace

std::vector<std::string> LineFramer::feed(std::string_view bytes) {
    std::vector<std::string> frames;
    if (overflowed_) return frames;
    std::size_t start = 0;
    while (true) {
        const auto nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) break;
        if (pending_.size() + (nl - start) > max_frame_bytes) {
            overflowed_ = true;
            pending_.clear();
            return frames;
        }
        if (pending_.empty()) {
            frames.emplace_back(bytes.substr(start, nl - start));
        } else {
            pending_.append(bytes.substr(start, nl - start));
            frames.push_back(std::move(pending_));
            pending_.clear();
        }
        start = nl + 1;
    }
    if (pending_.size() + (bytes.size() - start) > max_frame_bytes) {
        overflowed_ = true;
        pending_.clear();
        return frames;
    }
    pending_.append(bytes.substr(start));
    return frames;
}

std::optional<std::string> LineFramer::finish() {
    std::string rest = std::move(pending_);
    pending_.clear();
    if (trim_ascii_space(rest).empty()) return std::nullopt;
    return rest;
}

std::vector<std::vector<std::string>> EventFramer::feed(std::string_view bytes) {
    std::vector<std::vector<std::string>> blocks;
    if (overflowed_) return blocks;
    std::size_t pos = 0;
    // A CR at the end of the previous chunk already ended its line.
    if (after_cr_ && !bytes.empty() && bytes.front() == '\n') pos = 1;
    after_cr_ = false;
    while (pos < bytes.size()) {
        const auto end = bytes.find_first_of("\r\n", pos);
        const auto piece = bytes.substr(pos, (end == std::string_view::npos ? bytes.size() : end) - pos);
        held_ += piece.size();
        if (held_ > max_frame_bytes) {
            overflowed_ = true;
            line_.clear();
            block_.clear();
            return blocks;
        }
        line_.append(piece);
        if (end == std::string_view::npos) break;
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos < bytes.size()) {
                if (bytes[pos] == '\n') ++pos;
            } else {
                after_cr_ = true;
            }
        }
        if (line_.empty()) {
            if (!block_.empty()) blocks.push_back(std::move(block_));
            block_.clear();
            held_ = 0;
        } else {
            block_.push_back(std::move(line_));
            line_.clear();
        }
    }
    return blocks;
}

std::optional<std::vector<std::string>> EventFramer::finish() {
    if (!line_.empty()) block_.push_back(std::move(line_));
    line_.clear();
    std::erase_if(block_, [](const std::string& l) { return trim_ascii_space(l).empty(); });
    if (block_.empty()) return std::nullopt;
    auto block = std::move(block_);
    block_.clear();
    held_ = 0;
    return block;
}

void ollama_stream_task(ChunkSource body, StreamSender sender) {
    AnswerSender out(sender);
    run_ollama(body, out, nullptr, nullptr);
}

void ollama_tool_stream_task(ChunkSource body, StreamSender sender, OneShotSender<ChatResponse> reply) {
    AnswerSender out(sender);
    Collected collected;
    run_ollama(body, out, &collected, &reply);
}

void openai_stream_task(ChunkSource body, StreamSender sender) {
    AnswerSender out(sender);
    run_reader(
        body, out, EventFramer{},
        [&](std::vector<std::string>& raw) {
            return for_each_data_line(sanitized(std::move(raw)), [&](std::string_view payload) {
                if (payload == "[DONE]") {
                    out.send(StreamEvent::done(std::nullopt));
                    return Flow::End;
                }
                auto chunk = wire::read_openai_stream_chunk(payload);
                if (!chunk || chunk->choices.empty()) return Flow::Continue;
                const auto& delta = chunk->choices.front().delta;
                if (!delta || !delta->content || delta->content->empty()) return Flow::Continue;
                return out.send(StreamEvent::token(*delta->content)) ? Flow::Continue : Flow::End;
            });
        },
        // The answer ends with its final event; a body that ends before it was cut.
        [&](bool) { send_cut_off(out); });
}

void anthropic_stream_task(ChunkSource body, StreamSender sender) {
    AnswerSender out(sender);
    run_reader(
        body, out, EventFramer{},
        [&](std::vector<std::string>& raw) {
            std::string event;
            std::string payload;
            for (const auto& line : sanitized(std::move(raw))) {
                if (line.starts_with("event: ")) {
                    event = trim_ascii_space(std::string_view(line).substr(7));
                } else if (line.starts_with("data: ")) {
                    payload = line.substr(6);
                }
            }
            if (payload.empty()) return Flow::Continue;
            if (event == "content_block_delta") {
                auto delta = wire::read_anthropic_delta_event(payload);
                if (!delta) return Flow::Continue;
                const auto& d = delta->delta;
                if (d.type == "text_delta" && d.text && !d.text->empty()) {
                    return out.send(StreamEvent::token(*d.text)) ? Flow::Continue : Flow::End;
                }
                if (d.type == "thinking_delta" && d.thinking && !d.thinking->empty()) {
                    return out.send(StreamEvent::thinking(*d.thinking)) ? Flow::Continue : Flow::End;
                }
                return Flow::Continue;
            }
            if (event == "message_delta") {
                auto delta = wire::read_anthropic_message_delta(payload);
                if (!delta) return Flow::Continue;
                std::optional<TokenUsage> usage;
                if (delta->usage) usage = anthropic_token_usage(*delta->usage);
                out.send(StreamEvent::done(std::move(usage)));
                return Flow::End;
            }
            if (event == "error") {
                std::optional<json> value;
                auto parsed = json::parse(payload, nullptr, false);
                if (!parsed.is_discarded()) value = std::move(parsed);
                out.send(StreamEvent::error(wire::unknown_anthropic_error(wire::parse_anthropic_error(value))));
                return Flow::End;
            }
            return Flow::Continue;
        },
        // The answer ends with its final event; a body that ends before it was cut.
        [&](bool) { send_cut_off(out); });
}

void subscription_stream_task(ChunkSource body, StreamSender sender) {
    AnswerSender out(sender);
    run_reader(
        body, out, EventFramer{},
        [&](std::vector<std::string>& raw) {
            return for_each_data_line(sanitized(std::move(raw)), [&](std::string_view payload) {
                if (payload.empty()) return Flow::Continue;
                auto event = wire::read_proxy_stream_event(payload);
                if (!event) return Flow::Continue;
                if (event->type == "token" || event->type == "thinking") {
                    if (!event->content || event->content->empty()) return Flow::Continue;
                    auto e = event->type == "token" ? StreamEvent::token(*event->content)
                                                    : StreamEvent::thinking(*event->content);
                    return out.send(std::move(e)) ? Flow::Continue : Flow::End;
                }
                if (event->type == "done") {
                    std::optional<TokenUsage> usage;
                    if (event->usage) {
                        usage = TokenUsage{
                            event->usage->prompt_tokens, event->usage->completion_tokens,
                            event->usage->prompt_tokens.value_or(0) + event->usage->completion_tokens.value_or(0),
                            std::nullopt, std::nullopt};
                    }
                    out.send(StreamEvent::done(std::move(usage)));
                    return Flow::End;
                }
                if (event->type == "error") {
                    out.send(StreamEvent::error(event->content ? *event->content : std::string("Stream error")));
                    return Flow::End;
                }
                return Flow::Continue;
            });
        },
        // This service's answers end with the body; the end counts as done,
        // unless the body ended in the middle of an event.
        [&](bool mid_frame) {
            if (mid_frame) {
                send_cut_off(out);
            } else {
                out.send(StreamEvent::done(std::nullopt));
            }
        });
}

std::expected<StreamReceiver, ProviderError> start_chat_stream(const ChatProvider& provider, ChatRequest request) {
    auto stream = open_stream(provider, request, detail::Exchange::StreamedAnswer);
    if (!stream) return std::unexpected(stream.error());
    auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
    auto body = body_of(std::move(*stream));
    void (*task)(ChunkSource, StreamSender) = nullptr;
    switch (provider.type) {
        case ProviderType::Ollama: task = &ollama_stream_task; break;
        case ProviderType::OpenAi: task = &openai_stream_task; break;
        case ProviderType::Anthropic: task = &anthropic_stream_task; break;
        case ProviderType::Subscription: task = &subscription_stream_task; break;
        case ProviderType::None: break;
    }
    spawn_detached(
        [task, body = std::move(body), sender = std::make_shared<StreamSender>(std::move(sender))]() mutable {
            task(std::move(body), std::move(*sender));
        });
    return std::move(receiver);
}

std::expected<OllamaToolStream, ProviderError> start_ollama_tool_stream(const ChatProvider& provider,
                                                                        ChatRequest request) {
    if (provider.type != ProviderType::Ollama) {
        return std::unexpected(ProviderError::connection_failed("The tool stream is an Ollama request."));
    }
    auto stream = open_stream(provider, request, detail::Exchange::OllamaAgentStream);
    if (!stream) return std::unexpected(stream.error());
    auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
    auto [reply_sender, reply_receiver] = make_one_shot<ChatResponse>();
    auto body = body_of(std::move(*stream));
    spawn_detached([body = std::move(body), sender = std::make_shared<StreamSender>(std::move(sender)),
                    reply = std::make_shared<OneShotSender<ChatResponse>>(std::move(reply_sender))]() mutable {
        ollama_tool_stream_task(std::move(body), std::move(*sender), std::move(*reply));
    });
    return OllamaToolStream{std::move(receiver), std::move(reply_receiver)};
}

}  // namespace tolvan::providers
