#pragma once
// Small pieces of URL handling shared by the hosts.

#include <optional>
#include <string>
#include <string_view>

namespace tolvan::url {

// Decodes %XX escapes; a malformed escape makes the whole text invalid.
// With plus_as_space, '+' reads as a blank (query strings).
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space = false);

// Escapes everything but unreserved characters and '/'.
std::string percent_encode_path(std::string_view path);

// The decoded value of one parameter of a query string ("a=1&b=2").
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The value of one cookie of a Cookie header ("a=1; b=2").
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// The target split into its path and query (without '?').
struct Target {
    std::string_view path;
    std::string_view query;
};
Target split_target(std::string_view target);

}  // namespace tolvan::url
