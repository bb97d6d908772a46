#include "store/workspace_file.hpp"

#include <fstream>
#include <sstream>

#include "util/atomic_file.hpp"

namespace tolvan::store {

Result<json> read_workspace_object(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(AppError::io(std::string("No such file or directory: ") + path.string()));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(AppError::io("Failed to read " + path.string()));
    try {
        auto object = json::parse(text.str());
        if (!object.is_object()) return fail(AppError::json("expected a JSON object"));
        return object;
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
}

Result<void> write_workspace_object(const std::filesystem::path& path, const json& object) {
    std::string text;
    try {
        text = object.dump(2);
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
    return write_file_atomic(path, text);
}

}  // namespace tolvan::store
