#pragma once
// The codebase's one JSON value type. Objects keep their members in the order
// they were written, so records reach the interface, the project files and the
// AI services in the order their fields are declared.

#include <nlohmann/json_fwd.hpp>

namespace tolvan {

using json = nlohmann::ordered_json;

}  // namespace tolvan
