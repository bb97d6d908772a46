#pragma once
// Golden files: a text compared with a reviewed file under the suite's golden/
// folder (tests/<suite>/golden/<name>). With TOLVAN_UPDATE_GOLDEN=1 the test
// writes the file instead of comparing; read the diff before committing it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvan::testing {

// tests/<suite>/golden/<name> in the source tree, wherever the test runs from.
std::filesystem::path golden_path(std::string_view suite, std::string_view name);

// The reviewed file's bytes; empty when it does not exist.
std::string read_golden(std::string_view suite, std::string_view name);

// Compares `actual` with the reviewed file (a test failure when they differ).
void expect_golden(std::string_view suite, std::string_view name, std::string_view actual);

}  // namespace tolvan::testing
