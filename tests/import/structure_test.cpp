/*
 * The tests hand whole manuscripts, written out or generated, to the structure parser and compare
 * the chapter titles, front matter, end matter, scenes and word counts that come back. Texts go
 * through parse_text, which unwraps the result, and tables of Convention rows go on through
 * expect_conventions, which compares three fields per row. Where content, scenes or flags matter
 * too, a test parses a text again and looks at them itself, at times picking a table row by its
 * index. Generated books cover running heads, thousands of chapters and the import limits, the
 * last through parse_manuscript and a file on disk. The tests share no mutable state, so their
 * order does not matter.
 */
#include "import/structure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>

#include "import/fixtures.hpp"
#include "import/limits.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer {
namespace {

// Gathers the titles in reading order, so that one vector comparison checks the number of
// chapters, their order and their wording together, and a failure prints both lists whole.
// Divisions need no list of their own, since a part's name is already joined in front of the
// title.
std::vector<std::string> titles(const ParsedManuscript& p) {
    std::vector<std::string> out;
    for (const auto& c : p.chapters) out.push_back(c.title);
    return out;
}

// An untitled scene comes out as an empty string and is not skipped. An expected list of one empty
// string therefore means a single scene without a title, which differs from an empty list, meaning
// no scene at all.
std::vector<std::string> scene_titles(const ParsedChapter& c) {
    std::vector<std::string> out;
    for (const auto& s : c.scenes) out.push_back(s.title);
    return out;
}

using Strings = std::vector<std::string>;

// A failed parse is reported with EXPECT, which lets the test run on, and an empty manuscript is
// returned so that the caller has something to compare. A caller that indexes chapters must
// therefore ASSERT their number first or use at(), which throws instead of reading out of bounds.
// The text is passed in directly; the path supplies the file name that titles a book whose text
// names none.
ParsedManuscript parse_text(std::string_view text, const std::filesystem::path& path) {
    auto parsed = structure_of_text(text, path);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? std::move(*parsed) : ParsedManuscript{};
}

// When no convention finds a heading, the whole text becomes a single chapter titled after the
// file. An expected {"notes"} with an empty front matter is thus how a row says that nothing in
// its text was taken for a heading.
TEST(ManuscriptStructure, HeadingCascade) {
    struct Case {
        const char* name;
        std::string text;
        Strings chapters;
        // The text before the first chapter, with its line breaks kept. A Markdown heading that
        // falls in it loses its hash marks and is wrapped in bold tags, so "# My Book" is expected
        // as "{{b}}My Book{{/b}}", while the spaced hashes of a scene break stay as they were.
        std::string front_matter;
    };
    // Blank lines decide many rows. "7. Departure" right under "Intro" heads nothing, so the one
    // chapter is "notes"; with a blank line between them it becomes "Chapter 7: Departure" and
    // "Intro" is front matter. "Chapter 2: The Road", with keyword, number and separated title,
    // needs no blank line before it. In the dense run of Chapter 1, 2 and 3 the first two go to
    // the front matter, and the third stays a chapter because prose follows it.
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
        // A heading with prose after it is a chapter even right after a dense run.
        {"dense run removed",
         "Chapter 1\nChapter 2\nChapter 3\n\ntext\n\n\n\nChapter 4\n\nfour\n\n\n\nChapter 5\n\nfive",
         {"Chapter 3", "Chapter 4", "Chapter 5"},
         "Chapter 1\nChapter 2"},
        {"parts stand over their chapters",
         "Part 1\n\nChapter 1\n\na\n\nChapter 2\n\nb\n\nPart 2\n\nChapter 3\n\nc",
         {"Part 1, Chapter 1", "Part 1, Chapter 2", "Part 2, Chapter 3"},
         ""},
        {"roman numerals alone", "Front\n\nI\n\nOne.\n\nII\n\nTwo.", {"Chapter I", "Chapter II"}, "Front"},
        {"single roman numeral is not enough", "Front\n\nI\n\nOne.", {"notes"}, ""},
        {"acts and scenes", "ACT ONE\nScene 1: Arrival\nA\nScene 2\nB\nACT TWO\nScene 3\nC", {"Act 1", "Act 2"}, ""},
        {"markdown level two",
         "# My Book\n\n## Part One\n\na\n\n## Part Two\n\nb",
         {"Part One", "Part Two"},
         "{{b}}My Book{{/b}}"},
        {"no structure", "Just some text.\nMore.", {"notes"}, ""},
        {"windows line endings", "Intro\r\n\r\nChapter 1\r\n\r\nBody.\r\n", {"Chapter 1"}, "Intro"},
        // Prose that starts like a heading stays prose: a wrapped line, a long line, a word that is no numeral.
        {"wrapped line starting with a keyword",
         "Chapter 1\n\nThey argued until\nPart I of the plan was agreed\nby all of them.\n\nChapter 2\n\nx",
         {"Chapter 1", "Chapter 2"},
         ""},
        {"keyword before a word that is no numeral",
         "Part did not matter.\n\nChapter 1\n\nx",
         {"Chapter 1"},
         "Part did not matter."},
        {"separated title after prose is a heading",
         "Intro\nChapter 2: The Road\n\nx",
         {"Chapter 2: The Road"},
         "Intro"},
        {"bare numbers are a list where keywords head the chapters",
         "Chapter 1\n\nA.\n\n1. Eggs\n\nThen more.\n\n2. Milk\n\nChapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"},
         ""},
        {"bare numbers are a list where Markdown heads the chapters",
         "## Arrival\n\nA list:\n\n1. Eggs\n\nThen more.\n\n## Departure\n\nB.",
         {"Arrival", "Departure"},
         ""},
        {"no heading inside fenced code",
         "```\n# 1\nChapter 9\n```\n\nChapter 1\n\nx",
         {"Chapter 1"},
         "```\n# 1\nChapter 9\n```"},
        {"a fence never closed is text", "```\n\nChapter 1\n\nx", {"Chapter 1"}, "```"},
        {"letters and volumes are keywords",
         "VOLUME I\n\nLETTER I\n\nx\n\nLETTER II\n\ny",
         {"Volume I, Letter I", "Volume I, Letter II"},
         ""},
        {"a stack of parents",
         "Volume 1\n\nBook 1\n\nChapter 1\n\nx\n\nBook 2\n\nChapter 1\n\ny",
         {"Volume 1, Book 1, Chapter 1", "Volume 1, Book 2, Chapter 1"},
         ""},
        {"a lone heading without prose is an empty chapter",
         "Chapter 1\n\nChapter 2\n\nx",
         {"Chapter 1", "Chapter 2"},
         ""},
        {"a subtitle stands on its own line", "Chapter 1\nIt was late and the\nwind rose.\n\nx", {"Chapter 1"}, ""},
        {"roman numerals count up",
         "I\n\nOne.\n\nC\n\nTwo.\n\nII\n\nThree.\n\nI\n\nFour.",
         {"Chapter I", "Chapter II", "Chapter I"},
         ""},
        {"markdown title over a title page's lines",
         "# The Quiet House\n\nA Novel\n\nby Anna Smith\n\n# Chapter One\n\nA.\n\n# Chapter Two\n\nB.",
         {"Chapter One", "Chapter Two"},
         "{{b}}The Quiet House{{/b}}\n\nA Novel\n\nby Anna Smith"},
        {"markdown title only without prose after it",
         "# Arrival\n\nShe came to the village.\n\n# The Ball\n\nShe danced all night.",
         {"Arrival", "The Ball"},
         ""},
        {"markdown parts over chapters",
         "# My Book\n\n# Part One\n\n## Arrival\n\na\n\n## *The* Ball\n\nb\n\n# Part Two\n\n## Departure\n\nc",
         {"Part One, Arrival", "Part One, The Ball", "Part Two, Departure"},
         "{{b}}My Book{{/b}}"},
        // Headings that leave most of the book in the front matter give way to a convention that takes it in.
        {"a catalogue with notes gives way to the body's numerals",
         "I\n\nThe ship left at dawn and sailed far.\n\nII\n\nIt came home late.\n\nPart 9: Orpheus\n\nA tale.",
         {"Chapter I", "Chapter II"},
         ""},
        {"a long preface before few words is still front matter",
         "Preface\n\nMany words stand here before the single chapter begins.\n\nChapter 1\n\nShort.",
         {"Chapter 1"},
         "Preface\n\nMany words stand here before the single chapter begins."},
        {"a scene-break line is no markdown heading",
         "# # #\n\n# A\n\nThe first part is here.\n\n# B\n\nThe second part is here.",
         {"A", "B"},
         "# # #"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_text(c.text, "/x/notes.txt");
        EXPECT_EQ(titles(parsed), c.chapters) << c.name;
        EXPECT_EQ(parsed.front_matter, c.front_matter) << c.name;
        // No row holds a [chapter] marker, so the flag must stay false. A true value would mean
        // that the titles came from explicit markers and not from the cascade under test.
        EXPECT_FALSE(parsed.markers_detected) << c.name;
    }
}

// Each convention a novelist heads chapters with, one row each: the chapter
// titles with their divisions, the front matter and the book title.
struct Convention {
    // Goes into every failure message of the row, because the assertions sit in a shared loop and
    // their own line number would not tell which row failed.
    const char* name;
    std::string text;
    // Each title is written with its division in front, joined by a comma and a space, and a
    // division's own title follows its number after a colon. PART ONE over "The Harbour" and
    // Chapter 1 is expected as "Part One: The Harbour, Chapter 1".
    Strings chapters;
    // The defaults of the last two fields let a row end after its chapters. Such a row still
    // asserts something: that nothing is left before the first chapter and that the text names no
    // book title.
    std::string front_matter = {};
    // Must equal the stem of the path that expect_conventions passes, since the parser falls back
    // on the file name. Changing one without the other breaks each row that leaves the title out.
    std::string title = "notes";
};

// Uses EXPECT throughout, so one bad row does not hide the rows after it. Chapter text is not
// compared here; a test that cares where a paragraph lands parses the text again and looks at
// content itself.
void expect_conventions(std::span<const Convention> cases) {
    for (const auto& c : cases) {
        const auto parsed = parse_text(c.text, "/x/notes.txt");
        EXPECT_EQ(titles(parsed), c.chapters) << c.name;
        EXPECT_EQ(parsed.front_matter, c.front_matter) << c.name;
        EXPECT_EQ(parsed.title, c.title) << c.name;
    }
}

