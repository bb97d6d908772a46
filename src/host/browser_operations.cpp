#include "host/browser_operations.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>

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

// A private folder (mode 0700) for files dropped on a page: a browser hands the
// page a file's bytes, never its path, so the page stages them here and gives
// the commands this copy's path. The folder goes when the host ends.
class DropFolder {
public:
    ~DropFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }

    Answer stage(const json& args) {
        if (!args.is_object() || !args.contains("name") || !args["name"].is_string() || !args.contains("data") ||
            !args["data"].is_string()) {
            return Answer::plain("plugin:fs|stage_file needs a name and base64 data");
        }
        const auto& data = args["data"].get_ref<const std::string&>();
        std::string bytes(boost::beast::detail::base64::decoded_size(data.size()), '\0');
        const auto [written, read] = boost::beast::detail::base64::decode(bytes.data(), data.data(), data.size());
        // The decoder stops at the padding or at the first foreign character.
        const std::string_view rest = std::string_view(data).substr(read);
        if (rest.size() > 2 || rest.find_first_not_of('=') != std::string_view::npos) {
            return Answer::plain("plugin:fs|stage_file: the data is not base64");
        }
        bytes.resize(written);
        if (auto made = folder(); !made) return Answer::plain(made.error().display());
        const fs::path target = path_ / fmt::format("{}-{}", ++count_, safe_name(args["name"].get<std::string>()));
        if (auto saved = write_file_atomic(target, bytes); !saved) return Answer::plain(saved.error().display());
        return Answer::success(target.string());
    }

private:
    Result<void> folder() {
        if (!path_.empty()) return {};
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "tolvan-drops-XXXXXX").string();
        if (ec) return fail(AppError::io(ec.message()));
        if (!::mkdtemp(pattern.data())) return fail(AppError::io("Could not make a folder for dropped files"));
        path_ = pattern;
        return {};
    }

    // The page names the file; only its plain characters reach the disk, and
    // never a separator or a leading dot.
    static std::string safe_name(std::string_view name) {
        if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
        std::string out;
        for (char c : name) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                               c == '-' || c == '_';
            if (plain && !(c == '.' && out.empty())) out.push_back(c);
            if (out.size() == 120) break;
        }
        return out.empty() ? "file" : out;
    }

    fs::path path_;
    unsigned count_ = 0;
};

}  // namespace

void add_browser_operations(Bridge& bridge, const Services& services) {
    auto bus = services.bus;
    bridge.add_operation("window|list",
                         [bus](std::string_view, const json&) { return Answer::success(bus->labels()); });
    bridge.add_operation("fs|read_dir", [](std::string_view, const json& args) { return read_dir(args); });
    bridge.add_operation("fs|stage_file", [drops = std::make_shared<DropFolder>()](std::string_view, const json& args) {
        return drops->stage(args);
    });
    // The browser host installs nothing itself: there is never an update to offer here.
    bridge.add_operation("updater|check", [](std::string_view, const json&) { return Answer::success(nullptr); });
}

}  // namespace tolvan::host
