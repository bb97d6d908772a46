#pragma once
// Files compiled into the program (the built interface), by relative path.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvan::host {

class EmbeddedFiles {
public:
    void add(std::string path, std::string_view data) { files_[std::move(path)] = data; }
    std::optional<std::string_view> find(std::string_view path) const {
        auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    std::size_t size() const { return files_.size(); }

private:
    std::unordered_map<std::string, std::string_view> files_;
};

// The interface built into this program; empty when it was built without one.
EmbeddedFiles embedded_ui_files();

// The Content-Type for a file name, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace tolvan::host
