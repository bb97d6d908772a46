/*
 * Plays scripted HTTP replies on a loopback port and records what clients ask. One thread accepts
 * connections and hands each to a thread of its own, which reads requests in a loop, tries the
 * control routes first, then records the request, takes a reply from the route queues and writes
 * it byte by byte as scripted. Head and framing are built by hand, so that a reply can stall,
 * trickle, run on or break off. The threads share the routes, records and counters under one
 * mutex, and a single condition variable announces a new request, a disconnect or the stop.
 * Destruction relies on a fixed order: flag, socket shutdown, wake-up, joins.
 */
#include "scripted/scripted_ai_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "scripted/scripted_replies.hpp"
#include "util/unicode.hpp"

namespace tolvan::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    // Two digits make one byte: "ff0a" gives 0xff 0x0a. An odd last digit is dropped, so "abc"
    // gives only 0xab. Comparing i + 1 with the size, rather than i with size - 1, keeps the empty
    // string from wrapping round.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// "{{now_ns}}" in a chunk becomes the steady clock at the moment of writing,
// so that a consumer in the same process can measure delivery latency.
std::string stamped(const std::string& bytes) {
    static constexpr std::string_view mark = "{{now_ns}}";
    const auto at = bytes.find(mark);
    if (at == std::string::npos) return bytes;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::string out = bytes;
    out.replace(at, mark.size(), std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    return out;
}

tolvan::json request_to_json(const RecordedRequest& r) {
    return {{"method", r.method}, {"target", r.target}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}};
}

}  // namespace

ScriptedReply ScriptedReply::json(int status, const tolvan::json& body) {
    return text(status, body.dump(), "application/json");
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    reply.chunks.push_back(ScriptedChunk{std::move(body), Millis{0}});
    return reply;
}

// The status stays at its default of 200. The gap comes before the first piece too, so three
// pieces with a gap of 50 ms take at least 150 ms.
ScriptedReply ScriptedReply::stream(std::vector<std::string> pieces, std::string content_type, Millis gap) {
    ScriptedReply reply;
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    reply.chunked = true;
    for (auto& piece : pieces) reply.chunks.push_back(ScriptedChunk{std::move(piece), gap});
    return reply;
}

std::string RecordedRequest::header(const std::string& name) const {
    // serve() stores names through the same lower_ascii, so the lookup ignores case. A missing
    // header and one with an empty value both come back as an empty string.
    const auto it = headers.find(lower_ascii(name));
    return it == headers.end() ? std::string() : it->second;
}

// Parsing with exceptions off: a malformed body gives a discarded value instead of a throw, so
// check is_discarded() before use.
tolvan::json RecordedRequest::body_json() const { return tolvan::json::parse(body, nullptr, false); }

ScriptedReply reply_from_json(const tolvan::json& d) {
    // "generate" takes over the whole description; the fields read below are not looked at here in
    // that case.
    if (d.contains("generate")) return replies::generate(d);
    ScriptedReply reply;
    reply.status = d.value("status", 200);
    if (d.contains("headers")) {
        for (const auto& [name, value] : d["headers"].items())
            reply.headers.emplace_back(name, value.get<std::string>());
    }
    if (d.contains("body")) {
        const auto& body = d["body"];
        // A JSON string is sent as its bare text, anything else as serialized JSON: "hi" goes out
        // without quotes, {"a": 1} as {"a":1}.
        reply.chunks.push_back(ScriptedChunk{body.is_string() ? body.get<std::string>() : body.dump(), Millis{0}});
        // The default type applies only when no header was given; a description that sets some
        // other header must name its Content-Type as well.
        if (reply.headers.empty()) {
            reply.headers.emplace_back("Content-Type", body.is_string() ? "text/plain" : "application/json");
        }
    }
    if (d.contains("chunks")) {
        for (const auto& c : d["chunks"]) {
            ScriptedChunk chunk;
            // "hex" wins over "text" and can carry bytes that a JSON string cannot, such as
            // invalid UTF-8.
            chunk.bytes = c.contains("hex") ? from_hex(c["hex"].get<std::string>()) : c.value("text", std::string());
            chunk.delay = Millis{c.value("delay_ms", 0)};
            reply.chunks.push_back(std::move(chunk));
        }
        reply.chunked = true;
    }
    // Read after the chunks so that an explicit "chunked" has the last word: false sends the
    // listed chunks under a Content-Length, true frames a plain "body".
    reply.chunked = d.value("chunked", reply.chunked);
    reply.stall = Millis{d.value("stall_ms", 0)};
    reply.abort = d.value("abort", false);
    reply.endless = d.value("endless", false);
    return reply;
}