// Accepted forms stand beside their near misses. "CHAPTER 2. Of the Less Erroneous Charts" runs
// onto a second line and is joined into one title, while "CHAPTER 2. She ran. The night was cold"
// runs over three lines of sentences and is prose, so that row ends with one chapter. A rule
// loosened for one row has to be checked against its opposite.
TEST(ManuscriptStructure, KeywordsAndNumberWords) {
    // Bare number words must count up: ONE, FOUR, TWO gives chapters One and Two, because four
    // does not follow one and two does. "Ivy" opens with the letters of a numeral but is none, so
    // "Chapter Ivy" and its paragraph become front matter. Keywords and number words are brought
    // to one capitalisation, CHAPTER TWENTY-ONE becoming "Chapter Twenty-One", whereas a title
    // after the number keeps its wording.
    const Convention cases[] = {
        {"spelled-out numbers",
         "Chapter One\n\nAnna opened the door.\n\nChapter Two\n\nShe left before dawn.",
         {"Chapter One", "Chapter Two"}},
        {"tens and units, hyphened, spaced or in capitals",
         "CHAPTER TWENTY-ONE\n\nA.\n\nChapter Twenty One\n\nB.\n\nChapter ninety-nine\n\nC.",
         {"Chapter Twenty-One", "Chapter Twenty One", "Chapter Ninety-Nine"}},
        {"ordinals", "PART the FIRST\n\nA.\n\nPART the SECOND\n\nB.", {"Part the First", "Part the Second"}},
        {"a title paragraph after the number",
         "CHAPTER ONE\n\nThe Storm\n\nRain fell on the roofs.\n\nCHAPTER TWO\n\nA Walk in the Park\n\nThe sun came "
         "out.",
         {"Chapter One: The Storm", "Chapter Two: A Walk in the Park"}},
        {"a sentence after the number is no title",
         "Chapter 1\n\nYears later\n\nShe came back.\n\nChapter 2\n\nAnna ran.\n\nHome.",
         {"Chapter 1", "Chapter 2"}},
        {"a keyword word that is no number",
         "Chapter Ivy\n\nA.\n\nChapter 1\n\nB.",
         {"Chapter 1"},
         "Chapter Ivy\n\nA."},
        {"a Word heading with its title paragraph",
         "# CHAPTER ONE\n\nThe Storm\n\nRain fell.\n\n# CHAPTER TWO\n\nThe Calm\n\nThe sun came out.",
         {"Chapter One: The Storm", "Chapter Two: The Calm"}},
        // A keyword heading is a line of its own, capitalised or in capitals.
        {"a keyword in lower case is prose",
         "Chapter 1\n\nWhat\npart I can perform to help you? she asked,\nand waited.\n\nChapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"}},
        {"a sentence opening with a keyword and a number word is prose",
         "Chapter 1\n\nA.\n\nPart two of the plan was simple.\n\nChapter Two was where it went wrong.\n\n"
         "Chapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"}},
        {"a line running on into the next is prose",
         "Chapter 1\n\nA.\nBOOK I. (Folio), CHAPTER I. (Sperm Whale).\u2014This whale, among the\nEnglish, is "
         "known.\n\n"
         "Chapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"}},
        {"a title that wraps onto a second line",
         "CHAPTER 1. Loomings.\n\nA.\n\nCHAPTER 2. Of the Less Erroneous Charts of Harbours, and the True\nCharts "
         "of Harbour Towns.\n\nB.",
         {"Chapter 1: Loomings.",
          "Chapter 2: Of the Less Erroneous Charts of Harbours, and the True Charts of Harbour Towns."}},
        {"a paragraph of prose after the number is no title",
         "CHAPTER 1. Loomings.\n\nA.\n\nCHAPTER 2. She ran. The night was cold and the wind came\nin from the sea, "
         "and the boats\nstayed in the harbour.\n\nB.",
         {"Chapter 1: Loomings."}},
        {"number words alone on their lines",
         "ONE\n\nAnna opened the door.\n\nTWO\n\nShe left.\n\nThree\n\nThe end.",
         {"Chapter One", "Chapter Two", "Chapter Three"}},
        {"a number word alone once is a line of the story",
         "Chapter 1\n\nShe counted.\n\nTWO\n\nThen stopped.",
         {"Chapter 1"}},
        {"number words that do not count up are no chapters",
         "ONE\n\nA.\n\nFOUR\n\nB.\n\nTWO\n\nC.",
         {"Chapter One", "Chapter Two"}},
        {"ordinals before the keyword, with words between",
         "PART the FIRST.\n\nA.\n\nThe SECOND PART.\n\nB.\n\nThe THIRD and Last PART.\n\nC.",
         {"Part the First", "The Second Part", "The Third and Last Part"}},
        {"an ordinal in a sentence is prose",
         "Chapter 1\n\nA.\n\nThe second part was hard.\n\nChapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"}},
    };
    expect_conventions(cases);
    // A tens word and a unit may be joined by a hyphen or a space and in either case, so this is
    // 20 + 1 = 21.
    EXPECT_EQ(act_number_word("TWENTY-ONE"), 21u);
    EXPECT_EQ(act_number_word("ninety nine"), 99u);
    EXPECT_EQ(act_number_word("ten"), 10u);
    // Cardinals alone are read here. The parser still accepts "PART the FIRST" as a heading, so
    // ordinals must be recognised by another route and an empty result does not mean that a
    // heading has no number.
    EXPECT_EQ(act_number_word("first"), std::nullopt);
    // Twelve is no unit that can follow twenty, so the pair is refused whole and is not read as 20
    // or as 32.
    EXPECT_EQ(act_number_word("twenty-twelve"), std::nullopt);
}

TEST(ManuscriptStructure, NamedChapters) {
    // Two groups of words have to be told apart. Prologue, Prelude, Interlude, Epilogue, Afterword
    // and Coda head chapters in reading order and keep the writer's capitals, so "PRELUDE: The
    // Sea" is not recast as "Prelude". Preface and Dedication stay in the front matter, even where
    // the Dedication is a Markdown heading of the same level as the chapters; its heading then
    // turns into bold text.
    const Convention cases[] = {
        {"prologue, interlude and epilogue in reading order",
         "Prologue\n\nThe sea was calm.\n\nChapter 1\n\nAnna opened the door.\n\nInterlude\n\nYears passed.\n\n"
         "Chapter 2\n\nShe left.\n\nEpilogue\n\nThe end came.",
         {"Prologue", "Chapter 1", "Interlude", "Chapter 2", "Epilogue"}},
        {"titled as written",
         "PRELUDE: The Sea\n\nA.\n\nChapter 1\n\nB.\n\nAfterword\n\nC.\n\nCoda\n\nD.",
         {"PRELUDE: The Sea", "Chapter 1", "Afterword", "Coda"}},
        {"as Markdown headings",
         "# Prologue\n\nA.\n\n# Chapter 1\n\nB.\n\n# Epilogue\n\nC.",
         {"Prologue", "Chapter 1", "Epilogue"}},
        {"with roman numerals",
         "Prologue\n\nA.\n\nI\n\nB.\n\nII\n\nC.\n\nEpilogue\n\nD.",
         {"Prologue", "Chapter I", "Chapter II", "Epilogue"}},
        {"with Markdown titles",
         "# Prologue\n\nThe sea was calm.\n\n# Arrival\n\nAnna came.\n\n# The Ball\n\nShe danced.\n\n# Epilogue\n\n"
         "The end came.",
         {"Prologue", "Arrival", "The Ball", "Epilogue"}},
        {"alone", "Prologue\n\nThe sea was calm.\n\nEpilogue\n\nThe end came.", {"Prologue", "Epilogue"}},
        {"a preface stays front matter",
         "Preface\n\nI wrote this in winter.\n\nChapter 1\n\nA.\n\nChapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"},
         "Preface\n\nI wrote this in winter."},
        {"a Markdown dedication stays front matter",
         "# Dedication\n\nFor my mother.\n\n# Arrival\n\nAnna came at dusk.\n\n# Departure\n\nShe left at dawn.",
         {"Arrival", "Departure"},
         "{{b}}Dedication{{/b}}\n\nFor my mother."},
        {"the word inside a sentence is prose",
         "Chapter 1\n\nShe read the\nEpilogue\nfirst.\n\nChapter 2\n\nB.",
         {"Chapter 1", "Chapter 2"}},
    };
    expect_conventions(cases);
}

TEST(ManuscriptStructure, Divisions) {
    // The sixth row is read again below as cases[5], so a new row belongs at the end. A division's
    // name goes in front of the chapters that follow it, up to the next division, and chapter
    // numbers may start again under it. A part that holds its story directly, as in the row with
    // inset letters, is itself the chapter and its letters are not.
    const Convention cases[] = {
        {"spelled-out books with a year",
         "BOOK ONE: 1805\n\nCHAPTER I\n\nA.\n\nCHAPTER II\n\nB.\n\nBOOK TWO: 1805\n\nCHAPTER I\n\nC.",
         {"Book One: 1805, Chapter I", "Book One: 1805, Chapter II", "Book Two: 1805, Chapter I"}},
        {"a description line under the book opens its first chapter",
         "BOOK I.\n\nCONTAINING THE BIRTH OF THE HERO.\n\nChapter i.\n\nThe work begins.\n\nChapter ii.\n\nB.\n\n"
         "BOOK II.\n\nCONTAINING HIS YOUTH.\n\nChapter i.\n\nC.",
         {"Book I, Chapter i", "Book I, Chapter ii", "Book II, Chapter i"}},
        {"a division's title paragraph",
         "PART ONE\n\nThe Harbour\n\nChapter 1\n\nA.\n\nPART TWO\n\nThe Sea\n\nChapter 2\n\nB.",
         {"Part One: The Harbour, Chapter 1", "Part Two: The Sea, Chapter 2"}},
        {"epilogues over chapters stand outside the books",
         "BOOK FIFTEEN\n\nCHAPTER I\n\nA.\n\nFIRST EPILOGUE: 1813 - 20\n\nCHAPTER I\n\nB.\n\nSECOND EPILOGUE\n\n"
         "CHAPTER I\n\nC.",
         {"Book Fifteen, Chapter I", "FIRST EPILOGUE: 1813 - 20, Chapter I", "SECOND EPILOGUE, Chapter I"}},
        {"the book's title over a part's number",
         "THE SALT ROAD\n\nCHAPTER 1\n\nA.\n\nTHE SALT ROAD PART 2\n\nTwenty years on.\n\nCHAPTER 2\n\nB.",
         {"Chapter 1", "Part 2, Chapter 2"},
         "THE SALT ROAD",
         "THE SALT ROAD"},
        {"a part's half-title page",
         "PART ONE\n\nThe Harbour\n\nby Anna Smith\n\nThe tide goes out,\nAnd nothing is found.\n\nCHAPTER "
         "1\n\nA.\n\nPART TWO\n\nCHAPTER 2\n\nB.",
         {"Part One: The Harbour, Chapter 1", "Part Two, Chapter 2"}},
        {"a part's number after words in a sentence is prose",
         "Chapter 1\n\nA.\n\nThey read it in part 2\n\nB.\n\nChapter 2\n\nC.",
         {"Chapter 1", "Chapter 2"}},
        {"inset letters inside parts",
         "PART the FIRST\n\nThe story begins here.\n\nIt goes on.\n\nLETTER I.\n\nDear sir, I write.\n\nLETTER II.\n\n"
         "Dear madam, I answer.\n\nPART the SECOND\n\nThe story ends.",
         {"Part the First", "Part the Second"}},
        {"a prologue, an interlude and an epilogue inside a book are its chapters",
         "BOOK ONE\n\nPrologue\n\nThe keeper wrote.\n\nCHAPTER I\n\nThe ferry left.\n\nInterlude\n\nYears "
         "passed.\n\nCHAPTER II\n\nThe quay.\n\nEpilogue\n\nThe ledger.\n\nBOOK TWO\n\nCHAPTER I\n\nThe orchard.",
         {"Book One, Prologue", "Book One, Chapter I", "Book One, Interlude", "Book One, Chapter II",
          "Book One, Epilogue", "Book Two, Chapter I"}},
        {"a prologue before the first part is the book's; an epilogue after the last part's chapters is that part's",
         "Prologue\n\nThe lamp.\n\nPART ONE\n\nChapter 1\n\nThe net.\n\nPART TWO\n\nChapter 2\n\nThe "
         "sail.\n\nEpilogue\n\nThe shore.",
         {"Prologue", "Part One, Chapter 1", "Part Two, Chapter 2", "Part Two, Epilogue"}},
    };
    expect_conventions(cases);
    // The table compares titles, which cannot show where the description under the book's heading
    // went. It must be neither lost nor taken for a title: it becomes the first paragraph of the
    // chapter below it, ahead of "The work begins."
    const auto parsed =
        parse_text("BOOK I.\n\nCONTAINING THE BIRTH OF THE HERO.\n\nChapter i.\n\nThe work begins.", "/x/n.txt");
    ASSERT_EQ(parsed.chapters.size(), 1u);
    EXPECT_EQ(parsed.chapters[0].content, "CONTAINING THE BIRTH OF THE HERO.\n\nThe work begins.");
    // The chapter has no break, so it is one scene, and that scene must hold the description too.
    // Comparing the two fields catches text that was added to the chapter but not to its scene.
    EXPECT_EQ(parsed.chapters[0].scenes.at(0).content, parsed.chapters[0].content);
    // A part's half-title page opens its first chapter.
    EXPECT_EQ(parse_text(cases[5].text, "/x/n.txt").chapters.at(0).content,
              "by Anna Smith\n\nThe tide goes out,\nAnd nothing is found.\n\nA.");
}

