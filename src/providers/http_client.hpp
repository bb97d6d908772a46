#pragma once
// A small HTTP client over libcurl: one request at a time per stream, the
// response head first, then the body whole or chunk by chunk. Every curl
// handle is owned by RAII wrappers; nothing here logs headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvan::providers {

using Millis = std::chrono::milliseconds;

// Open connections kept between the requests of a run (an index run's
// embedding requests, say), so that the run pays for one connection per
// server. Used by one request at a time.
class ConnectionPool;
std::shared_ptr<ConnectionPool> make_connection_pool();

// How long a connection may take to open when a client sets no limit of its
// own: a server that cannot be reached is reported long before a whole
// exchange's limit.
inline constexpr Millis default_connect_timeout{10'000};

// The client settings a provider owns. Copies share nothing but settings and
// the pool.
struct HttpClient {
    // Without one, `default_connect_timeout`.
    std::optional<Millis> connect_timeout;
    // Limit of the whole exchange, counted to the end of the body.
    std::optional<Millis> total_timeout;
    // Without one, every request opens a connection of its own.
    std::shared_ptr<ConnectionPool> pool = nullptr;
    // The longest the server may stay silent, from the request sent to the end
    // of the body, before the exchange fails as timed out. Checked where the
    // client waits (`open`, `next_chunk`, `read_all`, `perform`).
    std::optional<Millis> idle_timeout = std::nullopt;
};

// The most of a body read whole into memory (`perform`, `read_all`) unless a
// request says otherwise: several times the longest answer a model writes
// (escapes and tool calls included) or any model list, far below what would
// strain the machine.
inline constexpr std::size_t default_body_limit = 8 * 1024 * 1024;
// The most of the body of a failed status that is read: it only explains the
// status.
inline constexpr std::size_t error_body_limit = 64 * 1024;

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Replaces the client's overall limit for this request.
    std::optional<Millis> timeout;
    // Asked between waits of a whole exchange (`perform`) and while a stream
    // waits for its head; true ends the exchange as cancelled.
    std::function<bool()> stop;
    // The most of a successful answer `perform` reads; a longer one ends the
    // exchange with `body_too_long_text`.
    std::size_t body_limit = default_body_limit;

    void set_header(std::string name, std::string value);
    bool has_header(std::string_view name) const;
};

// The transport failure of an exchange that `stop` ended.
inline constexpr const char* cancelled_text = "request cancelled";

// The transport failure of a body longer than the reader's limit.
inline constexpr const char* body_too_long_text = "response body too long";

// The fixed text of a body that cannot be read or decoded.
inline constexpr const char* decode_failure_text = "error decoding response body";

// Whether a text can stand as a header value: visible ASCII, blanks and tabs.
bool is_valid_header_value(std::string_view value);

class HttpStream {
public:
    // Sends the request and waits for the response head. The error is the
    // client's description of the transport failure.
    static std::expected<HttpStream, std::string> open(const HttpClient& client, HttpRequest request);

    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    ~HttpStream();

    long status() const;
    bool success() const { return status() >= 200 && status() <= 299; }

    // The next bytes of the body; nullopt once the body has ended (or `stop`
    // answered true while waiting). An error is a transport failure.
    std::expected<std::optional<std::string>, std::string> next_chunk(const std::function<bool()>& stop = {});
    // The rest of the body, whole. Past `limit` bytes reading stops with
    // `body_too_long_text`, at once when the head announced a longer body;
    // `stop` ends the wait as an end of the body.
    std::expected<std::string, std::string> read_all(std::size_t limit, const std::function<bool()>& stop = {});

    // The body without waiting, for a reader that waits on its own terms:
    // the bytes that have arrived, none yet, the end, or a transport failure
    // (its description in `bytes`).
    struct Poll {
        enum class Kind { Bytes, Nothing, Ended, Failed };
        Kind kind = Kind::Nothing;
        std::string bytes;
    };
    Poll poll();
    // The connection's socket, to wait on for more of the body; -1 when there is none.
    int socket() const;
    // How long the transfer may be left alone before `poll` must run again
    // (its own time limits); nullopt when it sets no such time.
    std::optional<Millis> wait_limit() const;

private:
    struct State;
    explicit HttpStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct HttpResponse {
    long status = 0;
    // The body, or nullopt when it could not be read.
    std::optional<std::string> body;
};

// The whole exchange; the error is a transport failure before the head, a
// cancel, or a successful answer past the request's `body_limit`. The body of
// a failed status is read up to `error_body_limit`; past it, or when it cannot
// be read, the response holds no body and its status speaks alone.
std::expected<HttpResponse, std::string> perform(const HttpClient& client, const HttpRequest& request);

}  // namespace tolvan::providers
