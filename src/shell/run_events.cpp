/*
 * Turns URLs and command-line arguments into paths of project files and passes them to the
 * windows. Arguments that look like URLs take the same route as URLs, and whatever does not
 * qualify yields nothing. on_opened_urls filters its list and leaves storing and announcing to
 * on_opened_paths, which takes its paths as they are.
 */
#include "shell/run_events.hpp"

#include <cctype>

#include "shell/opened_files.hpp"
#include "util/unicode.hpp"
#include "util/url.hpp"

namespace tolvan::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProjectExtension = "tolvan";

// The text after the last dot of the last path component, compared byte for byte.
bool has_project_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Only the last component counts: "/a.tolvan/b" fails because "b" has no dot, and "x.TOLVAN"
    // fails on case.
    return dot != std::string_view::npos && name.substr(dot + 1) == kProjectExtension;
}

// "scheme:" at the start: a letter, then letters, digits, '+', '-' or '.'.
std::optional<std::string_view> url_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    // The cast matters for bytes above 127, which may be negative as char and are then not valid
    // input for isalpha.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return text.substr(0, colon);
}

}  // namespace

std::optional<std::string> project_file_from_url(std::string_view url) {
    const auto scheme = url_scheme(url);
    if (!scheme || !iequals_ascii(*scheme, "file")) return std::nullopt;
    std::string_view rest = url.substr(scheme->size() + 1);
    // Query and fragment are not part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequals_ascii(host, "localhost")) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    auto path = url::percent_decode(rest);
    if (!path || !has_project_extension(*path)) return std::nullopt;
    return lossy_utf8(*path);
}

std::optional<std::string> project_file_from_argument(std::string_view argument, const fs::path& cwd) {
    if (argument.empty()) return std::nullopt;
    // A relative name like "x:1.tolvan" reads as a URL of scheme "x" and is refused, while
    // "./x:1.tolvan" is a path, since a scheme starts with a letter.
    if (!argument.starts_with('/') && url_scheme(argument)) return project_file_from_url(argument);
    if (!has_project_extension(argument)) return std::nullopt;
    fs::path path(argument);
    if (path.is_relative()) path = cwd / path;
    return lossy_utf8(path.lexically_normal().string());
}

std::vector<std::string> on_opened_paths(ManagedStates& states, WindowBus& bus, std::vector<std::string> paths) {
    if (paths.empty()) return paths;
    // Stored before the announcement, so a window that answers the event by collecting the files
    // finds them there.
    states.get<OpenedFiles>().append(paths);
    bus.emit_all("file-opened-external", paths);
    return paths;
}

std::vector<std::string> on_opened_urls(ManagedStates& states, WindowBus& bus, const std::vector<std::string>& urls) {
    std::vector<std::string> paths;
    for (const auto& url : urls) {
        if (auto path = project_file_from_url(url)) paths.push_back(std::move(*path));
    }
    return on_opened_paths(states, bus, std::move(paths));
}

}  // namespace tolvan::shell
