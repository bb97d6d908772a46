#pragma once

#include <cstddef>
#include <string>

namespace tolvan {

// Lower-case hex of `bytes` bytes from the system's random source.
std::string random_hex(std::size_t bytes);

}  // namespace tolvan
