#pragma once
// Whole-file reads and atomic writes: the one place the core reads a file
// into memory or replaces one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "util/atomic_file.hpp"

namespace tolvan {

inline constexpr std::uint64_t kNoReadLimit = std::numeric_limits<std::uint64_t>::max();

// The file's bytes, or why not: the system's error, `is_a_directory` for a
// folder, `file_too_large` past `max_bytes` (also when the file grew while it
// was read, so a limit is never passed in memory).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes = kNoReadLimit);

}  // namespace tolvan
