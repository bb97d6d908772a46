#include "support/golden.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvan::testing {

std::filesystem::path golden_path(std::string_view suite, std::string_view name) {
    // The source folder comes from the build: __FILE__ may be relative to the
    // build folder (ccache rewrites paths), and tests run elsewhere.
    return std::filesystem::path(TOLVAN_TESTS_SOURCE_DIR) / suite / "golden" / name;
}

std::string read_golden(std::string_view suite, std::string_view name) {
    std::ifstream in(golden_path(suite, name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void expect_golden(std::string_view suite, std::string_view name, std::string_view actual) {
    const auto path = golden_path(suite, name);
    if (std::getenv("TOLVAN_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; TOLVAN_UPDATE_GOLDEN=1 writes it";
    EXPECT_EQ(actual, read_golden(suite, name)) << "golden file " << path;
}

}  // namespace tolvan::testing
