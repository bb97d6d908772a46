/*
 * Serves the interface to a browser over HTTP on the loopback address and carries bridge messages
 * over WebSocket. Each accepted connection is read one request at a time; a request must pass the
 * host, origin and token checks before it gets a file or is upgraded to a window session. Sessions
 * pass incoming text to the bridge, and answers find their way back by window label through the
 * registry. Network work runs on one io_context, with a strand for each connection. start() must
 * come before the port or address is of use, and stop() waits for the loop to return.
 */
#include "host/browser_host.hpp"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "host/asset_files.hpp"
#include "host/content_policy.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "util/child_process.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/url.hpp"

namespace tolvan::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// A buffer that grew past this for one large message is given back after it.
constexpr std::size_t kKeptBufferBytes = 1u << 20;
// The most one read takes from the socket.
constexpr std::size_t kReadPiece = 256u << 10;
// How long accepting pauses when the process is out of file descriptors.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Beast of this Boost speaks boost::string_view.
std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view bsv(std::string_view text) { return {text.data(), text.size()}; }

// The loop collects differences without leaving early, so the time taken does not show how many
// leading characters matched. Only a difference in length returns at once.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

class WsSession;

// The windows of this host, by label.
class SessionRegistry final : public WindowBus {
public:
    void send_text(std::string_view label, std::string text) override;
    std::vector<std::string> labels() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [label, session] : sessions_) {
            // The registry holds sessions weakly, so an entry may outlast its session until
            // detach() removes it.
            if (!session.expired()) out.push_back(label);
        }
        return out;
    }
    // A second window with a label already in use replaces the first.
    void attach(const std::string& label, const std::shared_ptr<WsSession>& session);
    void detach(const std::string& label, const WsSession* session) {
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(label);
        // Called from the session's destructor, when its own weak entry has already expired. An
        // entry that is still live belongs to a newer window with the same label and must stay.
        if (found != sessions_.end() && (found->second.expired() || found->second.lock().get() == session)) {
            sessions_.erase(found);
        }
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<WsSession>> sessions_;
};

// One window's connection. Pending handlers hold it by shared pointer while the registry does not,
// so it ends when its last read, write or close is done. The buffer, the queue and the stream are
// touched only on the connection's strand once the handshake has begun. The bridge is held by
// reference and must outlive the session.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(beast::tcp_stream&& stream, std::string label, std::shared_ptr<SessionRegistry> registry, Bridge& bridge)
        : ws_(std::move(stream)), label_(std::move(label)), registry_(std::move(registry)), bridge_(bridge) {}

    ~WsSession() { registry_->detach(label_, this); }

    void accept(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Over-long messages are dropped below, frame by frame, so the window's
        // connection outlives them.
        ws_.read_message_max(0);
        // One message, one frame: a reply split into frames waits on the
        // peer's delayed acknowledgement between them.
        ws_.auto_fragment(false);
        // The 60-second deadline set for the HTTP request would otherwise still cut this
        // connection. From here the WebSocket's own timeouts apply.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            // Registered only after the handshake, so a failed upgrade does not push out a working
            // window with the same label.
            self->registry_->attach(self->label_, self);
            self->read();
        });
    }

    void send(std::string text) {
        // Answers may come from other threads; posting brings the queue onto the strand, where it
        // needs no lock.
        asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->queue_.push_back(std::move(text));
            // A size of one means nothing was being written. With more, the write in progress goes
            // on to this text when it completes; the stream allows one write at a time.
            if (self->queue_.size() == 1) self->write_next();
        });
    }

    void close() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
        });
    }

