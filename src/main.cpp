// Process entry: picks the host and runs until asked to stop.

#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "host/browser_host.hpp"
#include "host/runtime.hpp"
#include "shell/shell.hpp"

namespace {

struct Options {
    bool serve = false;
    std::uint16_t port = 0;
};

// Returns false after printing the reason, which `main` turns into exit code 2. A help request
// ends the process here with code 0.
bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--serve") {
            options.serve = true;
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            // Both tests are needed: the first refuses text without a leading number and values
            // too large for 16 bits, such as 70000; the second refuses leftovers, as in `80x`.
            if (ec != std::errc() || end != value.data() + value.size()) {
                std::cerr << "tolvan: --port needs a port number, not " << value << "\n";
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: tolvan [--serve [--port N]]\n";
            std::exit(0);
        }
        // Anything else (project files handed over by the desktop) is the desktop host's.
    }
    return true;
}

int run_browser_host(const Options& options) {
    using namespace tolvan;
    // The browser host is given these three objects, so they are declared before it; destruction
    // runs in reverse order and takes the host down first.
    const CommandTable table = build_command_table();
    Runtime runtime;
    ManagedStates states;
    shell::register_states(states);

    host::BrowserHost browser(table, runtime, states, host::embedded_ui_files(), {.port = options.port, .token = {}});
    try {
        browser.start();
    } catch (const std::exception& e) {
        std::cerr << "tolvan: could not serve on 127.0.0.1:" << options.port << ": " << e.what() << "\n";
        return 1;
    }
    // `std::endl` flushes, so the address shows even through a pipe before `run_main` blocks.
    std::cout << "Tolvan is serving at " << browser.address() << std::endl;

    boost::asio::signal_set signals(runtime.main_context(), SIGINT, SIGTERM);
    // The handler runs as ordinary code on the main context, not inside the signal itself, so it
    // may call into the runtime. It has to be set up before `run_main` starts.
    signals.async_wait([&](const boost::system::error_code&, int) { runtime.stop(); });
    runtime.run_main();
    runtime.shutdown();
    browser.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    // The desktop host comes later; until then every start serves the browser.
    return run_browser_host(options);
}