// State shared by the accept thread, the connection threads and the test's own calls. The mutex
// guards the stop flag, routes, records, disconnect count, sockets and connection threads.
struct ScriptedAiServer::Impl {
    // Declared first so that it is destroyed last, after the acceptor and sockets that refer to
    // it. The networking calls here all block, so nothing needs to run it.
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;

    mutable std::mutex mutex;
    // Shared by waiters with different conditions, so signal it with notify_all; waking just one
    // could pick a waiter whose condition still does not hold.
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> routes;
    struct BodyRoute {
        std::string method;
        std::string path;
        std::string body_contains;
        std::deque<ScriptedReply> replies;
    };
    // A vector, because the order of adding is the order of matching.
    std::vector<BodyRoute> body_routes;
    std::vector<RecordedRequest> recorded;
    std::size_t disconnects = 0;
    // Entries stay after their connection ends: the size is the connection count, and the
    // destructor uses the list to unblock threads.
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> connections;

    // Sleeps unless the server stops first.
    bool pause(Millis delay) {
        if (delay.count() <= 0) return true;
        std::unique_lock lock(mutex);
        // wait_for returns the predicate, so true means stopping and is negated. A signal meant
        // for another waiter wakes this one too, but the predicate is still false and the wait
        // goes on for the time left.
        return !changed.wait_for(lock, delay, [&] { return stopping; });
    }

    // Body routes are tried first, then the plain route; nullopt makes serve() answer 404.
    std::optional<ScriptedReply> next_reply(const std::string& method, const std::string& path,
                                            const std::string& body) {
        std::lock_guard lock(mutex);
        for (auto& route : body_routes) {
            if (route.method != method || route.path != path || route.replies.empty()) continue;
            if (body.find(route.body_contains) == std::string::npos) continue;
            ScriptedReply reply = route.replies.front();
            // The last reply is never removed: a queue of A, B answers A, B, B and so on. The copy
            // above must come first, since pop_front destroys the front element.
            if (route.replies.size() > 1) route.replies.pop_front();
            return reply;
        }
        const auto it = routes.find({method, path});
        if (it == routes.end() || it->second.empty()) return std::nullopt;
        ScriptedReply reply = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return reply;
    }

    void note_disconnect() {
        {
            std::lock_guard lock(mutex);
            ++disconnects;
        }
        changed.notify_all();
    }

