#pragma once
// Streamed answers: a reader per stream, a task of the runtime, turns the body
// into StreamEvent values on a bounded channel of 64 places.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/chat_provider.hpp"
#include "providers/request_model.hpp"
#include "providers/stream_channel.hpp"

namespace tolvan::providers {

struct StreamEvent {
    enum class Kind : std::uint8_t { Token, Thinking, Done, Error };
    Kind kind = Kind::Token;
    // The piece of text (Token, Thinking) or the raw error description (Error).
    std::string text;
    // Done only.
    std::optional<TokenUsage> usage;

    static StreamEvent token(std::string t) { return {Kind::Token, std::move(t), std::nullopt}; }
    static StreamEvent thinking(std::string t) { return {Kind::Thinking, std::move(t), std::nullopt}; }
    static StreamEvent done(std::optional<TokenUsage> u) { return {Kind::Done, {}, std::move(u)}; }
    static StreamEvent error(std::string t) { return {Kind::Error, std::move(t), std::nullopt}; }

    bool operator==(const StreamEvent&) const = default;
};

inline constexpr std::size_t stream_capacity = 64;

// What one streamed answer may hold: a frame (a line, an event block) and the
// text of the answer (its tokens and thinking together). Past either the
// reader ends the answer with an Error of `answer_too_long_text`
// (provider_error.hpp).
inline constexpr std::size_t max_frame_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t max_answer_bytes = 2 * 1024 * 1024;

using StreamSender = ChannelSender<StreamEvent>;
using StreamReceiver = ChannelReceiver<StreamEvent>;

// The body of a response, chunk by chunk: bytes, nullopt at the end, or the
// transport failure's description. `stop` tells a waiting source to give up.
using ChunkSource =
    std::function<std::expected<std::optional<std::string>, std::string>(const std::function<bool()>& stop)>;

// Newline-delimited frames: the bytes before each "\n". A frame longer than
// `max_frame_bytes` is never held: the framer stops and reports it.
class LineFramer {
public:
    // Appends the bytes and returns every frame completed by them.
    std::vector<std::string> feed(std::string_view bytes);
    bool overflowed() const { return overflowed_; }
    // The bytes after the last "\n" once the body has ended, when they are
    // more than white space: a last frame without its end.
    std::optional<std::string> finish();

private:
    std::string pending_;
    bool overflowed_ = false;
};

// Server-sent event blocks: lines end at LF, CR or CRLF and a blank line ends
// a block. Each block is given as its non-empty lines. A block longer than
// `max_frame_bytes` is never held: the framer stops and reports it.
class EventFramer {
public:
    std::vector<std::vector<std::string>> feed(std::string_view bytes);
    bool overflowed() const { return overflowed_; }
    // The lines of a block the body ended in before its blank line.
    std::optional<std::vector<std::string>> finish();

private:
    std::string line_;
    std::vector<std::string> block_;
    std::size_t held_ = 0;
    bool after_cr_ = false;
    bool overflowed_ = false;
};

// The readers, pulling their body chunk by chunk. Each owns its body and
// sending end until it ends; none returns anything but its events (and the
// tool stream's one reply). A started stream reads the same way, as the
// body arrives.
void ollama_stream_task(ChunkSource body, StreamSender sender);
void ollama_tool_stream_task(ChunkSource body, StreamSender sender, OneShotSender<ChatResponse> reply);
void openai_stream_task(ChunkSource body, StreamSender sender);
void anthropic_stream_task(ChunkSource body, StreamSender sender);
void subscription_stream_task(ChunkSource body, StreamSender sender);

// Starts the streamed final answer of a turn: checks, sends, waits for the
// head; a success status starts the back end's reader as a task on
// `executor`, not waited for, and returns the receiving end. Any failure
// before that is a ProviderError. The reader never blocks a thread while the
// server is quiet; dropping the receiving end ends it and closes the
// connection. `stop`, asked while the head is awaited, ends that wait as a
// cancelled request.
std::expected<StreamReceiver, ProviderError> start_chat_stream(const ChatProvider& provider, ChatRequest request,
                                                               const boost::asio::any_io_executor& executor,
                                                               std::function<bool()> stop = {});

struct OllamaToolStream {
    StreamReceiver events;
    // Taken after the events end; closed without a value when the request failed.
    OneShotReceiver<ChatResponse> reply;
};
// The Ollama agent request: streamed with tools, the whole answer handed over at the end.
std::expected<OllamaToolStream, ProviderError> start_ollama_tool_stream(const ChatProvider& provider,
                                                                        ChatRequest request,
                                                                        const boost::asio::any_io_executor& executor,
                                                                        std::function<bool()> stop = {});

}  // namespace tolvan::providers
