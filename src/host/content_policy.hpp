#pragma once
// The Content-Security-Policy both hosts send with the interface's files.
// Scripts, styles and fonts only from the interface itself (no inline
// scripts or handlers); images also from the asset route (same origin) and
// blobs; the bridge socket is same-origin.

#include <string_view>

namespace tolvan::host {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace tolvan::host
