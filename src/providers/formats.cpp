#include "providers/formats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/json_text.hpp"
#include "util/unicode.hpp"

namespace tolvan::providers {

namespace {

using Serializer = nlohmann::detail::serializer<json>;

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
            append_json_string(out_, text);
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
