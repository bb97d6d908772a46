#pragma once
// Project images for the web view: an absolute path, percent-encoded, that
// must resolve (after symbolic links and dot segments) to an image file below
// the application data folder. Everything else is refused.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvan::host {

// The real path of the image named by the encoded path, or nothing.
std::optional<std::filesystem::path> image_asset(std::string_view encoded_path);

// True for the image types the interface shows (by extension, any case).
bool is_image_file_name(std::string_view name);

}  // namespace tolvan::host
