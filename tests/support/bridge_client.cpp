/*
 * Speaks to a host on the loopback address, either with one blocking HTTP exchange per connection
 * or over a lasting WebSocket. For the WebSocket, a reader thread parses each arriving message and
 * queues it in an inbox under a mutex, while the caller's thread writes directly to the stream.
 * receive takes the oldest queued message, and invoke searches the same inbox for its own reply.
 * The handshake must be done before the reader starts, and the reader must be joined before the
 * shared state goes.
 */
#include "support/bridge_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/json_text.hpp"
#include "util/unicode.hpp"

namespace tolvan::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Blocks until the whole reply is read and throws on a connection or protocol error. The socket
// closes on return, so no connection is reused.
HttpReply http_get(std::uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // Runs after the default Host is set, so a Host given by the caller replaces it.
    for (const auto& [name, value] : headers) request.set(name, value);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    HttpReply reply{static_cast<int>(response.result_int()), response.body(), {}};
    // A header that occurs more than once keeps its last value here, and names keep the spelling
    // the host sent.
    for (const auto& field : response) reply.headers[std::string(field.name_string())] = std::string(field.value());
    return reply;
}

// The request goes out unchecked, so a test can send a malformed one. The reply must still be
// valid HTTP, or the read throws.
int raw_http_status(std::uint16_t port, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return static_cast<int>(response.result_int());
}

namespace {

// Reads a message the way the interface's JSON.parse does, copying a long
// string in runs: the library's parser takes it byte by byte and would time
// this client rather than the host. It takes the shapes the host writes; a
// code point written as a hex escape, a control character, text that is not
// UTF-8 or anything else unexpected hands the whole message to the library's
// parser, so the value is always the one that parser gives.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : text_(text) {}

    // Succeeds only when one value and optional white space use up the whole text; anything left
    // over, as in "1 2", gives nullopt.
    std::optional<json> read() {
        json value;
        if (!read_value(value, 0)) return std::nullopt;
        skip_space();
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion between values, objects and arrays. The outermost value has depth 0, so
    // one at depth 257 makes the reader give up.
    static constexpr int kMaxDepth = 256;

    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }
    // On a mismatch only white space has been passed, so the caller can try another character: a
    // failed take(',') is followed by take('}') or take(']').
    bool take(char c) {
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Checks no boundary after the word. In "truex" the word is taken, and the leftover x fails
    // the caller's next take or the end check in read.
    bool take_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // When this returns false, out may be partly filled or already hold a guess such as true; read
    // then drops the whole value.
    bool read_value(json& out, int depth) {
        skip_space();
        if (pos_ >= text_.size() || depth > kMaxDepth) return false;
        switch (text_[pos_]) {
            case '{': return read_object(out, depth);
            case '[': return read_array(out, depth);
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': out = true; return take_word("true");
            case 'f': out = false; return take_word("false");
            case 'n': out = nullptr; return take_word("null");
            default: return read_number(out);
        }
    }

    // Expects pos_ on the opening brace. A trailing comma, as in {"a":1,}, fails because the loop
    // then asks for another key and finds the brace.
    bool read_object(json& out, int depth) {
        ++pos_;
        out = json::object();
        if (take('}')) return true;
        do {
            std::string key;
            skip_space();
            if (!read_string(key) || !take(':')) return false;
            json member;
            if (!read_value(member, depth + 1)) return false;
            // A repeated key keeps its first place and its last value, as the library's parser does.
            out[key] = std::move(member);
        } while (take(','));
        return take('}');
    }

    // Like read_object, refuses a trailing comma: in [1,] the bracket reaches read_number, which
    // finds no digits and fails.
    bool read_array(json& out, int depth) {
        ++pos_;
        out = json::array();
        if (take(']')) return true;
        do {
            json element;
            if (!read_value(element, depth + 1)) return false;
            out.push_back(std::move(element));
        } while (take(','));
        return take(']');
    }

    // Each turn appends a run measured by plain_json_run, then lets the next byte decide: a quote
    // ends the string, a backslash starts an escape, and anything else gives up. For "ab\nc" that
    // means ab, a line feed, then c.
    bool read_string(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        ++pos_;
        for (;;) {
            const std::size_t run = plain_json_run(text_.substr(pos_));
            out.append(text_.substr(pos_, run));
            pos_ += run;
            if (pos_ >= text_.size()) return false;
            const char byte = text_[pos_++];
            // Checked once over the finished string, since a multi-byte character need not be
            // looked at while runs are being copied.
            if (byte == '"') return is_valid_utf8(out);
            if (byte != '\\' || pos_ >= text_.size()) return false;
            switch (const char escaped = text_[pos_++]) {
                case '"':
                case '\\':
                case '/': out += escaped; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: return false;
            }
        }
    }

    // The number's own text goes to the library, which decides its type.
    bool read_number(json& out) {
        // The scan takes any mix of these characters, so it can pick up "1-2"; the parse below
        // then discards it and the method returns false.
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        if (pos_ == start) return false;
        // The last argument turns exceptions off, so bad text comes back as a discarded value.
        out = json::parse(text_.substr(start, pos_ - start), nullptr, false);
        return !out.is_discarded() && out.is_number();
    }

    // A view, not a copy: the text must outlive the reader.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Nothing of a failed quick attempt is kept; the library starts again from the first byte, so
// giving up costs time but never changes the result.
json read_bridge_message(std::string_view text) {
    if (auto quick = QuickReader(text).read()) return std::move(*quick);
    return json::parse(text);
}

// The mutex guards inbox and closed, which the reader thread also writes. next_id is used without
// it, so invoke must not be called from two threads at once. io comes before ws because the stream
// is built on it and must be destroyed first.
struct BridgeClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<json> inbox;
    bool closed = false;
    std::int64_t next_id = 1;
};

BridgeClient::BridgeClient(std::uint16_t port, const std::string& token, const std::string& label,
                           const std::map<std::string, std::string>& headers)
    : impl_(std::make_unique<Impl>()) {
    impl_->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // As a browser's WebSocket does: an invoke leaves at once, not after the last reply's acknowledgement.
    impl_->ws.next_layer().set_option(tcp::no_delay(true));
    // A message over 268,435,456 bytes makes the read fail, which the reader thread treats as the
    // end of the connection.
    impl_->ws.read_message_max(256u * 1024 * 1024);
    std::string host = "127.0.0.1:" + std::to_string(port);
    if (auto found = headers.find("Host"); found != headers.end()) host = found->second;
    // The decorator acts on the request while the handshake builds it, so it has to be set first.
    // It captures the headers by value because the stream stores it. Host is skipped, as the
    // handshake takes it as its own argument.
    impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) {
            if (name != "Host") request.set(name, value);
        }
    }));
    // Token and label go into the target unescaped, so they must already be fit for a URL query.
    impl_->ws.handshake(host, "/bridge?token=" + token + "&label=" + label);
    // Captures the Impl pointer rather than the client; it stays valid because the destructor
    // joins the thread before impl_ is released.
    impl_->reader = std::thread([impl = impl_.get()] {
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            impl->ws.read(buffer, ec);
            std::optional<json> message;
            if (!ec) {
                const auto data = buffer.cdata();
                // Parsing happens before the lock is taken, so a large message does not hold up a
                // caller looking at the inbox.
                message = read_bridge_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
            }
            std::lock_guard lock(impl->mutex);
            if (ec) {
                // Any read error ends the thread. The flag is set under the mutex and all waiters
                // are woken, so none sleeps on until its timeout.
                impl->closed = true;
                impl->arrived.notify_all();
                return;
            }
            impl->inbox.push_back(std::move(*message));
            impl->arrived.notify_all();
        }
    });
}

