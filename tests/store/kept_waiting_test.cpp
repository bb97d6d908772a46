// A keeping made for a folder about to be replaced waits for that
// replacement; the start after a crash in between removes the copy only when
// the folder was never replaced, so it still holds every kept word.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/kept_aside.hpp"
#include "support/temp_home.hpp"
#include "util/file_io.hpp"

namespace tolvan::testing {
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomic(path, text).has_value());
}

}  // namespace

TEST(KeptWaiting, AStartKeepsTheCopyUnlessTheFolderWasNeverReplaced) {
    struct Case {
        const char* name;
        // What happened after the keeping, before the crash.
        std::function<void(const fs::path& dir, const fs::path& unpack, const fs::path& kept)> then;
        bool copy_stays;
    };
    const Case cases[] = {
        {"crash before the swap", [](const fs::path&, const fs::path&, const fs::path&) {}, false},
        {"crash after the names were exchanged",
         [](const fs::path& dir, const fs::path& unpack, const fs::path&) {
             ASSERT_EQ(::renameat2(AT_FDCWD, unpack.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE), 0);
         },
         true},
        {"crash while the old folder was removed first",
         [](const fs::path& dir, const fs::path&, const fs::path& kept) {
             store::kept_replacement_done(kept);
             fs::remove(dir / "manuscripts" / "a.md");
         },
         true},
        {"crash with the folder gone",
         [](const fs::path& dir, const fs::path&, const fs::path&) { fs::remove_all(dir); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path projects = home.data_dir() / "projects";
        const std::string id = "0b6c2a9e-5d0e-4c55-9d7e-3f1c2b8a7e10";
        const fs::path dir = projects / id;
        const fs::path unpack = projects / ("_unpack-" + id);
        // Each case keeps its own words.
        const std::string words = std::string("<p>Words of the case: ") + c.name + "</p>";
        write(dir / "manuscripts" / "a.md", words);
        write(unpack / "manuscripts" / "a.md", "<p>The file's text.</p>");
        store::WorkLacking lacking;
        lacking.files = {"manuscripts/a.md"};
        auto kept = store::keep_aside(dir, lacking, projects, id, "Waiting", store::kKeptReload, unpack);
        ASSERT_TRUE(kept.has_value());
        c.then(dir, unpack, *kept);

        store::settle_waiting_keepings(projects);

        if (c.copy_stays) {
            auto text = read_file(*kept / "manuscripts" / "a.md");
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, words);
            // Settled once: a second start leaves it too.
            store::settle_waiting_keepings(projects);
            EXPECT_TRUE(fs::exists(*kept / "manuscripts" / "a.md"));
        } else {
            EXPECT_FALSE(fs::exists(*kept));
            auto text = read_file(dir / "manuscripts" / "a.md");
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, words);
        }
    }
}

}  // namespace tolvan::testing
