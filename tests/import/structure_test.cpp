#include "import/structure.hpp"

#include <gtest/gtest.h>

#include "import/fixtures.hpp"

namespace tolvan::importer {
namespace {

std::vector<std::string> titles(const ParsedManuscript& p) {
    std::vector<std::string> out;
    for (const auto& c : p.chapters) out.push_back(c.title);
    return out;
}

std::vector<std::string> scene_titles(const ParsedChapter& c) {
    std::vector<std::string> out;
    for (const auto& s : c.scenes) out.push_back(s.title);
    return out;
}

using Strings = std::vector<std::string>;

TEST(ManuscriptStructure, HeadingCascade) {
    struct Case {
        const char* name;
        std::string text;
        Strings chapters;
        std::string front_matter;
    };
    const Case cases[] = {
        {"one heading, plain text", "Title page\n\nChapter 1\n\nIt was late and dark.", {"Chapter 1"}, "Title page"},
        {"subtitle from a short line", "Chapter 1\nIt was late.\n\nBody here.", {"Chapter 1: It was late."}, ""},
        {"keyword case and dash title", "PART 3 - the storm\n\nx", {"Part 3: the storm"}, ""},
        {"bare number after text is not a heading", "Intro\n7. Departure\n\nx", {"notes"}, ""},
        {"bare number after a blank line", "Intro\n\n7. Departure\n\nx", {"Chapter 7: Departure"}, "Intro"},
        {"roman heading with subtitle", "CHAPTER IV\nThe Storm\n\nRain fell.", {"Chapter IV: The Storm"}, ""},
        {"contents list dropped by repeated keys",
         "Contents\nChapter 1\nChapter 2\nChapter 3\n\nChapter 1\n\nA.\n\nChapter 2\n\nB.\n\nChapter 3\n\nC.",
         {"Chapter 1", "Chapter 2", "Chapter 3"},
         "Contents\nChapter 1\nChapter 2\nChapter 3"},
        {"dense run removed",
         "Chapter 1\nChapter 2\nChapter 3\n\ntext\n\n\n\nChapter 4\n\nfour\n\n\n\nChapter 5\n\nfive",
         {"Chapter 4", "Chapter 5"},
         "Chapter 1\nChapter 2\nChapter 3\n\ntext"},
        {"parts share keys with chapters",
         "Part 1\n\nChapter 1\n\na\n\nChapter 2\n\nb\n\nPart 2\n\nChapter 3\n\nc",
         {"Chapter 1", "Part 2", "Chapter 3"},
         "Part 1"},
        {"roman numerals alone", "Front\n\nI\n\nOne.\n\nII\n\nTwo.", {"Chapter I", "Chapter II"}, "Front"},
        {"single roman numeral is not enough", "Front\n\nI\n\nOne.", {"notes"}, ""},
        {"acts and scenes", "ACT ONE\nScene 1: Arrival\nA\nScene 2\nB\nACT TWO\nScene 3\nC", {"Act 1", "Act 2"}, ""},
        {"markdown level two",
         "# My Book\n\n## Part One\n\na\n\n## Part Two\n\nb",
         {"Part One", "Part Two"},
         "# My Book"},
        {"no structure", "Just some text.\nMore.", {"notes"}, ""},
        {"windows line endings", "Intro\r\n\r\nChapter 1\r\n\r\nBody.\r\n", {"Chapter 1"}, "Intro"},
    };
    for (const auto& c : cases) {
        const auto parsed = structure_of_text(c.text, "/x/notes.txt");
        EXPECT_EQ(titles(parsed), c.chapters) << c.name;
        EXPECT_EQ(parsed.front_matter, c.front_matter) << c.name;
        EXPECT_FALSE(parsed.markers_detected) << c.name;
    }
}

TEST(ManuscriptStructure, ChapterContentAndScenes) {
    const auto parsed = structure_of_text(
        "CHAPTER IV\nThe Storm\n\nRain fell.\n\n* * *\n\nThen sun.\n\nChapter 5\n\nScene 1: Arrival\nOnly one.",
        "/x/b.md");
    ASSERT_EQ(parsed.chapters.size(), 2u);
    EXPECT_EQ(parsed.chapters[0].content, "Rain fell.\n\n* * *\n\nThen sun.");
    EXPECT_EQ(scene_titles(parsed.chapters[0]), (Strings{"Scene 1", "Scene 2"}));
    EXPECT_EQ(parsed.chapters[0].scenes[1].content, "Then sun.");
    // A chapter that is one scene has no scene title, even after a heading.
    EXPECT_EQ(scene_titles(parsed.chapters[1]), (Strings{""}));
    EXPECT_EQ(parsed.word_count, 12u);
    EXPECT_EQ(parsed.estimated_tokens, 15u);

    const auto acts = structure_of_text("ACT ONE\nScene 1: Arrival\nA\nScene 2\nB\nACT TWO\nScene 3\nC", "/x/p.txt");
    ASSERT_EQ(acts.chapters.size(), 2u);
    EXPECT_EQ(scene_titles(acts.chapters[0]), (Strings{"Scene 1 - Arrival", "Scene 2"}));
    EXPECT_EQ(scene_titles(acts.chapters[1]), (Strings{"Scene 3"}));

    const auto markdown = structure_of_text("# My Book\n\n## Part One\n\na\n\n## Part Two\n\nb", "/x/p.txt");
    EXPECT_EQ(markdown.title, "My Book");
    EXPECT_EQ(structure_of_text("x", "/dir/notes.final.txt").title, "notes.final");
}

TEST(ManuscriptStructure, ExplicitMarkers) {
    const auto parsed = structure_of_text(
        "Front words\n[chapter]\nOne.\n  [Chapter: The Storm] extra words\nBefore\n[scene: "
        "Arrival]\nA\n[scene]\nB\n[scene]",
        "/x/m.txt");
    EXPECT_TRUE(parsed.markers_detected);
    EXPECT_EQ(parsed.front_matter, "Front words");
    EXPECT_EQ(titles(parsed), (Strings{"Chapter 1", "The Storm"}));
    EXPECT_EQ(scene_titles(parsed.chapters[1]), (Strings{"", "Arrival", "Scene 3", "Scene 4"}));
    EXPECT_EQ(parsed.chapters[1].scenes[3].content, "");
    // Scene markers alone leave the text to the cascade.
    EXPECT_FALSE(structure_of_text("[scene: x]\nText", "/x/m.txt").markers_detected);
}

TEST(ManuscriptStructure, ParseManuscriptFailures) {
    test::TempDir dir;
    auto empty = parse_manuscript(dir.file("e.txt", "  \n "));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Invalid project: Parse error: File is empty or no text could be extracted");
    auto unsupported = parse_manuscript(dir.file("e.odt", "x"));
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().display(), "Invalid project: Parse error: Unsupported file type: .odt");
}

}  // namespace
}  // namespace tolvan::importer
