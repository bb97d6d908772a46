#pragma once
// Images a project keeps for its books and story-bible entries: one file per
// owner in a folder of the project, named by the owner's id.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan {

inline constexpr std::array<std::string_view, 5> SUPPORTED_IMAGE_EXTENSIONS = {"jpg", "jpeg", "png", "gif", "webp"};

// The lower-cased text after the last dot of the file name; empty when the
// name has no dot, only a leading one, or is not UTF-8.
std::string image_extension(const std::filesystem::path& path);

// Checks an image the writer picked: it exists, has a supported extension and
// is at most `max_bytes` long. Answers its extension.
Result<std::string> check_image_source(const std::filesystem::path& source, std::uint64_t max_bytes);

// Stores a checked source as FOLDER/OWNER.EXT, written aside and renamed into
// place, refused past `max_bytes` even when the file grew after the check.
// `record` then stores the new file name (a failure is answered as is); only
// after it are the owner's images of other extensions removed, so a failed
// upload never loses the earlier image. Answers the file name.
Result<std::string> store_image(const std::filesystem::path& folder, std::string_view owner_id,
                                const std::filesystem::path& source, std::string_view extension,
                                std::uint64_t max_bytes,
                                const std::function<Result<void>(const std::string& file_name)>& record);

// Removes the owner's images of every supported extension but `keep`.
void remove_images_of(const std::filesystem::path& folder, std::string_view owner_id, std::string_view keep = {});

}  // namespace tolvan
