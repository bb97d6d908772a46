// Every command the core answers, by name, against a reviewed list. The
// interface's wrappers are checked against the same list
// (ui/src/shell/commands.test.ts), so a renamed or dropped command fails on
// both sides.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/command_registry.hpp"
#include "support/golden.hpp"

namespace tolvan {
namespace {

TEST(CommandRegistry, AnswersTheReviewedNames) {
    auto names = build_command_table().names();
    std::ranges::sort(names);
    std::string listed;
    for (const auto& name : names) listed += name + "\n";
    testing::expect_golden("shell", "command_names.txt", listed);
}

}  // namespace
}  // namespace tolvan
