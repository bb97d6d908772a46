#pragma once
// Reading the arguments the page sends with a host operation.

#include <string>

#include "util/json.hpp"

namespace tolvan::host {

// The string under `key`, else `fallback`.
inline std::string string_arg(const json& args, const char* key, std::string fallback = {}) {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return fallback;
}

}  // namespace tolvan::host
