#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvan {

// A random UUID v4 as 36 lower-case characters with hyphens.
std::string new_uuid();

// `count` random UUIDs v4 in the same form, their bytes drawn from the system
// in one read: the ids of many rows written together.
std::vector<std::string> new_uuids(std::size_t count);

}  // namespace tolvan
