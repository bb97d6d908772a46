/*
 * Validates images picked by the user and files them under their owner's id. A source is first
 * checked for existence, extension and size; the extension that check answers is then given to the
 * storing step, which copies the bytes, lets the caller record the name and last clears the
 * owner's other files. Failures come back as results, with the system's error codes turned into
 * AppError.
 */
#include "util/image_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "util/file_io.hpp"
#include "util/unicode.hpp"

namespace tolvan {
namespace fs = std::filesystem;

namespace {

// The size keeps one decimal while the limit is divided as an integer: 13107200 bytes against
// 10485760 reads as 12.5 MB and 10 MB.
AppError too_large(std::uint64_t size, std::uint64_t max_bytes) {
    return AppError::invalid(fmt::format("Image is too large ({:.1f} MB). Maximum size is {} MB.",
                                         static_cast<double>(size) / 1048576.0, max_bytes / 1048576));
}

}  // namespace

std::string image_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    // "photo.JPG" ends as "jpg"; "photo." leaves nothing after the dot and answers the empty text,
    // which the source check then refuses as unsupported.
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(ext)) return {};
    return to_lower_full(ext);
}

Result<std::string> check_image_source(const fs::path& source, std::uint64_t max_bytes) {
    std::error_code ec;
    const auto status = fs::status(source, ec);
    // A status that cannot be read, for lack of permission for example, is reported as not found
    // too.
    if (ec || !fs::exists(status)) return fail(AppError::not_found(source.string()));
    std::string ext = image_extension(source);
    if (std::ranges::find(SUPPORTED_IMAGE_EXTENSIONS, ext) == SUPPORTED_IMAGE_EXTENSIONS.end()) {
        return fail(AppError::invalid(fmt::format("Unsupported image format '.{}'. Use jpg, png, gif, or webp.", ext)));
    }
    const auto size = fs::file_size(source, ec);
    if (ec) return fail(AppError::io(ec.message()));
    if (size > max_bytes) return fail(too_large(size, max_bytes));
    return ext;
}

Result<std::string> store_image(const fs::path& folder, std::string_view owner_id, const fs::path& source,
                                std::string_view extension, std::uint64_t max_bytes,
                                const std::function<Result<void>(const std::string& file_name)>& record) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec.message()));
    // Refused past the limit even when the file grew after it was checked.
    auto content = read_file(source, max_bytes);
    if (!content && content.error() == std::errc::file_too_large) {
        return fail(too_large(fs::file_size(source, ec), max_bytes));
    }
    if (!content) return fail(AppError::io(content.error().message()));
    const std::string file_name = fmt::format("{}.{}", owner_id, extension);
    if (auto written = write_file_atomic(folder / file_name, *content); !written) return fail(written.error());
    if (auto recorded = record(file_name); !recorded) return fail(recorded.error());
    // Must follow the record: until the new name is stored, the name stored before may still point
    // to one of these files.
    remove_images_of(folder, owner_id, extension);
    return file_name;
}

void remove_images_of(const fs::path& folder, std::string_view owner_id, std::string_view keep) {
    for (auto ext : SUPPORTED_IMAGE_EXTENSIONS) {
        // "jpg" and "jpeg" are separate entries, so keeping one removes the other; an empty `keep`
        // matches none and removes them all.
        if (ext == keep) continue;
        std::error_code ignored;
        fs::remove(folder / fmt::format("{}.{}", owner_id, ext), ignored);
    }
}

}  // namespace tolvan
