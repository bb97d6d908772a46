/*
 * Carries out HTTP exchanges over libcurl's multi interface on the caller's own thread.
 * HttpStream::open validates the headers, sets up the handles and drives the transfer until the
 * response head is in; body bytes gather in State::pending, from which next_chunk, poll and
 * read_all take them. The transfer moves only while such a call runs, as no background thread
 * drives it. A ConnectionPool lets separate exchanges reuse connections, and perform wraps open
 * and read_all for callers that want the whole reply.
 */
#include "providers/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/select.h>

#include <algorithm>
#include <mutex>

#include "util/child_process.hpp"
#include "util/unicode.hpp"

namespace tolvan::providers {

namespace {

void global_init() {
    // curl_global_init has to come before other curl use and may not be thread-safe, so the first
    // caller runs it while others wait.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Refuses an empty name, spaces, control characters, non-ASCII bytes and the colon, which would
// end the name early in the "name: value" line built by open.
bool is_valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ':';
    });
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        // Unsigned, so that bytes from 0x80 up compare as large numbers and are refused. Carriage
        // return and line feed fall below 0x20 and are refused too, so a value cannot start a
        // header line of its own; an empty value passes.
        const auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 0x20 && u < 0x7F);
    });
}

void HttpRequest::set_header(std::string name, std::string value) {
    // Adds without replacing: setting one name twice gives two entries.
    headers.emplace_back(std::move(name), std::move(value));
}

bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals_ascii(h.first, name); });
}

// Wraps a curl share handle through which exchanges, possibly on different threads, reuse open
// connections. curl calls lock and unlock with this object's address, so it can be neither copied
// nor moved.
class ConnectionPool {
public:
    ConnectionPool() : share_(curl_share_init()) {
        // With no share handle the pool can still be passed around: open sees the null handle and
        // goes on with unshared connections.
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~ConnectionPool() {
        if (share_) curl_share_cleanup(share_);
    }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    CURLSH* handle() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
        static_cast<ConnectionPool*>(self)->mutex_.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* self) { static_cast<ConnectionPool*>(self)->mutex_.unlock(); }

    CURLSH* share_;
    // curl may take the share's own lock while it holds the connections'.
    std::recursive_mutex mutex_;
};

std::shared_ptr<ConnectionPool> make_connection_pool() {
    global_init();
    return std::make_shared<ConnectionPool>();
}

// What one exchange needs, kept on the heap so that its address stays fixed: curl's callbacks hold
// it as a raw pointer while the HttpStream may be moved. Members are destroyed in reverse order,
// so the easy handle goes before the multi handle, and both before the pool.
struct HttpStream::State {
    // Declared first, so that it outlives the handle that uses it.
    std::shared_ptr<ConnectionPool> pool;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::string url;
    // curl reads the body from here without copying it, so it must not change until the transfer
    // ends.
    std::string body;
    std::string pending;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool head_done = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    // The server's silence is measured from the last byte it sent.
    std::optional<Millis> idle;
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
    long status = 0;

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* state = static_cast<State*>(self);
        state->last_heard = std::chrono::steady_clock::now();
        const std::size_t n = size * count;
        const std::string_view line(data, n);
        // curl passes each header line separately, and the blank one closes a head. After "100
        // Continue" the code is 100 and the wait goes on; after a following head with 200,
        // head_done is set.
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(state->easy.get(), CURLINFO_RESPONSE_CODE, &code);
            // Informational heads (100 Continue) are followed by the real one.
            if (code >= 200) {
                state->status = code;
                state->head_done = true;
            }
        }
        // Any number other than the bytes given would make curl abort the transfer.
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* state = static_cast<State*>(self);
        state->last_heard = std::chrono::steady_clock::now();
        state->pending.append(data, size * count);
        return size * count;
    }

    std::string transport_text() const {
        const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result);
        switch (result) {
            case CURLE_OPERATION_TIMEDOUT: return fmt::format("operation timed out ({})", detail);
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return fmt::format("error sending request for url ({}): connect error: {}", url, detail);
            default:
                if (head_done) return fmt::format("error reading a body from connection: {}", detail);
                return fmt::format("error sending request for url ({}): {}", url, detail);
        }
    }

    // The failure of a server silent for longer than `idle`, once it is.
    std::optional<std::string> silence() const {
        if (!idle || std::chrono::steady_clock::now() - last_heard <= *idle) return std::nullopt;
        return fmt::format("operation timed out (nothing received for {} ms)", idle->count());
    }

    // How long one wait for the socket may last: short enough to see a stop
    // or a silence in time.
    int wait_ms(const std::function<bool()>& stop) const { return stop || idle ? 50 : 1000; }

    // Drives the transfer once; waits up to `wait` for the socket when nothing moved.
    void pump(int wait_ms) {
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        collect();
        // Bytes already at hand are returned at once; polling first could hold them back for up to
        // wait_ms.
        if (finished || !pending.empty()) return;
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
        curl_multi_perform(multi.get(), &running);
        collect();
    }

    void collect() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            // The multi handle carries a single transfer, so its done message settles the result.
            if (msg->msg == CURLMSG_DONE) {
                finished = true;
                result = msg->data.result;
            }
        }
    }
};

