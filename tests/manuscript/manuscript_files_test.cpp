// Scene files: text views, word counts, reading, writing, deleting, searching,
// the path rule and crash safety.

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "manuscript/project_fixture.hpp"
#include "util/atomic_file.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ManuscriptText, StripTagsAndCountWords) {
    struct Case {
        std::string html;
        std::string stripped;
        std::int64_t words;
    };
    const std::vector<Case> cases = {
        {"<p>Hello world</p><p>Second</p>", " Hello world Second ", 3},
        {"<p>wo<em>rd</em></p>", " wo rd ", 2},  // a tag inside a word splits it
        {"a&nbsp;b", "a&nbsp;b", 1},             // references are not decoded
        {"", "", 0},
        {"<p></p>", " ", 0},
        {"a\n<br>b", "a\nb", 2},
        {"a > b", "a > b", 3},  // a lone ">" is text, and a word
        {"a\u00A0b a\u3000b", "a\u00A0b a\u3000b", 4},
        {"a\u2028b\u0085c", "a\u2028b\u0085c", 3},
        {"zero\u200Bwidth", "zero\u200Bwidth", 1},  // not White_Space
        {"na\u00EFve caf\u00E9 \u65E5\u672C", "na\u00EFve caf\u00E9 \u65E5\u672C", 3},
        {"<span data-note-id=\"n\" data-note-color=\"red\">marked</span> text", " marked  text", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manuscript::strip_html_tags(c.html), c.stripped) << c.html;
        EXPECT_EQ(manuscript::count_manuscript_words(c.html), c.words) << c.html;
    }
}

TEST(ManuscriptText, FullLowerCasing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HeLLo", "hello"},
        {"\u00C9COLE", "\u00E9cole"},
        {"\u0130", "i\u0307"},                                     // grows from 2 to 3 bytes
        {"\u212A", "k"},                                           // Kelvin sign shrinks from 3 bytes to 1
        {"\u1E9E", "\u00DF"},                                      // capital sharp s
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
        {"\u03A3\u039F", "\u03C3\u03BF"},                          // a leading sigma is not final
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(manuscript::to_lower_full(in), out) << in;
}

using ManuscriptFiles = ManuscriptProject;

TEST_F(ManuscriptFiles, WriteStoresTextAndWordCountAndReadGivesItBack) {
    const std::string path = "manuscripts/" + scene_id + ".md";
    ok("write_manuscript", {{"manuscriptPath", path}, {"content", "<p>Hello world</p><p>Second</p>"}});
    EXPECT_EQ(ok("read_manuscript", {{"manuscriptPath", path}}), "<p>Hello world</p><p>Second</p>");
    EXPECT_EQ(query_int("SELECT word_count FROM scenes WHERE id = '" + scene_id + "'"), 3);
    EXPECT_EQ(query_int("SELECT word_count FROM chapters WHERE id = '" + chapter_id + "'"), 0);

    // A path of no scene is written and changes no row.
    ok("write_manuscript", {{"manuscriptPath", "manuscripts/loose.md"}, {"content", "one two"}});
    EXPECT_EQ(read(file("manuscripts/loose.md")), "one two");
    EXPECT_EQ(query_int("SELECT SUM(word_count) FROM scenes"), 3);

    // Subfolders are made as needed.
    ok("write_manuscript", {{"manuscriptPath", "manuscripts/part/one.md"}, {"content", "x"}});
    EXPECT_EQ(read(file("manuscripts/part/one.md")), "x");
}

TEST_F(ManuscriptFiles, MissingEmptyAndOddPaths) {
    EXPECT_EQ(ok("read_manuscript", {{"manuscriptPath", ""}}), "");
    EXPECT_EQ(ok("write_manuscript", {{"manuscriptPath", ""}, {"content", "x"}}), nullptr);
    EXPECT_EQ(ok("read_manuscript", {{"manuscriptPath", "manuscripts/none.md"}}), "");
    fs::create_directories(dir / "manuscripts" / "folder.md");
    EXPECT_EQ(ok("read_manuscript", {{"manuscriptPath", "manuscripts/folder.md"}}), "");
    ok("delete_manuscript", {{"manuscriptPath", "manuscripts/folder.md"}});
    EXPECT_TRUE(fs::is_directory(dir / "manuscripts" / "folder.md"));

    const std::string path = "manuscripts/" + scene_id + ".md";
    ok("delete_manuscript", {{"manuscriptPath", path}});
    ok("delete_manuscript", {{"manuscriptPath", path}});
    EXPECT_FALSE(fs::exists(file(path)));

    write(file("manuscripts/bad.md"), "caf\xE9");
    Answer bad = call("read_manuscript", {{"manuscriptPath", "manuscripts/bad.md"}});
    EXPECT_EQ(bad.value["type"], "io");
}

