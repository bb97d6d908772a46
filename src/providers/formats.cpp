#include "providers/formats.hpp"

#include <fmt/format.h>

#include "util/json_text.hpp"

namespace tolvan::providers {

namespace {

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
    append_json_text(out, value, InvalidUtf8::Replace);
    return out;
}

double wire_float(float value) { return std::stod(fmt::format("{}", value)); }

}  // namespace tolvan::providers
