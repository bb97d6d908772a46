/*
 * Turns the streamed body of a chat answer into StreamEvents on a bounded channel. Bytes pass
 * through a framer, which cuts them into lines or event blocks, then through the reader of the
 * back end, which decodes each frame and sends events through AnswerSender. Two drivers feed the
 * readers: `drive` pulls chunks and blocks its thread, while StreamPump runs as steps on an asio
 * executor. The request is opened and its status checked before a pump starts, so those failures
 * are returned directly and later ones arrive as error events. Destroying the reader closes the
 * channel, which is how the consumer learns of the end.
 */
#include "providers/streaming.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>

#include "providers/formats.hpp"
#include "providers/request_building.hpp"
#include "providers/wire_records.hpp"
#include "util/unicode.hpp"

namespace tolvan::providers {

namespace {

// What a frame handler answers: after End the reader takes no further frame, even one already cut
// from the same chunk.
enum class Flow { Continue, End };

// The sending end as the readers use it: it counts the text of the answer and
// ends the answer once it is longer than an answer may be.
class AnswerSender {
public:
    explicit AnswerSender(StreamSender& sender) : sender_(sender) {}

    // False when the consumer is gone or the answer has become too long.
    bool send(StreamEvent event) {
        // Token and thinking texts share one count, in bytes. An answer of exactly
        // max_answer_bytes still passes; the event that goes over it is dropped and the error is
        // sent in its place.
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
    // Refers to the sender_ of the BodyReader around it, which is why a reader must stay where it
    // was made: with copying deleted there is no implicit move either.
    StreamSender& sender_;
    std::size_t text_bytes_ = 0;
};

// One reader: body chunks in, events out. A driver feeds it the body, either
// pulling chunks (`drive`) or as they arrive on the runtime (`StreamPump`).
class BodyReader {
public:
    explicit BodyReader(StreamSender sender) : sender_(std::move(sender)), out_(sender_) {}
    virtual ~BodyReader() = default;
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // False once the stream has ended.
    virtual bool chunk(std::string_view bytes) = 0;
    // The body has ended; a last frame it ended in is still read.
    virtual void body_end() = 0;
    // Reports a transport failure as the last event. The result of the send is ignored because the
    // drivers stop afterwards in either case.
    void failed(std::string description) { out_.send(StreamEvent::error(std::move(description))); }
    bool consumer_gone() const { return !out_.receiver_alive(); }

protected:
    void send_cut_off() { out_.send(StreamEvent::error(std::string(answer_cut_off_text))); }

    StreamSender sender_;
    AnswerSender out_;
};

// The framing every reader shares: a frame handler may end the stream, and
// `on_end` learns whether the body was cut in the middle of a frame.
template <class Framer>
class FramedReader : public BodyReader {
public:
    using Frame = typename decltype(std::declval<Framer&>().feed(std::string_view()))::value_type;
    using BodyReader::BodyReader;

    // The framer hands back the frames it completed before an overflow, so they are handled first
    // and their text reaches the consumer ahead of the error.
    bool chunk(std::string_view bytes) final {
        for (auto& frame : framer_.feed(bytes)) {
            if (on_frame(frame) == Flow::End) return false;
        }
        if (framer_.overflowed()) {
            out_.send(StreamEvent::error(std::string(answer_too_long_text)));
            return false;
        }
        return true;
    }

