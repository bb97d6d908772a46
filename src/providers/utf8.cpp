/*
 * Forwards both byte-limit helpers to util/unicode.hpp, so the provider layer holds no boundary
 * rule of its own.
 */
#include "providers/utf8.hpp"

#include "util/unicode.hpp"

namespace tolvan::providers::utf8 {

std::size_t floor_boundary(std::string_view text, std::size_t max_bytes) {
    return utf8_boundary_before(text, max_bytes);
}

std::string_view cut(std::string_view text, std::size_t max_bytes) { return utf8_prefix(text, max_bytes); }

}  // namespace tolvan::providers::utf8
