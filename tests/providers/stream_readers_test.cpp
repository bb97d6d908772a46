/*
 * Feeds hand-written response bodies to the Ollama, OpenAI, Anthropic and subscription stream
 * tasks and to the Ollama tool task, then compares the events they send. No network takes part: a
 * chunk source in memory stands for the transport, the task turns its chunks into events, and the
 * events pass through a bounded channel to the test. In the table tests the task runs to its end
 * on the test's own thread before anything is received, so a case must not send more events than
 * the channel holds. Only the back-pressure test puts the reader on a second thread, because there
 * the channel is meant to fill up.
 */
#include <gtest/gtest.h>

#include <thread>

#include "providers/streaming.hpp"

namespace tolvan::providers {

// Readable failures: the kind and the start of the text.
void PrintTo(const StreamEvent& e, std::ostream* os) {
    // The enum's number is the index, so the names must stand in the order in which
    // StreamEvent::Kind declares its values, and a new kind needs its name here too. Cutting the
    // text at 40 bytes keeps a failure readable when a token is a whole MiB, as in the limit
    // tests.
    static constexpr const char* kinds[] = {"Token", "Thinking", "Done", "Error"};
    *os << kinds[static_cast<int>(e.kind)] << "(" << e.text.substr(0, 40) << (e.text.size() > 40 ? "..." : "") << ")";
}

namespace {

using Kind = StreamEvent::Kind;

// A body from memory: the chunks in order, then the end (or a transport failure).
ChunkSource chunks(std::vector<std::string> pieces, std::optional<std::string> failure = std::nullopt) {
    // The pieces and the position sit behind a shared pointer, so a copy of the returned source
    // goes on where the other one stopped instead of starting the body again.
    auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(pieces), 0);
    // The result has three forms: a chunk, an empty optional for a normal end, and an unexpected
    // value for a broken transport. The failure comes only after the last chunk, so what was sent
    // before it must still reach the consumer. The callback argument is ignored.
    return [state, failure](const std::function<bool()>&) -> std::expected<std::optional<std::string>, std::string> {
        if (state->second < state->first.size()) return std::optional<std::string>(state->first[state->second++]);
        if (failure) return std::unexpected(*failure);
        return std::optional<std::string>();
    };
}

using Task = void (*)(ChunkSource, StreamSender);

// Plays one body through a task and returns all events in order.
std::vector<StreamEvent> run(Task task, std::vector<std::string> pieces,
                             std::optional<std::string> failure = std::nullopt) {
    // The task finishes before the first receive, so nothing makes room while it runs. A case with
    // more events than stream_capacity would leave the task waiting here for good.
    auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
    // The sender is moved into the task, so none is left in this function once the task returns.
    // The loop below relies on that to see the end of the stream.
    task(chunks(std::move(pieces), failure), std::move(sender));
    std::vector<StreamEvent> events;
    while (auto e = receiver.receive()) events.push_back(std::move(*e));
    return events;
}

StreamEvent tok(std::string t) { return StreamEvent::token(std::move(t)); }
StreamEvent think(std::string t) { return StreamEvent::thinking(std::move(t)); }
StreamEvent done() { return StreamEvent::done(std::nullopt); }
// Expected wherever a body stops without the provider's own end mark, so that a partial answer is
// not taken for a whole one.
StreamEvent cut_off() { return StreamEvent::error(std::string(answer_cut_off_text)); }
StreamEvent too_long() { return StreamEvent::error(std::string(answer_too_long_text)); }
StreamEvent done(TokenUsage u) { return StreamEvent::done(u); }
// The order is prompt, completion, total, cache read, cache write. A count that is left out stays
// empty, which is not equal to 0: an Ollama done line without counts gives usage({}, {}), while an
// Anthropic usage with only 7 output tokens gives usage(0, 7, 7).
TokenUsage usage(std::optional<std::uint64_t> p, std::optional<std::uint64_t> c, std::optional<std::uint64_t> t = {},
                 std::optional<std::uint64_t> read = {}, std::optional<std::uint64_t> write = {}) {
    return TokenUsage{p, c, t, read, write};
}

// The content is pasted into the JSON text without escaping, so it must not hold quotes,
// backslashes or control characters. The newline at the end is what closes an Ollama frame; a case
// that needs an unfinished frame writes its text by hand.
std::string line(const std::string& content, bool is_done = false) {
    return R"({"message":{"role":"assistant","content":")" + content + R"("},"done":)" + (is_done ? "true" : "false") +
           "}\n";
}

// One body and the exact events it must give. The failure stands last with a default, so cases
// with a normal end can leave it out.
struct Case {
    const char* name;
    Task task;
    std::vector<std::string> chunks;
    std::vector<StreamEvent> events;
    std::optional<std::string> failure = std::nullopt;
};

// Covers framing and the end of the answer. Ollama sends one JSON object per line, while the other
// three send blocks of event lines closed by a blank line. Several bodies go on after their end
// mark with texts such as "never", "after" or "late"; these must not show up, since an answer has
// just one last event.
TEST(StreamReaders, FramesToEvents) {
    // Three bytes in UTF-8. The split case puts the first byte at the end of one chunk and the
    // other two in the next, so a reader that decoded each chunk alone would give replacement
    // characters instead of the dash.
    const std::string dash = "\xE2\x80\x94";  // "—"
    // In the long Anthropic sequence the prompt count is 20 input tokens plus 100 read from the
    // cache, so 120, and with 5 output tokens the total is 125. The answer is done at
    // message_delta, before message_stop arrives. The subscription reader differs from the others
    // at the end of a body: after a complete event it counts as done, and only a half-received
    // event makes it a cut-off.
    const std::vector<Case> cases = {
        // Ollama
        {"ollama pieces then done with counts",
         ollama_stream_task,
         {line("Hel") + line("lo"), R"({"message":{"content":""},"done":true,"prompt_eval_count":120,"eval_count":45})"
                                    "\n"},
         {tok("Hel"), tok("lo"), done(usage(120, 45))}},
        {"ollama character split across chunks",
         ollama_stream_task,
         {R"({"message":{"content":"a)" + dash.substr(0, 1), dash.substr(1) + R"("},"done":false})"
                                                                              "\n"},
         {tok("a" + dash), cut_off()}},
        {"ollama frame over three chunks, CRLF and blank lines",
         ollama_stream_task,
         {R"({"message":)", R"({"content":"x"},)", "\"done\":false}\r\n\n\n" + line("y")},
         {tok("x"), tok("y"), cut_off()}},
        {"ollama thinking before token",
         ollama_stream_task,
         {R"({"message":{"thinking":"hm","content":"A"},"done":false})"
          "\n"},
         {think("hm"), tok("A"), cut_off()}},
        {"ollama done without counts",
         ollama_stream_task,
         {R"({"done":true})"
          "\n"},
         {done(usage({}, {}))}},
        {"ollama error without done is skipped; with done it ends",
         ollama_stream_task,
         {R"({"error":"a"})"
          "\n" +
          line("x") +
          R"({"error":"boom","done":true})"
          "\n" +
          line("never")},
         {tok("x"), StreamEvent::error("boom")}},
        {"ollama invalid line between valid ones; a body cut mid-frame is cut off",
         ollama_stream_task,
         {line("a") + "not json\n" + line("b") + R"({"message":{"content":"c"})"},
         {tok("a"), tok("b"), cut_off()}},
        {"ollama body ends without its done line",
         ollama_stream_task,
         {line("a"), line("b") + "  \r\n"},
         {tok("a"), tok("b"), cut_off()}},
        {"ollama done line without its newline still ends the answer",
         ollama_stream_task,
         {line("a") + R"({"done":true})"},
         {tok("a"), done(usage({}, {}))}},
        {"ollama transport failure mid-body",
         ollama_stream_task,
         {line("a")},
         {tok("a"), StreamEvent::error("cut")},
         "cut"},
        {"ollama invalid UTF-8 is replaced",
         ollama_stream_task,
         {"{\"message\":{\"content\":\"a\xFF\"},\"done\":false}\n"},
         {tok("a\xEF\xBF\xBD"), cut_off()}},
        // OpenAI
        {"openai tokens and DONE; role-only and empty choices give nothing",
         openai_stream_task,
         {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\ndata: {\"choices\":[]}\n\n"
          "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}},{\"delta\":{\"content\":\"no\"}}]}\n\n"
          "data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n"},
         {tok("Hi"), done()}},
        {"openai data: without space is ignored; body end without DONE is cut off",
         openai_stream_task,
         {"event: x\ndata: "
          "{\"choices\":[{\"delta\":{\"content\":\"A\"},\"finish_reason\":\"length\"}]}\n\ndata:[DONE]\n\n"},
         {tok("A"), cut_off()}},
        {"openai DONE without the blank line after it",
         openai_stream_task,
         {"data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n\ndata: [DONE]"},
         {tok("A"), done()}},
        {"openai CRLF, CR-only framing and separators split across chunks",
         openai_stream_task,
         {"data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\r", "\n\r",
          "\ndata: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}\r\r", "data: [DONE]\r\n\r\n"},
         {tok("A"), tok("B"), done()}},
        {"openai error payload skipped",
         openai_stream_task,
         {"data: {\"error\":{\"message\":\"x\"}}\n\n"},
         {cut_off()}},
        {"anthropic body ends before message_delta",
         anthropic_stream_task,
         {"event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"},
         {tok("Hi"), cut_off()}},
        // Anthropic
        {"anthropic event sequence with ping and message_stop",
         anthropic_stream_task,
         {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
          "event: ping\ndata: {\"type\":\"ping\"}\n\n"
          "event: content_block_delta\ndata: {\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hm\"}}\n\n"
          "event: content_block_delta\ndata: {\"delta\":{\"type\":\"signature_delta\",\"signature\":\"s\"}}\n\n"
          "event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello\"}}\n\n"
          "event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n\n",
          "event: message_delta\ndata: "
          "{\"usage\":{\"input_tokens\":20,\"output_tokens\":5,\"cache_read_input_tokens\":100}}\n\n"
          "event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"late\"}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
         {think("hm"), tok("Hello"), done(usage(120, 5, 125, 100))}},
        {"anthropic output-only usage; two data lines take the second",
         anthropic_stream_task,
         {"event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"one\"}}\n"
          "data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"two\"}}\n\n"
          "data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"nameless\"}}\n\n"
          "event: message_delta\ndata: {\"usage\":{\"output_tokens\":7}}\n\n"},
         {tok("two"), done(usage(0, 7, 7))}},
        {"anthropic message_delta without usage",
         anthropic_stream_task,
         {"event: message_delta\ndata: {}\n\n"},
         {done()}},
        {"anthropic error with message",
         anthropic_stream_task,
         {"event: error\ndata: "
          "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"},
         {StreamEvent::error("Overloaded")}},
        {"anthropic error that is not JSON",
         anthropic_stream_task,
         {"event: error\ndata: oops\n\n"},
         {StreamEvent::error("Unknown Anthropic error")}},
        // Subscription service
        {"subscription tokens, thinking, done with usage",
         subscription_stream_task,
         {"data: {\"type\":\"thinking\",\"content\":\"hm\"}\n\ndata: {\"type\":\"token\",\"content\":\"Hi\"}\n\n"
          "data: {\"type\":\"token\"}\n\ndata: {\"type\":\"Token\",\"content\":\"x\"}\n\ndata: {\"content\":\"x\"}\n\n"
          "data: {\"type\":\"done\",\"usage\":{\"prompt_tokens\":10}}\n\n"},
         {think("hm"), tok("Hi"), done(usage(10, {}, 10))}},
        {"subscription body end counts as done",
         subscription_stream_task,
         {"data: {\"type\":\"token\",\"content\":\"a\"}\n\n"},
         {tok("a"), done()}},
        {"subscription body cut in the middle of an event",
         subscription_stream_task,
         {"data: {\"type\":\"token\",\"content\":\"a\"}\n\ndata: {\"type\":\"tok"},
         {tok("a"), cut_off()}},
        {"subscription error without content",
         subscription_stream_task,
         {"data: {\"type\":\"error\"}\n\n"},
         {StreamEvent::error("Stream error")}},
        {"subscription transport failure: no done",
         subscription_stream_task,
         {},
         {StreamEvent::error("reset")},
         "reset"},
    };
    // The comparison covers the whole list, so an extra event fails a case just as a missing one
    // does. EXPECT lets the remaining cases run after a failure.
    for (const auto& c : cases) EXPECT_EQ(run(c.task, c.chunks, c.failure), c.events) << c.name;
}

// The tool task has two outputs: events for display, and one ChatResponse with the whole answer.
// The response is delivered only after a done line without an error; after a cut-off or an error
// line the one-shot channel ends empty, so a caller can't act on half an answer.
TEST(StreamReaders, OllamaToolStreamHandsOverTheAnswer) {
    // A frame with empty content and one call. It adds no event, and since two such frames come
    // one after the other, the calls must be gathered across frames.
    const auto call_line = [](const char* name) {
        return std::string(R"({"message":{"content":"","tool_calls":[{"function":{"name":")") + name +
               R"(","arguments":{"a":1}}}]},"done":false})"
               "\n";
    };
    const struct {
        const char* name;
        std::vector<std::string> body;
        std::vector<StreamEvent> events;
        bool replied;
    } cases[] = {
        {"two calls and done",
         {line("x") + call_line("t1") + call_line("t2") +
          R"({"done":true,"eval_count":3})"
          "\n"},
         {tok("x"), done(usage({}, 3))},
         true},
        {"body ends without done", {line("a") + line("b")}, {tok("a"), tok("b"), cut_off()}, false},
        {"error line",
         {line("a") + R"({"error":"bad","done":true})"
                      "\n"},
         {tok("a"), StreamEvent::error("bad")},
         false},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
        auto [reply_sender, reply_receiver] = make_one_shot<ChatResponse>();
        // Both senders are moved in and the task has ended when this returns, so neither receive
        // below waits for a reader that is still running.
        ollama_tool_stream_task(chunks(c.body), std::move(sender), std::move(reply_sender));
        std::vector<StreamEvent> events;
        while (auto e = receiver.receive()) events.push_back(std::move(*e));
        EXPECT_EQ(events, c.events) << c.name;
        auto reply = reply_receiver.receive();
        // Must be an ASSERT, because the reply is dereferenced below.
        ASSERT_EQ(reply.has_value(), c.replied) << c.name;
        // This text must stay equal to the name in the table, since it selects the case whose
        // reply is looked at.
        if (std::string(c.name) == "two calls and done") {
            ASSERT_EQ(reply->tool_calls.size(), 2U);
            EXPECT_EQ(reply->tool_calls[0].name, "t1");
            EXPECT_EQ(reply->tool_calls[1].name, "t2");
            // The body carries no ids, so the reader makes them itself: 36 characters long and
            // different for each call, even within one answer.
            EXPECT_EQ(reply->tool_calls[0].id.size(), 36U);
            EXPECT_NE(reply->tool_calls[0].id, reply->tool_calls[1].id);
            EXPECT_EQ(reply->content, "x");
            EXPECT_EQ(reply->usage, usage({}, 3));
        }
    }
}