    // finish() returns what the framer still holds without a terminator. That remainder is handled
    // like any other frame, and if it ends the stream (a final "done" without its newline, say)
    // on_end is not called. Otherwise on_end decides whether the missing end means a cut answer.
    void body_end() final {
        if (consumer_gone()) return;
        auto last = framer_.finish();
        if (last && on_frame(*last) == Flow::End) return;
        on_end(last.has_value());
    }

protected:
    virtual Flow on_frame(Frame& frame) = 0;
    virtual void on_end(bool mid_frame) = 0;

private:
    // Keeps the unfinished frame between chunks, so chunk borders may fall anywhere, even inside a
    // UTF-8 character.
    Framer framer_;
};

// Pulls the body chunk by chunk until it ends, fails, or the reader ends the stream.
void drive(ChunkSource& body, BodyReader& reader) {
    // Handed to the source with each pull, so that it can ask about the consumer while it waits
    // for bytes.
    const std::function<bool()> consumer_gone = [&reader] { return reader.consumer_gone(); };
    while (true) {
        auto chunk = body(consumer_gone);
        // A chunk has three outcomes: an error is a failed transfer, an empty optional is the
        // regular end of the body, and a value is bytes to read.
        if (!chunk) {
            reader.failed(std::move(chunk.error()));
            return;
        }
        if (!*chunk) {
            reader.body_end();
            return;
        }
        if (!reader.chunk(**chunk)) return;
    }
}

// The "data: " lines of a block, each payload trimmed.
template <class OnPayload>
Flow for_each_data_line(const std::vector<std::string>& block, OnPayload on_payload) {
    // The prefix is six characters with its space, so "data: [DONE] " yields "[DONE]" and a line
    // such as "event: x" is passed over. An End from the handler also skips the remaining lines of
    // the block.
    for (const auto& line : block) {
        if (!line.starts_with("data: ")) continue;
        if (on_payload(trim_ascii_space(std::string_view(line).substr(6))) == Flow::End) return Flow::End;
    }
    return Flow::Continue;
}

// Repairs only the lines that are not valid UTF-8. This is done on whole lines and not on chunks,
// because a character split between two chunks would look invalid in both.
std::vector<std::string> sanitized(std::vector<std::string> block) {
    for (auto& line : block) {
        if (!is_valid_utf8(line)) line = lossy_utf8(line);
    }
    return block;
}

// What the Ollama tool stream collects for its one reply.
struct Collected {
    std::string content;
    std::string thinking;
    std::vector<wire::OllamaToolCall> calls;

    // Moves the texts out, so it is meant to be called once, at the end. Empty thinking becomes an
    // absent value rather than an empty string.
    ChatResponse response(std::optional<TokenUsage> usage) {
        ChatResponse r;
        r.content = std::move(content);
        if (!thinking.empty()) r.thinking = std::move(thinking);
        r.tool_calls = parse_ollama_tool_calls(calls);
        r.usage = std::move(usage);
        return r;
    }
};

// Reads one JSON object per line. The same class serves both Ollama streams: without `collected_`
// it only sends events, and with it the text and the tool calls are also gathered for the reply.
class OllamaReader final : public FramedReader<LineFramer> {
public:
    explicit OllamaReader(StreamSender sender) : FramedReader(std::move(sender)) {}
    // The tool stream: the whole answer is also handed over once, at its end.
    OllamaReader(StreamSender sender, OneShotSender<ChatResponse> reply)
        : FramedReader(std::move(sender)), collected_(Collected{}), reply_(std::move(reply)) {}

private:
    Flow on_frame(std::string& raw) override {
        const std::string text = lossy_utf8(raw);
        const auto line_text = trim_ascii_space(text);
        if (line_text.empty()) return Flow::Continue;
        auto line = wire::read_ollama_stream_line(line_text);
        // A line that cannot be read is skipped and does not end the answer; if it was the "done"
        // line, the body end then reports the answer as cut off.
        if (!line) return Flow::Continue;
        if (line->error) {
            out_.send(StreamEvent::error(*line->error));
            return Flow::End;
        }
        if (line->message) {
            auto& msg = *line->message;
            if (msg.thinking && !msg.thinking->empty()) {
                // Sent first and collected afterwards, so a text the consumer could not take, or
                // one over the limit, ends the stream before it is added.
                if (!out_.send(StreamEvent::thinking(*msg.thinking))) return Flow::End;
                if (collected_) collected_->thinking += *msg.thinking;
            }
            if (msg.content && !msg.content->empty()) {
                if (!out_.send(StreamEvent::token(*msg.content))) return Flow::End;
                if (collected_) collected_->content += *msg.content;
            }
            // Tool calls have no event of their own: the tool stream hands them over in the reply,
            // and the plain stream passes them by.
            if (collected_ && msg.tool_calls) {
                for (auto& call : *msg.tool_calls) collected_->calls.push_back(std::move(call));
            }
        }
        // Tested after the message, because the line that says "done" may carry text or tool calls
        // too.
        if (line->done) {
            TokenUsage usage;
            usage.prompt_tokens = line->prompt_eval_count;
            usage.completion_tokens = line->eval_count;
            out_.send(StreamEvent::done(usage));
            // The done event goes first and can wait for room, so a consumer should drain the
            // events before it waits for the reply. The reply itself finds its queue of one empty
            // and does not wait. On every other way out reply_ is dropped unused, and its receiver
            // sees the end without a value.
            if (collected_ && reply_) reply_->send(collected_->response(usage));
            return Flow::End;
        }
        return Flow::Continue;
    }

