#include "providers/formats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/unicode.hpp"

namespace tolvan::providers {

namespace {

using Serializer = nlohmann::detail::serializer<json>;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of eight bytes is a control character, a quote or a backslash
// (a byte below 0x20, or one equal to '"' or '\\', found without a branch each).
bool needs_escape(std::uint64_t word) {
    const auto quote = word ^ (kOnes * '"');
    const auto backslash = word ^ (kOnes * '\\');
    return (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
           kHighBits;
}

// A string's JSON text as the library writes it without ensure_ascii: the
// short escapes, \u00XX (lower-case) for the other control characters, every
// other byte as it is. Only for valid UTF-8. Runs of eight bytes that need no
// escape are passed over whole: a prompt is mostly such runs.
void append_escaped(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
            std::memcpy(&word, text.data() + i, 8);
            if (needs_escape(word)) break;
        }
        for (const auto stop = std::min(text.size(), i + 8); i < stop; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out.append(text, run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    out.append(escape, sizeof escape);
                }
            }
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

// The library's own writing for every value this does not write itself:
// numbers, literals, and strings that need their invalid UTF-8 replaced.
class WireWriter {
public:
    explicit WireWriter(std::string& out)
        : out_(out),
          library_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                   nlohmann::detail::error_handler_t::replace) {}

    void string(const std::string& text) {
        if (is_valid_utf8(text)) {
            append_escaped(out_, text);
        } else {
            library_.dump(json(text), false, false, 0);
        }
    }

    void value(const json& v) {
        switch (v.type()) {
            case json::value_t::object: {
                out_ += '{';
                bool first = true;
                for (const auto& [key, member] : v.get_ref<const json::object_t&>()) {
                    if (!first) out_ += ',';
                    first = false;
                    string(key);
                    out_ += ':';
                    value(member);
                }
                out_ += '}';
                return;
            }
            case json::value_t::array: {
                out_ += '[';
                bool first = true;
                for (const auto& element : v) {
                    if (!first) out_ += ',';
                    first = false;
                    value(element);
                }
                out_ += ']';
                return;
            }
            case json::value_t::string: string(v.get_ref<const std::string&>()); return;
            default: library_.dump(v, false, false, 0); return;
        }
    }

private:
    std::string& out_;
    Serializer library_;
};

// About the length of the text, so that a prompt of hundreds of kilobytes is
// written into one buffer instead of being copied as it grows.
std::size_t wire_size_estimate(const json& v) {
    switch (v.type()) {
        case json::value_t::object: {
            std::size_t n = 2;
            for (const auto& [key, member] : v.get_ref<const json::object_t&>()) {
                n += key.size() + 4 + wire_size_estimate(member);
            }
            return n;
        }
        case json::value_t::array: {
            std::size_t n = 2;
            for (const auto& element : v) n += 1 + wire_size_estimate(element);
            return n;
        }
        case json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
        default: return 8;
    }
}

}  // namespace

std::string to_wire_text(const json& value) {
    std::string out;
    // Room for escapes (a line break in every few dozen bytes of prose), so
    // that a prompt's text is not copied again as it grows.
    const auto estimate = wire_size_estimate(value);
    out.reserve(estimate + estimate / 16);
    WireWriter(out).value(value);
    return out;
}

double wire_float(float value) { return std::stod(fmt::format("{}", value)); }

}  // namespace tolvan::providers