// A number standing first heads a chapter where it continues the body's
// sequence, starting again under each division; elsewhere it is text.
TEST(ManuscriptStructure, NumberedSequences) {
    // These two sentences serve as prose under the headings. Each has twelve words and ends with a
    // stop, so neither can pass for a title or for an entry in a list.
    const std::string walk = "She walked north along the dyke for the whole of that day.";
    const std::string ferry = "The ferry left the slip an hour before the sun was up.";
    const Convention cases[] = {
        {"roman numerals with titles under books",
         "Book the First--Out\n\nI. The Ferry\n\n" + ferry + "\n\nII. THE INN\n\n" + walk +
             "\n\nBook the Second--Back\n\nI.\n\n" + walk + "\n\nII. Home\n\n" + ferry,
         {"Book the First: Out, Chapter I: The Ferry", "Book the First: Out, Chapter II: THE INN",
          "Book the Second: Back, Chapter I", "Book the Second: Back, Chapter II: Home"}},
        {"a list inside a chapter continues no sequence",
         "1. Arrival\n\n" + ferry + "\n\n2. Market Day\n\nHer list:\n\n1. Eggs\n\n2. Milk\n\n" + walk +
             "\n\n3. Departure\n\n" + ferry,
         {"Chapter 1: Arrival", "Chapter 2: Market Day", "Chapter 3: Departure"}},
        {"a list numbered otherwise than the chapters",
         "I. Arrival\n\n" + ferry + "\n\nII. Market Day\n\n1. Eggs\n\n" + walk + "\n\n2. Milk\n\n" + walk +
             "\n\nIII. Departure\n\n" + ferry,
         {"Chapter I: Arrival", "Chapter II: Market Day", "Chapter III: Departure"}},
        {"a letter or an initial is no numeral",
         "I.\n\n" + ferry + "\n\nC.\n\n" + walk + "\n\nI. M. Reid wrote it all down.\n\nII.\n\n" + walk,
         {"Chapter I", "Chapter II"}},
        {"a lone roman numeral past one is text", "Front\n\nIV. The Storm\n\n" + walk, {"notes"}},
        {"numbers starting again with nothing between",
         "1. Out\n\n" + ferry + "\n\n2. Back\n\n" + walk + "\n\n1. Out Again\n\n" + walk + "\n\n2. Home\n\n" + ferry,
         {"Chapter 1: Out", "Chapter 2: Back", "Chapter 1: Out Again", "Chapter 2: Home"}},
        {"a sentence ending in a number lists no chapter",
         "1. Out\n\nThey rowed out in boat 0.\n\n2. Back\n\nThey rowed back in boat 1.\n\n3. Home\n\nThey "
         "slept.\n\n1. Out\n\nThey rowed out in boat 2.\n\n2. Back\n\nThey rowed back in boat 1.\n\n3. "
         "Home\n\nThey slept again.",
         {"Chapter 1: Out", "Chapter 2: Back", "Chapter 3: Home", "Chapter 1: Out", "Chapter 2: Back",
          "Chapter 3: Home"}},
        {"a list before the chapters starts no run of them",
         "A NOTE\n\nThe steps:\n\n1. Walk\n\nto the quay\n\n2. Wait\n\nfor it\n\n1. Out\n\n" + ferry + " " + walk +
             "\n\n2. Back\n\n" + walk + " " + ferry,
         {"Chapter 1: Out", "Chapter 2: Back"},
         "A NOTE\n\nThe steps:\n\n1. Walk\n\nto the quay\n\n2. Wait\n\nfor it",
         "A NOTE"},
        {"one letter numbers a chapter with its title",
         "XLIX. The Gate\n\n" + walk + "\n\nL. The Well\n\n" + ferry + "\n\nLI. The Tower\n\n" + walk,
         {"Chapter XLIX: The Gate", "Chapter L: The Well", "Chapter LI: The Tower"}},
    };
    expect_conventions(cases);

    struct Number {
        const char* line;
        // Empty when the line does not open a numbered heading at all, which differs from a
        // heading with an empty title, such as "7."
        std::optional<HeadingNumber> number;
    };
    const Number numbers[] = {
        {"CHAPTER IV. The Ferry", HeadingNumber{"chapter", 4, "The Ferry"}},
        {"Book the First--Recalled", HeadingNumber{"book", 1, "Recalled"}},
        {"XII. THE INN", HeadingNumber{"", 12, "THE INN"}},
        {"7.", HeadingNumber{"", 7, ""}},
        {"7.5 per cent of it", std::nullopt},
        {"I've never been", std::nullopt},
        {"Chapter and verse", std::nullopt},
    };
    for (const auto& [line, number] : numbers) {
        const auto found = heading_number(line);
        // Ends the test on a mismatch, because the checks below read through both optionals. Past
        // this line they are both set or both empty, and an empty pair has nothing left to
        // compare.
        ASSERT_EQ(found.has_value(), number.has_value()) << line;
        if (!found) continue;
        EXPECT_EQ(found->keyword, number->keyword) << line;
        EXPECT_EQ(found->value, number->value) << line;
        EXPECT_EQ(found->title, number->title) << line;
    }
    // The lines that head the body, a contents list's entries left out.
    EXPECT_EQ(heading_lines("I. Out\nII. Back\n\nI. Out\n\n" + walk + "\n\nII. Back\n\n" + ferry),
              (std::vector<std::size_t>{3, 7}));
}

// Old editions print a chapter's title in capitals with a stop under its
// heading, on the next line or after a blank line: it names the chapter. A
// sentence under the heading stays the chapter's text.
TEST(ManuscriptStructure, TitlesPrintedInCapitals) {
    // The stop after the number is dropped and the one that ends the title is kept, so CHAPTER I.
    // over THE LEDGER-KEEPER. gives "Chapter I: THE LEDGER-KEEPER." The sentence "It was Lent
    // now." is just as short, so shortness alone must not make a title. The same two chapters
    // appear with and without the blank line, and both layouts must give equal titles.
    const Convention cases[] = {
        {"after a blank line",
         "CHAPTER I.\n\nTHE LEDGER-KEEPER.\n\nThe snow came early.\n\nCHAPTER II.\n\nA VISITOR AT "
         "MIDNIGHT.\n\nRenée found him.",
         {"Chapter I: THE LEDGER-KEEPER.", "Chapter II: A VISITOR AT MIDNIGHT."}},
        {"on the line under the heading",
         "CHAPTER I.\nTHE LEDGER-KEEPER.\n\nThe snow came early.\n\nCHAPTER II.\nA VISITOR AT "
         "MIDNIGHT.\n\nRenée found him.",
         {"Chapter I: THE LEDGER-KEEPER.", "Chapter II: A VISITOR AT MIDNIGHT."}},
        {"a sentence in lower case under the heading",
         "CHAPTER I.\n\nIt was Lent now.\n\nThe snow came early.\n\nCHAPTER II.\n\nRenée found him.",
         {"Chapter I", "Chapter II"}},
    };
    expect_conventions(cases);
}

