/*
 * Checks version history at two levels: the store functions that open, repair, commit to and read
 * a project's git repository, and the named commands that reach the same features through a
 * project id. Results are mostly compared with what git itself reports through git_in, so a
 * repository has to be readable by git and not just by the code under test. Each test builds its
 * own project and then works through it in order, with later expectations resting on the commits
 * and files left by earlier steps.
 */
#include "store/vcs.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lifecycle_fixture.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

// Returns the commit subjects of the repository at dir, newest first, as git log prints them. The
// newline that ends the output adds no empty entry: "two\none\n" gives {"two", "one"}. A last line
// without a newline is still taken, because substr cuts the oversized count down to the rest of
// the text.
std::vector<std::string> subjects(const fs::path& dir) {
    std::vector<std::string> out;
    std::string text = git_in(dir, "log --format=%s").output;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(VersionHistory, InitWritesTheIgnoreFileMarkerAndOneCommitOfTheTrackedFiles) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    // The files exist before the repository does, so the first commit has to pick up the tracked
    // ones and leave out the database and the assets folder.
    write_text(dir / "workspace.json", "{}");
    write_text(dir / "manuscripts" / "a.md", "a");
    write_text(dir / "database.sqlite", "db");
    write_text(dir / "assets" / "x.png", "x");
    ASSERT_TRUE(store::open_or_repair_repo(dir));

    EXPECT_EQ(read_text(dir / ".gitignore").size(), 134u);
    EXPECT_EQ(read_text(dir / ".git" / "tolvan-v012-cleaned"), "1");
    EXPECT_EQ(subjects(dir), std::vector<std::string>{"Initial project"});
    EXPECT_EQ(git_in(dir, "ls-tree -r --name-only HEAD").output, ".gitignore\nmanuscripts/a.md\nworkspace.json\n");
    EXPECT_EQ(git_in(dir, "log -1 --format=%an").output, "Tolvan\n");
    EXPECT_EQ(git_in(dir, "fsck --strict").status, 0);

    // A second open with the marker keeps the history.
    ASSERT_TRUE(store::commit_all(dir, "Auto-snapshot").has_value());
    // The commit just above had nothing new to record, so it succeeded without adding to the
    // history. This edit gives the next one a change, which is why two subjects are expected
    // below: the initial commit and one snapshot.
    write_text(dir / "manuscripts" / "a.md", "b");
    ASSERT_EQ(store::commit_all(dir, "Auto-snapshot")->size(), 40u);
    ASSERT_TRUE(store::open_or_repair_repo(dir));
    EXPECT_EQ(subjects(dir).size(), 2u);

    // An ignore file as written is left in place; one changed is written again.
    const std::string ignore = read_text(dir / ".gitignore");
    const auto links = [&] { return fs::hard_link_count(dir / ".gitignore"); };
    // The second name makes a rewrite visible even when the content would come out equal. A count
    // of 2 means the same file is still in place; 1 means the name .gitignore now belongs to a new
    // file.
    fs::create_hard_link(dir / ".gitignore", tmp.path() / "ignore-link");
    ASSERT_TRUE(store::open_or_repair_repo(dir));
    EXPECT_EQ(links(), 2u);
    write_text(tmp.path() / "ignore-link", "*\n");
    ASSERT_TRUE(store::open_or_repair_repo(dir));
    EXPECT_EQ(read_text(dir / ".gitignore"), ignore);
    EXPECT_EQ(links(), 1u);
}

TEST(VersionHistory, RepairReplacesAnUnreadableRepositoryAndPurgesOneWithoutMarker) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    write_text(dir / "manuscripts" / "a.md", "a");
    ASSERT_TRUE(store::init_git_repo(dir));
    write_text(dir / "manuscripts" / "a.md", "b");
    ASSERT_TRUE(store::commit_all(dir, "two"));

    // Without the marker the repository is made afresh once.
    fs::remove(dir / ".git" / "tolvan-v012-cleaned");
    ASSERT_TRUE(store::open_or_repair_repo(dir));
    EXPECT_EQ(subjects(dir), std::vector<std::string>{"Initial project"});
    EXPECT_TRUE(fs::exists(dir / ".git" / "tolvan-v012-cleaned"));

    // This leaves a .git folder holding nothing but a HEAD that git cannot parse. Opening must
    // build a new repository from the working files, so the history again starts at a single
    // commit.
    fs::remove_all(dir / ".git");
    write_text(dir / ".git" / "HEAD", "garbage");
    ASSERT_TRUE(store::open_or_repair_repo(dir));
    EXPECT_EQ(subjects(dir), std::vector<std::string>{"Initial project"});
    EXPECT_EQ(git_in(dir, "fsck --strict").status, 0);
}

