#include "host/browser_operations.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "util/atomic_file.hpp"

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

// Files dropped on a page: the browser hands over their bytes, never their
// paths, so the host keeps a copy under a private folder of its own, each in
// a folder of its own so that the file keeps its name (the import reads the
// title and the format from it). The folder goes with the host.
class DroppedFiles {
public:
    ~DroppedFiles() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    Answer store(const json& args) {
        if (!args.is_object() || !args.contains("name") || !args["name"].is_string() || !args.contains("data"))
            return Answer::plain("plugin:drop|store needs the name and the data of the file");
        const std::string name = args["name"].get<std::string>();
        const bool plain = !name.empty() && name != "." && name != ".." &&
                           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
        if (!plain) return Answer::plain("Not a file name: " + name);
        const auto bytes = args::read_value<std::vector<std::uint8_t>>(args["data"]);
        if (!bytes) return Answer::plain("The dropped file could not be read");
        std::error_code ec;
        if (root_.empty()) {
            // mkdtemp makes the folder readable by its owner only, under a name no one can guess.
            std::string pattern = (fs::temp_directory_path(ec) / "tolvan-dropped-XXXXXX").string();
            if (ec || ::mkdtemp(pattern.data()) == nullptr)
                return Answer::plain("Could not make a folder for dropped files");
            root_ = pattern;
        }
        const fs::path folder = root_ / std::to_string(++count_);
        if (!fs::create_directory(folder, ec)) return Answer::plain("Could not make a folder for dropped files");
        const fs::path target = folder / name;
        if (auto written = write_file_atomic(
                target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0600);
            !written)
            return Answer::plain(written.error().display());
        return Answer::success(target.string());
    }

private:
    fs::path root_;
    std::uint64_t count_ = 0;
};

}  // namespace

void add_browser_operations(Bridge& bridge, const Services& services) {
    auto bus = services.bus;
    bridge.add_operation("window|list",
                         [bus](std::string_view, const json&) { return Answer::success(bus->labels()); });
    bridge.add_operation("fs|read_dir", [](std::string_view, const json& args) { return read_dir(args); });
    // Operations run one at a time on the main executor, so the store needs no lock.
    auto dropped = std::make_shared<DroppedFiles>();
    bridge.add_operation("drop|store", [dropped](std::string_view, const json& args) { return dropped->store(args); });
    // The browser host installs nothing itself, so it checks for nothing, and says so.
    bridge.add_operation("updater|check", [](std::string_view, const json&) {
        return Answer::success(json{{"unchecked", true}});
    });
}

}  // namespace tolvan::host