HttpStream::HttpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete. A moved-from stream has a null state, which the
// destructor allows for and the other methods do not.
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;

HttpStream::~HttpStream() {
    // Removing the handle before cleanup closes the connection of an
    // unfinished exchange; the server sees the client go away.
    if (state_ && state_->multi && state_->easy) curl_multi_remove_handle(state_->multi.get(), state_->easy.get());
}

long HttpStream::status() const { return state_->status; }

// Returns once the head has arrived, so the status is known, while the body may still be on its
// way or partly in pending. A failure after the head is therefore reported by the reading calls.
std::expected<HttpStream, std::string> HttpStream::open(const HttpClient& client, HttpRequest request) {
    global_init();
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
            return std::unexpected(std::string("builder error: invalid header value"));
        }
    }
    auto state = std::make_unique<State>();
    state->easy.reset(curl_easy_init());
    state->multi.reset(curl_multi_init());
    if (!state->easy || !state->multi) return std::unexpected(std::string("builder error: client unavailable"));
    CURL* h = state->easy.get();
    state->url = request.url;
    // The body is kept for the transfer; a request given up hands it over uncopied.
    state->body = std::move(request.body);

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        list = curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
    }
    // No "Expect: 100-continue" round trip for large bodies.
    list = curl_slist_append(list, "Expect:");
    state->headers.reset(list);

    if (client.pool && client.pool->handle()) {
        state->pool = client.pool;
        curl_easy_setopt(h, CURLOPT_SHARE, state->pool->handle());
    }
    curl_easy_setopt(h, CURLOPT_URL, state->url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // This version of the library opens its sockets without close-on-exec.
    curl_easy_setopt(
        h, CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t fd, curlsocktype) {
            close_on_exec(fd);
            return static_cast<int>(CURL_SOCKOPT_OK);
        });
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, state->headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, state.get());
    // A redirect is handed back with its 3xx status instead of being followed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Addresses come from the settings and the interface: never file:, ftp: and the like.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, state->body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
        // Changes only the method word; the request is otherwise sent like a POST, body included.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const Millis connect = client.connect_timeout.value_or(default_connect_timeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    // The request's own limit wins over the client's. With neither, the transfer has no overall
    // limit, and the connect limit, the idle limit and stop are left to end it early.
    const auto total = request.timeout ? request.timeout : client.total_timeout;
    if (total) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
    state->idle = client.idle_timeout;

    curl_multi_add_handle(state->multi.get(), h);
    // Time spent on setup does not count as silence, but connecting does: with an idle limit of
    // 2,000 ms, a server that takes 3,000 ms to connect fails as silent.
    state->last_heard = std::chrono::steady_clock::now();
    while (!state->head_done && !state->finished) {
        // Asked before the first pump, so a stop that is already true ends the call before
        // anything is sent.
        if (request.stop && request.stop()) return std::unexpected(std::string(cancelled_text));
        if (auto silent = state->silence()) return std::unexpected(std::move(*silent));
        state->pump(state->wait_ms(request.stop));
    }
    if (!state->head_done) return std::unexpected(state->transport_text());
    return HttpStream(std::move(state));
}

