// The desktop host module's entry, called by the program once it has loaded
// the module.

#include <iostream>
#include <optional>

#include "host/desktop/desktop_host.hpp"

// Builds the context on a separate large stack, then runs the host on the calling thread. If
// either the thread or the build fails, no host is made and the answer is 101.
extern "C" int tolvan_run_desktop(tolvan::host::DesktopLaunch& launch) {
    using namespace tolvan;
    // Stays empty until the lambda assigns it, so it is read only after the thread is known to
    // have run.
    std::optional<Result<host::AppContext>> context;
    if (!host::run_on_large_stack([&] { context = host::build_app_context(std::move(launch.files)); })) {
        std::cerr << "Failed to spawn a thread with an 8 MiB stack to build the application context\n";
        return 101;
    }
    if (!*context) {
        std::cerr << "Failed to build the application context: " << context->error().display() << "\n";
        return 101;
    }
    host::DesktopHost desktop(launch.table, launch.runtime, launch.states, std::move(**context));
    return desktop.run(launch.argc, launch.argv);
}