// A number alone on its line over its chapter's title, on the line under it
// or after a blank line: the title names the chapter, and a contents list of
// the titles alone stays out of the front matter the writer keeps. A line
// under the number that is the story's first sentence (long, or ending a
// sentence, or going on in lower case) stays the chapter's text. Figures
// alone with no title under them head chapters only in a run of three or
// more, each after a sentence's end and beside no page break: a page's
// number stands so too.
TEST(ManuscriptStructure, TitlesUnderNumbers) {
    // Stands before the contents list in two rows and is expected back alone as their front
    // matter. That shows the list of bare titles being dropped while the writer's own page is
    // kept.
    const std::string note = "A NOTE\n\nThe text follows the first printing, and its spelling is kept as printed.";
    // Figures alone over text head nothing when they are 1 and 2, but head three chapters when
    // they are 1, 2 and 3. The run is not counted for each part by itself: PART ONE keeps its two
    // chapters where PART TWO has three. In the row of pages, "Water poured over" stops in
    // mid-sentence before the 2, so four figures in order still head nothing. The fifth row is
    // parsed again below as cases[4].
    const Convention cases[] = {
        {"roman numerals, the title and the text under them",
         note + "\n\nCONTENTS\n\nThe Weir\nThe Mill Race\n\nI.\nThe Weir\nWater poured over the sill.\n\nII.\nThe "
                "Mill Race\nThe wheel turned all night.",
         {"Chapter I: The Weir", "Chapter II: The Mill Race"},
         note},
        {"figures, the title after a blank line",
         note + "\n\nCONTENTS\n\nThe Smithy\n\nHorseshoes\n\n1\n\nThe Smithy\n\nSparks flew from the anvil.\n\n2\n\n"
                "Horseshoes\n\nThe mare stood patiently.",
         {"Chapter 1: The Smithy", "Chapter 2: Horseshoes"},
         note},
        {"figures over their titles in a book with no contents list",
         "1\nTHE KILN\nSmoke rose from the brickfield.\n\n2\nTHE CLAY PIT\nWater filled the pit by spring.",
         {"Chapter 1: THE KILN", "Chapter 2: THE CLAY PIT"}},
        {"figures alone head nothing", "1\n\nThe heron waited in the reeds.\n\n2\n\nThe pike never came.", {"notes"}},
        {"the story's first sentence under the numeral",
         "I.\nThe barge came up the cut at dawn with a load of coal for the gasworks.\n\nII.\nIt was Lent.\nThe "
         "lock-keeper fasted.\n\nIII.\nOld Amos Kettle of Lynn\nkept the lock for forty years.",
         {"Chapter I", "Chapter II", "Chapter III"}},
        {"figures alone over three chapters' text",
         "THE WEIR HOUSE\n\n1\n\nWater poured over the sill.\n\n2\n\n\"Shut the gate,\" he said.\n\n3\n\nThe ice "
         "went out in March.",
         {"Chapter 1", "Chapter 2", "Chapter 3"},
         "THE WEIR HOUSE",
         "THE WEIR HOUSE"},
        {"figures alone starting again in each part, two in the first",
         "PART ONE\n\n1\n\nWater poured over the sill.\n\n2\n\nThe wheel turned.\n\nPART TWO: THE THAW\n\n1\n\nThe "
         "ice went out.\n\n2\n\nThe miller slept.\n\n3\n\nSpring came.",
         {"Part One, Chapter 1", "Part One, Chapter 2", "Part Two: THE THAW, Chapter 1",
          "Part Two: THE THAW, Chapter 2", "Part Two: THE THAW, Chapter 3"}},
        {"figures alone counting on through the parts",
         "PART ONE\n\n1\n\nWater poured over the sill.\n\n2\n\nThe wheel turned.\n\n3\n\nThe miller slept.\n\nPART "
         "TWO\n\nThe Thaw\n\n4\n\nThe ice went out.\n\n5\n\nSpring came.\n\nPART THREE\n\n6\n\nThe mill burned.",
         {"Part One, Chapter 1", "Part One, Chapter 2", "Part One, Chapter 3", "Part Two: The Thaw, Chapter 4",
          "Part Two: The Thaw, Chapter 5", "Part Three, Chapter 6"}},
        {"pages' figures where the page turns in mid-sentence",
         "1\n\nWater poured over\n\n2\n\nthe sill, and the wheel\n\n3\n\nturned all night, and the\n\n4\n\nmiller "
         "slept.",
         {"notes"}},
        {"pages' figures at a page break's foot and top",
         "Water poured over the sill.\n\n1\n\fThe wheel turned all night.\n\n2\n\f3\n\nThe miller slept.\n\n\f4\n\nThe "
         "ice went out.",
         {"notes"}},
    };
    expect_conventions(cases);
    // The titles say that no line under a numeral became a title, and the content shows that the
    // line was not lost either. "Old Amos Kettle of Lynn" could pass for a title, but the next
    // line goes on in lower case, so both lines are text and the break between them stays.
    const auto first_lines = parse_text(cases[4].text, "/x/notes.txt");
    ASSERT_EQ(first_lines.chapters.size(), 3u);
    EXPECT_THAT(first_lines.chapters[0].content, ::testing::StartsWith("The barge came up the cut"));
    EXPECT_THAT(first_lines.chapters[1].content, ::testing::StartsWith("It was Lent."));
    EXPECT_THAT(first_lines.chapters[2].content, ::testing::StartsWith("Old Amos Kettle of Lynn\nkept"));
}

// A book's text as pdftotext takes it from its pages: each page opens with
// a form feed, the page's number and its running head.
struct Page {
    // Printed on the line under the page's number, just as a chapter's title stands under its
    // number. That likeness is what the parser has to see through.
    std::string head;
    std::string text;
};

// The form feed goes between pages, so the first one has none. Two pages come out as "1", head,
// blank line, text, then a form feed and "2", head, blank line, text. Numbers come from the
// position in the vector, so pages of several chapters must be joined into one vector before the
// call if their numbers are to run on.
std::string paged(const std::vector<Page>& pages) {
    std::string out;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        out += (p ? "\f" : "") + std::to_string(p + 1) + "\n" + pages[p].head + "\n\n" + pages[p].text + "\n";
    }
    return out;
}