TEST(VersionHistory, CommitAndReadFailuresCarryTheirTexts) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    write_text(dir / "manuscripts" / "a.md", "a");
    ASSERT_TRUE(store::init_git_repo(dir));
    // rev-parse ends its output with a newline; keeping 40 characters leaves the bare hash, which
    // the error text below has to match exactly.
    const std::string head = git_in(dir, "rev-parse HEAD").output.substr(0, 40);

    auto missing = store::commit_file(dir, "manuscripts/none.md", "m");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("Invalid project: Git error: ")) << missing.error().display();

    auto absent = store::read_file_at_commit(dir, "manuscripts/b.md", head);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(absent.error().text(), "File 'manuscripts/b.md' not found in commit " + head);

    // The bytes 0xFF and 0xFE never occur in valid UTF-8. Committing them works, since git stores
    // raw bytes; only reading the file back as text fails.
    write_text(dir / "manuscripts" / "bin.md", std::string("\xff\xfe", 2));
    ASSERT_TRUE(store::commit_all(dir, "binary"));
    const std::string next = git_in(dir, "rev-parse HEAD").output.substr(0, 40);
    auto binary = store::read_file_at_commit(dir, "manuscripts/bin.md", next);
    ASSERT_FALSE(binary);
    EXPECT_TRUE(binary.error().text().starts_with("File is not valid UTF-8: ")) << binary.error().text();

    // The repository lies one level below, in work, so the parent folder itself has none to open.
    auto no_repo = store::commit_all(tmp.path(), "m");
    ASSERT_FALSE(no_repo);
    EXPECT_TRUE(no_repo.error().text().starts_with("Failed to open git repo: "));

    // Sizes add up through nested folders, 10 + 5 = 15 bytes, and the folders themselves count for
    // nothing.
    write_text(dir / "sub" / "ten", std::string(10, 'x'));
    write_text(dir / "sub" / "inner" / "five", std::string(5, 'x'));
    EXPECT_EQ(store::dir_size(dir / "sub"), 15u);
}

class VersionCommands : public LifecycleTest {};

