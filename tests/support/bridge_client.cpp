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

namespace tolvan::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

HttpReply http_get(std::uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) request.set(name, value);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    HttpReply reply{static_cast<int>(response.result_int()), response.body(), {}};
    for (const auto& field : response) reply.headers[std::string(field.name_string())] = std::string(field.value());
    return reply;
}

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
    impl_->ws.read_message_max(256u * 1024 * 1024);
    std::string host = "127.0.0.1:" + std::to_string(port);
    if (auto found = headers.find("Host"); found != headers.end()) host = found->second;
    impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) {
            if (name != "Host") request.set(name, value);
        }
    }));
    impl_->ws.handshake(host, "/bridge?token=" + token + "&label=" + label);
    impl_->reader = std::thread([impl = impl_.get()] {
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            impl->ws.read(buffer, ec);
            std::lock_guard lock(impl->mutex);
            if (ec) {
                impl->closed = true;
                impl->arrived.notify_all();
                return;
            }
            impl->inbox.push_back(json::parse(beast::buffers_to_string(buffer.cdata())));
            impl->arrived.notify_all();
        }
    });
}

BridgeClient::~BridgeClient() {
    beast::error_code ec;
    impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->ws.next_layer().close(ec);
    if (impl_->reader.joinable()) impl_->reader.join();
}

void BridgeClient::send(const json& message) { send_text(message.dump()); }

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
    if (impl_->inbox.empty()) return std::nullopt;
    json message = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return message;
}

json BridgeClient::invoke(const std::string& command, const json& args) {
    const std::int64_t id = impl_->next_id++;
    send({{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    std::unique_lock lock(impl_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        for (auto it = impl_->inbox.begin(); it != impl_->inbox.end(); ++it) {
            if ((*it)["kind"] == "result" && (*it)["id"] == id) {
                json result = std::move(*it);
                impl_->inbox.erase(it);
                return result;
            }
        }
        if (impl_->closed || impl_->arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            throw std::runtime_error("no answer to " + command);
        }
    }
}

}  // namespace tolvan::testing
