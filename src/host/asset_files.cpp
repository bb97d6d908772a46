/*
 * Decides whether a requested path may be served as an image. The path is decoded, resolved on
 * disk and compared with the resolved application data folder, and its extension is then looked up
 * in a fixed list. A step that fails yields nothing, so a caller cannot tell a refused path from a
 * missing one.
 */
#include "host/asset_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "shell/paths.hpp"
#include "util/unicode.hpp"
#include "util/url.hpp"

namespace tolvan::host {
namespace fs = std::filesystem;

bool is_image_file_name(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kImageExtensions = {"png", "jpg",  "jpeg", "gif", "webp",
                                                                         "svg", "avif", "bmp",  "ico"};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = lower_ascii(name.substr(dot + 1));
    return std::ranges::find(kImageExtensions, extension) != kImageExtensions.end();
}

std::optional<fs::path> image_asset(std::string_view encoded_path) {
    auto decoded = url::percent_decode(encoded_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    const fs::path requested(*decoded);
    if (!requested.is_absolute()) return std::nullopt;
    auto base = app_data_dir();
    if (!base) return std::nullopt;
    std::error_code ec;
    const fs::path real_base = fs::canonical(*base, ec);
    if (ec) return std::nullopt;
    const fs::path real = fs::canonical(requested, ec);
    if (ec) return std::nullopt;
    // The added slash makes this a match on whole folder names: with the base /data/app it turns
    // away /data/app-old/a.png.
    if (!real.string().starts_with(real_base.string() + "/")) return std::nullopt;
    // The name checked is the resolved one, so a link named .png cannot reach another file type.
    if (!is_image_file_name(real.filename().string()) || !fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

}  // namespace tolvan::host
