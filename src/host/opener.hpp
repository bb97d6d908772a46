#pragma once
// Opening a web address or a local file with the user's default application,
// through xdg-open started directly (never through a shell).

#include <string_view>

#include "util/app_error.hpp"

namespace tolvan {
class Runtime;
}

namespace tolvan::host {

// Only http, https and mailto addresses and absolute paths of existing files
// or folders are opened; anything else (other schemes, relative paths, text
// that xdg-open would read as an option) is refused with Invalid.
Result<void> check_openable(std::string_view target);

// Starts xdg-open for the target and does not wait for it; the runtime's
// blocking pool reaps it when it ends.
Result<void> open_with_default_application(Runtime& runtime, std::string_view target);

}  // namespace tolvan::host