    // Ollama ends every answer with a "done" line: without it the answer
    // was cut, and the tool stream hands over no answer.
    void on_end(bool) override { send_cut_off(); }

    std::optional<Collected> collected_;
    std::optional<OneShotSender<ChatResponse>> reply_;
};

// Reads event blocks whose data lines each hold one JSON chunk, and takes text from the first
// choice of a chunk.
class OpenAiReader final : public FramedReader<EventFramer> {
public:
    using FramedReader::FramedReader;

private:
    Flow on_frame(std::vector<std::string>& raw) override {
        // The payload views point into the sanitized block, a temporary that lives until this
        // whole call has returned.
        return for_each_data_line(sanitized(std::move(raw)), [&](std::string_view payload) {
            // The end marker is not JSON, so it must be compared before parsing; otherwise it
            // would be skipped as an unreadable chunk and the answer would end as cut off. No
            // usage is read here, so done goes out without one.
            if (payload == "[DONE]") {
                out_.send(StreamEvent::done(std::nullopt));
                return Flow::End;
            }
            auto chunk = wire::read_openai_stream_chunk(payload);
            if (!chunk || chunk->choices.empty()) return Flow::Continue;
            const auto& delta = chunk->choices.front().delta;
            if (!delta || !delta->content || delta->content->empty()) return Flow::Continue;
            return out_.send(StreamEvent::token(*delta->content)) ? Flow::Continue : Flow::End;
        });
    }

    // The answer ends with its final event; a body that ends before it was cut.
    void on_end(bool) override { send_cut_off(); }
};

// Decides by the name in the event line, unlike the two other block and line readers, which look
// into the payload itself.
class AnthropicReader final : public FramedReader<EventFramer> {
public:
    using FramedReader::FramedReader;

private:
    Flow on_frame(std::vector<std::string>& raw) override {
        std::string event;
        std::string payload;
        // The whole block is read before anything is decided, so the event line and the data line
        // may come in either order.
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
                return out_.send(StreamEvent::token(*d.text)) ? Flow::Continue : Flow::End;
            }
            if (d.type == "thinking_delta" && d.thinking && !d.thinking->empty()) {
                return out_.send(StreamEvent::thinking(*d.thinking)) ? Flow::Continue : Flow::End;
            }
            return Flow::Continue;
        }
        // Taken as the final event: done carries its usage, if there is one, and what follows in
        // the body is not read. One that cannot be read is skipped, and without a later final
        // event the answer counts as cut off.
        if (event == "message_delta") {
            auto delta = wire::read_anthropic_message_delta(payload);
            if (!delta) return Flow::Continue;
            std::optional<TokenUsage> usage;
            if (delta->usage) usage = anthropic_token_usage(*delta->usage);
            out_.send(StreamEvent::done(std::move(usage)));
            return Flow::End;
        }
        if (event == "error") {
            std::optional<json> value;
            // The third argument turns exceptions off, so bad JSON comes back as a discarded
            // value. `value` then stays empty, and the consumer still gets an error event.
            auto parsed = json::parse(payload, nullptr, false);
            if (!parsed.is_discarded()) value = std::move(parsed);
            out_.send(StreamEvent::error(wire::unknown_anthropic_error(wire::parse_anthropic_error(value))));
            return Flow::End;
        }
        return Flow::Continue;
    }

