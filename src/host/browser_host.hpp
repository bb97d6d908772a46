#pragma once
// The browser host: the interface served to a web browser from 127.0.0.1 only,
// one WebSocket per window label carrying the bridge messages. Every request
// must carry the per-run token (query or cookie), name the served address in
// its Host header and, when it has an Origin header, come from that origin.

#include <cstdint>
#include <memory>
#include <string>

#include "host/bridge.hpp"
#include "host/embedded_files.hpp"
#include "shell/command_table.hpp"

namespace tolvan::host {

struct BrowserHostOptions {
    std::uint16_t port = 0;  // 0: any free port
    std::string token;       // empty: a fresh random token (128 bits)
};

class BrowserHost {
public:
    BrowserHost(const CommandTable& table, Runtime& runtime, ManagedStates& states, EmbeddedFiles files,
                BrowserHostOptions options = {});
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Binds and starts serving on a network thread of its own.
    void start();
    void stop();

    std::uint16_t port() const;
    const std::string& token() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string address() const;

    Bridge& bridge();
    const Services& services() const;

    // Connections that could not be accepted (out of file descriptors and the
    // like); each is followed by a pause rather than an immediate retry.
    std::uint64_t failed_accepts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvan::host
