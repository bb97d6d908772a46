/*
 * Posts a pull request to the server's /api/pull and follows the answer, one JSON line at a time,
 * until a line settles the outcome or the stream ends. pull_ollama_model owns the exchange: it
 * opens the stream, cuts the chunks into lines and hands them to PullReader, which sends the
 * messages and tells the loop whether to go on. Failures are returned as Invalid errors; a refusal
 * by the server is also sent to the sink, while transport failures and cancellation are only
 * returned. Cancellation is tested before the transport result, so a stopped pull is never
 * reported as a broken connection.
 */
#include "settings/model_pull.hpp"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>
#include <optional>

#include "providers/providers.hpp"
#include "util/unicode.hpp"

namespace tolvan::settings {

namespace {

namespace wire = providers::wire;

struct PullProgressLine {
    std::optional<std::string> status;
    std::optional<std::uint64_t> completed;
    std::optional<std::uint64_t> total;
    // A failure the server reports inside its progress answer.
    std::optional<std::string> error;
};

// Null when the text cannot be decoded; the caller skips such a line instead of failing the pull.
std::optional<PullProgressLine> read_line(std::string_view text) {
    auto read = wire::decode<PullProgressLine>(text, [](const json& value) {
        const auto& obj = wire::object(value, "PullProgressLine");
        return PullProgressLine{wire::optional_string(obj, "status"), wire::optional_count(obj, "completed"),
                                wire::optional_count(obj, "total"), wire::optional_string(obj, "error")};
    });
    if (!read) return std::nullopt;
    return std::move(*read);
}

// An unknown count goes out as JSON null, so it stays distinct from a real 0.
json optional_count(const std::optional<std::uint64_t>& count) { return count ? json(*count) : json(nullptr); }

// Joins the code and its standard phrase: 404 gives "404 Not Found".
std::string status_line(long code) {
    namespace http = boost::beast::http;
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(code)));
    return fmt::format("{} {}", code, std::string_view(reason.data(), reason.size()));
}

// A time limit as the writer reads it.
std::string spoken(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    const auto say = [](long long n, std::string_view unit) {
        return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
    };
    // The largest unit that divides the limit exactly wins, so nothing is rounded: 300,000 ms
    // gives "5 minutes", 90,000 ms gives "90 seconds" and 1,500 ms stays "1500 ms".
    if (count % 3'600'000 == 0) return say(count / 3'600'000, "hour");
    if (count % 60'000 == 0) return say(count / 60'000, "minute");
    if (count % 1'000 == 0) return say(count / 1'000, "second");
    return fmt::format("{} ms", count);
}

// The plain words for a transport failure: a silent server, or an exchange
// past its limit, says which limit it met.
std::string transport_failure(std::string_view prefix, const std::string& description, const PullLimits& limits) {
    // This case must come first, because its text also begins with the shorter prefix tested next
    // and would otherwise name the wrong limit.
    if (description.starts_with("operation timed out (nothing received")) {
        return fmt::format("The download timed out: Ollama sent nothing for {}.", spoken(limits.silence));
    }
    // A description that mentions "Connection timed out" did not meet the overall limit, so it
    // falls through to the general form, which keeps the original text.
    if (description.starts_with("operation timed out") &&
        description.find("Connection timed out") == std::string::npos) {
        return fmt::format("The download timed out: it did not finish within {}.", spoken(limits.limit));
    }
    return fmt::format("{}: {}", prefix, description);
}

// Continue asks for the next line; the other two end the pull.
enum class LineOutcome { Continue, Complete, Failed };

// Holds references to the model name and the sink, so both must outlive the reader; here they are
// parameters of the function that creates it.
class PullReader {
public:
    PullReader(const std::string& model, const PullSink& send) : model_(model), send_(send) {}

