/*
 * Brings up a complete host and connects a client to it, then passes each invoke through that
 * client. The order in start matters: states are filled before the host is built on them, and the
 * client comes last because it needs the running host's port and token.
 */
#include "support/bridge_host.hpp"

#include "app/command_registry.hpp"
#include "host/browser_host.hpp"
#include "support/bridge_client.hpp"

namespace tolvan::testing {

BridgeHost::BridgeHost() : table_(build_command_table()) { start(); }

BridgeHost::BridgeHost(unsigned task_threads, unsigned blocking_threads,
                       const std::function<void(CommandTable&)>& extra)
    : table_(build_command_table()), runtime_(task_threads, blocking_threads) {
    // Calling an empty std::function would throw, and the default argument is empty.
    if (extra) extra(table_);
    start();
}

void BridgeHost::start() {
    register_all_states(states_);
    host_ = std::make_unique<host::BrowserHost>(table_, runtime_, states_, host::EmbeddedFiles{},
                                                host::BrowserHostOptions{});
    host_->start();
    runtime_.start_main_thread();
    client_ = std::make_unique<BridgeClient>(host_->port(), host_->token(), "main");
}

BridgeHost::~BridgeHost() {
    // The client goes first, which joins its reader thread while the host is still there.
    client_.reset();
    runtime_.shutdown();
    host_->stop();
}

json BridgeHost::invoke(const std::string& command, const json& args) { return client_->invoke(command, args); }

std::uint16_t BridgeHost::port() const { return host_->port(); }

const std::string& BridgeHost::token() const { return host_->token(); }

}  // namespace tolvan::testing
