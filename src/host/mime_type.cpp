/*
 * Finds the Content-Type for a path by comparing its lower-cased extension with a fixed table, and
 * falls back to the general binary type when there is no match.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "host/embedded_files.hpp"
#include "util/unicode.hpp"

namespace tolvan::host {

std::string_view mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // The last dot counts, so "app.min.js" is looked up as ".js". A dot in a folder name, as in
    // "v1.2/readme", gives ".2/readme", which matches no entry.
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string ext = lower_ascii(path.substr(dot));
    // Whole extensions are compared, so ".woff2" is not taken for ".woff".
    for (const auto& [suffix, type] : types) {
        if (suffix == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace tolvan::host
