/*
 * Loads a JSON file that must hold an object and saves one back, reporting failures as error
 * values, so a caller can read the object, change a member and write the whole thing again.
 */
#include "store/workspace_file.hpp"

#include "util/atomic_file.hpp"
#include "util/file_io.hpp"

namespace tolvan::store {

Result<json> read_workspace_object(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text && text.error() == std::errc::no_such_file_or_directory) {
        return fail(AppError::io(std::string("No such file or directory: ") + path.string()));
    }
    if (!text) return fail(AppError::io("Failed to read " + path.string()));
    try {
        auto object = json::parse(*text);
        // Valid JSON such as a bare list parses without throwing, so it has to be turned away
        // separately.
        if (!object.is_object()) return fail(AppError::json("expected a JSON object"));
        return object;
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
}

Result<void> write_workspace_object(const std::filesystem::path& path, const json& object) {
    std::string text;
    // Serialising throws on text that is not valid UTF-8; doing it before the write leaves the
    // existing file untouched.
    try {
        text = object.dump(2);
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
    return write_file_atomic(path, text);
}

}  // namespace tolvan::store