// Shutting the socket down makes the reader's blocking read return with an error, so the join can
// finish. The calls take an error code because a destructor must not throw, even if the host has
// already gone.
BridgeClient::~BridgeClient() {
    beast::error_code ec;
    impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->ws.next_layer().close(ec);
    if (impl_->reader.joinable()) impl_->reader.join();
}

void BridgeClient::send(const json& message) { send_text(message.dump()); }

// Blocks until the message is written. No lock is taken, so only one thread may send at a time.
void BridgeClient::send_text(const std::string& text) {
    // Writes and the reader thread's reads touch different halves of the stream.
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

std::optional<json> BridgeClient::receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->arrived.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->closed; })) {
        return std::nullopt;
    }
    // Reached with an empty inbox only after closing. Messages queued before the connection closed
    // are still handed out first.
    if (impl_->inbox.empty()) return std::nullopt;
    json message = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return message;
}

json BridgeClient::invoke(const std::string& command, const json& args) {
    const std::int64_t id = impl_->next_id++;
    // Sent before the lock is taken, so the reader can queue the reply meanwhile; the first scan
    // below finds one that is already there.
    send({{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    std::unique_lock lock(impl_->mutex);
    // A fixed end time: unrelated messages wake the loop but do not extend the ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        for (auto it = impl_->inbox.begin(); it != impl_->inbox.end(); ++it) {
            if ((*it)["kind"] == "result" && (*it)["id"] == id) {
                json result = std::move(*it);
                impl_->inbox.erase(it);
                return result;
            }
        }
        // Tested after the scan, so a reply that arrived just before the connection closed is
        // still returned.
        if (impl_->closed || impl_->arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            throw std::runtime_error("no answer to " + command);
        }
    }
}

}  // namespace tolvan::testing
