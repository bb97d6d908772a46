#pragma once
// A real WebSocket client of the browser host's bridge, for tests and benches.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tolvan::testing {

// One plain HTTP GET against the host; status and body.
struct HttpReply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};
HttpReply http_get(std::uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers);
// The status of the reply to a request written byte for byte.
int raw_http_status(std::uint16_t port, const std::string& request);

// A message's text as the client reads it: the same value as json::parse
// gives, and the same exception for a text that is not JSON.
tolvan::json read_bridge_message(std::string_view text);

class BridgeClient {
public:
    // Connects to /bridge?token=TOKEN&label=LABEL. Extra headers replace the
    // defaults (Host is set to 127.0.0.1:PORT unless given). Throws on refusal.
    BridgeClient(std::uint16_t port, const std::string& token, const std::string& label,
                 const std::map<std::string, std::string>& headers = {});
    ~BridgeClient();

    void send(const tolvan::json& message);
    // Sends the text as it is, one text message.
    void send_text(const std::string& text);
    // The next message, or nullopt after the timeout.
    std::optional<tolvan::json> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends an invoke with a fresh id and returns the first result message with that id;
    // other messages that arrive meanwhile are kept for receive().
    tolvan::json invoke(const std::string& command, const tolvan::json& args = tolvan::json::object());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvan::testing