    // The answer ends with its final event; a body that ends before it was cut.
    void on_end(bool) override { send_cut_off(); }
};

// Reads event blocks whose payloads name their own type: token, thinking, done or error. Other
// types and unreadable payloads are skipped.
class SubscriptionReader final : public FramedReader<EventFramer> {
public:
    using FramedReader::FramedReader;

private:
    Flow on_frame(std::vector<std::string>& raw) override {
        return for_each_data_line(sanitized(std::move(raw)), [&](std::string_view payload) {
            if (payload.empty()) return Flow::Continue;
            auto event = wire::read_proxy_stream_event(payload);
            if (!event) return Flow::Continue;
            if (event->type == "token" || event->type == "thinking") {
                if (!event->content || event->content->empty()) return Flow::Continue;
                auto e = event->type == "token" ? StreamEvent::token(*event->content)
                                                : StreamEvent::thinking(*event->content);
                return out_.send(std::move(e)) ? Flow::Continue : Flow::End;
            }
            if (event->type == "done") {
                std::optional<TokenUsage> usage;
                if (event->usage) {
                    // The total is added up here with a missing count taken as 0: 120 prompt and
                    // 30 completion tokens give 150, and 120 with no completion count gives 120.
                    // The two single counts stay absent if they were.
                    usage = TokenUsage{
                        event->usage->prompt_tokens, event->usage->completion_tokens,
                        event->usage->prompt_tokens.value_or(0) + event->usage->completion_tokens.value_or(0),
                        std::nullopt, std::nullopt};
                }
                out_.send(StreamEvent::done(std::move(usage)));
                return Flow::End;
            }
            if (event->type == "error") {
                out_.send(StreamEvent::error(event->content ? *event->content : std::string("Stream error")));
                return Flow::End;
            }
            return Flow::Continue;
        });
    }

    // This service's answers end with the body; the end counts as done,
    // unless the body ended in the middle of an event.
    void on_end(bool mid_frame) override {
        // The last event has been handled by now, so its text may have been sent already; the
        // missing blank line after it still makes the answer count as cut off.
        if (mid_frame) {
            send_cut_off();
        } else {
            out_.send(StreamEvent::done(std::nullopt));
        }
    }
};

// A reader as a task of the runtime: it runs in short steps, each taking what
// the connection holds without waiting, and between steps waits for the
// socket (or a short timer) without holding a thread. The timer also bounds
// how late it sees a consumer that went away from a stream that went quiet.
// Its end closes the connection, whatever the server is still sending.
class StreamPump : public std::enable_shared_from_this<StreamPump> {
public:
    StreamPump(const boost::asio::any_io_executor& executor, HttpStream stream, std::unique_ptr<BodyReader> reader)
        : strand_(boost::asio::make_strand(executor)),
          timer_(strand_),
          socket_(strand_),
          stream_(std::move(stream)),
          reader_(std::move(reader)) {}

    // The posted handler holds the shared pointer, and later the wait handlers do; once none is
    // pending the pump is destroyed. Posting rather than calling step() lets start return before
    // anything is read and puts the first step on the strand.
    static void start(const boost::asio::any_io_executor& executor, HttpStream stream,
                      std::unique_ptr<BodyReader> reader) {
        auto pump = std::make_shared<StreamPump>(executor, std::move(stream), std::move(reader));
        boost::asio::post(pump->strand_, [pump] { pump->step(); });
    }

private:
    // The longest pause between two looks at the consumer while the connection is quiet.
    static constexpr Millis idle_check{50};

    // Polls until there is nothing to take, then arms a wait and returns. Every way out is either
    // finish() or wait(). chunk() sends into the bounded channel, so with a full queue it holds
    // the executor's thread until the consumer takes an event or goes away.
    void step() {
        while (reader_) {
            if (reader_->consumer_gone()) return finish();
            auto polled = stream_->poll();
            switch (polled.kind) {
                case HttpStream::Poll::Kind::Bytes:
                    if (!reader_->chunk(polled.bytes)) return finish();
                    break;
                case HttpStream::Poll::Kind::Ended: reader_->body_end(); return finish();
                case HttpStream::Poll::Kind::Failed: reader_->failed(std::move(polled.bytes)); return finish();
                case HttpStream::Poll::Kind::Nothing: return wait();
            }
        }
    }

    void wait() {
        // Numbers this pair of waits. If round_ was 4, both handlers carry 5; the first to run
        // raises round_ to 6, and the second sees that 6 is not 5 and returns. Without it, one
        // wait could start two steps.
        const auto round = ++round_;
        auto wake = [self = shared_from_this(), round](const boost::system::error_code&) {
            // The first of the two waits to end starts the next step; the other is stale.
            if (self->round_ != round || !self->reader_) return;
            // Raised before the cancels and before the next step. The handler ignores its error
            // code, so a cancelled wait is recognised by its old round alone.
            ++self->round_;
            self->timer_.cancel();
            if (self->socket_.is_open()) self->socket_.cancel();
            self->step();
        };
        const auto limit = stream_->wait_limit();
        // The shorter of the transfer's own limit and idle_check: 20 ms stays 20, 200 ms becomes
        // 50, and no limit gives 50.
        timer_.expires_after(limit ? std::min(*limit, idle_check) : idle_check);
        timer_.async_wait(wake);
        const int fd = stream_->socket();
        // The descriptor is registered again only when the transfer has moved to another socket. A
        // negative fd, or an assign that fails, leaves the timer alone to start the next step.
        if (fd != watched_) {
            release_socket();
            if (fd >= 0) {
                boost::system::error_code ec;
                socket_.assign(fd, ec);
                if (!ec) watched_ = fd;
            }
        }
        if (socket_.is_open()) socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read, wake);
    }

