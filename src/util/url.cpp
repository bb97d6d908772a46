/*
 * Takes request targets, query strings and Cookie headers apart, and converts percent escapes both
 * ways. query_param decodes names and values with percent_decode, while cookie_value leaves
 * escapes as they are. Both lookups cut one pair at a time off the front of their view and stop at
 * the first match.
 */
#include "util/url.hpp"

#include "util/unicode.hpp"

namespace tolvan::url {
namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow: "%41" passes, "%4" at the end fails. The decoded bytes
            // are not checked as UTF-8.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps both table indexes within 0 to 15 for bytes past 0x7F. A '%' is escaped
    // too, so encoding twice changes the text twice.
    for (unsigned char c : path) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq), true);
        // A name that does not decode is passed over, but a bad escape in the matching value gives
        // nullopt at once. A bare "a" without '=' has an empty value.
        if (key && *key == name) {
            return percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        }
    }
    return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view pair = trim_ascii_space(header.substr(0, semi), " \t");
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && trim_ascii_space(pair.substr(0, eq), " \t") == name) {
            // Only the first '=' divides, so "a=b=c" gives "b=c".
            return std::string(trim_ascii_space(pair.substr(eq + 1), " \t"));
        }
    }
    return std::nullopt;
}

Target split_target(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    // Only the first '?' divides: "/a?b?c" gives "/a" and "b?c". Both views point into `target`.
    return {target.substr(0, q), target.substr(q + 1)};
}

}  // namespace tolvan::url