TEST_F(VersionCommands, RestoreHistoryLimitsLocksAndSize) {
    const std::string id = ok("create_project", {{"name", "H"}})["project_id"];
    const fs::path dir = working_dir(id);
    const std::string scene = "manuscripts/s.md";
    write_text(dir / scene, "one");
    const std::string first = ok("commit_scene", {{"projectId", id}, {"scenePath", scene}, {"message", "one"}});
    // A commit that leaves the scene alone, so the scene's history can be seen to skip it.
    write_text(dir / "manuscripts" / "other.md", "other");
    ok("commit_all_changes", {{"projectId", id}, {"message", "other only"}});
    write_text(dir / scene, "two");
    ok("commit_all_changes", {{"projectId", id}, {"message", "two"}});

    const json history = ok("get_scene_history", {{"projectId", id}, {"scenePath", scene}});
    std::vector<std::string> messages;
    for (const auto& c : history) messages.push_back(c["message"]);
    EXPECT_EQ(messages, (std::vector<std::string>{"two", "one", "Initial project"}));
    EXPECT_GT(history[0]["timestamp"].get<std::int64_t>(), 1'600'000'000);
    // A limit of 0 is taken literally and yields an empty list, while null behaves like a missing
    // limit and returns all three entries.
    EXPECT_TRUE(ok("get_scene_history", {{"projectId", id}, {"scenePath", scene}, {"maxCount", 0}}).empty());
    EXPECT_EQ(ok("get_scene_history", {{"projectId", id}, {"scenePath", scene}, {"maxCount", nullptr}}).size(), 3u);
    EXPECT_EQ(ok("get_scene_history", {{"projectId", id}, {"scenePath", scene}, {"maxCount", 1}}).size(), 1u);

    const std::string restored =
        ok("restore_file_from_commit", {{"projectId", id}, {"filePath", scene}, {"oid", first}});
    // Restoring adds a new commit and returns its hash, so the later version "two" stays in the
    // history. Repeating the restore finds the file already equal to that snapshot and answers
    // "no-changes" instead of a hash.
    EXPECT_EQ(restored.size(), 40u);
    EXPECT_EQ(read_text(dir / scene), "one");
    EXPECT_EQ(subjects(dir).front(), "Restored from snapshot " + first.substr(0, 7));
    EXPECT_EQ(ok("restore_file_from_commit", {{"projectId", id}, {"filePath", scene}, {"oid", first}}), "no-changes");

    // Paths from the caller stay inside the working directory.
    for (const std::string bad :
         {"../escape.md", "/etc/passwd", "manuscripts/../../x.md", ".git/config", "", "manuscripts/../.git/HEAD"}) {
        // Looking at the start of the path is not enough: "manuscripts/../.git/HEAD" begins in an
        // allowed folder yet resolves into the repository's own data. All three commands must
        // refuse the same set.
        EXPECT_EQ(error("restore_file_from_commit", {{"projectId", id}, {"filePath", bad}, {"oid", first}})["type"],
                  "invalid")
            << bad;
        EXPECT_EQ(error("get_file_at_commit", {{"projectId", id}, {"filePath", bad}, {"oid", first}})["type"],
                  "invalid")
            << bad;
        EXPECT_EQ(error("commit_scene", {{"projectId", id}, {"scenePath", bad}, {"message", "m"}})["type"], "invalid")
            << bad;
    }
    // This path has no ".." and looks ordinary as text; only following the link on disk shows that
    // it leads elsewhere. The target folder must stay empty, which proves that nothing was written
    // before the refusal.
    fs::create_directory_symlink(files.path(), dir / "manuscripts" / "linked");
    EXPECT_EQ(error("restore_file_from_commit",
                    {{"projectId", id}, {"filePath", "manuscripts/linked/s.md"}, {"oid", first}})["type"],
              "invalid");
    EXPECT_TRUE(fs::is_empty(files.path()));

    // Git refuses to update the index while this file exists, so a leftover lock would block later
    // commits until cleanup removes it.
    write_text(dir / ".git" / "index.lock", "");
    ok("cleanup_git_repo", {{"projectId", id}});
    EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
    EXPECT_GT(ok("get_git_repo_size", {{"projectId", id}}).get<std::uint64_t>(), 0u);
    // An id that belongs to no project here reports size 0 rather than an error.
    EXPECT_EQ(ok("get_git_repo_size", {{"projectId", "0f8fad5b-d9cb-469f-a165-70867728950e"}}), 0);
    EXPECT_EQ(git_in(dir, "fsck --strict").status, 0);
}

TEST_F(VersionCommands, RestoreRecountsTheWordsOfTheRestoredSceneOnly) {
    const std::string id = ok("create_project", {{"name", "W"}})["project_id"];
    // Fetches the workspace anew on every call, so each result shows the word counts stored at
    // that moment, keyed by manuscript path.
    const auto counts = [&] {
        std::map<std::string, int> by_path;
        const json data = ok("get_workspace_data", {{"projectId", id}});
        for (const auto& s : data["scenes"]) {
            by_path[s["manuscript_path"]] = s["word_count"];
        }
        return by_path;
    };
    const auto before = counts();
    // With exactly two scenes, the first and last map entries are different ones, and std::prev
    // has an element to step back to.
    ASSERT_EQ(before.size(), 2u);
    const std::string scene = std::prev(before.end())->first;
    const std::string other = before.begin()->first;
    const auto write = [&](const std::string& path, const std::string& text) {
        ok("write_manuscript", {{"projectId", id}, {"manuscriptPath", path}, {"content", text}});
    };
    write(other, "<p>Left alone entirely</p>");
    write(scene, "<p>Three short words</p>");
    const std::string three = ok("commit_scene", {{"projectId", id}, {"scenePath", scene}, {"message", "three"}});
    // Raises the stored count from 3 to 6, so the 3 expected after the restore can only come from
    // counting again.
    write(scene, "<p>Now it holds six words here</p>");
    ASSERT_EQ(counts()[scene], 6);

    ok("restore_file_from_commit", {{"projectId", id}, {"filePath", scene}, {"oid", three}});
    // Comparing the whole map also catches a scene that was added or lost. The restored scene
    // drops from 6 back to 3, and the other keeps the 3 of "Left alone entirely"; the paragraph
    // tags are not counted as words.
    EXPECT_EQ(counts(), (std::map<std::string, int>{{scene, 3}, {other, 3}}));
}

}  // namespace
}  // namespace tolvan::testing