TEST_F(ManuscriptFiles, PathsOutsideManuscriptsAreRefusedBeforeAnyFileIsTouched) {
    write(dir / "outside.md", "secret");
    write(home.path() / "elsewhere.md", "elsewhere");
    fs::create_symlink(home.path() / "elsewhere.md", dir / "manuscripts" / "link.md");
    const std::vector<std::string> refused = {
        "/etc/passwd",         "../outside.md",      "manuscripts/../outside.md",
        "outside.md",          "database.sqlite",    "manuscripts",
        "manuscripts/",        "assets/covers/x.md", "manuscripts/../../x.md",
        "manuscripts/link.md",
    };
    for (const auto& path : refused) {
        for (std::string command : {"read_manuscript", "write_manuscript", "delete_manuscript"}) {
            Answer answer = call(command, {{"manuscriptPath", path}, {"content", "overwritten"}});
            EXPECT_FALSE(answer.ok) << command << " " << path;
            EXPECT_EQ(answer.value["type"], "invalid") << command << " " << path;
        }
    }
    EXPECT_EQ(read(dir / "outside.md"), "secret");
    EXPECT_EQ(read(home.path() / "elsewhere.md"), "elsewhere");
    EXPECT_TRUE(fs::exists(dir / "database.sqlite"));
    // Harmless spellings of an inside path are accepted.
    ok("write_manuscript", {{"manuscriptPath", "manuscripts/./fine.md"}, {"content", "ok"}});
    EXPECT_EQ(read(file("manuscripts/fine.md")), "ok");
}

// A project's many scenes read through one reader answer as read_scene_text
// does for each, whatever lies at the path.
TEST_F(ManuscriptFiles, TheSceneReaderAnswersAsTheOneSceneRead) {
    write(file("manuscripts/plain.md"), "<p>Plain</p>");
    write(file("manuscripts/empty.md"), "");
    write(file("manuscripts/bad.md"), "caf\xE9");
    write(file("manuscripts/part/deep.md"), "<p>Deep</p>");
    fs::create_directories(dir / "manuscripts" / "folder.md");
    fs::create_symlink(dir / "manuscripts" / "plain.md", dir / "manuscripts" / "inner-link.md");
    write(home.path() / "elsewhere.md", "elsewhere");
    fs::create_symlink(home.path() / "elsewhere.md", dir / "manuscripts" / "outer-link.md");
    ASSERT_EQ(::mkfifo((dir / "manuscripts" / "pipe.md").c_str(), 0600), 0);
    write(dir / "outside.md", "secret");
    const std::vector<std::string> paths = {
        "manuscripts/plain.md",
        "manuscripts/empty.md",
        "manuscripts/none.md",
        "manuscripts/bad.md",
        "manuscripts/part/deep.md",
        "manuscripts/./plain.md",
        "manuscripts/folder.md",
        "manuscripts/inner-link.md",
        "manuscripts/outer-link.md",
        "manuscripts/pipe.md",
        "manuscripts/../outside.md",
        "../outside.md",
        "manuscripts//plain.md",
        "manuscripts/",
        "",
    };
    const auto answer = [](const Result<std::string>& read) {
        return read ? "text " + *read
                    : fmt::format("{} {}", static_cast<int>(read.error().kind()), read.error().display());
    };
    const manuscript::SceneTextReader reader(dir);
    for (const auto& path : paths) {
        EXPECT_EQ(answer(reader.read(path)), answer(manuscript::read_scene_text(dir, path))) << path;
    }
    EXPECT_EQ(answer(reader.read("manuscripts/plain.md")), "text <p>Plain</p>");

    // A project without its manuscripts folder.
    fs::remove_all(dir / "manuscripts");
    const manuscript::SceneTextReader bare(dir);
    EXPECT_EQ(answer(bare.read("manuscripts/plain.md")),
              answer(manuscript::read_scene_text(dir, "manuscripts/plain.md")));
}

TEST_F(ManuscriptFiles, AnInterruptedWriteLeavesThePreviousText) {
    const std::string path = "manuscripts/" + scene_id + ".md";
    ok("write_manuscript", {{"manuscriptPath", path}, {"content", "<p>the old text</p>"}});

    // The file system refuses to grow any file past 8 MiB while a 16 MiB
    // text is saved: the write fails part way, before its rename.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 8u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Answer answer = call("write_manuscript", {{"manuscriptPath", path}, {"content", repeat("word ", 16 << 18)}});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["type"], "io");
    EXPECT_EQ(ok("read_manuscript", {{"manuscriptPath", path}}), "<p>the old text</p>");
    EXPECT_EQ(query_int("SELECT word_count FROM scenes WHERE id = '" + scene_id + "'"), 3);
    for (const auto& entry : fs::directory_iterator(dir / "manuscripts")) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp")));
    }

    // What a killed process leaves behind (a half-written temporary beside the
    // file) is neither read nor taken for a scene.
    write(temporary_sibling(file(path)), "<p>the new te");
    EXPECT_EQ(ok("read_manuscript", {{"manuscriptPath", path}}), "<p>the old text</p>");
    EXPECT_EQ(ok("reconcile_scenes", {{"chapterId", nullptr}})["recovered"], json::array());
}

