#pragma once
// The program's whole command table behind the browser host's WebSocket
// bridge, on a runtime as the program starts it, with one client connected as
// the interface connects: for benches and tests that time or drive a command
// from outside, as the interface sees it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "util/json.hpp"

namespace tolvan::host {
class BrowserHost;
}

namespace tolvan::testing {

class BridgeClient;

class BridgeHost {
public:
    // On a runtime of the program's own size unless told; `extra` may add
    // commands of the caller's own before the host starts.
    BridgeHost();
    BridgeHost(unsigned task_threads, unsigned blocking_threads, const std::function<void(CommandTable&)>& extra = {});
    // Stops the runtime before the host, the table and the states go.
    ~BridgeHost();
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // The result message of one invoke over the bridge ({"ok", "value"}).
    json invoke(const std::string& command, const json& args = json::object());
    BridgeClient& client() { return *client_; }
    std::uint16_t port() const;
    const std::string& token() const;
    Runtime& runtime() { return runtime_; }

private:
    void start();

    CommandTable table_;
    Runtime runtime_;
    ManagedStates states_;
    std::unique_ptr<host::BrowserHost> host_;
    std::unique_ptr<BridgeClient> client_;
};

}  // namespace tolvan::testing
