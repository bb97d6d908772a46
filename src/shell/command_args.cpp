/*
 * Supplies two helpers for argument reading: one words a JSON value for a refusal text, the other
 * searches it for NUL characters.
 */
#include "shell/command_args.hpp"

#include <algorithm>

namespace tolvan::args {

std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        // dump writes 2.0 with its fraction, so the text cannot be mistaken for the integer 2.
        case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        // dump adds the quotes and escapes control characters, so the refusal stays on one line.
        case json::value_t::string: return fmt::format("string {}", value.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "bytes";
        case json::value_t::discarded: return "nothing";
    }
    return "unknown value";
}

// Recurses through nested containers and stops at the first hit: a map holding a list goes through
// the object case, then the array case, then the string case.
bool holds_nul(const json& value) {
    switch (value.type()) {
        case json::value_t::string: return value.get_ref<const std::string&>().find('\0') != std::string::npos;
        case json::value_t::array:
            return std::ranges::any_of(value, [](const json& element) { return holds_nul(element); });
        case json::value_t::object:
            for (const auto& [key, member] : value.items()) {
                if (key.find('\0') != std::string::npos || holds_nul(member)) return true;
            }
            return false;
        default: return false;  // bytes are not text: a file's contents may hold any byte
    }
}

}  // namespace tolvan::args