    // False when the client went away before the reply was written.
    bool write_reply(tcp::socket& socket, const ScriptedReply& reply, bool keep_alive) {
        // Stopping during the stall reports true, so that the server's own shutdown is not counted
        // as a client disconnect.
        if (!pause(reply.stall)) return true;
        const auto status = http::int_to_status(static_cast<unsigned>(reply.status));
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, std::string(http::obsolete_reason(status)));
        for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
        std::uint64_t length = 0;
        for (const auto& c : reply.chunks) length += c.bytes.size();
        // Announces far more than the chunks hold (2^40 bytes), so the client keeps waiting for
        // more while the last chunk repeats.
        if (reply.endless) length = std::uint64_t{1} << 40;
        head += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                              : fmt::format("Content-Length: {}\r\n", length);
        head += keep_alive && !reply.abort ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        boost::system::error_code ec;
        net::write(socket, net::buffer(head), ec);
        if (ec) return false;
        // Returns false both when the server stops and when a write fails. Only the failure sets
        // ec, which is how the callers below tell the two apart.
        auto write_chunk = [&](const ScriptedChunk& chunk) {
            if (!pause(chunk.delay)) return false;
            // In chunked encoding a chunk of size zero ends the body, so an empty one is not
            // written. Its delay has still been served, which makes it usable as a pure pause.
            if (chunk.bytes.empty()) return true;
            // Written without copies: an endless reply repeats a large chunk as fast as it can.
            std::string bytes;
            const std::string& written =
                chunk.bytes.find("{{now_ns}}") == std::string::npos ? chunk.bytes : (bytes = stamped(chunk.bytes));
            if (!reply.chunked) {
                net::write(socket, net::buffer(written), ec);
                return !ec;
            }
            // The size is in hex and taken after stamping, since the clock value differs in length
            // from its mark: 26 bytes give "1a".
            const std::string size_line = fmt::format("{:x}\r\n", written.size());
            const std::array<net::const_buffer, 3> framed{net::buffer(size_line), net::buffer(written),
                                                          net::buffer(std::string_view("\r\n"))};
            net::write(socket, framed, ec);
            return !ec;
        };
        for (const auto& chunk : reply.chunks) {
            // Yields true if the server is stopping and false if the client is gone.
            if (!write_chunk(chunk)) return !ec;
        }
        if (reply.endless && !reply.chunks.empty()) {
            // Only the client going away (or the server stopping) ends it.
            while (write_chunk(reply.chunks.back())) {
                // A chunk without delay never looks at the flag in pause(), so it is checked here
                // on each round.
                std::lock_guard lock(mutex);
                if (stopping) return true;
            }
            return !ec;
        }
        // Returns before the terminating chunk, so a chunked body stays visibly unfinished;
        // serve() then closes the connection.
        if (reply.abort) return true;
        if (reply.chunked) net::write(socket, net::buffer(std::string_view("0\r\n\r\n")), ec);
        return !ec;
    }

    // Gives the JSON answer of a control route, or nullopt for other requests, including a control
    // path with the wrong method, which then go through the scripted routes.
    std::optional<std::string> control(const std::string& method, const std::string& path, const std::string& body) {
        if (path == "/__scripted/requests" && method == "GET") {
            tolvan::json all = tolvan::json::array();
            std::lock_guard lock(mutex);
            for (const auto& r : recorded) all.push_back(request_to_json(r));
            return all.dump();
        }
        if (path == "/__scripted/disconnects" && method == "GET") {
            std::lock_guard lock(mutex);
            return tolvan::json{{"count", disconnects}}.dump();
        }
        if (path == "/__scripted/script" && method == "POST") {
            // load() locks the mutex itself, so it must not be held here.
            load(tolvan::json::parse(body));
            return std::string("{}");
        }
        if (path == "/__scripted/reset" && method == "POST") {
            // Sockets and connection threads are left alone: open connections go on, and
            // connection_count() still includes those from before the reset.
            std::lock_guard lock(mutex);
            routes.clear();
            body_routes.clear();
            recorded.clear();
            disconnects = 0;
            return std::string("{}");
        }
        return std::nullopt;
    }

    // Appends to existing queues rather than replacing them. The lock is taken anew for each
    // reply, so requests arriving meanwhile can see a partly loaded script, and if a later entry
    // throws, the replies added before it remain.
    void load(const tolvan::json& script) {
        for (const auto& route : script.at("routes")) {
            for (const auto& r : route.at("replies")) {
                auto reply = reply_from_json(r);
                std::lock_guard lock(mutex);
                const std::string method = route.value("method", "POST");
                const std::string path = route.at("path").get<std::string>();
                if (route.contains("body_contains")) {
                    add_body_route(method, path, route.at("body_contains").get<std::string>(), std::move(reply));
                } else {
                    routes[{method, path}].push_back(std::move(reply));
                }
            }
        }
    }

    // Under the lock: one route per (method, path, text), replies queued.
    void add_body_route(const std::string& method, const std::string& path, const std::string& text,
                        ScriptedReply reply) {
        for (auto& route : body_routes) {
            if (route.method == method && route.path == path && route.body_contains == text) {
                route.replies.push_back(std::move(reply));
                return;
            }
        }
        body_routes.push_back({method, path, text, {std::move(reply)}});
    }

    // Runs on the connection's own thread and handles its requests one after another, until a read
    // fails, the client goes away or a reply ends the connection.
    void serve(std::shared_ptr<tcp::socket> socket) {
        // Read as a server reads, as much as has come: a buffer left at its
        // first size reads a long request 512 bytes a call.
        boost::beast::flat_buffer buffer;
        buffer.reserve(std::size_t{1} << 16);
        while (true) {
            // A parser serves one message, so each request gets a new one. The buffer lives
            // outside the loop because it may already hold the start of the next request.
            http::request_parser<http::string_body> parser;
            // Raises the limit to 268,435,456 bytes; the library's default for requests is far
            // smaller and would reject large bodies.
            parser.body_limit(std::uint64_t{256} << 20);
            boost::system::error_code ec;
            http::read(*socket, buffer, parser, ec);
            // This is also the normal end when the client closes between requests, so it is not
            // counted as a disconnect.
            if (ec) return;
            auto request = parser.release();
            RecordedRequest record;
            record.method = std::string(request.method_string());
            record.target = std::string(request.target());
            // Routes match without the query: "/v1/x?a=1" gives "/v1/x". With no '?', find returns
            // npos and substr keeps the whole target.
            record.path = record.target.substr(0, record.target.find('?'));
            // If a header is repeated, the last value wins.
            for (const auto& field : request)
                record.headers[lower_ascii(std::string(field.name_string()))] = std::string(field.value());
            record.body = std::move(request.body());

            // Answered before recording, so control calls appear neither in the recorded requests
            // nor in the disconnect count.
            if (auto answer = control(record.method, record.path, record.body)) {
                write_reply(*socket, ScriptedReply::text(200, *answer, "application/json"), request.keep_alive());
                if (!request.keep_alive()) return;
                continue;
            }
            {
                std::lock_guard lock(mutex);
                // Recorded before the reply is chosen or written, so wait_for_requests() can
                // return while the reply is still stalled. Unscripted requests are recorded too.
                recorded.push_back(record);
            }
            changed.notify_all();
            auto reply = next_reply(record.method, record.path, record.body);
            // Called without the mutex, possibly from several connection threads at once. Only one
            // level is followed: a respond set on the returned reply is ignored.
            if (reply && reply->respond) reply = reply->respond(record);
            if (!reply) {
                reply = ScriptedReply::json(
                    404, {{"error", fmt::format("no script for {} {}", record.method, record.path)}});
            }
            if (!write_reply(*socket, *reply, request.keep_alive())) {
                note_disconnect();
                return;
            }
            if (reply->abort || !request.keep_alive()) {
                // Closed explicitly because the sockets list still holds a pointer; letting go of
                // this one would leave the connection open.
                socket->shutdown(tcp::socket::shutdown_both, ec);
                socket->close(ec);
                return;
            }
        }
    }

    void accept_loop() {
        while (true) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            // Taken only after the blocking accept. The destructor sets the flag and walks the
            // sockets under the same lock, so a new connection is either in the list by then or
            // turned away by the check below.
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (ec) continue;
            // Head and body go out in separate writes: without this the second
            // waits for the client's delayed acknowledgement, tens of ms a reply.
            socket->set_option(tcp::no_delay(true), ec);
            sockets.push_back(socket);
            connections.emplace_back([this, socket] { serve(socket); });
        }
    }
};