private:
    // Reads one message in pieces; one that grows past the bridge's limit is
    // dropped as it arrives, never held whole.
    void read() {
        ws_.async_read_some(buffer_, kReadPiece, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            // Checked after each piece, so the buffer holds at most the 64 MiB limit plus one 256
            // KiB read. A message of exactly the limit is still delivered.
            if (!self->dropping_ && self->buffer_.size() > Bridge::kMaxMessageBytes) {
                logging::get("app_lib")->warn("dropping a bridge message over {} bytes from window {}",
                                              Bridge::kMaxMessageBytes, self->label_);
                self->dropping_ = true;
            }
            // Once set, dropping lasts until the message's last piece. Without that, the tail of a
            // long message would reach the bridge as if it were a message of its own.
            if (self->dropping_) self->buffer_.consume(self->buffer_.size());
            if (!self->ws_.is_message_done()) return self->read();
            if (!self->dropping_) {
                const auto data = self->buffer_.cdata();
                // The bridge reads straight from the buffer, so the buffer is emptied only after
                // receive() has returned.
                self->bridge_.receive(self->label_,
                                      std::string_view(static_cast<const char*>(data.data()), data.size()));
            }
            self->dropping_ = false;
            self->buffer_.consume(self->buffer_.size());
            // Consuming frees no memory; the buffer must be empty first for shrinking to give back
            // the whole block.
            if (self->buffer_.capacity() > kKeptBufferBytes) self->buffer_.shrink_to_fit();
            self->read();
        });
    }

    void write_next() {
        ws_.text(true);
        // The text is written from its place in the queue, so it is popped only on completion.
        // Adding to the back of a deque does not move the elements already there.
        ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->queue_.clear();
                return;
            }
            self->queue_.pop_front();
            if (!self->queue_.empty()) self->write_next();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::string label_;
    std::shared_ptr<SessionRegistry> registry_;
    Bridge& bridge_;
    beast::flat_buffer buffer_;
    bool dropping_ = false;
    std::deque<std::string> queue_;
};

void SessionRegistry::send_text(std::string_view label, std::string text) {
    // Declared outside the locked block because this may become the last reference. The session's
    // destructor calls detach(), which takes the same mutex, so letting go under the lock would
    // deadlock.
    std::shared_ptr<WsSession> session;
    {
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(std::string(label));
        if (found != sessions_.end()) session = found->second.lock();
    }
    if (session) session->send(std::move(text));
}

void SessionRegistry::attach(const std::string& label, const std::shared_ptr<WsSession>& session) {
    std::shared_ptr<WsSession> previous;
    {
        std::lock_guard lock(mutex_);
        // Swapped under the lock but closed after it, for the same reason as in send_text(). The
        // old session's later detach() leaves the new entry alone.
        previous = std::exchange(sessions_[label], session).lock();
    }
    if (previous && previous != session) previous->close();
}

}  // namespace

struct BrowserHost::Impl {
    Impl(const CommandTable& table, Runtime& runtime, ManagedStates& states, EmbeddedFiles embedded,
         BrowserHostOptions opts)
        : options(std::move(opts)),
          files(std::move(embedded)),
          registry(std::make_shared<SessionRegistry>()),
          services{runtime, states, registry},
          bridge(table, services),
          acceptor(net),
          accept_pause(net) {
        token = options.token.empty() ? random_hex(16) : options.token;
    }

    // The order of the members matters. The bridge refers to the services, and the acceptor and
    // timer are built on the io_context. Destruction runs in reverse, so handlers and sessions
    // still held by the io_context go while the bridge exists.
    BrowserHostOptions options;
    EmbeddedFiles files;
    std::shared_ptr<SessionRegistry> registry;
    Services services;
    Bridge bridge;
    std::string token;
    // Zero until start() has bound the socket; the expected host, origin and cookie name all
    // depend on it.
    std::uint16_t port = 0;

    asio::io_context net;
    tcp::acceptor acceptor;
    asio::steady_timer accept_pause;
    std::atomic<std::uint64_t> failed_accepts{0};
    // Set while the network loop runs on the runtime; ready once it returned.
    std::optional<std::future<void>> running;
    // The runtime's way to end the loop at its shutdown, which may come after
    // this host is gone.
    struct Stopper {
        std::mutex mutex;
        // Null again once stop() has finished, which turns a later shutdown call into a no-op.
        asio::io_context* net = nullptr;
    };
    std::shared_ptr<Stopper> stopper = std::make_shared<Stopper>();

    // The Host header must match this text exactly, so a request addressed to localhost with the
    // same port is refused.
    std::string expected_host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string expected_origin() const { return "http://" + expected_host(); }
    // Browsers share cookies between ports of one address. The port in the name keeps two running
    // hosts from overwriting each other's token.
    std::string cookie_name() const { return "tolvan_token_" + std::to_string(port); }

    void accept();
    void serve(std::shared_ptr<beast::tcp_stream> stream);
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response plain_response(const Request& request, http::status status, std::string_view text) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(request.keep_alive());
    response.body() = std::string(text);
    response.prepare_payload();
    return response;
}

