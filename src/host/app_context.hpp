#pragma once
// What the desktop application is built from: its fixed configuration and the
// interface files. It is put together on a thread of its own with a large
// stack, as the start-up of a deeply nested table may need it.

#include <functional>

#include "host/embedded_files.hpp"
#include "util/app_error.hpp"

namespace tolvan::host {

struct AppContext {
    EmbeddedFiles files;
};

// Checks and collects the context; fails when the interface is missing.
Result<AppContext> build_app_context(EmbeddedFiles files);

// Runs `work` on a new thread with an 8 MiB stack and waits for it. False when
// no such thread could be started.
bool run_on_large_stack(const std::function<void()>& work);

inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

}  // namespace tolvan::host