    // Reads one complete line; `last` marks bytes the answer ended with.
    LineOutcome take(std::string_view bytes, bool last) {
        // The bytes are decoded leniently before parsing, so an invalid byte does not by itself
        // cost the line.
        const std::string decoded = lossy_utf8(bytes);
        const std::string_view text = trim_ascii_space(decoded);
        if (text.empty()) return LineOutcome::Continue;
        const auto line = read_line(text);
        if (!line) return LineOutcome::Continue;
        // The error is looked at before the status, so a line carrying both an error and "success"
        // counts as a failure.
        if (line->error) {
            failure_ = fmt::format("Ollama pull failed: {}", *line->error);
            send_("error", json{{"model", model_}, {"message", *failure_}});
            return LineOutcome::Failed;
        }
        const std::string status = line->status.value_or("");
        if (status == "success") {
            send_("complete", json{{"model", model_}});
            return LineOutcome::Complete;
        }
        // A last line without its line feed counts only for "success".
        if (!last) {
            send_("progress", json{{"model", model_},
                                   {"status", status},
                                   {"total", optional_count(line->total)},
                                   {"completed", optional_count(line->completed)}});
        }
        return LineOutcome::Continue;
    }

    // May be called only after take() has returned Failed; before that the optional is empty and
    // must not be dereferenced.
    const std::string& failure() const { return *failure_; }

private:
    const std::string& model_;
    const PullSink& send_;
    std::optional<std::string> failure_;
};

}  // namespace

Result<void> pull_ollama_model(const std::string& model, const std::string& base_url, const PullSink& send,
                               const std::function<bool()>& stop, const PullLimits& limits) {
    providers::HttpClient client{std::nullopt, limits.limit};
    client.idle_timeout = limits.silence;
    // The stop function may be empty, as it is by default, and calling an empty std::function
    // throws; hence the test before the call.
    const auto stopped = [&stop] { return stop && stop(); };
    providers::HttpRequest request;
    request.url = providers::trim_trailing_slashes(base_url) + "/api/pull";
    request.set_header("content-type", "application/json");
    json body = json::object();
    body["model"] = model;
    body["stream"] = true;
    request.body = providers::to_wire_text(body);
    request.stop = stop;

    auto stream = providers::HttpStream::open(client, request);
    // Tested before the stream's own result, since a stop can surface as a failed open and would
    // then be told as a transport failure.
    if (stopped()) return fail(AppError::invalid(std::string(pull_cancelled_text)));
    if (!stream)
        return fail(AppError::invalid(transport_failure("Ollama pull request failed", stream.error(), limits)));

    if (!stream->success()) {
        // The body read is bounded by error_body_limit. If it fails, the message still goes out
        // with the status and an empty body.
        auto text = stream->read_all(providers::error_body_limit);
        const std::string body_text = text ? lossy_utf8(*text) : std::string();
        const std::string message = fmt::format("Ollama returned {} — {}", status_line(stream->status()), body_text);
        send("error", json{{"model", model}, {"message", message}});
        return fail(AppError::invalid(message));
    }

    PullReader reader(model, send);
    // The stream readers' framer: a line that never ends is never held whole.
    providers::LineFramer lines;
    while (true) {
        auto chunk = stream->next_chunk(stop);
        // Same order as after the open: the stop is asked about first, then the chunk's error.
        if (stopped()) return fail(AppError::invalid(std::string(pull_cancelled_text)));
        if (!chunk) return fail(AppError::invalid(transport_failure("Stream read error", chunk.error(), limits)));
        // A successful read without a chunk is the end of the answer, not a failure.
        if (!*chunk) break;
        // Chunks do not follow line borders: one may complete several lines or none, and the
        // framer keeps the unfinished rest for the next round.
        for (const auto& line : lines.feed(**chunk)) {
            const auto outcome = reader.take(line, false);
            // Whatever follows the last word of the server is not read.
            if (outcome == LineOutcome::Complete) return {};
            if (outcome == LineOutcome::Failed) return fail(AppError::invalid(reader.failure()));
        }
        // Checked after the finished lines are handled, so a "success" that arrived in the same
        // chunk still wins. The shift by 20 turns bytes into MiB.
        if (lines.overflowed()) {
            return fail(AppError::invalid(fmt::format("Stream read error: a progress line longer than {} MiB",
                                                      providers::max_frame_bytes >> 20)));
        }
    }
    // Text left after the final line feed is still read, because a closing "success" or error may
    // lack one.
    if (auto last = lines.finish()) {
        const auto outcome = reader.take(*last, true);
        if (outcome == LineOutcome::Complete) return {};
        if (outcome == LineOutcome::Failed) return fail(AppError::invalid(reader.failure()));
    }
    // Reached when the answer ended without "success" or an error. The reader has sent no closing
    // message in that case, so "complete" is sent here.
    send("complete", json{{"model", model}});
    return {};
}

}  // namespace tolvan::settings