    // The socket stays the transfer's own: it is only watched, never closed here.
    void release_socket() {
        // stream_descriptor closes what it still holds when it is destroyed or given another
        // descriptor. release() takes the fd back from it, which keeps the transfer from losing
        // its socket.
        if (socket_.is_open()) {
            boost::system::error_code ec;
            socket_.cancel(ec);
            (void)socket_.release();
        }
        watched_ = -1;
    }

    // Raising the round makes a handler still pending return without a step. The socket is
    // released before the stream goes, so that asio no longer watches a descriptor that may be
    // closed with the connection.
    void finish() {
        ++round_;
        timer_.cancel();
        release_socket();
        // The sending end first, so the consumer sees the end at once; then
        // the connection, so the server sees the client go away.
        reader_.reset();
        stream_.reset();
    }

    // Must be declared before timer_ and socket_, which are constructed from it. Their handlers
    // run on it, so steps never overlap and the fields need no lock.
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer timer_;
    boost::asio::posix::stream_descriptor socket_;
    // The fd that socket_ holds at the moment, or -1 for none.
    int watched_ = -1;
    std::uint64_t round_ = 0;
    std::optional<HttpStream> stream_;
    std::unique_ptr<BodyReader> reader_;
};

// Sends the streamed request and waits for its head; a failed status becomes
// the back end's ProviderError. The request is given up: its messages' texts
// may be moved into the body.
std::expected<HttpStream, ProviderError> open_stream(const ChatProvider& provider, ChatRequest&& request,
                                                     detail::Exchange exchange, std::function<bool()> stop) {
    // The body may take the message texts, but the rest of the request stays, so request.model can
    // still be read below for the failure.
    auto http = detail::build_chat_http_request(provider, std::move(request), exchange);
    if (!http) return std::unexpected(http.error());
    http->stop = std::move(stop);
    auto stream = HttpStream::open(provider.client, std::move(*http));
    if (!stream) return std::unexpected(ProviderError::http(stream.error()));
    if (!stream->success()) {
        // An error body is read up to a limit, and a failure while reading it gives an empty text:
        // the status matters more than the reason the body was lost.
        auto body = stream->read_all(error_body_limit);
        return std::unexpected(
            detail::status_failure(provider, stream->status(), body ? *body : std::string(), request.model, exchange));
    }
    return std::move(*stream);
}

}  // namespace

// Returns the lines completed by these bytes, without their newline, and keeps the rest. "ab\ncd"
// gives "ab" and holds "cd"; a following "e\n" gives "cde". After an overflow it returns nothing
// more.
std::vector<std::string> LineFramer::feed(std::string_view bytes) {
    std::vector<std::string> frames;
    if (overflowed_) return frames;
    std::size_t start = 0;
    while (true) {
        const auto nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) break;
        // Checked before the bytes are copied, with the held part included. A line of exactly
        // max_frame_bytes still passes.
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
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next line.
            pending_.clear();
        }
        start = nl + 1;
    }
    // The unfinished tail is limited as well; otherwise a body without any newline could grow
    // pending_ without end.
    if (pending_.size() + (bytes.size() - start) > max_frame_bytes) {
        overflowed_ = true;
        pending_.clear();
        return frames;
    }
    pending_.append(bytes.substr(start));
    return frames;
}

// Hands over a last line that had no newline. A remainder of white space counts as nothing, so it
// does not look like a frame that was cut.
std::optional<std::string> LineFramer::finish() {
    std::string rest = std::move(pending_);
    pending_.clear();
    if (trim_ascii_space(rest).empty()) return std::nullopt;
    return rest;
}