// Counts matches that do not overlap, since the search goes on after the end of the last one: "aa"
// occurs once in "aaa". The part must not be empty, because an empty one would be found at the
// same place without end.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Page numbers over a running head (the book's title on every page, on
// left-hand pages beside the chapter's on right-hand ones, or the chapter's
// on each of its pages) are no chapters: the book's own headings are, and
// the numbers and heads stay in the text, every page's words once. A
// narrator's name over chapters in turn, each longer than a page, heads them.
TEST(ManuscriptStructure, RunningHeadsOverPageNumbers) {
    struct Case {
        const char* name;
        std::vector<Page> pages;
        Strings chapters;
    };
    // Makes one page per text and deals the heads out in turn. With two heads and six texts, pages
    // 1, 3 and 5 get the first head and pages 2, 4 and 6 the second; a single head goes on every
    // page. The list of heads must not be empty, as its size is the divisor.
    const auto pages_of = [](std::vector<std::string> heads, std::vector<std::string> texts) {
        std::vector<Page> out;
        for (std::size_t p = 0; p < texts.size(); ++p) out.push_back({heads[p % heads.size()], texts[p]});
        return out;
    };
    // Page numbers and chapter numbers are made to collide. In the ropewalk row the first page
    // opens with the page's 1 over the running head and then the chapter's 1 over "Hemp Yarn", and
    // the third page opens with 3 while the chapter on it is 2. Only the figures over the
    // chapters' own titles may head anything.
    const Case cases[] = {
        {"the book's title over every page",
         pages_of({"THE WEIR HOUSE"},
                  {"I.\nThe Sluice\nAlderwater ran under the sluice gate all night.", "Nobody slept while it rose.",
                   "II.\nThe Eel Trap\nBasketwork traps hung from the beam.", "The miller emptied them at dawn."}),
         {"Chapter I: The Sluice", "Chapter II: The Eel Trap"}},
        {"figures heading chapters among the pages' figures",
         pages_of({"THE ROPEWALK"}, {"1\n\nHemp Yarn\n\nSpinners walked backwards all day.", "The twine grew long.",
                                     "2\n\nTarring\n\nPitch bubbled in the kettle.", "The cables stiffened."}),
         {"Chapter 1: Hemp Yarn", "Chapter 2: Tarring"}},
        {"the book's title beside the chapter's, page about",
         [&] {
             auto pages = pages_of({"THE GLASSWORKS", "The Furnace"},
                                   {"I.\nThe Furnace\nCoke glowed in the glory hole.", "The gaffer swung his pipe.",
                                    "Molten gobs sagged.", "Apprentices fetched water.", "Annealing took a day.",
                                    "Bottles cooled in rows."});
             // The second chapter is built apart so that its right-hand head can change to
             // "Cullet". The first has six pages, an even number, so the heads keep alternating
             // across the join.
             auto second = pages_of({"THE GLASSWORKS", "Cullet"},
                                    {"II.\nCullet\nBroken glass filled the cart.", "Sorters picked out the green.",
                                     "Amber went to the left.", "Flint went to the right.", "The carter whistled.",
                                     "Dusk fell on the yard."});
             pages.insert(pages.end(), second.begin(), second.end());
             return pages;
         }(),
         {"Chapter I: The Furnace", "Chapter II: Cullet"}},
        {"the chapter's title over each of its pages",
         [&] {
             // Here the running head equals the chapter's own title, so the first page shows "The
             // Tannery" twice: once under the page's 1 and once under the numeral I. The chapter
             // must be counted once, from the numeral.
             auto pages = pages_of({"The Tannery"}, {"I.\nThe Tannery\nHides soaked in the lime pits.",
                                                     "Flensers scraped them clean.", "The stink reached town."});
             auto second = pages_of({"Bark Pits"}, {"II.\nBark Pits\nOak bark steeped for a year.",
                                                    "Tanners stirred the liquor.", "Leather hardened slowly."});
             pages.insert(pages.end(), second.begin(), second.end());
             return pages;
         }(),
         {"Chapter I: The Tannery", "Chapter II: Bark Pits"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_text(paged(c.pages), "/x/pages.txt");
        EXPECT_EQ(titles(parsed), c.chapters) << c.name;
        // Front matter and chapters are put back together with a newline between them, so that the
        // search below covers the text wherever a page landed and no words are formed across a
        // join.
        std::string all = parsed.front_matter;
        for (const auto& chapter : parsed.chapters) all += "\n" + chapter.content;
        for (const auto& page : c.pages) {
            const std::string_view text = page.text;
            // Takes the last line of the page's text, which is prose in every row; the lines
            // before it may be a number and a title that go into the chapter's title. For a text
            // of one line find_last_of gives npos, npos + 1 wraps to 0, and the whole text is
            // used.
            const std::string_view words = text.substr(text.find_last_of('\n') + 1);
            // Exactly one match is asked for, so a page that was dropped gives 0 and a page that
            // was copied into two chapters gives 2, and both fail.
            EXPECT_EQ(occurrences(all, words), 1u) << c.name << ": " << words;
        }
        // The heads and numbers stay in the text they stood in.
        ASSERT_FALSE(parsed.chapters.empty()) << c.name;
        // In each row the second page still belongs to the first chapter, so its number and head
        // must be found there as ordinary text.
        EXPECT_THAT(parsed.chapters[0].content, ::testing::HasSubstr("2\n" + c.pages[1].head)) << c.name;
    }

    // The opposite case to the pages above: a number over a name that keeps coming back, which
    // looks like a running head but does head chapters. The length of the text between the numbers
    // is what sets it apart.
    std::string narrators;
    const char* names[] = {"MARY", "JOHN", "MARY", "JOHN", "MARY"};
    for (std::size_t k = 0; k < std::size(names); ++k) {
        std::string chapter;
        // Seven words repeated 160 times make 1,120 words, so that each chapter is longer than a
        // page.
        for (int s = 0; s < 160; ++s) chapter += "The hop pickers sang along the rows. ";
        // The marker word Hopbine0, Hopbine1 and so on gives each chapter a different opening,
        // although the rest of its text is the same.
        narrators +=
            std::to_string(k + 1) + "\n" + names[k] + "\n\nHopbine" + std::to_string(k) + " " + chapter + "\n\n";
    }
    EXPECT_EQ(titles(parse_text(narrators, "/x/hops.txt")),
              (Strings{"Chapter 1: MARY", "Chapter 2: JOHN", "Chapter 3: MARY", "Chapter 4: JOHN", "Chapter 5: MARY"}));
}

// A long book (eight copies of a 300-chapter one, as a serial's parts pasted
// together) arrives with every chapter, in order, however its numbers run:
// on through the whole, starting again under each book, or starting again
// with nothing between.
std::string roman(std::uint32_t n) {
    // The values must fall from first to last, with the subtractive pairs in their places, for the
    // greedy loop below to work. For 294 it takes C twice, leaving 94, then XC, leaving 4, then
    // IV: CCXCIV. If IV stood after I, 4 would come out as IIII. Zero gives an empty string.
    constexpr std::pair<std::uint32_t, const char*> kDigits[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (const auto& [value, digits] : kDigits) {
        for (; n >= value; n -= value) out += digits;
    }
    return out;
}

TEST(ManuscriptStructure, LongBooksKeepEveryChapter) {
    // Eight copies of 300 chapters make 2,400, enough to show a chapter lost to a limit or to a
    // wrong guess about where the numbers start again.
    constexpr std::uint32_t kCopies = 8;
    constexpr std::uint32_t kChapters = 300;
    struct Shape {
        const char* name;
        // The heading of a chapter: its number in the copy and in the whole.
        std::string (*heading)(std::uint32_t in_copy, std::uint32_t in_whole);
        // What opens each copy: a book's heading, a contents list.
        std::string (*opening)(std::uint32_t copy, std::string_view contents);
    };
    // The opening for shapes that put nothing before a copy. Like the other lambdas in the table
    // it captures nothing, which is what lets it convert to the plain function pointer that Shape
    // holds.
    const auto none = [](std::uint32_t, std::string_view) { return std::string(); };
    // Each heading function gets both numbers and uses one of them. For the first chapter of the
    // second copy they are 1 and 301, so the first shape writes "Chapter 301" and the second
    // "Chapter 1". Copies count from 0, hence roman(b + 1) for the book's numeral.
    const Shape shapes[] = {
        {"keywords numbered on through the whole",
         [](std::uint32_t, std::uint32_t n) { return fmt::format("Chapter {}", n); }, none},
        {"keywords starting again under each book",
         [](std::uint32_t c, std::uint32_t) { return fmt::format("Chapter {}", c); },
         [](std::uint32_t b, std::string_view) { return fmt::format("BOOK {}\n\n", roman(b + 1)); }},
        {"numbers on through the whole",
         [](std::uint32_t, std::uint32_t n) { return fmt::format("{}. The Sounding", n); }, none},
        {"numbers starting again with nothing between",
         [](std::uint32_t c, std::uint32_t) { return fmt::format("{}. The Sounding", c); }, none},
        {"numerals starting again, each copy with its contents",
         [](std::uint32_t c, std::uint32_t) { return roman(c) + ". The Ropewalk"; },
         [](std::uint32_t, std::string_view contents) { return "CONTENTS\n\n" + std::string(contents); }},
        {"keywords in capitals, each copy with its contents",
         [](std::uint32_t c, std::uint32_t) { return "CHAPTER " + roman(c) + ". THE TARRED ROPE"; },
         [](std::uint32_t, std::string_view contents) { return "CONTENTS\n\n" + std::string(contents); }},
        {"numerals alone starting again", [](std::uint32_t c, std::uint32_t) { return roman(c); }, none},
    };
    for (const auto& shape : shapes) {
        std::string contents;
        // The list is built for every shape, though it reaches the text only where the shape's
        // opening uses it. It passes the same number twice, so an entry reads exactly like the
        // heading it stands for in a copy that starts again at 1.
        for (std::uint32_t c = 1; c <= kChapters; ++c) contents += shape.heading(c, c) + "\n";
        contents += "\n";
        std::string text;
        // Here n is declared outside the inner loop's reach, so it runs on from 1 to 2,400 while c
        // starts again at 1 in each copy.
        for (std::uint32_t b = 0, n = 1; b < kCopies; ++b) {
            text += shape.opening(b, contents);
            for (std::uint32_t c = 1; c <= kChapters; ++c, ++n) {
                // The chapter's number and its copy are written into the sentence, which makes all
                // 2,400 texts different. Text that slipped into a neighbouring chapter can then be
                // recognised.
                text += fmt::format("{}\n\nThe mackerel ran in shoal {} of copy {}, and the boats went out.\n\n",
                                    shape.heading(c, n), c, b);
            }
        }
        const auto parsed = parse_text(text, "/x/long.txt");
        // Stops before the loop below indexes up to the last chapter, which would read past the
        // end if a single one were missing.
        ASSERT_EQ(parsed.chapters.size(), kCopies * kChapters) << shape.name;
        // This n starts at 0, unlike the one above, because it is an index into chapters and not a
        // number in a heading.
        for (std::uint32_t b = 0, n = 0; b < kCopies; ++b) {
            for (std::uint32_t c = 1; c <= kChapters; ++c, ++n) {
                // Every chapter holds its own text, none another's.
                ASSERT_EQ(parsed.chapters[n].content,
                          fmt::format("The mackerel ran in shoal {} of copy {}, and the boats went out.", c, b))
                    << shape.name << ": chapter " << n << " " << parsed.chapters[n].title;
            }
        }
    }
}

// Contents lists found by the headings they name later, however they are set.
TEST(ManuscriptStructure, ContentsListsByAnticipation) {
    const std::string walk = "She walked north along the dyke for the whole of that day.";
    const Convention cases[] = {
        {"single-spaced and flush",
         "CONTENTS\n\nChapter I The Ferry\nChapter II The Inn\n\nCHAPTER I\n\nTHE FERRY\n\n" + walk +
             "\n\nCHAPTER II\n\nTHE INN\n\n" + walk,
         {"Chapter I: THE FERRY", "Chapter II: THE INN"},
         "CONTENTS\n\nChapter I The Ferry\nChapter II The Inn"},
        {"wide gaps and page numbers",
         "     I.      The Ferry ....... 3\n     II.     The Inn ......... 9\n\nI. The Ferry\n\n" + walk +
             "\n\nII. The Inn\n\n" + walk,
         {"Chapter I: The Ferry", "Chapter II: The Inn"},
         "I.      The Ferry ....... 3\n     II.     The Inn ......... 9"},
        {"entries run together on one line",
         "I. The Ferry II. The Inn III. The Road Home\n\nI. The Ferry\n\n" + walk + "\n\nII. The Inn\n\n" + walk +
             "\n\nIII. The Road Home\n\n" + walk,
         {"Chapter I: The Ferry", "Chapter II: The Inn", "Chapter III: The Road Home"},
         "I. The Ferry II. The Inn III. The Road Home"},
    };
    expect_conventions(cases);
    // However long, a list is no prose of the front matter.
    std::string list = "CONTENTS\n";
    std::string body;
    // Sixty entries of six words come to 360 words, far more than a title page holds. Length alone
    // makes other front matter count as prose, so this checks that a recognised list is exempt
    // from that.
    for (int i = 1; i <= 60; ++i) {
        list += fmt::format("\nChapter {}. The Stone Number {}", i, i);
        body += fmt::format("\n\nChapter {}. The Stone Number {}\n\n{}", i, i, walk);
    }
    const auto parsed = parse_text(list + body, "/x/notes.txt");
    EXPECT_EQ(parsed.chapters.size(), 60u);
    EXPECT_FALSE(parsed.front_matter_is_prose);
    EXPECT_GT(parsed.front_matter_words, 150u);
    // A producer's credit is no page of the book either; a note kept beside it is.
    const auto credited =
        parse_text("Produced by Ruth Jones and the\nDistributed Proofreaders at www.example.org\n\nA NOTE\n\n" + walk +
                       " " + walk + "\n\nChapter 1\n\n" + walk + "\n\nChapter 2\n\n" + walk,
                   "/x/notes.txt");
    // The credit above the note must not stop the note from counting as prose, and the next check
    // shows that the credit itself is dropped from what is kept.
    EXPECT_TRUE(credited.front_matter_is_prose);
    EXPECT_EQ(credited.front_matter, "A NOTE\n\n" + walk + " " + walk);
    // A list naming the prologue and epilogue a titled part holds is set apart whole.
    const auto in_part = parse_text("A WORD FIRST\n\n" + walk + " " + walk +
                                        "\n\nPrologue ..... 1\nThe Crossing ..... 3\nEpilogue ..... 9\n\nPART ONE: THE "
                                        "HARBOUR\n\nPrologue\n\n" +
                                        walk + "\n\nChapter 1: The Crossing\n\n" + walk + "\n\nEpilogue\n\n" + walk,
                                    "/x/notes.txt");
    // The list names Prologue and Epilogue without the part they stand in, yet the headings in the
    // body have to be matched to it and come out with the part's name in front.
    EXPECT_EQ(titles(in_part),
              (Strings{"Part One: THE HARBOUR, Prologue", "Part One: THE HARBOUR, Chapter 1: The Crossing",
                       "Part One: THE HARBOUR, Epilogue"}));
    // This list has no "CONTENTS" line over it. It must still go as a whole, first and last
    // entries included, and leave the note alone.
    EXPECT_EQ(in_part.front_matter, "A WORD FIRST\n\n" + walk + " " + walk);
}

TEST(ManuscriptStructure, ContentsLists) {
    // What is left in the front matter depends on what stands beside the list. With an epigraph
    // after it, as in the first row, the list goes and "Fate sits on these dark battlements."
    // remains; where the list is all there is, it stays as written. In the last row a list stands
    // inside each book, after its heading, so no front matter is left. Rows are used by index
    // below, so their order has to be kept.
    const Convention cases[] = {
        {"an epigraph after the list",
         "CONTENTS\n\nCHAPTER I\n\nCHAPTER II\n\nFate sits on these dark battlements.\n\nCHAPTER I\n\nAnna woke "
         "early.\n\n"
         "CHAPTER II\n\nThe carriage came at noon.",
         {"Chapter I", "Chapter II"},
         "Fate sits on these dark battlements."},
        {"entries with their descriptions",
         "Chapter i -- The introduction to the work, or bill of fare to the feast.\nChapter ii -- A short "
         "description.\n\nChapter i\n\nA.\n\nChapter ii\n\nB.",
         {"Chapter i", "Chapter ii"},
         "Chapter i -- The introduction to the work, or bill of fare to the feast.\nChapter ii -- A short "
         "description."},
        {"a description right under its entry",
         "Contents\n\nBOOK I.\nCONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS NECESSARY TO ACQUAINT THE "
         "READER.\n"
         "Chapter i. -- The introduction to the work.\nBOOK II.\nCONTAINING HIS YOUTH.\nChapter i. -- Of love.\n\n"
         "BOOK I.\n\nCONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS NECESSARY TO ACQUAINT THE READER.\n\n"
         "Chapter i.\n\nAn author ought to consider himself a host.\n\nBOOK II.\n\nCONTAINING HIS YOUTH.\n\n"
         "Chapter i.\n\nLove came late.",
         {"Book I, Chapter i", "Book II, Chapter i"},
         "Contents\n\nBOOK I.\nCONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS NECESSARY TO ACQUAINT THE "
         "READER.\n"
         "Chapter i. -- The introduction to the work.\nBOOK II.\nCONTAINING HIS YOUTH.\nChapter i. -- Of love."},
        {"a book's contents never names its chapters",
         "Contents\n\nBOOK I\nChapter i\nBOOK II\nChapter i\n\nBOOK I\n\nChapter i\n\nA.\n\nBOOK II\n\nChapter i\n\nB.",
         {"Book I, Chapter i", "Book II, Chapter i"},
         "Contents\n\nBOOK I\nChapter i\nBOOK II\nChapter i"},
        {"entries that wrap",
         "CONTENTS\n\nBOOK I -- IN WHICH THE HERO IS BORN.\n\nChapter i -- The introduction to the work, or bill "
         "of fare to the\nfeast.\n\nChapter ii -- A short description of Squire Allworthy, and a fuller\naccount "
         "of Miss Bridget.\n\nBOOK I.\n\nIN WHICH THE HERO IS BORN.\n\nChapter i.\n\nA.\n\nChapter "
         "ii.\n\nB.",
         {"Book I, Chapter i", "Book I, Chapter ii"},
         "CONTENTS\n\nBOOK I -- IN WHICH THE HERO IS BORN.\n\nChapter i -- The introduction to the work, or bill "
         "of fare to the\nfeast.\n\nChapter ii -- A short description of Squire Allworthy, and a fuller\naccount "
         "of Miss Bridget."},
        {"entries and book titles that wrap over three lines",
         "CONTENTS\n\nBOOK I. -- CONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS\nNECESSARY OR PROPER TO "
         "ACQUAINT THE READER WITH IN THE BEGINNING OF THIS\nHISTORY.\n\nChapter i. -- The introduction to the "
         "work, or bill of fare to the\nfeast.\n\nBOOK II. -- CONTAINING SCENES OF MATRIMONIAL FELICITY.\n\nChapter "
         "i. -- Showing what kind of a history this is.\n\nBOOK I. -- CONTAINING AS MUCH OF THE BIRTH OF THE "
         "FOUNDLING AS IS\nNECESSARY OR PROPER TO ACQUAINT THE READER WITH IN THE BEGINNING OF THIS\nHISTORY.\n\n"
         "Chapter i.\n\nThe introduction to the work, or bill of fare to the feast.\n\nAn author ought to consider "
         "himself a host.\n\nBOOK II. -- CONTAINING SCENES OF MATRIMONIAL FELICITY.\n\nChapter i.\n\nShowing what "
         "kind of a history this is.\n\nThough we have properly styled this book a history.",
         {"Book I: CONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS NECESSARY OR PROPER TO ACQUAINT THE READER "
          "WITH IN THE BEGINNING OF THIS HISTORY., Chapter i",
          "Book II: CONTAINING SCENES OF MATRIMONIAL FELICITY., Chapter i"},
         "CONTENTS\n\nBOOK I. -- CONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS\nNECESSARY OR PROPER TO "
         "ACQUAINT THE READER WITH IN THE BEGINNING OF THIS\nHISTORY.\n\nChapter i. -- The introduction to the "
         "work, or bill of fare to the\nfeast.\n\nBOOK II. -- CONTAINING SCENES OF MATRIMONIAL FELICITY.\n\nChapter "
         "i. -- Showing what kind of a history this is."},
        {"numbers written otherwise in the body",
         "CONTENTS\n\nVOLUME I\nCHAPTER I\nCHAPTER II\nVOLUME II\nCHAPTER I\n\nFate sits on these "
         "battlements.\n\nVOLUME 1\n\nCHAPTER I\n\nA.\n\nCHAPTER II\n\nB.\n\nVOLUME 2\n\nCHAPTER "
         "ONE\n\nC.",
         {"Volume 1, Chapter I", "Volume 1, Chapter II", "Volume 2, Chapter One"},
         "Fate sits on these battlements."},
        {"ending with the epilogue",
         "CONTENTS\n\nCHAPTER 1. Loomings.\n\nCHAPTER 2. The Carpet-Bag.\n\nEpilogue\n\nCHAPTER 1. "
         "Loomings.\n\nA.\n\nCHAPTER 2. The Carpet-Bag.\n\nB.\n\nEpilogue\n\nC.",
         {"Chapter 1: Loomings.", "Chapter 2: The Carpet-Bag.", "Epilogue"},
         "CONTENTS\n\nCHAPTER 1. Loomings.\n\nCHAPTER 2. The Carpet-Bag.\n\nEpilogue"},
        {"bare numerals",
         "CONTENTS\n\nI\n\nII\n\nIII\n\nI\n\nA.\n\nII\n\nB.\n\nIII\n\nC.",
         {"Chapter I", "Chapter II", "Chapter III"},
         "CONTENTS\n\nI\n\nII\n\nIII"},
        {"entries over their titles and page numbers",
         "CONTENTS\n\nCHAPTER I\nThe Coast      14\n\nCHAPTER II\nThe Dunes      27\n\nCHAPTER I\n\nThe letter "
         "came on a Tuesday.\n\nCHAPTER II\n\nB.",
         {"Chapter I", "Chapter II"},
         "CONTENTS\n\nCHAPTER I\nThe Coast      14\n\nCHAPTER II\nThe Dunes      27"},
        {"an entry that wraps in a list without blank lines",
         "Contents\nChapter 1: The Quay\nChapter 2: A Long Walk, Through the Marshes\nand the Flats\nChapter 3: "
         "Home\n\nChapter 1: The Quay\n\nThe boats came home before the storm.\n\nChapter 2: A Long Walk, Through the "
         "Marshes and the Flats\n\nAnna walked for three days by the sea.\n\nChapter 3: Home\n\nC.",
         {"Chapter 1: The Quay", "Chapter 2: A Long Walk, Through the Marshes and the Flats", "Chapter 3: Home"},
         "Contents\nChapter 1: The Quay\nChapter 2: A Long Walk, Through the Marshes\nand the Flats\nChapter 3: "
         "Home"},
        {"a list in each book, after the book's description",
         "BOOK I.\n\nTHE BIRTH OF THE HERO.\n\nCONTENTS\n\nChapter i. -- Of a host.\n\nChapter ii. -- Of a "
         "squire.\n\nChapter i.\n\nA.\n\nChapter ii.\n\nB.\n\nBOOK II.\n\nCONTENTS\n\nChapter i. -- Of "
         "little.\n\nChapter ii. -- Of omens.\n\nChapter i.\n\nC.\n\nChapter ii.\n\nD.",
         {"Book I, Chapter i", "Book I, Chapter ii", "Book II, Chapter i", "Book II, Chapter ii"}},
    };
    expect_conventions(cases);
    // Covers rows 4 to 9, from the entries that wrap to the entries over page numbers. Of these
    // only the row with differently written numbers keeps an epigraph, which begins with "Fate",
    // so it alone must be marked as prose; the others keep nothing but their list.
    for (const auto& c : std::span(cases).subspan(4, 6)) {
        EXPECT_EQ(parse_text(c.text, "/x/n.txt").front_matter_is_prose, c.front_matter.starts_with("Fate")) << c.name;
    }
    const auto parsed = parse_text(cases[0].text, "/x/n.txt");
    // One sentence of seven words is enough here, because it ends like a sentence. The list in the
    // next check is longer, and its entries end in stops too, but it is a list and so no prose.
    EXPECT_TRUE(parsed.front_matter_is_prose);
    EXPECT_FALSE(parse_text(cases[1].text, "/x/n.txt").front_matter_is_prose);
}

// The book's title as the text names it; on a manuscript's title page, the
// writer's address and the word count stand above it and never name it.
TEST(ManuscriptStructure, BookTitle) {
    // The way a title was found decides whether its line stays. A "Title:" paragraph is taken out,
    // so the front matter is empty; a Markdown title or a title page stays in it, the former as
    // bold text. In a text without chapters the title also names the single chapter. Several rows
    // must not find a title, as with a dedication, or with a byline under a preface or under
    // prose, and these fall back to "notes".
    const Convention cases[] = {
        {"a Title paragraph from the reader",
         "Title: Harbour Lights\n\nChapter 1\n\nA.",
         {"Chapter 1"},
         "",
         "Harbour Lights"},
        {"a Markdown title before the chapters",
         "# The Quiet House\n\n# Chapter One\n\nA.\n\n# Chapter Two\n\nB.",
         {"Chapter One", "Chapter Two"},
         "{{b}}The Quiet House{{/b}}",
         "The Quiet House"},
        {"a title page",
         "Anna Smith\n12 Harbour Road\nanna@example.com\n\nAbout 1,600 words\n\nHARBOUR LIGHTS\n\nby Anna Smith\n\n"
         "Chapter One\n\nThe boats came home.\n\nChapter Two\n\nB.",
         {"Chapter One", "Chapter Two"},
         "Anna Smith\n12 Harbour Road\nanna@example.com\n\nAbout 1,600 words\n\nHARBOUR LIGHTS\n\nby Anna Smith",
         "HARBOUR LIGHTS"},
        {"a novel by, over the author's name and the length",
         "THE LANTERN KEEPER'S DAUGHTER\n\na novel by\n\nMargaret Ellery\n\nApprox. 2,400 words\n\n"
         "Chapter One\n\nThe sea took him.\n\nChapter Two\n\nB.",
         {"Chapter One", "Chapter Two"},
         "THE LANTERN KEEPER'S DAUGHTER\n\na novel by\n\nMargaret Ellery\n\nApprox. 2,400 words",
         "THE LANTERN KEEPER'S DAUGHTER"},
        {"A Novel between the title and the byline",
         "HARBOUR LIGHTS\n\nA Novel\n\nby Anna Smith\n\nChapter One\n\nThe boats came home.\n\nChapter Two\n\nB.",
         {"Chapter One", "Chapter Two"},
         "HARBOUR LIGHTS\n\nA Novel\n\nby Anna Smith",
         "HARBOUR LIGHTS"},
        {"a Title paragraph over a text without chapters",
         "Title: Notes to Self\n\nJust text.",
         {"Notes to Self"},
         "",
         "Notes to Self"},
        {"the file name when the text names none", "Chapter 1\n\nA.", {"Chapter 1"}},
        {"a title and byline above an epigraph",
         "THE SALT ROAD\n\nBy A. Writer\n\nFate sits on these dark battlements, and frowns.\n\nTo RUTH\n\nCHAPTER "
         "1. The Quay\n\nA.",
         {"Chapter 1: The Quay"},
         "THE SALT ROAD\n\nBy A. Writer\n\nFate sits on these dark battlements, and frowns.\n\nTo RUTH",
         "THE SALT ROAD"},
        {"a first line that is a title",
         "The Lighthouse Keeper's Daughter\n\nPrologue\n\nThe lamp went out.\n\nChapter One\n\nA.",
         {"Prologue", "Chapter One"},
         "The Lighthouse Keeper's Daughter",
         "The Lighthouse Keeper's Daughter"},
        {"a preface's byline names nothing",
         "PREFACE\n\nBY THE TRANSLATOR\n\nThis story was written over many winters.\n\nChapter 1\n\nA.",
         {"Chapter 1"},
         "PREFACE\n\nBY THE TRANSLATOR\n\nThis story was written over many winters."},
        {"a dedication is no title", "For my mother\n\nChapter 1\n\nA.", {"Chapter 1"}, "For my mother"},
        {"a byline under prose names nothing",
         "A Note on the Text\n\nThis story was written over many winters.\n\nby Anna Smith\n\nChapter 1\n\nA.",
         {"Chapter 1"},
         "A Note on the Text\n\nThis story was written over many winters.\n\nby Anna Smith"},
        {"the writer's address a line to a paragraph, over the word count",
         "Hal Brennock\n\nHarrow\n\nAbout 600 words\n\nTHE WINTER LEDGER\n\nby Hal Brennock\n\nChapter 1\n\nA.",
         {"Chapter 1"},
         "Hal Brennock\n\nHarrow\n\nAbout 600 words\n\nTHE WINTER LEDGER\n\nby Hal Brennock",
         "THE WINTER LEDGER"},
        {"the writer's address ending in a town, with no word count",
         "Hal Brennock\n12 Mill Lane\nHarrow\n\nTHE WINTER LEDGER\n\nby Hal Brennock\n\nChapter 1\n\nA.",
         {"Chapter 1"},
         "Hal Brennock\n12 Mill Lane\nHarrow\n\nTHE WINTER LEDGER\n\nby Hal Brennock",
         "THE WINTER LEDGER"},
        {"a subtitle and A Novel under the title, under the word count",
         "Hal Brennock\n\nAbout 600 words\n\nThe Winter Ledger\n\nA Tale of Vallon\n\nA Novel\n\nby Hal "
         "Brennock\n\nChapter 1\n\nA.",
         {"Chapter 1"},
         "Hal Brennock\n\nAbout 600 words\n\nThe Winter Ledger\n\nA Tale of Vallon\n\nA Novel\n\nby Hal Brennock",
         "The Winter Ledger"},
    };
    expect_conventions(cases);
    // The title page carries an address, a word count and a byline, several lines of them, and
    // still must not be taken for prose that the writer would want to keep.
    EXPECT_FALSE(parse_text(cases[2].text, "/x/n.txt").front_matter_is_prose);
}

// Acknowledgements and the like after the last chapter are kept apart, each
// a page of its type when the writer keeps them.
TEST(ManuscriptStructure, EndMatter) {
    // The text places a chapter-like word, Afterword, just before headings that close the book.
    // The first must stay a chapter and the others must leave the chapters altogether, so the line
    // between the two groups runs through neighbouring paragraphs.
    const auto parsed = parse_text(
        "Chapter 1\n\nA.\n\nAfterword\n\nThis began on a ferry.\n\nACKNOWLEDGEMENTS\n\nMy thanks to "
        "Ruth.\n\n* * *\n\nAnd to Tom.\n\nAbout the Author\n\nAnna lives by the sea.",
        "/x/n.txt");
    EXPECT_EQ(titles(parsed), (Strings{"Chapter 1", "Afterword"}));
    EXPECT_EQ(parsed.chapters.back().content, "This began on a ferry.");
    // The row of stars stands in the acknowledgements. Dividing scenes before the end matter is
    // taken off would leave this chapter with a second scene.
    EXPECT_EQ(parsed.chapters.back().scenes.size(), 1u);
    EXPECT_EQ(parsed.chapters.back().word_count, 5u);
    EXPECT_EQ(parsed.end_matter,
              "ACKNOWLEDGEMENTS\n\nMy thanks to Ruth.\n\n* * *\n\nAnd to Tom.\n\nAbout the Author\n\nAnna lives "
              "by the sea.");
    // The headings count and the row of stars does not: 1 + 4 for the thanks to Ruth, 3 for Tom, 3
    // + 5 for the author's page, 16 in all.
    EXPECT_EQ(parsed.end_matter_words, 16u);
    // "A." and the five words of the Afterword make 6. The 16 words of end matter are kept out of
    // the book's total.
    EXPECT_EQ(parsed.word_count, 6u);
    // The split goes by the known headings, each of which becomes the page's type and is left out
    // of its content. The row of stars is no such heading, so the acknowledgements remain one page
    // with the break inside.
    const auto pages = end_matter_pages(parsed.end_matter);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].type, "acknowledgements");
    EXPECT_EQ(pages[0].content, "My thanks to Ruth.\n\n* * *\n\nAnd to Tom.");
    EXPECT_EQ(pages[1].type, "about_author");
    EXPECT_EQ(pages[1].content, "Anna lives by the sea.");

    // As Word or Markdown headings, whole chapters of their own.
    const auto marked =
        parse_text("# Chapter 1\n\nA.\n\n# Chapter 2\n\nB.\n\n# Author\u2019s Note\n\nIt is all true.", "/x/n.md");
    EXPECT_EQ(titles(marked), (Strings{"Chapter 1", "Chapter 2"}));
    // The Markdown heading is already bold text at this point, so end_matter_pages has to
    // recognise it inside the tags, and with a typographic apostrophe.
    EXPECT_EQ(marked.end_matter, "{{b}}Author\u2019s Note{{/b}}\n\nIt is all true.");
    EXPECT_EQ(end_matter_pages(marked.end_matter).at(0).type, "author_note");

    // What a published book prints after its story: after "THE END", and under
    // the headings of errata, advertisements and an e-book's own notes.
    const auto published = parse_text(
        "Chapter 1\n\nA.\n\nChapter 2\n\nThe last words.\n\nTHE END\n\nALSO BY ANNA SMITH\n\nThe Quay. "
        "Cloth, 6s.\n\nERRATA\n\nPage 3, for harbor read harbour.\n\nTranscriber's Notes\n\nMisprints were "
        "mended.",
        "/x/n.txt");
    EXPECT_EQ(titles(published), (Strings{"Chapter 1", "Chapter 2"}));
    // "THE END" closes the story and stays in the last chapter; the end matter starts at the
    // heading after it.
    EXPECT_EQ(published.chapters.back().content, "The last words.\n\nTHE END");
    std::vector<std::string> types;
    for (const auto& page : end_matter_pages(published.end_matter)) types.push_back(page.type);
    // Errata and the transcriber's notes have no type of their own and share "appendix". They
    // still come out as two pages, since each has its own heading.
    EXPECT_EQ(types, (Strings{"also_by", "appendix", "appendix"}));
    EXPECT_EQ(parse_text("Chapter 1\n\nA.\n\nFINIS\n\nAdvertisements\n\nNew books.", "/x/n.txt").end_matter,
              "Advertisements\n\nNew books.");
    // "The end" going on as a sentence is the story's.
    EXPECT_EQ(parse_text("Chapter 1\n\nA.\n\nThe end of the road.\n\nB.", "/x/n.txt").end_matter, "");

    // Inside a sentence, or as the book's only text, the words are the story's.
    const auto prose = parse_text("Chapter 1\n\nShe wrote the\nAcknowledgements\nlast.", "/x/n.txt");
    EXPECT_EQ(prose.end_matter, "");
    EXPECT_EQ(parse_text("Acknowledgements\n\nMy thanks.", "/x/n.txt").end_matter, "");
}

TEST(ManuscriptStructure, NoHeadingMarksInTheProse) {
    // Chapters are at level one here, so the deeper headings are text. The word "footnote" and the
    // aside must survive as bold text without their hash marks, one in the middle of a chapter and
    // one directly under its heading, where it could be mistaken for the chapter's title.
    const auto parsed =
        parse_text("# Chapter 1\n\nText.\n\n### A footnote\n\nMore.\n\n# Chapter 2\n\n## Aside\n\nEnd.", "/x/n.md");
    ASSERT_EQ(titles(parsed), (Strings{"Chapter 1", "Chapter 2"}));
    // Word's level-2 heading under a chapter's is no title of the chapter.
    EXPECT_EQ(parsed.chapters[0].content, "Text.\n\n{{b}}A footnote{{/b}}\n\nMore.");
    EXPECT_EQ(parsed.chapters[0].scenes.at(0).content, parsed.chapters[0].content);
    EXPECT_EQ(parsed.chapters[1].content, "{{b}}Aside{{/b}}\n\nEnd.");
    // The words are Text, A, footnote and More. The bold tags add nothing to the count.
    EXPECT_EQ(parsed.chapters[0].word_count, 4u);
}

TEST(ManuscriptStructure, ChapterContentAndScenes) {
    // The first chapter has its subtitle on the next line and a break in the middle, the second a
    // scene heading and no break, so one text covers both ways of dividing and the case of a
    // single scene.
    const auto parsed = parse_text(
        "CHAPTER IV\nThe Storm\n\nRain fell.\n\n* * *\n\nThen sun.\n\nChapter 5\n\nScene 1: Arrival\nOnly one.",
        "/x/b.md");
    ASSERT_EQ(parsed.chapters.size(), 2u);
    EXPECT_EQ(parsed.chapters[0].content, "Rain fell.\n\n* * *\n\nThen sun.");
    // Scenes divided by a mark have no name of their own, so they are numbered from 1 within the
    // chapter. The mark stays in the chapter's content but belongs to neither scene.
    EXPECT_EQ(scene_titles(parsed.chapters[0]), (Strings{"Scene 1", "Scene 2"}));
    EXPECT_EQ(parsed.chapters[0].scenes[1].content, "Then sun.");
    // A chapter that is one scene has no scene title, even after a heading.
    EXPECT_EQ(scene_titles(parsed.chapters[1]), (Strings{""}));
    // Counted as the project will hold them: the break and the scene heading are no words.
    EXPECT_EQ(parsed.chapters[0].word_count, 4u);
    // "Only one." gives 2; "Scene 1: Arrival" above it is a heading and adds nothing. With the 4
    // words of the first chapter the book comes to 6.
    EXPECT_EQ(parsed.chapters[1].word_count, 2u);
    EXPECT_EQ(parsed.word_count, 6u);
    EXPECT_EQ(parsed.estimated_tokens, 7u);
    // A single hash on its own line is tried separately, as it is shorter than the usual marks.
    // The first chapter has 2 words before it and 4 after it, and 7 would mean that the hash had
    // been counted.
    const auto hashes =
        parse_text("Chapter One\n\nThe light.\n\n#\n\nThe fog came in.\n\nChapter Two\n\nB.", "/x/b.txt");
    EXPECT_EQ(hashes.chapters.at(0).word_count, 6u);
    EXPECT_EQ(hashes.word_count, 7u);

    const auto acts = parse_text("ACT ONE\nScene 1: Arrival\nA\nScene 2\nB\nACT TWO\nScene 3\nC", "/x/p.txt");
    ASSERT_EQ(acts.chapters.size(), 2u);
    // In a play a scene keeps its number before its name, and even an act with a single scene
    // keeps that scene's title. In a book with chapters "Scene 2: The Wings" is called "The
    // Wings", and the one scene of a chapter has no title.
    EXPECT_EQ(scene_titles(acts.chapters[0]), (Strings{"Scene 1 - Arrival", "Scene 2"}));
    EXPECT_EQ(scene_titles(acts.chapters[1]), (Strings{"Scene 3"}));

    const auto markdown = parse_text("# My Book\n\n## Part One\n\na\n\n## Part Two\n\nb", "/x/p.txt");
    EXPECT_EQ(markdown.title, "My Book");
    // Only the last extension goes, so a stop inside the name survives.
    EXPECT_EQ(parse_text("x", "/dir/notes.final.txt").title, "notes.final");
    // A name joined with underscores or hyphens is shown as words.
    EXPECT_EQ(title_from_file_name("/dir/the_salt_road.txt"), "The Salt Road");
    // Hyphens become spaces and the words are capitalised, apart from a small word such as "and"
    // inside the title.
    EXPECT_EQ(title_from_file_name("/dir/war-and-peace.md"), "War and Peace");
    // A name that already has capitals keeps them as written, and just the joining marks are
    // replaced; "DRAFT" is not turned into "Draft". The next name has spaces already and is left
    // in lower case.
    EXPECT_EQ(title_from_file_name("/dir/Salt_Road_DRAFT.docx"), "Salt Road DRAFT");
    EXPECT_EQ(title_from_file_name("/dir/my novel.txt"), "my novel");
}

TEST(ManuscriptStructure, ScenesAndBreaks) {
    struct Case {
        const char* name;
        std::string text;
        Strings scenes;
    };
    // A break needs at least three marks of one kind, spaced or close together, so five such lines
    // give six scenes while "* *" and "*-*" are text. A scene heading with a title follows a blank
    // line in these rows, but a bare "Scene 2" may come right after text. One empty string means
    // that the chapter was not divided.
    const Case cases[] = {
        {"marks of three or more, spaced or not",
         "a\n\n* * * * *\n\nb\n\n-----\n\nc\n\n~ ~ ~\n\nd\n\n#####\n\ne\n\n***\n\nf",
         {"Scene 1", "Scene 2", "Scene 3", "Scene 4", "Scene 5", "Scene 6"}},
        {"two marks or mixed marks are text", "a\n\n* *\n\nb\n\n*-*\n\nc", {""}},
        {"a scene heading after a blank line", "a\n\nScene 2: The Wings\nb", {"Scene 1", "The Wings"}},
        {"a wrapped line starting with scene is text", "at the edge of the\nscene. Her thoughts\nwent on.", {""}},
        {"a bare scene number may follow text", "a\nScene 2\nb", {"Scene 1", "Scene 2"}},
        {"scenery is no scene", "a\n\nScenery.\n\nb", {""}},
    };
    for (const auto& c : cases) {
        // The heading in front gives each row exactly one chapter, so the expected scenes are
        // those of the row's text alone.
        const auto parsed = parse_text("Chapter 1\n\n" + c.text, "/x/s.txt");
        ASSERT_EQ(parsed.chapters.size(), 1u) << c.name;
        EXPECT_EQ(scene_titles(parsed.chapters[0]), c.scenes) << c.name;
    }
    // Without chapters the one chapter is still divided at its breaks.
    EXPECT_EQ(scene_titles(parse_text("a\n\n***\n\nb", "/x/s.txt").chapters.at(0)), (Strings{"Scene 1", "Scene 2"}));
}

TEST(ManuscriptStructure, FrontMatterWithProseIsKept) {
    struct Case {
        const char* name;
        std::string text;
        bool prose;
    };
    // Numbered 7 so that it repeats no entry of the row with Chapter 1 and Chapter 2. That row is
    // left with a list whose entries are not named again in the body, and the list must still stay
    // front matter.
    const std::string body = "\n\nChapter 7: Late\n\nBody.";
    // Forty lines of three words, none ending a sentence, make 120 words. Used once they still
    // pass for a title page; used twice with "Thanks" in front they make 241 and count as prose by
    // length alone.
    std::string short_lines;
    for (int i = 0; i < 40; ++i) short_lines += "For my brother\n";
    // Either of two things makes front matter prose: a sentence, however short the page, or more
    // words than a title page would hold. The last row adds "1. Notes", which looks like a heading
    // but is passed over for the Markdown chapters, so the words under it are front matter and
    // must be kept as prose.
    const Case cases[] = {
        {"title block", "The Quiet House\n\nA novel by Nobody" + body, false},
        {"contents list", "Contents\nChapter 1: The Door\nChapter 2: The Hall" + body, false},
        {"short lines", short_lines + body, false},
        {"a sentence", "The Quiet House\n\nShe never came back to the village." + body, true},
        {"over a title page's words", "Thanks\n" + short_lines + short_lines + body, true},
        {"text after a heading passed over", "1. Notes\n\nkept here\n\n## A\n\nThe first one.\n\n## B\n\nThe second.",
         true},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_text(c.text, "/x/f.md");
        // Guards the check after it: an empty front matter would give a false prose flag as well,
        // and the rows that expect false would then pass without testing anything.
        EXPECT_FALSE(parsed.front_matter.empty()) << c.name;
        EXPECT_EQ(parsed.front_matter_is_prose, c.prose) << c.name;
        EXPECT_EQ(parsed.front_matter_words, count_words(parsed.front_matter)) << c.name;
    }
    // Goes through the JSON form to pin the key names and the types of the values, which the
    // struct checks above cannot show.
    const json value = to_json_value(parse_text("Preface words\n\nChapter 1\n\nx", "/x/f.txt"));
    EXPECT_EQ(value["front_matter_words"], 2);
    EXPECT_EQ(value["front_matter_is_prose"], false);
}

TEST(ManuscriptStructure, ExplicitMarkers) {
    // Markers are tried in several shapes: without a title, with one, indented, capitalised, with
    // words after the bracket, and a last one with no text behind it. Text before the first marker
    // becomes the front matter.
    const auto parsed = parse_text(
        "Front words\n[chapter]\nOne.\n  [Chapter: The Storm] extra words\nBefore\n[scene: "
        "Arrival]\nA\n[scene]\nB\n[scene]",
        "/x/m.txt");
    EXPECT_TRUE(parsed.markers_detected);
    EXPECT_EQ(parsed.front_matter, "Front words");
    EXPECT_EQ(titles(parsed), (Strings{"Chapter 1", "The Storm"}));
    // The text before the first [scene] is a scene too and has no title. Untitled markers are
    // numbered by their place in the chapter, so the leading scene and "Arrival" take the first
    // two places and the next is "Scene 3".
    EXPECT_EQ(scene_titles(parsed.chapters[1]), (Strings{"", "Arrival", "Scene 3", "Scene 4"}));
    // A marker at the very end still opens a scene. It is kept with empty content and is not
    // dropped.
    EXPECT_EQ(parsed.chapters[1].scenes[3].content, "");
    // Scene markers alone leave the text to the cascade.
    EXPECT_FALSE(parse_text("[scene: x]\nText", "/x/m.txt").markers_detected);
}

TEST(ManuscriptStructure, ParseManuscriptFailures) {
    test::TempDir dir;
    // The file has three characters, all white space, and must be refused as empty; checking the
    // file's size would not be enough.
    auto empty = parse_manuscript(dir.file("e.txt", "  \n "));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Invalid project: Parse error: File is empty or no text could be extracted");
    // The content is plain readable text, so the refusal rests on the extension, which the message
    // repeats.
    auto unsupported = parse_manuscript(dir.file("e.odt", "x"));
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().display(), "Invalid project: Parse error: Unsupported file type: .odt");
}

