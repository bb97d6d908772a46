#include "providers/formats.hpp"

#include <fmt/format.h>

namespace tolvan::providers {

std::string to_wire_text(const ordered_json& body) {
    return body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_wire_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

double wire_float(float value) { return std::stod(fmt::format("{}", value)); }

}  // namespace tolvan::providers