// Two limits are at work: one on the bytes of a frame that has not ended yet, and one on the text
// of the whole answer. Passing either ends the stream with the same error, and events sent before
// that stay valid.
TEST(StreamReaders, AFrameOrAnAnswerPastItsLimitEndsTheAnswer) {
    // Two of these fill the answer limit exactly and still pass; the single byte "x" after them is
    // what goes over, and "y" is not reached.
    const std::string mib(1024 * 1024, 'm');
    // Not JSON, so the line is skipped without an event. The token "b" after it proves that a
    // frame of exactly the limit does not end the stream.
    const std::string frame_limit(max_frame_bytes, 'f');
    const std::vector<Case> cases = {
        {"ollama line without an end, in small chunks",
         ollama_stream_task,
         [] {
             // The finished line "a" comes first, to show that its token is still delivered before
             // the error.
             std::vector<std::string> body{line("a"), R"({"message":{"content":")"};
             // Nine chunks of 1 MiB must together exceed max_frame_bytes; if that limit is raised,
             // this count has to grow with it.
             for (int i = 0; i < 9; ++i) body.emplace_back(1024 * 1024, 'x');
             // This newline would complete the frame, so the error has to come before it is
             // reached.
             body.emplace_back("never read\n");
             return body;
         }(),
         {tok("a"), too_long()}},
        {"ollama line of exactly the limit is read",
         ollama_stream_task,
         {frame_limit + "\n" + line("b")},
         {tok("b"), cut_off()}},
        {"ollama tokens past two MiB",
         ollama_stream_task,
         {line(mib) + line(mib) + line("x") + line("y")},
         {tok(mib), tok(mib), too_long()}},
        {"openai line without an end",
         openai_stream_task,
         {"data: {\"choices\":[{\"delta\":{\"content\":\"", std::string(max_frame_bytes, 'x'), "more"},
         {too_long()}},
        {"anthropic block of many short lines",
         anthropic_stream_task,
         [] {
             std::vector<std::string> body;
             // Each line ends, but no blank line closes the block, so the limit has to count the
             // whole pending block and not just the current line.
             for (int i = 0; i < 9; ++i) body.push_back(": " + std::string(1024 * 1024, 'c') + "\n");
             return body;
         }(),
         {too_long()}},
        {"subscription thinking counts toward the answer",
         subscription_stream_task,
         {"data: {\"type\":\"thinking\",\"content\":\"" + mib + "\"}\n\n",
          "data: {\"type\":\"thinking\",\"content\":\"" + mib + "\"}\n\n",
          "data: {\"type\":\"token\",\"content\":\"x\"}\n\n"},
         {think(mib), think(mib), too_long()}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.task, c.chunks, c.failure), c.events) << c.name;
}