// Collects lines into a block and closes the block at an empty line. CR, LF and CRLF each end a
// line, so "event: a\r\ndata: b\r\n\r\n" gives one block of two lines. An unfinished line and an
// unfinished block are both kept for the next call.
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
        // Counts the text of the whole open block without its line ends, so many short lines reach
        // the limit just as one long line does. It starts again at 0 with each empty line.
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
                // The chunk ended right after a CR, and whether an LF belongs to it shows only in
                // the next one. For "a\r" followed by "\nb" that LF must be skipped, or it would
                // read as an empty line and close the block after "a".
                after_cr_ = true;
            }
        }
        if (line_.empty()) {
            // Several empty lines in a row, or some at the start of the body, give no empty
            // blocks.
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

// Closes the block the body ended in: a line without its line end still joins it, so a body ending
// in "data: x" gives a block with that line. Nothing left but white space gives nullopt, which
// tells body_end that no frame was cut.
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

// Runs on the calling thread until the stream ends. The reader takes over the sender, so returning
// from here destroys it and lets the consumer see the end; the tasks below work the same way.
void ollama_stream_task(ChunkSource body, StreamSender sender) {
    OllamaReader reader(std::move(sender));
    drive(body, reader);
}

void ollama_tool_stream_task(ChunkSource body, StreamSender sender, OneShotSender<ChatResponse> reply) {
    OllamaReader reader(std::move(sender), std::move(reply));
    drive(body, reader);
}

void openai_stream_task(ChunkSource body, StreamSender sender) {
    OpenAiReader reader(std::move(sender));
    drive(body, reader);
}

void anthropic_stream_task(ChunkSource body, StreamSender sender) {
    AnthropicReader reader(std::move(sender));
    drive(body, reader);
}

void subscription_stream_task(ChunkSource body, StreamSender sender) {
    SubscriptionReader reader(std::move(sender));
    drive(body, reader);
}

// Waits for the response head on the calling thread, so a refused request or a failed status is
// returned here. After that the body is read on the executor, and dropping the receiver is enough
// to end the pump.
std::expected<StreamReceiver, ProviderError> start_chat_stream(const ChatProvider& provider, ChatRequest request,
                                                               const boost::asio::any_io_executor& executor,
                                                               std::function<bool()> stop) {
    auto stream = open_stream(provider, std::move(request), detail::Exchange::StreamedAnswer, std::move(stop));
    if (!stream) return std::unexpected(stream.error());
    auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
    std::unique_ptr<BodyReader> reader;
    switch (provider.type) {
        case ProviderType::Ollama: reader = std::make_unique<OllamaReader>(std::move(sender)); break;
        case ProviderType::OpenAi: reader = std::make_unique<OpenAiReader>(std::move(sender)); break;
        case ProviderType::Anthropic: reader = std::make_unique<AnthropicReader>(std::move(sender)); break;
        case ProviderType::Subscription: reader = std::make_unique<SubscriptionReader>(std::move(sender)); break;
        // open_stream has already refused this type, as no request is built for it. Had it come
        // this far, the unused sender would close at return and the receiver would see an empty
        // stream.
        case ProviderType::None: return std::move(receiver);
    }
    StreamPump::start(executor, std::move(*stream), std::move(reader));
    // A structured binding is not moved by a plain return, and the receiver cannot be copied, so
    // the move has to be written out.
    return std::move(receiver);
}

std::expected<OllamaToolStream, ProviderError> start_ollama_tool_stream(const ChatProvider& provider,
                                                                        ChatRequest request,
                                                                        const boost::asio::any_io_executor& executor,
                                                                        std::function<bool()> stop) {
    // Checked before anything is sent, because the exchange and the reader below fit only Ollama's
    // line format.
    if (provider.type != ProviderType::Ollama) {
        return std::unexpected(ProviderError::connection_failed("The tool stream is an Ollama request."));
    }
    auto stream = open_stream(provider, std::move(request), detail::Exchange::OllamaAgentStream, std::move(stop));
    if (!stream) return std::unexpected(stream.error());
    auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
    auto [reply_sender, reply_receiver] = make_one_shot<ChatResponse>();
    StreamPump::start(executor, std::move(*stream),
                      std::make_unique<OllamaReader>(std::move(sender), std::move(reply_sender)));
    // The caller holds both ends: events as they arrive, and one complete response after the done
    // event. Dropping the events early ends the pump, and the reply then ends without a value.
    return OllamaToolStream{std::move(receiver), std::move(reply_receiver)};
}

}  // namespace tolvan::providers