// Writes one scene per text into the first regular chapter, in order.
class Search : public ManuscriptProject {
protected:
    std::vector<std::string> scenes_with(const std::vector<std::string>& texts) {
        std::vector<std::string> ids;
        for (const auto& text : texts) {
            json scene = ok("add_scene", {{"chapterId", chapter_id}});
            ok("write_manuscript", {{"manuscriptPath", scene["manuscript_path"]}, {"content", text}});
            ids.push_back(scene["id"]);
        }
        return ids;
    }
    json search(const std::string& query) { return ok("search_manuscripts", {{"query", query}}); }
};

TEST_F(Search, SnippetsAsATable) {
    const std::string kelvins = repeat("\u212A", 100);
    struct Case {
        std::string content;
        std::string query;
        std::optional<std::string> snippet;  // none: no hit
    };
    const std::vector<Case> cases = {
        {"<p>Hello world</p>", "WORLD", " Hello world "},
        {"<p>HELLO</p>", "hello", " HELLO "},
        {"\u00C9COLE du soir", "\u00E9cole", "\u00C9COLE du soir"},
        {"\u039F\u0394\u039F\u03A3 end", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3 end"},
        {"hello there", " hello", std::nullopt},  // a leading space is kept
        {"caf&eacute; au lait", "caf\u00E9", std::nullopt},
        {repeat("x", 80) + "target", "target", repeat("x", 80) + "target"},
        {repeat("x", 81) + "target", "target", "\u2026" + repeat("x", 80) + "target"},
        {"target " + repeat("y", 200), "target", "target " + repeat("y", 79) + "\u2026"},
        // The window start falls inside a two-byte character and moves back to its start.
        {repeat("\u00E9", 50) + "xtarget", "target", "\u2026" + repeat("\u00E9", 40) + "xtarget"},
        // Lower-casing shrinks the text (3-byte Kelvin signs become "k"): the
        // end moves forward to a character start.
        {kelvins + " needle", "needle", "\u2026" + repeat("\u212A", 56) + "\u2026"},
        // Lower-casing grows the text past the stripped length: clamped, no crash.
        {repeat("\u0130", 100) + " needle", "needle", "\u2026"},
        // A tag inside a word splits it; between words it counts as the space.
        {"<p>ZEP<em>PELIN</em> rose</p>", "zeppelin", std::nullopt},
        {"<p>The ZEPPELIN rose</p>", "Zeppelin", " The ZEPPELIN rose "},
        {"<p>ferry</p><p>waited</p>", "FERRY WAITED", " ferry waited "},
        // Letters that only lower-casing makes ASCII.
        {"\u212Aing and queen", "king", "\u212Aing and queen"},
        {"the \u212Aeeper's lamp", "keeper's", "the \u212Aeeper's lamp"},
        {"a ZEPPEL\u0130N", "zeppeli\u0307n", "a ZEPPEL\u0130N"},
        {"\u0130STANBUL", "stanbul", "\u0130STANBUL"},
        {"\u0130STANBUL", "i\u0307stanbul", "\u0130STANBUL"},
        {"bad \xFF byte target", "target", std::nullopt},
    };
    for (const auto& c : cases) {
        exec("UPDATE scenes SET deleted_at = 'x'");
        auto ids = scenes_with({c.content});
        json hits = search(c.query);
        if (!c.snippet) {
            EXPECT_EQ(hits, json::array()) << c.content;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.content;
        EXPECT_EQ(hits[0]["scene_id"], ids[0]);
        EXPECT_EQ(hits[0]["chapter_id"], chapter_id);
        EXPECT_EQ(hits[0]["snippet"], *c.snippet) << c.content;
    }
}

TEST_F(Search, BlankQueriesCapOrderAndDeletedScenes) {
    EXPECT_EQ(search("   "), json::array());
    EXPECT_EQ(search(""), json::array());

    auto ids = scenes_with({"a match here and a match there"});
    json one = search("match");
    ASSERT_EQ(one.size(), 1u);  // one hit per scene, around the first match
    EXPECT_THAT(one[0]["snippet"].get<std::string>(), StartsWith("a match"));

    ok("delete_scene", {{"id", ids[0]}, {"chapterId", chapter_id}});
    EXPECT_EQ(search("match"), json::array());

    // 60 matching scenes: the first 50 in scene-list order.
    std::string script = "BEGIN;";
    for (int i = 0; i < 60; ++i) {
        const std::string id = fmt::format("s{:02}", i);
        script += fmt::format(
            "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES ('{}', '{}', {}, "
            "'manuscripts/{}.md');",
            id, chapter_id, 10 + i, id);
        write(file("manuscripts/" + id + ".md"), "<p>the common word</p>");
    }
    exec(script + "COMMIT;");
    json hits = search("COMMON");
    ASSERT_EQ(hits.size(), 50u);
    EXPECT_EQ(hits[0]["scene_id"], "s00");
    EXPECT_EQ(hits[49]["scene_id"], "s49");
}

}  // namespace
}  // namespace tolvan::testing
