#include "host/browser_operations.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tolvan::host {
namespace fs = std::filesystem;

namespace {

Answer read_dir(const json& args) {
    fs::path dir;
    if (args.is_object() && args.contains("path") && args["path"].is_string()) {
        dir = args["path"].get<std::string>();
    } else {
        const char* home = std::getenv("HOME");
        dir = home && *home ? home : "/";
    }
    if (!dir.is_absolute()) return Answer::plain("plugin:fs|read_dir needs an absolute path");
    std::error_code ec;
    dir = fs::weakly_canonical(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return Answer::plain("Not a folder: " + dir.string());

    struct Entry {
        std::string name;
        bool is_directory;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return Answer::plain("Cannot read the folder: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        entries.push_back({it->path().filename().string(), it->is_directory(kind_ec)});
    }
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        if (a.is_directory != b.is_directory) return a.is_directory;
        return a.name < b.name;
    });
    json list = json::array();
    for (const auto& e : entries) list.push_back({{"name", e.name}, {"isDirectory", e.is_directory}});
    const json parent = dir.has_relative_path() ? json(dir.parent_path().string()) : json(nullptr);
    return Answer::success({{"path", dir.string()}, {"parent", parent}, {"entries", std::move(list)}});
}

}  // namespace

void add_browser_operations(Bridge& bridge, const Services& services) {
    auto bus = services.bus;
    bridge.add_operation("window|list",
                         [bus](std::string_view, const json&) { return Answer::success(bus->labels()); });
    bridge.add_operation("fs|read_dir", [](std::string_view, const json& args) { return read_dir(args); });
    // The browser host installs nothing itself: there is never an update to offer here.
    bridge.add_operation("updater|check", [](std::string_view, const json&) { return Answer::success(nullptr); });
}

}  // namespace tolvan::host
