#include "providers/formats.hpp"

#include <fmt/format.h>

namespace tolvan::providers {

std::string to_wire_text(const json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

double wire_float(float value) { return std::stod(fmt::format("{}", value)); }

}  // namespace tolvan::providers