std::expected<std::optional<std::string>, std::string> HttpStream::next_chunk(const std::function<bool()>& stop) {
    State& s = *state_;
    while (s.pending.empty() && !s.finished) {
        // A stop gives the same empty value as a normal end, so a caller that must tell them apart
        // asks stop again, as perform does.
        if (stop && stop()) return std::optional<std::string>();
        if (auto silent = s.silence()) return std::unexpected(std::move(*silent));
        s.pump(s.wait_ms(stop));
    }
    if (!s.pending.empty()) {
        std::string chunk;
        // Swapping empties pending and passes the bytes on without a copy. They go out before a
        // failed result is looked at, so data received ahead of a break still reaches the caller.
        chunk.swap(s.pending);
        return std::optional<std::string>(std::move(chunk));
    }
    if (s.result != CURLE_OK) return std::unexpected(s.transport_text());
    return std::optional<std::string>();
}

HttpStream::Poll HttpStream::poll() {
    State& s = *state_;
    // Drives the transfer at most once and does not wait; neither a stop nor the idle limit is
    // looked at here.
    if (s.pending.empty() && !s.finished) {
        int running = 0;
        curl_multi_perform(s.multi.get(), &running);
        s.collect();
    }
    if (!s.pending.empty()) {
        Poll out{Poll::Kind::Bytes, {}};
        out.bytes.swap(s.pending);
        return out;
    }
    if (!s.finished) return {Poll::Kind::Nothing, {}};
    if (s.result != CURLE_OK) return {Poll::Kind::Failed, s.transport_text()};
    return {Poll::Kind::Ended, {}};
}

int HttpStream::socket() const {
    // The socket the transfer waits to read from (the transfer's own
    // connection; curl names it only through its wait sets).
    fd_set read{};
    fd_set write{};
    fd_set error{};
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int max_fd = -1;
    if (curl_multi_fdset(state_->multi.get(), &read, &write, &error, &max_fd) != CURLM_OK) return -1;
    // An fd_set has no room for descriptors from FD_SETSIZE up, so the search ends there and gives
    // -1.
    for (int fd = 0; fd <= max_fd && fd < FD_SETSIZE; ++fd) {
        if (FD_ISSET(fd, &read)) return fd;
    }
    return -1;
}

std::optional<Millis> HttpStream::wait_limit() const {
    long ms = -1;
    // A negative value means that curl has no timer set; 0 means the transfer wants to be driven
    // at once.
    if (curl_multi_timeout(state_->multi.get(), &ms) != CURLM_OK || ms < 0) return std::nullopt;
    return Millis{ms};
}

std::expected<std::string, std::string> HttpStream::read_all(std::size_t limit, const std::function<bool()>& stop) {
    curl_off_t announced = -1;
    curl_easy_getinfo(state_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Without a Content-Length the value is -1, and the check on each chunk below is what holds
    // the limit.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > limit) {
        return std::unexpected(std::string(body_too_long_text));
    }
    std::string body;
    while (true) {
        auto chunk = next_chunk(stop);
        if (!chunk) return std::unexpected(chunk.error());
        if (!*chunk) return body;
        // Checked before the append: at most one chunk past the limit is ever held.
        if ((*chunk)->size() > limit - body.size()) return std::unexpected(std::string(body_too_long_text));
        // The body stays at or below the limit, so the subtraction above cannot wrap. With a limit
        // of 100 and 90 bytes held, a chunk of 10 is taken and one of 11 refused.
        body += **chunk;
    }
}

std::expected<HttpResponse, std::string> perform(const HttpClient& client, const HttpRequest& request) {
    auto stream = HttpStream::open(client, request);
    if (!stream) return std::unexpected(stream.error());
    HttpResponse response;
    response.status = stream->status();
    const bool success = stream->success();
    auto body =
        stream->read_all(success ? request.body_limit : std::min(request.body_limit, error_body_limit), request.stop);
    // After a stop read_all may return a partial body as if it were complete, so the stop is asked
    // again before the body is used.
    if (request.stop && request.stop()) return std::unexpected(std::string(cancelled_text));
    if (!body) {
        // A success whose body is over the limit fails outright. After another read failure the
        // status goes back with no body, and the caller decides what that means, as embed_texts
        // does.
        if (success && body.error() == body_too_long_text) return std::unexpected(std::move(body.error()));
        return response;
    }
    response.body = std::move(*body);
    return response;
}

}  // namespace tolvan::providers