TEST(StreamReaders, BackPressureAndConsumerGone) {
    // 100 lines but room for 64: the reader waits; dropping the receiver ends it without further sends.
    std::string body;
    // The texts are the numbers 0 to 99, all in one chunk, so a wait can come only from the
    // channel and not from the source.
    for (int i = 0; i < 100; ++i) body += line(std::to_string(i));
    auto [sender, receiver] = make_channel<StreamEvent>(stream_capacity);
    std::atomic<bool> finished = false;
    // The sender moves into the thread, and mutable is needed to move it on into the task. The
    // other variables are captured by reference, so the thread must be joined before they go out
    // of scope.
    std::thread reader([&, s = std::move(sender)]() mutable {
        ollama_stream_task(chunks({body}), std::move(s));
        finished = true;
    });
    // With one event taken and room for 64, the reader can send 0 to 64 and has to wait with 65.
    auto first = receiver.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "0");
    // The reader fills the room left and then waits for more.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls because the wait happens on the other thread. The limit of ten seconds turns a reader
    // that does not wait into a failed check instead of a hanging test.
    while (receiver.full_waits() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(receiver.full_waits(), 1u) << "the reader never waited for room";
    // With 65 of 100 events sent at most, the task can't have returned yet.
    EXPECT_FALSE(finished);
    // Closing has to come before the join: the reader is waiting for room that nobody makes any
    // more, and the join would otherwise never return.
    receiver.close();
    reader.join();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tolvan::providers
