#pragma once

#include <string>

namespace tolvan {

// A random UUID v4 as 36 lower-case characters with hyphens.
std::string new_uuid();

}  // namespace tolvan
