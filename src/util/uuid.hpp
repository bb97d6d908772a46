#pragma once

#include <string>

namespace tolvan {

// A random UUID version 4 as 36 lower-case characters, 8-4-4-4-12.
std::string new_uuid();

}  // namespace tolvan
