/*
 * Project paths are derived from the data folder, which comes from XDG_DATA_HOME, then HOME, then
 * the account database, and from a project id that has to be UUID text. The tests set these
 * variables through scoped objects, and the one that needs a missing account entry runs in a
 * forked child.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace tolvan {
namespace {
using testing::ScopedEnv;
using testing::TempHome;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Paths, WorkingDirectoryAndMembersBelowTheDataFolder) {
    ScopedEnv home("HOME", "/home/writer");
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    auto paths = project_paths_for(kId);
    ASSERT_TRUE(paths);
    const std::string root = std::string("/home/writer/.local/share/Tolvan/projects/") + kId;
    EXPECT_EQ(paths->root, root);
    EXPECT_EQ(paths->database, root + "/database.sqlite");
    EXPECT_EQ(paths->workspace_json, root + "/workspace.json");
    EXPECT_EQ(paths->manuscripts, root + "/manuscripts");
    EXPECT_EQ(paths->git_dir, root + "/.git");
}

TEST(Paths, DataFolderFollowsXdgOnlyWhenAbsolute) {
    ScopedEnv home("HOME", "/home/writer");
    // A relative or empty value is ignored as if the variable were unset.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"/data", "/data/Tolvan"},
        {"relative/data", "/home/writer/.local/share/Tolvan"},
        {"", "/home/writer/.local/share/Tolvan"},
        {std::nullopt, "/home/writer/.local/share/Tolvan"},
    };
    for (const auto& [xdg_value, expected] : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
        EXPECT_EQ(app_data_dir().value(), expected) << xdg_value.value_or("<unset>");
    }
}

TEST(Paths, EmptyHomeFallsBackToTheAccountDatabase) {
    ScopedEnv home("HOME", "");
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->is_absolute());
    // Joining an empty HOME with the usual suffix would give this path at the file system root.
    EXPECT_NE(dir->string(), "/.local/share/Tolvan");
    EXPECT_EQ(dir->filename(), "Tolvan");
}

// An account with no entry in the account database and no HOME has no home
// folder. Only root can become such an account, in a child process.
TEST(Paths, MissingHomeIsAnIoFailure) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an account without an entry";
    // Root cannot take back this change of user, so a child makes it and its exit code carries the
    // verdict to the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Code 3 marks a setup that did not work, as opposed to 1 for a wrong result. _exit ends
        // the child without running the parent's exit handlers in it.
        if (::setuid(54329) != 0 || ::getpwuid(54329) != nullptr) ::_exit(3);
        auto paths = project_paths_for(kId);
        const bool right = !paths && paths.error().kind() == ErrorKind::Io &&
                           paths.error().display() == "IO error: Could not determine Application Support directory";
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Paths, TrailingSeparatorGivesTheSameMembers) {
    EXPECT_EQ(project_paths("/tmp/work/").database, project_paths("/tmp/work").database);
    // More than one trailing separator is removed as well.
    EXPECT_EQ(project_paths("/tmp/work//").root, "/tmp/work");
}

TEST(Paths, OnlyUuidTextNamesAProject) {
    TempHome home;
    // Both letter cases pass. The refused ids fail on form, among them 35 or 37 characters, a
    // slash in place of the first hyphen, that hyphen one place late, and g as a digit. Refusing
    // them keeps text such as ../.. from becoming part of a path.
    const std::vector<std::pair<std::string, bool>> cases = {
        {kId, true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"../..", false},
        {"..", false},
        {"", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5b/d9cb-469f-a165-70867728950e", false},
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"../../../../../../../../../etc/passwd", false},
    };
    for (const auto& [id, ok] : cases) {
        SCOPED_TRACE(id);
        auto paths = project_paths_for(id);
        EXPECT_EQ(paths.has_value(), ok);
        if (!ok) {
            EXPECT_EQ(paths.error().type(), "invalid");
            EXPECT_FALSE(project_dir(id).has_value());
        }
    }
}

}  // namespace
}  // namespace tolvan
