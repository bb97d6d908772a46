#pragma once
// The JSON value type with its full definition; headers that only name the
// type include util/json_fwd.hpp.

#include <nlohmann/json.hpp>

#include "util/json_fwd.hpp"
