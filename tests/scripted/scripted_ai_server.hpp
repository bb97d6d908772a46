#pragma once
// A loopback HTTP server that plays the AI back ends from a script: status,
// headers, a whole body or timed chunks, stalls, a connection cut mid-body,
// raw bytes (invalid UTF-8 included). It records every request and counts
// clients that went away before their answer was written.
//
// Routes are keyed by method and path (and optionally a text the body must
// contain); each holds a queue of replies, the last of which repeats. An
// unscripted route answers 404.
//
// Control routes for scripts run out of process:
//   GET  /__scripted/requests     the recorded requests as JSON
//   POST /__scripted/script       adds the routes of a script (same JSON as a script file)
//   POST /__scripted/reset        forgets routes, requests and disconnects
//   GET  /__scripted/disconnects  {"count": N}

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tolvan::testing {

using Millis = std::chrono::milliseconds;

struct ScriptedChunk {
    // "{{now_ns}}" (first occurrence) is replaced by the steady clock when written.
    std::string bytes;
    // Pause before this chunk is written.
    Millis delay{0};
};

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<ScriptedChunk> chunks;
    // Chunked transfer encoding (how streams arrive); otherwise Content-Length.
    bool chunked = false;
    // Pause before the head is written.
    Millis stall{0};
    // Cut the connection after the chunks, before the body is complete.
    bool abort = false;
    // After the chunks, write the last one again and again until the client
    // goes away: a model that never stops. Without chunked encoding the head
    // announces a body of a terabyte.
    bool endless = false;
    // When set, the reply is made from the request instead (answers that
    // depend on what was asked, such as one vector per input text).
    std::function<ScriptedReply(const struct RecordedRequest&)> respond;

    static ScriptedReply json(int status, const tolvan::json& body);
    static ScriptedReply text(int status, std::string body, std::string content_type = "text/plain");
    // A streamed body in the given pieces, each after `gap`.
    static ScriptedReply stream(std::vector<std::string> pieces, std::string content_type, Millis gap = Millis{0});
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string path;
    // Header names lower-cased.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const;
    tolvan::json body_json() const;
};

class ScriptedAiServer {
public:
    ScriptedAiServer();
    ~ScriptedAiServer();
    ScriptedAiServer(const ScriptedAiServer&) = delete;
    ScriptedAiServer& operator=(const ScriptedAiServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;

    void script(const std::string& method, const std::string& path, ScriptedReply reply);
    // A route taken only by requests whose body contains `body_contains`;
    // such routes are tried before the plain ones, in the order added. Lets
    // parallel requests to one path get the answers meant for them.
    void script_when(const std::string& method, const std::string& path, const std::string& body_contains,
                     ScriptedReply reply);
    // Adds the routes of a script document:
    // {"routes": [{"method", "path", "body_contains"?, "replies": [...]}]}.
    void load_script(const tolvan::json& script);
    void reset();

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Connections accepted so far.
    std::size_t connection_count() const;
    std::size_t disconnects() const;
    // Waits until at least `count` early disconnects were seen.
    bool wait_for_disconnects(std::size_t count, Millis limit) const;
    bool wait_for_requests(std::size_t count, Millis limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A reply from its JSON description (the script file format): either explicit
// {"status", "headers", "body" | "chunks": [{"text" | "hex", "delay_ms"}],
// "chunked", "stall_ms", "abort", "endless"} or {"generate": <kind>, ...} for the
// answers of the real services (see scripted_replies.hpp).
ScriptedReply reply_from_json(const tolvan::json& description);

}  // namespace tolvan::testing