// Port 0 lets the system choose a free port. Listening starts before the thread does, so once the
// constructor returns port() is valid and clients can connect.
ScriptedAiServer::ScriptedAiServer() : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

ScriptedAiServer::~ScriptedAiServer() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the lock so that a thread about to wait in pause() cannot miss it. Shutting
        // the sockets down ends reads and writes that are blocked on them.
        impl_->stopping = true;
        for (auto& socket : impl_->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    impl_->changed.notify_all();
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Joined first because this thread adds to connections; afterwards the list no longer changes
    // and can be walked without the lock. Holding the lock while joining would deadlock with
    // threads that need it to finish.
    impl_->accept_thread.join();
    for (auto& t : impl_->connections) t.join();
}

std::uint16_t ScriptedAiServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedAiServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

void ScriptedAiServer::script(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}].push_back(std::move(reply));
}

void ScriptedAiServer::script_when(const std::string& method, const std::string& path, const std::string& body_contains,
                                   ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->add_body_route(method, path, body_contains, std::move(reply));
}

void ScriptedAiServer::load_script(const tolvan::json& script) { impl_->load(script); }

// Goes through the control route so that both ways of resetting do the same.
void ScriptedAiServer::reset() { impl_->control("POST", "/__scripted/reset", ""); }

std::vector<RecordedRequest> ScriptedAiServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy made under the lock, so the caller can read it while connections keep recording.
    return impl_->recorded;
}

std::size_t ScriptedAiServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

std::size_t ScriptedAiServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sockets.size();
}

std::size_t ScriptedAiServer::disconnects() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->disconnects;
}

bool ScriptedAiServer::wait_for_disconnects(std::size_t count, Millis limit) const {
    std::unique_lock lock(impl_->mutex);
    // The count is the total since construction or the last reset, not new arrivals, so it returns
    // at once if already reached. False means the limit passed first.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->disconnects >= count; });
}

bool ScriptedAiServer::wait_for_requests(std::size_t count, Millis limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

}  // namespace tolvan::testing
