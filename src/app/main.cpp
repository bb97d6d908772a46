// Process entry: picks the host and runs until asked to stop.

#include <dlfcn.h>

#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_registry.hpp"
#include "host/app_context.hpp"
#include "host/browser_host.hpp"
#include "host/browser_operations.hpp"
#include "host/desktop/desktop_host.hpp"
#include "host/menu_operations.hpp"
#include "shell/app_setup.hpp"
#include "shell/runtime.hpp"
#include "store/project_lifecycle.hpp"
#include "util/allocator.hpp"

namespace {

// What the command line asked for; the defaults stand for a start without arguments.
struct Options {
    bool serve = false;
    std::uint16_t port = 0;
    std::vector<std::string> files;  // project files handed over by the desktop
};

// Returns false only for an unusable port, after saying why. Arguments without a leading dash are
// taken as project files, and unknown options are passed over.
bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--serve") {
            options.serve = true;
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            // The whole value has to be a number that fits 16 bits: "80x" leaves the end pointer
            // short, and "70000" is out of range, so both are refused.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || end != value.data() + value.size()) {
                std::cerr << "tolvan: --port needs a port number, not " << value << "\n";
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: tolvan [--serve [--port N]] [PROJECT.tolvan ...]\n";
            std::exit(0);
        } else if (arg == "--") {
            // Everything after "--" is a file, which is how a name that starts with a dash can be
            // given.
            for (++i; i < argc; ++i) options.files.emplace_back(argv[i]);
        } else if (!arg.starts_with("-")) {
            options.files.emplace_back(arg);
        }
    }
    return true;
}

// Serves the interface to a browser until a signal arrives. The states are registered and the data
// folder cleaned before the host is built, and the operations are added before it starts, so they
// are there for the first request.
int run_browser_host(const Options& options) {
    using namespace tolvan;
    const CommandTable table = build_command_table();
    Runtime runtime;
    ManagedStates states;
    register_all_states(states);
    // What killed opens and removals left in the data folder goes first.
    store::clean_up_at_start();

    host::BrowserHost browser(table, runtime, states, host::embedded_ui_files(), {.port = options.port, .token = {}});
    auto bar = shell::setup_app(states);
    if (!bar) {
        std::cerr << "Failed to setup app: " << bar.error().display() << "\n";
        return 101;
    }
    host::add_menu_operations(browser.bridge(), browser.services(), *bar, host::MenuClickTarget::AskingWindow);
    host::add_browser_operations(browser.bridge(), browser.services());
    try {
        browser.start();
    } catch (const std::exception& e) {
        std::cerr << "tolvan: could not serve on 127.0.0.1:" << options.port << ": " << e.what() << "\n";
        return 1;
    }
    // std::endl flushes, so a program reading this output through a pipe gets the address before
    // the main loop blocks.
    std::cout << "Tolvan is serving at " << browser.address() << std::endl;

    // The signals are waited for on the main context, so the handler runs inside run_main and
    // makes it return. Only then are the runtime and the browser host stopped, and the store is
    // closed last, once they are done with it.
    boost::asio::signal_set signals(runtime.main_context(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { runtime.stop(); });
    runtime.run_main();
    runtime.shutdown();
    browser.stop();
    store::close_store_at_exit();
    return 0;
}

// The desktop host module, beside the program or in its lib/tolvan folder
// when installed.
void* load_desktop_module() {
    std::error_code ec;
    // The link names the real executable even when it was started through PATH or a symbolic link,
    // so the module is sought beside the actual program.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "Cannot find the program's folder: " << ec.message() << "\n";
        return nullptr;
    }
    const auto folder = program.parent_path();
    std::string failure;
    // For a program at /usr/bin/tolvan this tries /usr/bin first, then /usr/lib/tolvan. A module
    // that exists but will not load does not end the search; the last error is kept for the
    // message.
    for (const auto& module : {folder / tolvan::host::kDesktopModuleName,
                               folder.parent_path() / "lib" / "tolvan" / tolvan::host::kDesktopModuleName}) {
        if (!std::filesystem::exists(module, ec)) continue;
        // RTLD_NOW resolves every function at once, so a missing library shows up here and not in
        // the middle of a session.
        if (void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        failure = ::dlerror();
    }
    std::cerr << "Cannot load the desktop host " << tolvan::host::kDesktopModuleName << ": "
              << (failure.empty() ? "not installed beside the program" : failure) << "\n";
    return nullptr;
}

int run_desktop_host(const char* program, const Options& options) {
    using namespace tolvan;
    // The module and its entry are found before anything is built, so a failure here leaves
    // nothing to shut down. The handle is never closed, which keeps the module's code loaded until
    // the process ends.
    void* module = load_desktop_module();
    if (module == nullptr) return 101;
    // dlsym knows no types; the signature comes from the header's declaration, so the module has
    // to be built against the same one.
    const auto run = reinterpret_cast<decltype(&tolvan_run_desktop)>(::dlsym(module, host::kRunDesktopSymbol));
    if (run == nullptr) {
        std::cerr << "The desktop host module has no entry " << host::kRunDesktopSymbol << "\n";
        return 101;
    }
    const CommandTable table = build_command_table();
    Runtime runtime;
    ManagedStates states;
    register_all_states(states);
    // What killed opens and removals left in the data folder goes first.
    store::clean_up_at_start();

    // These strings own the text that argv points into, so the vector must not change once the
    // pointers are taken. The options are left out: one file gives a count of 2 and three
    // pointers, the last null.
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.files.begin(), options.files.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    host::DesktopLaunch launch{
        table, runtime, states, host::embedded_ui_files(), static_cast<int>(arguments.size()), argv.data()};
    const int status = run(launch);
    runtime.shutdown();
    store::close_store_at_exit();
    return status;
}

// A variable that is set but empty counts as no display.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

// Exits with 2 for bad arguments. Without a display the browser host runs even if --serve was not
// given.
int main(int argc, char** argv) {
    tolvan::keep_freed_memory_for_reuse();
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    if (!options.serve && has_display()) return run_desktop_host(argv[0], options);
    return run_browser_host(options);
}