Response file_response(const Request& request, std::string body, std::string_view type) {
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, bsv(type));
    response.set("Content-Security-Policy", bsv(kContentSecurityPolicy));
    response.set(http::field::cache_control, "no-cache");
    // Tells the browser to keep to the type given above and not guess another from the content.
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    if (request.method() != http::verb::head) response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

std::optional<std::string> read_whole(const fs::path& path) {
    auto content = read_file(path);
    if (!content) return std::nullopt;
    return std::move(*content);
}

}  // namespace

// Keeps one accept pending: each completion serves its connection and asks for the next, or does
// so after the pause when it failed. A cancelled accept or a closed acceptor ends the chain.
void BrowserHost::Impl::accept() {
    acceptor.async_accept(asio::make_strand(net), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors (or another failure that an immediate retry
            // would only repeat): the pending connection stays queued, so
            // accepting again at once would spin.
            ++failed_accepts;
            accept_pause.expires_after(kAcceptBackoff);
            accept_pause.async_wait([this](beast::error_code waited) {
                if (!waited) accept();
            });
            return;
        }
        // Asio opens sockets without close-on-exec: a program started later
        // must not keep the window's connection open after it is closed here.
        close_on_exec(socket.native_handle());
        beast::error_code ignored;
        // Sends small messages at once instead of gathering them. A failure here costs only speed,
        // so it is ignored.
        socket.set_option(tcp::no_delay(true), ignored);
        serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
        accept();
    });
}

