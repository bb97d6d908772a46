// Clearing what killed writes left: which files below a folder go.

#include "util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.hpp"

namespace tolvan {
namespace {
namespace fs = std::filesystem;

void write_text(const fs::path& path, const char* text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(RemoveTemporariesBelow, TakesLeftoversAtEveryDepthAndNothingElse) {
    testing::TempHome home;
    const fs::path root = home.path() / "project";
    const fs::path outside = home.path() / "elsewhere";
    struct Case {
        fs::path path;
        bool removed;
    };
    const Case cases[] = {
        {root / ".workspace.json.00ff00ff00ff.tmp", true},
        {root / "manuscripts" / ".a.md.a1b2c3d4e5f6.tmp", true},
        {root / "assets" / "covers" / ".c.png.0123456789ab.tmp", true},
        {root / "backups" / ".s.sqlite.abcdefabcdef.tmp-journal", true},
        {root / "manuscripts" / "a.md", false},
        {root / "manuscripts" / "notes.tmp", false},
        // The version history is left to its own tools.
        {root / ".git" / "objects" / ".x.0123456789ab.tmp", false},
        // A folder reached through a link lies outside the project.
        {outside / ".b.md.0123456789ab.tmp", false},
    };
    for (const auto& c : cases) write_text(c.path, "text");
    fs::create_directory_symlink(outside, root / "linked");

    EXPECT_EQ(remove_temporaries_below(root), 4u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_EQ(remove_temporaries_below(home.path() / "missing"), 0u);
}

}  // namespace
}  // namespace tolvan
