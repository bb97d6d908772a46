#pragma once
// A small HTTP client over libcurl: one request at a time per stream, the
// response head first, then the body whole or chunk by chunk. Every curl
// handle is owned by RAII wrappers; nothing here logs headers.

#include <chrono>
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

// The client settings a provider owns. Copies share nothing but settings and
// the pool.
struct HttpClient {
    std::optional<Millis> connect_timeout;
    // Limit of the whole exchange, counted to the end of the body.
    std::optional<Millis> total_timeout;
    // Without one, every request opens a connection of its own.
    std::shared_ptr<ConnectionPool> pool = nullptr;
};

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

    void set_header(std::string name, std::string value);
    bool has_header(std::string_view name) const;
};

// The transport failure of an exchange that `stop` ended.
inline constexpr const char* cancelled_text = "request cancelled";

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
    std::expected<std::string, std::string> read_all();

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

// The whole exchange; the error is a transport failure before the head.
std::expected<HttpResponse, std::string> perform(const HttpClient& client, const HttpRequest& request);

}  // namespace tolvan::providers