// Handles one request and calls itself again for a connection that is kept open. The stream,
// buffer and parser are shared pointers because the read finishes long after this function has
// returned.
void BrowserHost::Impl::serve(std::shared_ptr<beast::tcp_stream> stream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto parser = std::make_shared<http::request_parser<http::string_body>>();
    parser->body_limit(64 * 1024);
    // One deadline covers reading the request and writing its answer. A kept connection gets a new
    // one on the next call, so an idle one closes after 60 seconds.
    stream->expires_after(std::chrono::seconds(60));
    http::async_read(*stream, *buffer, *parser, [this, stream, buffer, parser](beast::error_code ec, std::size_t) {
        if (ec) return;
        Request request = parser->release();
        const auto target = url::split_target(sv(request.target()));
        auto send = [this, stream, buffer](Response response) {
            // The write reads from the response until it completes, so the handler shares
            // ownership of it. When the connection is not kept, the last reference to the stream
            // goes with the handler and closes the socket.
            auto shared = std::make_shared<Response>(std::move(response));
            http::async_write(*stream, *shared, [this, stream, shared](beast::error_code ec, std::size_t) {
                if (!ec && shared->keep_alive()) serve(stream);
            });
        };

        // Who may talk to this host at all. A second Host header could name
        // another site to a proxy or a cache that reads the last one.
        if (request.count(http::field::host) != 1) {
            return send(plain_response(request, http::status::forbidden, "Forbidden"));
        }
        const auto host = sv(request[http::field::host]);
        const auto origin = request.find(http::field::origin);
        const auto query_token = url::query_param(target.query, "token");
        const auto cookie_token = url::cookie_value(sv(request[http::field::cookie]), cookie_name());
        // The first page load brings the token in its address; what the page loads afterwards
        // brings it in the cookie. Either is enough.
        const bool token_ok =
            (query_token && same_secret(*query_token, token)) || (cookie_token && same_secret(*cookie_token, token));
        // Origin is checked only when present, because browsers leave it out of ordinary page
        // loads. The host and the token are required in every case.
        if (host != expected_host() || (origin != request.end() && sv(origin->value()) != expected_origin()) ||
            !token_ok) {
            return send(plain_response(request, http::status::forbidden, "Forbidden"));
        }

        if (target.path == "/bridge" && websocket::is_upgrade(request)) {
            auto label = url::query_param(target.query, "label");
            if (!label || label->empty()) {
                return send(plain_response(request, http::status::bad_request, "a window label is required"));
            }
            // The socket moves into the session here, so no HTTP answer can be sent on this
            // connection any more.
            std::make_shared<WsSession>(std::move(*stream), std::move(*label), registry, bridge)
                ->accept(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return send(plain_response(request, http::status::method_not_allowed, "Method not allowed"));
        }

        // Only "/asset" is cut off, so the rest keeps its leading slash: /asset/data/a.png asks
        // for the absolute path /data/a.png.
        if (target.path.starts_with("/asset/")) {
            // Project images only, as the desktop host serves them.
            auto file = image_asset(target.path.substr(std::string_view("/asset").size()));
            auto body = file ? read_whole(*file) : std::nullopt;
            if (!body) return send(plain_response(request, http::status::not_found, "Not found"));
            return send(file_response(request, std::move(*body), mime_type(file->filename().string())));
        }

        auto decoded = url::percent_decode(target.path);
        // The embedded names have no leading slash: /js/app.js looks up js/app.js. The root, and a
        // path that cannot be decoded, give the index page.
        std::string path = decoded && *decoded != "/" ? decoded->substr(1) : std::string("index.html");
        auto data = files.find(path);
        // Only the last segment is searched for a dot. settings/v1.2/view counts as a page and
        // falls back to index.html, so the interface can open at its own addresses, while a
        // missing js/app.js stays a 404.
        const bool looks_like_page =
            path.find('.', path.rfind('/') == std::string::npos ? 0 : path.rfind('/')) == std::string::npos;
        if (!data && looks_like_page) {
            path = "index.html";
            data = files.find(path);
        }
        if (!data) return send(plain_response(request, http::status::not_found, "Not found"));
        Response response = file_response(request, std::string(*data), mime_type(path));
        // Hands the token over to a cookie, so later requests need not carry it in the address.
        // Page scripts cannot read the cookie, and browsers do not send it with requests coming
        // from other sites.
        if (query_token) {
            response.set(http::field::set_cookie, cookie_name() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        }
        send(std::move(response));
    });
}

BrowserHost::BrowserHost(const CommandTable& table, Runtime& runtime, ManagedStates& states, EmbeddedFiles files,
                         BrowserHostOptions options)
    : impl_(std::make_unique<Impl>(table, runtime, states, std::move(files), std::move(options))) {}

// Handlers on the loop use the Impl by plain pointer, so the loop must have returned before it is
// destroyed.
BrowserHost::~BrowserHost() { stop(); }

// Opening, binding and listening throw on failure, for instance when the port is taken. `running`
// is still unset at that point, so stop() then has nothing to wait for.
void BrowserHost::start() {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol());
    close_on_exec(impl_->acceptor.native_handle());
    // Lets a restarted host bind its port while old connections on it are still winding down in
    // the system.
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    // Port 0 in the options lets the system choose, so the real number is read back from the
    // socket.
    impl_->port = impl_->acceptor.local_endpoint().port();
    // The first accept must be queued before the loop runs: an io_context with no work returns
    // from run() at once.
    impl_->accept();
    auto ended = std::make_shared<std::promise<void>>();
    impl_->running = ended->get_future();
    impl_->stopper->net = &impl_->net;
    impl_->services.runtime.run_service(
        [this, ended] {
            impl_->net.run();
            // The last step of the service, as stop() may go on to free the host right after it.
            // The promise is shared so that it lives through this call.
            ended->set_value();
        },
        [stopper = impl_->stopper] {
            // Holds the stopper and not the host, so it may run after the host is gone. The lock
            // keeps the io_context from going away between the test and the call.
            std::lock_guard lock(stopper->mutex);
            if (stopper->net != nullptr) stopper->net->stop();
        });
}

// Does nothing before start() or on a second call. It must not be called from a handler on the
// network loop, since it would wait for itself.
void BrowserHost::stop() {
    if (!impl_->running) return;
    asio::post(impl_->net, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->accept_pause.cancel();
    });
    impl_->net.stop();
    // Handlers may still be running after the loop is told to stop; nothing they use may go before
    // this wait ends.
    impl_->running->wait();
    impl_->running.reset();
    // Waits for a shutdown call in progress to finish with the io_context before clearing the
    // pointer.
    std::lock_guard lock(impl_->stopper->mutex);
    impl_->stopper->net = nullptr;
}

std::uint16_t BrowserHost::port() const { return impl_->port; }
const std::string& BrowserHost::token() const { return impl_->token; }
// The address to open first: its token is what the page request exchanges for the cookie. It holds
// port 0 until start() has run.
std::string BrowserHost::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
Bridge& BrowserHost::bridge() { return impl_->bridge; }
std::uint64_t BrowserHost::failed_accepts() const { return impl_->failed_accepts.load(); }
const Services& BrowserHost::services() const { return impl_->services; }

}  // namespace tolvan::host
