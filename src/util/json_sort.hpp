#pragma once
// JSON with object keys in ascending byte order at every depth, whatever
// order the JSON type keeps: for texts that must not depend on insertion order.

#include "util/json.hpp"

namespace tolvan {

json sorted_keys(const json& value);
// The same, moving the values out of `value` instead of copying them.
json sorted_keys(json&& value);

}  // namespace tolvan