// Manuscripts shaped to make the walk hold too much: each is refused with the
// limit it passed, before its headings, lines or scenes fill the memory.
struct HostileShape {
    const char* name;
    // A function and not a finished string, so that a text of up to 60 MiB is built only when its
    // own test runs and is freed after it, instead of all of them being built when the program
    // starts.
    std::string (*make)();
    ImportLimit limit;
};

// Repeats a line until the text has at least the given number of bytes; the last line may carry it
// a little over, which the 64 spare bytes allow for. The callback gets a count from 1 and a
// scratch string, and returns either a literal or a view of the scratch string.
std::string repeated_lines(std::string_view (*line)(std::size_t, std::string&), std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 64);
    std::string scratch;
    // The view may point into scratch, which the next call overwrites, so each line is appended
    // before the next is made. Sharing one scratch string also spares millions of allocations.
    for (std::size_t n = 1; out.size() < bytes; ++n) out += line(n, scratch);
    return out;
}

constexpr std::size_t kSixtyMiB = 60ULL << 20;

const HostileShape kHostileShapes[] = {
    {"chapter_lines_60_mib",
     [] {
         // Numbered lines grow with their numbers: 10 bytes for the first and 16 from 1,000,000
         // on. Sixty MiB therefore hold 4,001,604 of them, only 1,604 above the limit of 4,000,000
         // lines, so a smaller size or a longer line would no longer reach it. The short "# h"
         // lines of the next shape make over 15 million.
         return repeated_lines(
             [](std::size_t n, std::string& s) -> std::string_view { return s = fmt::format("Chapter {}\n", n); },
             kSixtyMiB);
     },
     kMaxLines},
    {"markdown_heading_lines_60_mib",
     [] { return repeated_lines([](std::size_t, std::string&) -> std::string_view { return "# h\n"; }, kSixtyMiB); },
     kMaxLines},
    {"chapter_headings",
     [] {
         // The size is written as a count times a rough length per heading. At 14 bytes for each
         // of 30,000, the growing numbers leave some 28,700 headings, each with a blank line after
         // it. The text stays far below the line limit, so the headings are what must be refused.
         return repeated_lines(
             [](std::size_t n, std::string& s) -> std::string_view { return s = fmt::format("Chapter {}\n\n", n); },
             30'000 * 14);
     },
     kMaxHeadings},
    {"markdown_headings",
     [] {
         return repeated_lines(
             [](std::size_t n, std::string& s) -> std::string_view { return s = fmt::format("# h{}\n\n", n); },
             30'000 * 9);
     },
     kMaxHeadings},
    {"chapter_markers",
     [] {
         // Each repeat is 12 bytes, so this makes exactly 30,000 marked chapters, and shows that
         // explicit markers fall under the same limit as headings that are found.
         return repeated_lines([](std::size_t, std::string&) -> std::string_view { return "[chapter]\nx\n"; },
                               30'000 * 12);
     },
     kMaxHeadings},
    {"scene_breaks",
     [] {
         // Eight bytes a time give 120,000 breaks in a text without headings. All the scenes fall
         // into one chapter, so the limit has to hold for scenes and not just for chapters.
         return repeated_lines([](std::size_t, std::string&) -> std::string_view { return "x\n\n***\n\n"; },
                               120'000 * 8);
     },
     kMaxScenes},
};

class HostileImport : public ::testing::TestWithParam<HostileShape> {};

// The end of the message is compared with the text of the expected limit, so a refusal for another
// reason, or by another limit, fails. The shapes made of heading lines without blank lines expect
// the line limit, although their lines look like headings too.
TEST_P(HostileImport, IsRefusedWithTheLimitNamed) {
    test::TempDir dir;
    // Written to a file with the Markdown extension, so that the "# h" shapes are read as headings
    // and the whole import runs, not just the division of a text.
    const auto file = dir.file("hostile.md", GetParam().make());
    auto parsed = parse_manuscript(file);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error().display(), ::testing::EndsWith(": " + limit_text(GetParam().limit)));
}

// Uses the row's name as the test's name. GoogleTest allows only letters, digits and underscores
// there and wants each name once, so a new shape has to follow that.
INSTANTIATE_TEST_SUITE_P(Shapes, HostileImport, ::testing::ValuesIn(kHostileShapes),
                         [](const ::testing::TestParamInfo<HostileShape>& info) { return info.param.name; });

TEST(ImportLimits, TextNamesTheLimit) {
    // Pins the digit grouping as well as the wording, since the number is shown to the writer.
    EXPECT_EQ(limit_text(kMaxLines), "the manuscript has more than the import limit of 4,000,000 lines");
    ImportBudget budget(ImportLimit{"scenes", 2});
    // Taking exactly the limit is allowed; the budget counts as passed with the first unit beyond
    // it. With a limit of 2, take(2) succeeds and the single unit taken next fails.
    EXPECT_TRUE(budget.take(2));
    EXPECT_FALSE(budget.passed());
    EXPECT_FALSE(budget.take());
    EXPECT_EQ(budget.text(), "the manuscript has more than the import limit of 2 scenes");
}

}  // namespace
}  // namespace tolvan::importer
