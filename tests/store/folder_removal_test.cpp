// Removing a working folder while the flush an open left in the background
// still rewrites its record, as the benches and tests of a machine without
// the folder do.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

TEST(FolderRemoval, RemovesAFolderWhoseRecordIsRewrittenMeanwhile) {
    TempHome home;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const fs::path dir = home.path() / fmt::format("folder-{}", round);
        fs::create_directories(dir / "manuscripts");
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(
                replace_file(dir / "manuscripts" / fmt::format("{}.md", i), fmt::format("<p>Scene {}.</p>", i)));
        }
        // The record rewritten as the flush does it: a temporary file renamed over it.
        std::atomic<bool> stop{false};
        std::thread flush([&] {
            while (!stop) (void)replace_file(dir / ".tolvan_sync", R"({"unflushed":""})");
        });
        EXPECT_NO_THROW(remove_folder(dir));
        stop = true;
        flush.join();
        EXPECT_FALSE(fs::exists(dir));
    }
    // Nothing is left aside either.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// A folder already gone is no error: the first run of a bench has none.
TEST(FolderRemoval, AFolderAlreadyGoneIsNoError) {
    TempHome home;
    EXPECT_NO_THROW(remove_folder(home.path() / "never-made"));
}

}  // namespace
}  // namespace tolvan::testing
