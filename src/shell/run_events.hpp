#pragma once
// Project files the desktop asks the running application to open: from the
// command line of the first start, from a later start that hands its files to
// the running instance, or from the file manager. Only local `.tolvan` files
// are taken; they are kept in OpenedFiles and announced to every window.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/managed_states.hpp"
#include "shell/window_bus.hpp"

namespace tolvan::shell {

// The path of a URL when it names a local project file: scheme "file", host
// empty or "localhost", path percent-decoded, extension exactly "tolvan".
// Invalid UTF-8 in the path is replaced by U+FFFD.
std::optional<std::string> project_file_from_url(std::string_view url);

// One command-line argument: an absolute or relative path (relative to `cwd`)
// or a URL, under the same rules as above.
std::optional<std::string> project_file_from_argument(std::string_view argument, const std::filesystem::path& cwd);

// An "opened" request with these URLs: the project files among them are
// appended to OpenedFiles and sent as "file-opened-external" to every window.
// Returns the paths taken.
std::vector<std::string> on_opened_urls(ManagedStates& states, WindowBus& bus, const std::vector<std::string>& urls);

// The same for command-line arguments already turned into paths.
std::vector<std::string> on_opened_paths(ManagedStates& states, WindowBus& bus, std::vector<std::string> paths);

}  // namespace tolvan::shell
