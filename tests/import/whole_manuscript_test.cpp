// Short manuscripts in every format a writer imports from, each shaped the way
// real books and word processors shape them, go through the commands the
// import wizard calls: every chapter arrives with its title, every word of the
// source lands in some imported scene (or in the titles), nothing is added,
// and italics arrive as italics.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "import/emphasis.hpp"
#include "import/fixtures.hpp"
#include "import/import_fixture.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "support/golden.hpp"
#include "support/iconv.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {
namespace {

namespace fs = std::filesystem;
using tolvan::testing::golden_path;
using Strings = std::vector<std::string>;

// The office formats are files LibreOffice wrote (tests/import/make_office_fixtures.sh):
// Word with headings typed as centred bold lines on a new page, Word with the
// Heading styles, RTF and PDF; a PDF of the manuscript as a novelist sends it
// out (double-spaced, first lines indented, each heading typed centred on a new
// page, the surname, title and page number at the top right); Word that
// pandoc wrote from the Markdown, and the PDF LibreOffice writes from that Word.
enum class Format {
    // The formats from here down to Pdf are written by write_manuscript at run time from a
    // manuscript's own text, so a row that lists only these can be added or changed without
    // remaking any file on disk.
    Txt,
    Md,
    Rtf,
    Docx,
    Pdf,
    // From here to the end of the list the file is a ready-made fixture that write_manuscript
    // copies. When a row lists one of these formats, a change to its text calls for remaking the
    // fixtures, or the import is compared with a text its file was not made from.
    OfficeTyped,
    OfficeHeading,
    OfficeRtf,
    OfficePdf,
    OfficeManuscript,
    PandocDocx,
    PandocPdf
};
// These five need no fixture and no LibreOffice. kAll below is a copy of them as a vector, since
// Manuscript::formats is a vector, and it reads this array while it is initialised, so it has to
// stay after it.
constexpr std::array kEveryFormat{Format::Txt, Format::Md, Format::Rtf, Format::Docx, Format::Pdf};
const std::vector<Format> kText{Format::Txt, Format::Md};
const std::vector<Format> kAll(kEveryFormat.begin(), kEveryFormat.end());
// The nine formats for rows whose headings carry "#" marks: the five written at run time and the
// four that come from as_office_html. OfficeManuscript and the pandoc formats are left to the rows
// that name them, since each has its own source file to be made.
const std::vector<Format> kAllAndOffice{Format::Txt,           Format::Md,        Format::Rtf,
                                        Format::Docx,          Format::Pdf,       Format::OfficeTyped,
                                        Format::OfficeHeading, Format::OfficeRtf, Format::OfficePdf};

// The result ends the name of the imported file and of its fixture, and several formats share one:
// OfficeTyped and OfficeHeading are both "docx". Only together with office_kind does it tell the
// formats apart. The switch has no default, so a compiler that warns about unhandled enumerators
// points here when a format is added.
std::string_view extension(Format f) {
    switch (f) {
        case Format::Txt: return "txt";
        case Format::Md: return "md";
        case Format::Rtf:
        case Format::OfficeRtf: return "rtf";
        case Format::Docx:
        case Format::OfficeTyped:
        case Format::OfficeHeading:
        case Format::PandocDocx: return "docx";
        case Format::Pdf:
        case Format::OfficePdf:
        case Format::OfficeManuscript:
        case Format::PandocPdf: return "pdf";
    }
    // Reached only for a value outside the enumerators, since each of them returns from the
    // switch.
    return "";
}

// The name of a LibreOffice-made fixture: "<manuscript>.<kind>.<extension>"; empty for the others.
std::string office_kind(Format f) {
    // The kind names the source a fixture was made from, not the file type. OfficeHeading,
    // OfficeRtf and OfficePdf all answer "heading" because they come from one HTML file with
    // heading styles, and their extensions keep them apart: ".heading.docx", ".heading.rtf" and
    // ".heading.pdf".
    switch (f) {
        case Format::OfficeTyped: return "typed";
        case Format::OfficeHeading:
        case Format::OfficeRtf:
        case Format::OfficePdf: return "heading";
        case Format::PandocDocx:
        case Format::PandocPdf: return "pandoc";
        case Format::OfficeManuscript: return "manuscript";
        default: return "";
    }
}

// OfficePdf gives "heading_pdf", OfficeManuscript gives "manuscript_pdf" and plain Docx gives
// "docx". The result ends a GoogleTest parameter name, so it has to differ for each format and may
// hold only letters, digits and underscores.
std::string format_name(Format f) {
    const std::string kind = office_kind(f);
    return kind.empty() ? std::string(extension(f)) : kind + "_" + std::string(extension(f));
}

// How a writer's tool saved a text file: its encoding (an iconv name, empty
// for UTF-8), the byte-order mark before it and its line ends.
struct Saved {
    // Null skips the conversion, and the UTF-8 bytes of the source literals go to the file as they
    // are.
    const char* encoding = nullptr;
    // These are final bytes, put before the converted text and not converted themselves, so they
    // have to be written in the target encoding already: FF FE for little-endian UTF-16, FE FF for
    // big-endian, EF BB BF for UTF-8.
    std::string_view mark = {};
    // Written in the source's own ASCII. It stands in the text before the conversion, so "\r\n"
    // serves for UTF-16 as well as for one-byte encodings.
    std::string_view line_end = "\n";
};

// The text as that tool saves it, with the bytes iconv gives.
std::string saved_as(const Saved& saved, const std::string& text) {
    // Line ends are replaced first and the whole text converted after. In UTF-16LE a "\r\n" then
    // becomes the four bytes 0D 00 0A 00. Put in after the conversion, the two single bytes would
    // shift each later code unit by half.
    std::string lines;
    for (const char c : text) {
        // Walking over bytes is enough here, because in UTF-8 the byte of a line feed never occurs
        // inside a longer character.
        if (c == '\n') {
            lines += saved.line_end;
        } else {
            lines.push_back(c);
        }
    }
    // The mark is joined on last, outside the conversion. Passed through iconv as if it were
    // UTF-8, the bytes FF FE would be invalid input.
    return std::string(saved.mark) + (saved.encoding ? tolvan::testing::iconv_bytes(lines, saved.encoding) : lines);
}

// A manuscript in a small notation: paragraphs are split by blank lines; a
// paragraph starting "# ", "## " or "### " is a heading of that level (a heading style
// in Word, large bold type in a PDF); "*x*" is italic; a line feed inside a
// paragraph is a line break. Text files hold the notation as it stands.
struct Manuscript {
    // The name becomes part of the test's name and the stem of the fixture files, so it has to be
    // unique over all the tables and made of letters, digits and underscores. Renaming a row that
    // has office formats cuts it off from its fixtures. The rows use designated initialisers,
    // which C++ accepts only in the order of declaration, so the members here cannot be reordered
    // without reordering the rows.
    std::string name;
    // Txt and Md files receive this byte for byte, apart from what saved changes, so "# " marks
    // and stars reach the reader as typed. The other writers split it with paragraphs_of and turn
    // the marks into styles.
    std::string text;
    // Each entry makes one test of its own. A row leaves out the formats that cannot carry its
    // point: bold in "**" is listed for text files only, because the other writers know nothing
    // but italics.
    std::vector<Format> formats;
    // The exact titles in order, duplicates included, in the form the import gives them. "#
    // CHAPTER ONE" followed by "The Storm" is expected as "Chapter One: The Storm", and a lone
    // "II" as "Chapter II".
    Strings chapters;
    // The document title; empty for the file's name.
    std::string title = {};
    // Texts that some created scene holds, and texts that none holds.
    Strings html = {};
    // Searched as plain substrings, with case, in the HTML of all created scenes joined together,
    // kept front and end pages included. Chapter titles are not part of that HTML, so a heading's
    // words can be listed here to prove that the heading did not stay behind in the prose.
    Strings not_in_html = {};
    // Scenes per chapter, when they matter.
    std::vector<std::size_t> scenes = {};
    // Text whose words stay out of the project: a licence, a contents list.
    std::string dropped = {};
    // The writer keeps the front matter, or the end matter, whatever it holds.
    bool keep_front_matter = false;
    // The two switches are not alike: the end matter is sent only when this is set, while the
    // front matter also goes along unasked when the parser calls it prose.
    bool keep_end_matter = false;
    // The page types of the end matter's pages, when the writer keeps them.
    Strings end_pages = {};
    // Paragraphs over all created scenes, when they matter.
    std::size_t paragraphs = 0;
    // How the text files are saved, when not as UTF-8 with LF line ends.
    Saved saved = {};
};

// The end of the last copy is trimmed, so a caller can add "\n\n" and get exactly one blank line
// even when the repeated line ends in a line feed. A count of zero or less gives an empty string.
std::string repeat(std::string_view line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return std::string(trim_end(out));
}

// The Gutenberg frame around a book.
const std::string kLicenceHead =
    "The Project Gutenberg eBook of Harbour Lights\n\nThis eBook is for the use of anyone anywhere at no cost.";
// This goes into the Gutenberg row twice, once as text behind the end marker and once in dropped,
// so the word balance expects none of it to land. Taking both from one constant keeps them equal
// when the wording changes.
const std::string kLicenceFoot =
    "Updated editions will replace the previous one. Creating the works from print editions not protected by law "
    "means that no one owns a copyright in these works.";

// Hard-wrapped prose, the way plain-text e-books are written: no blank line
// inside the chapter, a title at the end of a line.
const std::string kWrapped =
    "It was late in the evening when Mr.\n"
    "Darcy came to the house, and Mrs.\n"
    "Bennet met him in the hall with Dr.\n"
    "Jones, who had walked over from St.\n"
    "Albans that afternoon. They spoke of\n"
    "the weather and of the road, which\n"
    "was bad after the rain. Nobody\n"
    "mentioned the letter. The fire was\n"
    "lit in the small parlour, and the\n"
    "servants had gone to bed. It was\n"
    "very quiet. Then the clock struck.\n"
    "Everyone looked up at once.";

// A dialogue-heavy novel as a writer sets it single-spaced, paragraphs apart
// and no first line indented: lines of speech said again and again ("No."),
// some of them at the top or the foot of more than one page.
std::string dialogue_novel() {
    // "{n}" stands for a speaker's name as it is and "{N}" for the same name with a capital, at
    // the start of a sentence. The array's size is written out: with fewer lines than twenty the
    // rest would be empty strings, and the paragraphs drawn from them would vanish from the
    // expected count.
    constexpr std::array<std::string_view, 20> said{
        "\u201CWhere are you going?\u201D",
        "\u201CDown to the harbour, if the tide lets me.\u201D",
        "\u201CIt won\u2019t,\u201D said {n}. \u201CNot before dark.\u201D",
        "\u201CThen I\u2019ll wait for it.\u201D",
        "{N} put the kettle on the stove and stood with her back to the window, watching the steam rise.",
        "\u201CYou always wait,\u201D {n} said. \u201CThat is the trouble with you. You wait and wait and then the "
        "boat has gone without you, and you stand on the quay with your bag in your hand like a child left behind "
        "at a fair.\u201D",
        "\u201CAnd you never wait at all.\u201D",
        "\u201CNo.\u201D",
        "The clock on the shelf ticked. Somewhere below the house a gull was crying over the mud, and the wind had "
        "come round to the north.",
        "\u201CWill you write?\u201D",
        "\u201CIf there is anything to write about.\u201D",
        "\u201CThere is always something,\u201D said {n}, \u201Ceven if it is only the weather.\u201D",
        "{N} laughed at that, though not for long, and went to fetch the lamp from the other room.",
        "\u201CDid you hear what the ferryman said about the road?\u201D",
        "\u201CThat it will be under water by the spring? He says that every year.\u201D",
        "\u201CThis year he means it.\u201D",
        "They sat for a while without speaking. The lamp smoked a little until {n} turned the wick down, and the "
        "room grew smaller around them, the way rooms do in winter when the light goes early and nobody has the "
        "heart to fetch more oil.",
        "\u201CWhat time is it?\u201D",
        "\u201CGone six.\u201D",
        "\u201CThen I should go.\u201D",
    };
    // Two of the names start in lower case on purpose: after a comma "said the ferryman" is right,
    // and the capital form "The ferryman" is made below only where "{N}" asks for it.
    constexpr std::array<std::string_view, 5> names{"Mara", "Tom", "Elin", "the ferryman", "her aunt"};
    std::string out;
    // A fixed seed gives the same novel on every run and every machine. That matters beyond
    // repeatable failures: OfficeFixtures writes this text out as the source of the Word and PDF
    // copies, so a new seed, or a change in the two arrays, makes those copies differ from the
    // text they are checked against.
    std::uint32_t seed = 7;
    for (int chapter = 1; chapter <= 3; ++chapter) {
        out += fmt::format("# Chapter {}\n\n", chapter);
        // Three chapters of seventy paragraphs make the 210 that the row using this novel expects.
        for (int i = 0; i < 70; ++i) {
            // A linear congruential step in 32 bits, where unsigned overflow wraps by definition.
            // The picks come from the bits above the eighth and the sixteenth, since the lowest
            // bits of such a generator repeat after a few steps. The first step turns 7 into
            // 3429651764: shifted by 8 and taken modulo 5 it is 2, "Elin", and shifted by 16 and
            // taken modulo 20 it is 12, so the novel opens with "Elin laughed at that".
            seed = seed * 1103515245 + 12345;
            std::string name(names[(seed >> 8) % names.size()]);
            std::string line = replace_all(said[(seed >> 16) % said.size()], "{n}", name);
            // The capital is made only after "{n}" has been filled in. One step earlier, a line
            // would read "said The ferryman". The cast is needed because toupper is defined only
            // for unsigned char values and EOF.
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            out += replace_all(line, "{N}", name) + "\n\n";
        }
    }
    return std::string(trim_end(out));
}

// The larger groups of rows are defined further down, next to the prose constants they use, and
// are declared here so that manuscripts can collect them.
std::vector<Manuscript> structure_shapes();
std::vector<Manuscript> saved_texts();
std::vector<Manuscript> double_spaced_shapes();
std::vector<Manuscript> published_shapes();
std::vector<Manuscript> sequence_shapes();

// Builds the whole table anew on each call; runs asks for it once, and the fixture writer walks
// through it twice. A row gives a text and what the import must make of it. Fields that are left
// out fall back to their defaults, which ask for little: no title means the file's name, and no
// scene or paragraph counts means that these are not checked.
std::vector<Manuscript> manuscripts() {
    std::vector<Manuscript> out = {
        {.name = "numbered_list_inside_a_chapter",
         .text = "Chapter 1\n\nAnna opened the door.\n\nChapter 2\n\nShe wrote a list for the market:\n\n"
                 "1. Eggs from the farm\n\n2. Milk for the cat\n\nThen she left the house.\n\nChapter 3\n\n"
                 "The market was closed.",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2", "Chapter 3"}},
        {.name = "numbered_line_inside_fenced_code",
         .text = "1. The Storm\n\nRain fell on the roofs.\n\n```\n\n2. not a heading\n\n```\n\n"
                 "3. The Calm\n\nThe sun came out.",
         .formats = {Format::Md},
         .chapters = {"Chapter 1: The Storm", "Chapter 3: The Calm"}},
        {.name = "first_titled_chapter_is_no_book_title",
         .text = "# Arrival\n\nAnna came to the village at dusk.\n\n# The Ball\n\nShe danced until midnight.\n\n"
                 "# Departure\n\nShe left at dawn.",
         .formats = {Format::Md, Format::Docx},
         .chapters = {"Arrival", "The Ball", "Departure"}},
        {.name = "title_heading_without_prose",
         .text = "# The Quiet House\n\n# Arrival\n\nAnna came to the village at dusk.\n\n# The Ball\n\n"
                 "She danced until midnight.",
         .formats = {Format::Md, Format::Docx},
         .chapters = {"Arrival", "The Ball"},
         .title = "The Quiet House"},
        {.name = "prose_before_the_first_chapter_is_kept",
         .text = "A Note on the Text\n\n" +
                 repeat("This story was written over many winters and owes much to friends.\n", 14) +
                 "\n\nChapter 1\n\nAnna opened the door.\n\nChapter 2\n\nThe wind came in.",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"<p>A Note on the Text</p>"}},
        {.name = "markdown_emphasis",
         .text = "Chapter 1\n\n*You* want to tell me, she said. It was **very** late and __cold__ and _dark_.\n\n"
                 "Chapter 2\n\nShe ***ran*** away.",
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"<em>You</em> want", "<strong>very</strong>", "<strong>cold</strong>", "<em>dark</em>",
                  "<strong><em>ran</em></strong> away"}},
        {.name = "italics_in_every_format",
         .text = "Chapter 1\n\nShe said *never* to him.\n\nChapter 2\n\nHe answered *always* and left.",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"<em>never</em>", "<em>always</em>"}},
        {.name = "gutenberg_frame",
         .text = kLicenceHead +
                 "\n\n*** START OF THIS PROJECT GUTENBERG EBOOK HARBOUR LIGHTS ***\n\nChapter 1\n\nThe boats came "
                 "home.\n\nChapter 2\n\nThe lights went out.\n\n*** END OF PROJECT GUTENBERG EBOOK HARBOUR LIGHTS "
                 "***\n\n" +
                 kLicenceFoot,
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .dropped = kLicenceHead +
                    " START OF THIS PROJECT GUTENBERG EBOOK HARBOUR LIGHTS END OF PROJECT GUTENBERG "
                    "EBOOK HARBOUR LIGHTS " +
                    kLicenceFoot},
        {.name = "wrapped_line_starting_with_scene",
         .text = "Chapter 1\n\nThe actors stood at the edge of the\nscene. Her thoughts were all fixed on the painted "
                 "door\nand nothing else mattered.\n\nChapter 2\n\nScene 1: The Stage\n\nThey bowed.\n\n"
                 "Scene 2: The Wings\n\nShe waited.",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"scene. Her thoughts"},
         .scenes = {1, 2},
         // Scene headings name their scenes; their numbers are structure, not prose.
         .dropped = "Scene 1 Scene 2"},
        {.name = "roman_numerals_between_blank_lines",
         .text = "I\n\nShe gave the boy a mark of\nC\nfor his essay.\n\nD\n\nII\n\nThe second day was warm.\n\n"
                 "III\n\nThe third day it rained.",
         .formats = kText,
         .chapters = {"Chapter I", "Chapter II", "Chapter III"}},
        {.name = "scene_breaks",
         .text = "Chapter 1\n\nOne.\n\n* * * * *\n\nTwo.\n\n-----\n\nThree.\n\n~ ~ ~\n\nFour.\n\n#####\n\nFive.\n\n"
                 "***\n\nSix.\n\nChapter 2\n\nSeven.",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2"},
         .not_in_html = {"*", "~", "#", "--"},
         .scenes = {6, 1}},
        {.name = "hard_wrapped_titles_before_names",
         .text = "Chapter 1\n\n" + kWrapped + "\n\nChapter 2\n\nThe end.",
         .formats = {Format::Txt},
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"Mr. Darcy", "Mrs. Bennet", "Dr. Jones", "St. Albans", "struck.</p><p>Everyone"},
         .not_in_html = {"Mr.</p>", "Mrs.</p>", "Dr.</p>", "St.</p>"}},
        {.name = "chapters_restart_in_each_book",
         .text = "BOOK I\n\nChapter i\n\nThe first morning.\n\nChapter ii\n\nThe first evening.\n\nBOOK II\n\n"
                 "Chapter i\n\nThe second morning.\n\nChapter ii\n\nThe second evening.",
         .formats = kAll,
         .chapters = {"Book I, Chapter i", "Book I, Chapter ii", "Book II, Chapter i", "Book II, Chapter ii"}},
        {.name = "volumes_after_a_contents_list",
         .text = "CONTENTS\n\nVOLUME I\nCHAPTER I\nCHAPTER II\nVOLUME II\nCHAPTER I\n\nVOLUME I\n\nCHAPTER I\n\n"
                 "They met in spring.\n\nCHAPTER II\n\nThey parted in summer.\n\nVOLUME II\n\nCHAPTER I\n\n"
                 "They met again in winter.",
         .formats = kAll,
         .chapters = {"Volume I, Chapter I", "Volume I, Chapter II", "Volume II, Chapter I"},
         .dropped = "CONTENTS VOLUME I CHAPTER I CHAPTER II VOLUME II CHAPTER I"},
        {.name = "catalogue_at_the_back",
         .text = "I\n\nThe ship left the harbour at dawn and sailed north for many days.\n\nII\n\nThe ship came "
                 "home in the autumn with a hold full of fish.\n\nBOOKS OF THIS SERIES\n\nChapter 13: Orpheus and "
                 "Eurydice\n\nA retelling.\n\nChapter 14: The Golden Fleece\n\nFor young readers.",
         .formats = kAll,
         .chapters = {"Chapter I", "Chapter II"}},
        {.name = "catalogue_repeats_the_chapter_numbers",
         .text = "Chapter 1\n\nThe ship left the harbour.\n\nChapter 2\n\nThe ship came home.\n\nALSO AVAILABLE\n\n"
                 "Chapter 1: Orpheus and Eurydice\n\nChapter 2: The Golden Fleece\n\nChapter 3: Theseus",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2"}},
        // The conventions novelists head chapters with, in every format.
        {.name = "spelled_out_numbers",
         .text = "Chapter One\n\nAnna opened the door.\n\nChapter Two\n\nShe left before dawn.",
         .formats = kAll,
         .chapters = {"Chapter One", "Chapter Two"}},
        {.name = "spelled_out_numbers_with_titles",
         .text = "# CHAPTER ONE\n\nThe Storm\n\nRain fell on the roofs of the town.\n\n# CHAPTER TWENTY-TWO\n\nThe Calm"
                 "\n\nThe sun came out over the harbour.",
         .formats = kAllAndOffice,
         .chapters = {"Chapter One: The Storm", "Chapter Twenty-Two: The Calm"}},
        {.name = "prologue_interlude_epilogue",
         .text = "# Prologue\n\nThe sea was calm.\n\n# Chapter 1\n\nAnna opened the door.\n\n# Interlude\n\nYears "
                 "passed.\n\n# Chapter 2\n\nShe left.\n\n# Epilogue\n\nThe end came.",
         .formats = kAllAndOffice,
         .chapters = {"Prologue", "Chapter 1", "Interlude", "Chapter 2", "Epilogue"}},
        {.name = "preface_stays_front_matter",
         .text = "# Preface\n\nI wrote this book over many winters by the sea.\n\n# Chapter 1\n\nAnna opened the "
                 "door.\n\n# Chapter 2\n\nShe left.",
         .formats = kAllAndOffice,
         .chapters = {"Chapter 1", "Chapter 2"}},
        {.name = "headings_that_head_no_chapter",
         .text = "# Chapter 1\n\nThe first chapter begins.\n\n## A Footnote\n\nThe note explains it.\n\n# Chapter 2\n\n"
                 "The end is near.\n\n### Test\n\nThe end.",
         .formats = kAllAndOffice,
         .chapters = {"Chapter 1", "Chapter 2"}},
        {.name = "books_restart_their_chapters",
         .text = "# BOOK ONE: 1805\n\n# CHAPTER I\n\nA morning in Petersburg.\n\n# CHAPTER II\n\nAn evening at the "
                 "ball.\n\n# BOOK TWO: 1806\n\n# CHAPTER I\n\nThe army marched west.\n\n# FIRST EPILOGUE: 1813 - 20\n\n"
                 "# CHAPTER I\n\nSeven years passed.",
         .formats = kAllAndOffice,
         .chapters = {"Book One: 1805, Chapter I", "Book One: 1805, Chapter II", "Book Two: 1806, Chapter I",
                      "FIRST EPILOGUE: 1813 - 20, Chapter I"}},
        {.name = "books_with_descriptions",
         .text = "# BOOK I.\n\nCONTAINING THE BIRTH OF THE HERO.\n\n# Chapter i.\n\nThe introduction to the work.\n\n"
                 "# Chapter ii.\n\nA short description of the squire.\n\n# BOOK II.\n\nCONTAINING THE YOUTH OF TOM.\n\n"
                 "# Chapter i.\n\nHe grew up in the country.",
         .formats = kAllAndOffice,
         .chapters = {"Book I, Chapter i", "Book I, Chapter ii", "Book II, Chapter i"}},
        {.name = "contents_list_then_an_epigraph",
         .text = "CONTENTS\n\nCHAPTER I\n\nCHAPTER II\n\nFate sits on these dark battlements.\n\n# CHAPTER I\n\nAnna "
                 "woke early.\n\n# CHAPTER II\n\nThe carriage came at noon.",
         .formats = kAllAndOffice,
         .chapters = {"Chapter I", "Chapter II"},
         .html = {"Fate sits on these dark battlements."},
         .dropped = "CONTENTS CHAPTER I CHAPTER II"},
        {.name = "inset_letters_inside_parts",
         .text = "# PART the FIRST\n\nThe story begins in the north.\n\nIt goes on for a while.\n\n# LETTER I.\n\nDear "
                 "sir, I write to you.\n\n# LETTER II.\n\nDear madam, I answer you.\n\n# PART the SECOND\n\nThe story "
                 "ends in the south.",
         .formats = kAllAndOffice,
         .chapters = {"Part the First", "Part the Second"}},
        {.name = "keywords_inside_wrapped_sentences",
         .text = "Chapter 1\n\nWhat\npart I can perform to help you? she asked,\nand waited.\n\nChapter 2\n\nThe "
                 "whale.\nBOOK I. (Folio), CHAPTER I. (Sperm Whale).\u2014This whale, among the\nEnglish, is known.",
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"}},
        {.name = "title_paragraph_from_the_reader",
         .text = "Title: Harbour Lights\n\nChapter 1\n\nThe boats came home.\n\nChapter 2\n\nThe lights went out.",
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .title = "Harbour Lights",
         .dropped = "Title"},
        {.name = "title_before_the_chapters",
         .text = "# Harbour Lights\n\nby Anna Smith\n\n# Chapter 1\n\nThe boats came home.\n\n# Chapter 2\n\nThe "
                 "lights went out.",
         .formats = kAllAndOffice,
         .chapters = {"Chapter 1", "Chapter 2"},
         .title = "Harbour Lights",
         .dropped = "by Anna Smith"},
        {.name = "standard_manuscript_format",
         .text = "Anna Smith\n12 Harbour Road\nPortsmouth\nanna@example.com\n01234 567890\n\nAbout 1,600 words\n\n"
                 "HARBOUR LIGHTS\n\nby Anna Smith\n\n# Chapter One\n\nThe boats came home before the storm.\n\n#\n\n"
                 "The harbour master counted them twice.\n\n# Chapter Two\n\nThe lights went out one by one.",
         .formats = kAllAndOffice,
         .chapters = {"Chapter One", "Chapter Two"},
         .title = "HARBOUR LIGHTS",
         .dropped = "Anna Smith 12 Harbour Road Portsmouth anna example com 01234 567890 About 1 600 words by Anna "
                    "Smith"},
        // Manuscripts as novelists send them out, made into PDFs by a word
        // processor: double-spaced with first lines indented (a paragraph's
        // lines stand as far apart as paragraphs do), chapters opening pages
        // under a header whose page number changes, and compounds cut after
        // their hyphen at a line end ("self-", "sitting-", "well-").
        {.name = "double_spaced_manuscript",
         .text = "# Chapter 1\n\nThe boats came home before the storm, and the harbour master counted them twice from "
                 "the window of his office above the quay, where the lamps were already lit.\n\nAnna stood at the "
                 "end of the pier with her coat pulled tight. She had waited there every evening since the spring, "
                 "and the men on the boats knew her by now and raised a hand as they passed.\n\nHer mother stood at "
                 "the door and said nothing; her self-command was enough for both of them, and her patience too.\n\n"
                 "They sat that evening in the small front room. Her husband, who had been dead these ten years, had "
                 "called it the sitting-room, though nobody sat in it now.\n\nA letter came from an old friend of "
                 "the family, a well-wisher who wrote from the town that the season had been hard all along the "
                 "coast, that the herring had gone north early and had not come back, and that the price of salt "
                 "had doubled since the autumn. He asked after Anna and hoped that she was keeping well, and he "
                 "sent his regards to the harbour master, whom he had known as a boy.\n\n#\n\nThe storm broke an "
                 "hour after midnight. It took the roof from the net shed and two of the smaller boats from their "
                 "moorings, and by the morning the beach was covered with wrack.\n\n# Chapter 2\n\nNobody in the "
                 "village spoke of the night. Anna went down to the beach with the other women and gathered what "
                 "the sea had left.\n\nIn the spring the boats went out again, and Anna was not on the pier to see "
                 "them go.",
         .formats = {Format::Txt, Format::Docx, Format::OfficeManuscript},
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"self-command", "sitting-room", "well-wisher"},
         .scenes = {2, 1},
         .paragraphs = 8},
        {.name = "one_chapter_a_page",
         .text = "# Chapter 1\n\nThe boats came home before the storm, and the harbour master counted them "
                 "twice.\n\n# Chapter 2\n\nThe storm broke an hour after midnight and took the roof from the net "
                 "shed.\n\n# Chapter 3\n\nNobody in the village spoke of the night, and nobody asked Anna where "
                 "she had been.\n\nShe kept her own counsel.\n\n# Chapter 4\n\nIn the spring the boats went out "
                 "again, and Anna was not on the pier to see them go.",
         .formats = {Format::Txt, Format::Docx, Format::Pdf, Format::OfficeManuscript},
         .chapters = {"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 4"},
         .paragraphs = 5},
        // A title too long for one line of the page: the PDF wraps it.
        {.name = "chapter_title_that_wraps",
         .text =
             "# Chapter 1: The Quay\n\nThe boats came home before the storm.\n\n# Chapter 2: A Long Walk North, "
             "Through the Marshes and the Salt Flats to the Old Sea Wall\n\nAnna walked for three days with the sea "
             "on her left hand.\n\n# Chapter 3: Home\n\nThe door was open when she came back.",
         .formats = {Format::Txt, Format::PandocDocx, Format::OfficePdf, Format::OfficeManuscript},
         .chapters = {"Chapter 1: The Quay",
                      "Chapter 2: A Long Walk North, Through the Marshes and the Salt Flats to the Old Sea Wall",
                      "Chapter 3: Home"},
         .paragraphs = 3},
        {.name = "dialogue_without_first_line_indents",
         .text = dialogue_novel(),
         .formats = {Format::Txt, Format::PandocDocx, Format::OfficePdf},
         .chapters = {"Chapter 1", "Chapter 2", "Chapter 3"},
         .paragraphs = 210},
        {.name = "letters",
         .text = "LETTER I\n\nTo Mrs. Saville, England. You will rejoice to hear.\n\nLETTER II\n\nHow slowly the "
                 "time passes here.\n\nLETTER III\n\nMy dear sister, I write a few lines in haste.",
         .formats = kAll,
         .chapters = {"Letter I", "Letter II", "Letter III"}},
    };
    // The vector each function returns lives until its loop ends, so its rows can be moved out
    // instead of copied. The order of these loops is the order in which the tests are listed, and
    // nothing depends on it.
    for (auto& m : structure_shapes()) out.push_back(std::move(m));
    for (auto& m : saved_texts()) out.push_back(std::move(m));
    for (auto& m : double_spaced_shapes()) out.push_back(std::move(m));
    for (auto& m : published_shapes()) out.push_back(std::move(m));
    for (auto& m : sequence_shapes()) out.push_back(std::move(m));
    return out;
}

// Text and Markdown, Word, RTF and PDF written from the notation, and Word
// and RTF from LibreOffice (typed headings, heading styles).
const std::vector<Format> kWordAndRtf{Format::Txt, Format::Md,          Format::Rtf,           Format::Docx,
                                      Format::Pdf, Format::OfficeTyped, Format::OfficeHeading, Format::OfficeRtf};
// The same with the headings marked: as Markdown and in Word's heading styles.
const std::vector<Format> kMarkedWordAndRtf{Format::Md, Format::Docx, Format::OfficeTyped, Format::OfficeHeading,
                                            Format::OfficeRtf};

// Three entries run over a line end, as in "bill of fare to the\nfeast.", so the second line of an
// entry looks like a line of prose. The row expects the whole list to stay out, and takes words
// found nowhere else in the book, such as "Allworthy", as proof.
const std::string kWrappedContents =
    "CONTENTS\n\nBOOK I -- IN WHICH THE HERO IS BORN.\n\nChapter i -- The introduction to the work, or bill of "
    "fare to the\nfeast.\n\nChapter ii -- A short description of Squire Allworthy, and a fuller\naccount of Miss "
    "Bridget.\n\nBOOK II -- IN WHICH HE GROWS UP.\n\nChapter i -- Of divorces, and of the\nseasons.";
// The line feed inside the title is a wrap, not an end: the chapter is expected as one line, with
// "and the True" and "Charts of Harbour Towns." joined by a space. The constant stands both in
// contents lists and over chapters, so the two spellings agree.
const std::string kLongTitle =
    "CHAPTER 2. Of the Less Erroneous Charts of Harbours, and the True\nCharts of Harbour Towns.";
// Two pages that are left out of the story unless the writer keeps them. The row that uses this
// puts an "Afterword" before them, and that one is expected as a chapter, so the border between
// story and end matter runs between two headings that carry no number.
const std::string kEndMatter =
    "Acknowledgements\n\nMy thanks to Ruth, who read every page.\n\nAbout the Author\n\nAnna Smith lives by the sea.";

// The shapes long novels and writers' own files take: contents lists whose
// entries wrap, titles on two lines, number words, ordinal parts, end matter,
// rule breaks, a title above an epigraph.
std::vector<Manuscript> structure_shapes() {
    // Several rows come in pairs that hold each other in check. Number words alone are tried with
    // and without heading marks. End matter is dropped in one row and kept in the next, where its
    // headings turn into page types and so count as dropped words. Rules of "* * *" split a
    // chapter into three scenes, while runs of blank lines of any length leave it as one.
    return {
        {.name = "contents_entries_that_wrap",
         .text = kWrappedContents +
                 "\n\nBOOK I.\n\nIN WHICH THE HERO IS BORN.\n\nChapter i.\n\nAn author ought to consider himself a "
                 "host.\n\nChapter ii.\n\nIn the western division of this kingdom lived a gentleman.\n\nBOOK "
                 "II.\n\nIN WHICH HE GROWS UP.\n\nChapter i.\n\nThe seasons turned.",
         .formats = kWordAndRtf,
         .chapters = {"Book I, Chapter i", "Book I, Chapter ii", "Book II, Chapter i"},
         .not_in_html = {"CONTENTS", "bill of fare", "Allworthy", "divorces"},
         .dropped = kWrappedContents},
        {.name = "chapter_title_on_two_lines",
         .text = "CHAPTER 1. Loomings.\n\nCall me Ishmael.\n\n" + kLongTitle +
                 "\n\nThe charts were wrong.\n\nCHAPTER 3. The Spouter-Inn.\n\nEntering that gable-ended inn.",
         .formats = kWordAndRtf,
         .chapters = {"Chapter 1: Loomings.",
                      "Chapter 2: Of the Less Erroneous Charts of Harbours, and the True Charts of Harbour Towns.",
                      "Chapter 3: The Spouter-Inn."},
         .not_in_html = {"Erroneous"}},
        {.name = "contents_of_volumes_then_an_epigraph",
         .text = "CONTENTS\n\nVOLUME I\nCHAPTER I\nCHAPTER II\nVOLUME II\nCHAPTER I\n\nFate sits on these dark "
                 "battlements, and frowns.\n\nVOLUME 1\n\nCHAPTER I\n\nThey met in spring.\n\nCHAPTER II\n\nThey "
                 "parted in summer.\n\nVOLUME 2\n\nCHAPTER I\n\nThey met again in winter.",
         .formats = kWordAndRtf,
         .chapters = {"Volume 1, Chapter I", "Volume 1, Chapter II", "Volume 2, Chapter I"},
         .html = {"Fate sits on these dark battlements, and frowns."},
         .not_in_html = {"CONTENTS"},
         .dropped = "CONTENTS VOLUME I CHAPTER I CHAPTER II VOLUME II CHAPTER I"},
        {.name = "contents_ending_with_the_epilogue",
         .text = "CONTENTS\n\nCHAPTER 1. Loomings.\n\n" + kLongTitle +
                 "\n\nEpilogue\n\nCHAPTER 1. Loomings.\n\nCall me Ishmael.\n\n" + kLongTitle +
                 "\n\nThe charts were wrong.\n\nEpilogue\n\nThe drama's done.",
         .formats = kWordAndRtf,
         .chapters = {"Chapter 1: Loomings.",
                      "Chapter 2: Of the Less Erroneous Charts of Harbours, and the True Charts of Harbour Towns.",
                      "Epilogue"},
         .not_in_html = {"CONTENTS", "Erroneous"},
         .dropped = "CONTENTS CHAPTER 1 Loomings " + kLongTitle + " Epilogue"},
        {.name = "contents_of_bare_numerals",
         .text = "CONTENTS\n\nI\n\nII\n\nIII\n\nI\n\nThe ship left the harbour.\n\nII\n\nThe ship came "
                 "home.\n\nIII\n\nThe ship sank.",
         .formats = kWordAndRtf,
         .chapters = {"Chapter I", "Chapter II", "Chapter III"},
         .not_in_html = {"CONTENTS"},
         .dropped = "CONTENTS I II III"},
        {.name = "number_words_alone",
         .text = "ONE\n\nAnna opened the door.\n\nTWO\n\nShe left before dawn.\n\nTHREE\n\nThe house stood "
                 "empty.",
         .formats = {Format::Txt, Format::Md, Format::Rtf, Format::Docx, Format::OfficeTyped},
         .chapters = {"Chapter One", "Chapter Two", "Chapter Three"}},
        {.name = "number_words_as_headings",
         .text = "# ONE\n\nAnna opened the door.\n\n# TWO\n\nShe left before dawn.\n\n# THREE\n\nThe house "
                 "stood empty.",
         .formats = kMarkedWordAndRtf,
         .chapters = {"Chapter One", "Chapter Two", "Chapter Three"}},
        {.name = "ordinal_parts_with_words_between",
         .text = "PART the FIRST.\n\nThe story begins in the north.\n\nThe SECOND PART.\n\nThe story goes on in "
                 "the west.\n\nThe THIRD and Last PART.\n\nThe story ends in the south.",
         .formats = kWordAndRtf,
         .chapters = {"Part the First", "The Second Part", "The Third and Last Part"}},
        {.name = "end_matter_after_the_last_chapter",
         .text = "Chapter 1\n\nAnna opened the door.\n\nAfterword\n\nThis began on a ferry.\n\n" + kEndMatter,
         .formats = kWordAndRtf,
         .chapters = {"Chapter 1", "Afterword"},
         .not_in_html = {"Ruth", "Anna Smith"},
         .dropped = kEndMatter},
        {.name = "end_matter_the_writer_keeps",
         .text = "# Chapter 1\n\nAnna opened the door.\n\n# Afterword\n\nThis began on a ferry.\n\n# "
                 "Acknowledgements\n\nMy thanks to Ruth, who read every page.\n\n# About the Author\n\nAnna Smith "
                 "lives by the sea.",
         .formats = kMarkedWordAndRtf,
         .chapters = {"Chapter 1", "Afterword"},
         .html = {"My thanks to Ruth, who read every page.", "Anna Smith lives by the sea."},
         // The headings name the pages' types.
         .dropped = "Acknowledgements About the Author",
         .keep_end_matter = true,
         .end_pages = {"acknowledgements", "about_author"}},
        {.name = "closing_ebook_line",
         .text = "Chapter 1\n\nThe boats came home.\n\nChapter 2\n\nThe lights went out.\n\nEnd of Project "
                 "Gutenberg's Harbour Lights, by Anna Smith",
         .formats = kWordAndRtf,
         .chapters = {"Chapter 1", "Chapter 2"},
         .not_in_html = {"Gutenberg"},
         .dropped = "End of Project Gutenberg's Harbour Lights, by Anna Smith"},
        {.name = "rules_between_scenes",
         .text = "Chapter 1\n\nOne.\n\n* * *\n\nTwo.\n\n* * *\n\nThree.\n\nChapter 2\n\nFour.",
         .formats = {Format::Txt, Format::Md, Format::OfficeTyped, Format::OfficeHeading, Format::OfficeRtf,
                     Format::PandocDocx},
         .chapters = {"Chapter 1", "Chapter 2"},
         .scenes = {3, 1}},
        {.name = "blank_runs_inside_a_chapter",
         .text = "Chapter 1\n\nOne.\n\n\n\n\nTwo.\n\nThree.\n\n\n\nFour.\n\nChapter 2\n\nFive.",
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .scenes = {1, 1}},
        {.name = "title_above_an_epigraph",
         .text = "THE SALT ROAD\n\nBy A. Writer\n\nFate sits on these dark battlements, and frowns.\n\nTo "
                 "RUTH\n\nCHAPTER 1. The Quay\n\nThe boats came home.\n\nCHAPTER 2. The Road\n\nThe road ran north.",
         .formats = kWordAndRtf,
         .chapters = {"Chapter 1: The Quay", "Chapter 2: The Road"},
         .title = "THE SALT ROAD",
         .html = {"Fate sits on these dark battlements, and frowns."}},
        {.name = "first_line_is_the_title",
         .text = "The Lighthouse Keeper's Daughter\n\nPrologue\n\nThe lamp went out.\n\nChapter One\n\nAnna "
                 "climbed the stairs.",
         .formats = kWordAndRtf,
         .chapters = {"Prologue", "Chapter One"},
         .title = "The Lighthouse Keeper's Daughter"},
        {.name = "word_title_the_writer_keeps",
         .text = "---\ntitle: The Blue Door\n---\n\n# Chapter 1\n\nAnna opened the door.\n\n# Chapter 2\n\nShe "
                 "left before dawn.",
         .formats = {Format::PandocDocx},
         .chapters = {"Chapter 1", "Chapter 2"},
         .title = "The Blue Door",
         .html = {"The Blue Door"},
         .dropped = "title",
         .keep_front_matter = true},
    };
}

// Text files in the encodings and line ends that older word processors,
// e-book sites, Notepad and classic Mac OS save, made with iconv from this
// UTF-8 prose: every accented word and curly quote arrives as written.
std::vector<Manuscript> saved_texts() {
    // The accents, curly quotes, long dash and ellipsis used here all exist in Windows-1252 and in
    // Mac Roman, which lets one text serve both and the UTF-16 rows too. ISO-8859-1 has no curly
    // quotes, so its rows bring their own text, with angle quotes instead.
    const std::string accented =
        "Chapter 1\n\n\u201CCaf\u00E9 au lait,\u201D said Ren\u00E9e. The na\u00EFve d\u00E9butante "
        "didn\u2019t smile.\n\nChapter 2\n\nThe fa\u00E7ade of the h\u00F4tel was pale \u2014 \u00E0 la mode, "
        "\u2018tr\u00E8s chic\u2019\u2026";
    // Each row asks for phrases with accented letters as UTF-8, so a wrong guess at the encoding
    // shows as a missing phrase and not only in the word balance. In the ISO-8859-15 row the euro
    // sign is the byte A4, which ISO-8859-1 reads as a currency sign. Where a row lists a Word or
    // PDF format too, saved has no effect on it.
    return {
        {.name = "windows_1252_with_curly_quotes",
         .text = accented,
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"\u201CCaf\u00E9 au lait,\u201D said Ren\u00E9e", "didn\u2019t", "\u2018tr\u00E8s chic\u2019"},
         .saved = {.encoding = "WINDOWS-1252", .line_end = "\r\n"}},
        {.name = "latin_1",
         .text = "Chapter 1\n\nRen\u00E9e walked to the caf\u00E9 in M\u00FCnchen with \u00C9lodie.\n\nChapter "
                 "2\n\nIt was a \u00ABbelle \u00E9poque\u00BB, she said; \u00BFno?",
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"M\u00FCnchen with \u00C9lodie", "\u00ABbelle \u00E9poque\u00BB"},
         .saved = {.encoding = "ISO-8859-1"}},
        {.name = "one_latin_1_letter_in_a_novel",
         .text = "Chapter 1\n\n" + kWrapped + "\n\nChapter 2\n\nThey drank coffee in the little caf\u00E9.",
         .formats = {Format::Txt},
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"little caf\u00E9."},
         .saved = {.encoding = "ISO-8859-1"}},
        {.name = "utf_16_with_its_mark",
         .text = accented,
         .formats = kText,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"\u201CCaf\u00E9 au lait,\u201D said Ren\u00E9e"},
         .saved = {.encoding = "UTF-16LE", .mark = "\xFF\xFE", .line_end = "\r\n"}},
        {.name = "utf_16_big_endian_with_its_mark",
         .text = accented,
         .formats = {Format::Txt},
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"\u201CCaf\u00E9 au lait,\u201D said Ren\u00E9e"},
         .saved = {.encoding = "UTF-16BE", .mark = "\xFE\xFF"}},
        {.name = "mac_roman_with_cr_line_ends",
         .text = accented,
         .formats = {Format::Txt},
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"\u201CCaf\u00E9 au lait,\u201D said Ren\u00E9e", "didn\u2019t"},
         .saved = {.encoding = "MACINTOSH", .line_end = "\r"}},
        {.name = "iso_8859_15_euro_and_ligatures",
         .text = "Chapter 1\n\nThe \u0152uvre cost 40 \u20AC at the caf\u00E9 by the quay.\n\nChapter 2\n\nHer "
                 "c\u0153ur was not in it, said \u0160imon.",
         .formats = {Format::Txt, Format::PandocDocx, Format::OfficePdf},
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"\u0152uvre cost 40 \u20AC", "c\u0153ur was not", "\u0160imon"},
         .saved = {.encoding = "ISO-8859-15"}},
        {.name = "utf_8_mark_before_an_indented_title",
         .text = "      THIS SIDE OF PARADISE\n\nby A. Writer\n\nCHAPTER 1. The Quay\n\nThe boats came "
                 "home.\n\nCHAPTER 2. The Road\n\nThe road ran north.",
         .formats = kText,
         .chapters = {"Chapter 1: The Quay", "Chapter 2: The Road"},
         .title = "THIS SIDE OF PARADISE",
         .dropped = "by A. Writer",
         .saved = {.mark = "\xEF\xBB\xBF"}},
    };
}

// Prose of the manuscripts below: paragraphs of several lines each, so that a
// paragraph's lines stand as far apart as paragraphs do once double-spaced.
const std::string kNetShed =
    "Mara learned to mend nets before she learned to read, sitting on an upturned crate in her father's shed while "
    "the tide came in under the boards and went out again, taking the scraps of twine with it.\n\nHer father "
    "worked without speaking. He held the shuttle the way other men held a pipe, loosely, as if it might be put "
    "down at any moment, and yet it never stopped moving until the light went.\n\n\u201cYou pull too hard,\u201d "
    "he told her once, and that was all the teaching she ever had from him. She pulled less hard after that, and "
    "her knots held through three winters.";
// One paragraph, where kNetShed has three. The paragraph totals in the rows below are sums of such
// counts, so splitting or joining a paragraph in one of these constants changes each row that uses
// it.
const std::string kHerring =
    "The year the herring failed, the shed was sold to a man from the town who wanted it for his boats. Mara "
    "carried the last of the nets up the hill on her back, two at a time, and hung them in the loft of the house, "
    "where they dried stiff and grey.";
// Two paragraphs, placed between kNetShed and kWinter in the row about a page foot. Their length
// helps to decide where the first page of the double-spaced PDF ends, so rewording either text can
// move the sentence "slept." away from that page end and leave the row testing nothing special.
const std::string kStorm =
    "The storm that winter came from the east, which was the wrong way for storms, and it found every gap in the "
    "harbour wall. Boats that had ridden out twenty gales were lifted and dropped on the slipway like "
    "driftwood.\n\nIn the morning the whole village went down to the beach. Nobody said much. The men walked along "
    "the tideline turning over planks with their boots, and the women followed them with baskets, picking up "
    "whatever could be burned or sold.";
// Set double-spaced after the storm, the first paragraph's third line ends
// its sentence at the foot of the first page, running to the margin.
const std::string kWinter =
    "Her father grew slower that winter. He still went down to the harbour every morning, but he came back "
    "earlier, and some days he sat by the stove with a net across his knees and slept. Other days he did not lift "
    "the shuttle at all.\n\nMara took the nets from him without asking. She mended them at the kitchen table in the "
    "evenings, and he watched her hands and said nothing, which was how she knew that she was doing it well.";
// Three paragraphs, the last of them a single short line, which on a double-spaced page is a
// paragraph with no second line to measure.
const std::string kLetter =
    "In the spring a letter came from her aunt in the city, asking whether the girl might be spared for a year. "
    "Her father read it twice at the table and then folded it into the drawer with the tide tables.\n\nMara found "
    "it there a week later. She read it standing at the window, and when she had finished she put it back exactly "
    "as it had been, with the fold towards the wall.\n\nShe said nothing about it at supper, and nor did he.";
const std::string kCity =
    "The city was louder than the sea had ever been. Her aunt kept a shop that sold ribbons and thread, and Mara "
    "sat behind the counter winding silk onto cards while women argued over the price of lace.\n\nAt night she "
    "lay awake listening to the carts on the cobbles and tried to hear the tide under them, the way she used to "
    "hear it under the boards of the shed.";
const std::string kReturn =
    "She came home in the autumn with a box of needles and a length of green silk for her father, who turned it "
    "over in his hands for a long time before he set it down on the shelf above the stove.\n\nThe next morning "
    "she walked down to the harbour and asked the man from the town whether he had any nets that wanted mending.";

// Manuscripts as novelists send them out, double-spaced by LibreOffice
// after a title page set single-spaced: the title page, parts, titles on two
// lines and scene breaks typed as "#" do not make every line a paragraph, and
// a paragraph goes on over a page end where its line running to the margin
// ends a sentence.
std::vector<Manuscript> double_spaced_shapes() {
    // The contact lines form one paragraph with line breaks, and the word count, the title and the
    // byline follow as paragraphs of their own. as_manuscript_fodt tells them apart by exactly
    // these features: the first paragraph, a line without small letters, and a line starting with
    // "by ".
    const std::string title_page =
        "Anna Smith\n12 Harbour Road\nSouthsea\nPortsmouth PO1 2AB\n+44 23 9200 0000\nanna@example.com\n\nAbout 900 "
        "words\n\nTHE NET MAKER'S DAUGHTER\n\nby Anna Smith\n\n";
    // The same page as word_list cuts it: the plus sign of the telephone number is gone, and the
    // mail address falls into three words at its marks. The title is left out of this list because
    // it does land, as the book's title, and the name stands twice because the page holds it
    // twice.
    const std::string title_page_words =
        "Anna Smith 12 Harbour Road Southsea Portsmouth PO1 2AB 44 23 9200 0000 anna example com About 900 words by "
        "Anna Smith";
    // The plain text is the control. It has no line spacing to mislead the reader, so a row that
    // fails for the PDF alone points at how the page was read.
    const std::vector<Format> formats{Format::Txt, Format::OfficeManuscript};
    // The paragraph counts add up from the constants: the first row takes kNetShed, kHerring,
    // kLetter, kReturn and kWinter, which is 3 + 1 + 3 + 2 + 2 = 11. A "#" line is a scene break
    // and not a paragraph, and the title page adds nothing, since its words are expected to stay
    // out.
    return {
        {.name = "standard_manuscript_with_its_title_page",
         .text = title_page + "# Chapter One\n\n" + kNetShed + "\n\n#\n\n" + kHerring + "\n\n# Chapter Two\n\n" +
                 kLetter + "\n\n# Chapter Three\n\n" + kReturn + "\n\n#\n\n" + kWinter,
         .formats = formats,
         .chapters = {"Chapter One", "Chapter Two", "Chapter Three"},
         .title = "THE NET MAKER'S DAUGHTER",
         .scenes = {2, 1, 2},
         .dropped = title_page_words,
         .paragraphs = 11},
        {.name = "three_parts_double_spaced",
         .text = title_page + "# PART ONE\n\n# Chapter 1\n\n" + kNetShed + "\n\n# Chapter 2\n\n" + kHerring +
                 "\n\n# PART TWO\n\n# Chapter 3\n\n" + kLetter + "\n\n# PART THREE\n\n# Chapter 4\n\n" + kReturn,
         .formats = formats,
         .chapters = {"Part One, Chapter 1", "Part One, Chapter 2", "Part Two, Chapter 3", "Part Three, Chapter 4"},
         .title = "THE NET MAKER'S DAUGHTER",
         .dropped = title_page_words,
         .paragraphs = 9},
        {.name = "titles_on_two_lines_double_spaced",
         .text = title_page + "# CHAPTER ONE\nThe Net Shed\n\n" + kNetShed + "\n\n" + kHerring +
                 "\n\n# CHAPTER TWO\nThe Letter\n\n" + kLetter + "\n\n# CHAPTER THREE\nThe City\n\n" + kCity,
         .formats = formats,
         .chapters = {"Chapter One: The Net Shed", "Chapter Two: The Letter", "Chapter Three: The City"},
         .title = "THE NET MAKER'S DAUGHTER",
         .dropped = title_page_words,
         .paragraphs = 9},
        {.name = "scene_breaks_double_spaced",
         .text = title_page + "# Chapter 1\n\n" + kNetShed + "\n\n#\n\n" + kHerring + "\n\n#\n\n" + kLetter +
                 "\n\n# Chapter 2\n\n" + kCity + "\n\n#\n\n" + kReturn,
         .formats = formats,
         .chapters = {"Chapter 1", "Chapter 2"},
         .title = "THE NET MAKER'S DAUGHTER",
         .scenes = {3, 2},
         .dropped = title_page_words,
         .paragraphs = 11},
        // Chapters numbered in figures, one to a page: their headings repeat
        // at the pages' tops as a running head does, but count on.
        {.name = "title_page_over_chapters_of_a_page",
         .text = title_page + "# Chapter 1\n\n" + kHerring + "\n\n# Chapter 2\n\n" + kCity + "\n\n# Chapter 3\n\n" +
                 kReturn,
         .formats = {Format::Txt, Format::OfficeManuscript},
         .chapters = {"Chapter 1", "Chapter 2", "Chapter 3"},
         .title = "THE NET MAKER'S DAUGHTER",
         .dropped = title_page_words,
         .paragraphs = 5},
        {.name = "a_sentence_ends_at_a_page_foot",
         .text = "# Chapter 1\n\n" + kNetShed + "\n\n" + kStorm + "\n\n" + kWinter + "\n\n# Chapter 2\n\n" + kLetter,
         .formats = formats,
         .chapters = {"Chapter 1", "Chapter 2"},
         .html = {"slept. Other days"},
         .paragraphs = 10},
    };
}

// The shapes of published books and e-books, and of a writer's own contents
// list: contents lists in their printed forms (page numbers, a page column,
// dot leaders, two-line entries, one list per book, an entry that wraps),
// divisions a reader sees (the book's title over "PART 2", epilogues heading
// chapters, a part's half-title page), and what follows the story ("THE
// END" and an advertisement, errata, production notes, a licence header).
const std::string kPageNumberContents =
    "CONTENTS\n\nCHAPTER I\nA Letter from the Coast      14\n\nCHAPTER II\nThe House on the Dunes      27\n\n"
    "CHAPTER III\nLow Water      41";
// Each chapter has its number on one line and its title, in capitals, in the next paragraph. The
// contents lists that are set before this body spell the same titles with small letters, so a list
// has to be matched with its chapters without regard to case.
const std::string kTidewaterBody =
    "CHAPTER I\n\nA LETTER FROM THE COAST\n\nThe letter came on a Tuesday, folded twice and smelling of tar. Mara "
    "read it\nstanding at the window, and then she read it again sitting down.\n\nCHAPTER II\n\nTHE HOUSE ON THE "
    "DUNES\n\nThe house leaned away from the sea as if it had heard bad news. Nobody had\npainted the shutters in "
    "years, and the gulls had the roof.\n\nCHAPTER III\n\nLOW WATER\n\nAt low water the wreck showed its ribs, and "
    "the children walked out to it\nacross the sand, though they had been told a hundred times not to.";
// The titles keep the capitals of the body, not the spelling of the contents list, while "CHAPTER
// I" itself becomes "Chapter I". Seeing "A LETTER FROM THE COAST" here proves which of the two
// places the title was taken from.
const Strings kTidewaterChapters = {"Chapter I: A LETTER FROM THE COAST", "Chapter II: THE HOUSE ON THE DUNES",
                                    "Chapter III: LOW WATER"};
// The list is a table in plain text: a heading row, numerals aligned to the right, and the page
// numbers in a column. Word and PDF writers here would not keep the columns, so the row that uses
// it is for text only.
const std::string kPageColumnContents =
    "CONTENTS\n\nCHAPTER                                   PAGE\n   I. A LETTER FROM THE COAST               14\n"
    "  II. THE HOUSE ON THE DUNES                27\n III. LOW WATER                             41";
// The dots and page numbers stand on the entry's own line. The row looks for "...." in the scenes,
// which would be there if an entry were taken for a line of the story.
const std::string kDotLeaderContents =
    "Contents\n\nChapter 1. The Quay ............................ 1\nChapter 2. A Long Walk North "
    "................... 9\nChapter 3. Home ................................ 17";
// A list for one book alone. The next constant is the list of the second book, again from "Chapter
// i." on, so a reader that expects one contents list per file would take the second for chapters.
// Both start with the word CONTENTS, and dropped holds both lists in full.
const std::string kFirstBookContents =
    "CONTENTS\n\nChapter i. -- The introduction to the work.\n\nChapter ii. -- A short description of the squire.";
const std::string kSecondBookContents =
    "CONTENTS\n\nChapter i. -- Containing little or nothing.\n\nChapter ii. -- The hero appears with very bad "
    "omens.\n\nChapter iii. -- The character of the tutor.";
// The heading and its entries stand on adjacent lines, so the whole list is a single paragraph to
// paragraphs_of. The second entry wraps before "and the Salt Flats", a line that starts in lower
// case with no number of its own.
const std::string kWriterContents =
    "Contents\nChapter 1: The Quay\nChapter 2: A Long Walk North, Through the Marshes\nand the Salt Flats\nChapter "
    "3: Home";
// What follows "THE END" in an old book. The words the row searches for occur only here. Even
// "harbor" is usable, although the story is full of "harbour", because the one is not a part of
// the other.
const std::string kAdvertisement =
    "BOOKS BY THE SAME AUTHOR\n\nTHE TIDEWATER LETTERS. A Novel. Crown 8vo, cloth, 6s.\n\"A book of rare charm and "
    "quiet strength.\" -- The Morning Post.\n\nA WINTER HARBOUR. Second Edition. Cloth, 3s. 6d.\n\"Nobody writes of "
    "the sea with more feeling.\" -- The Spectator.\n\nERRATA\n\nPage 14, line 3, for \"harbor\" read "
    "\"harbour\".\nPage 27, line 9, for \"dunes\" read \"downs\".";
// The start line lacks the usual asterisks, so the frame has to be known by its words. The title
// is expected from the "Title:" line inside this header, while each word of the header counts as
// dropped. That does not clash: a title may hold words beyond those the balance asks for.
const std::string kBareLicenceHead =
    "The Project Gutenberg eBook of The Salt Road, by Anna Smith\n\nThis eBook is for the use of anyone anywhere at "
    "no cost and with\nalmost no restrictions whatsoever. You may copy it, give it away or\nre-use it under the "
    "terms of the Project Gutenberg License included\nwith this eBook or online at www.gutenberg.org\n\nTitle: The "
    "Salt Road\n\nAuthor: Anna Smith\n\nRelease Date: May 3, 2011 [EBook #12345]\n\nLanguage: English\n\nSTART OF "
    "THIS PROJECT GUTENBERG EBOOK THE SALT ROAD\n\nProduced by Ruth Jones and the Online Distributed Proofreading "
    "Team";
// The closing half of the same frame, again without asterisks. It follows the last chapter
// directly, so if it were missed its sentences would land in that chapter's last scene.
const std::string kBareLicenceFoot =
    "END OF THIS PROJECT GUTENBERG EBOOK THE SALT ROAD\n\nThis file should be named 12345.txt. Updated editions "
    "will replace the previous one.";
// This sentence and the next one stand for the prose of a chapter wherever a row is about headings
// and lists. They carry no numeral, heading word or capitalised title that could disturb what the
// row tests.
const std::string kQuay = "The boats came home before the storm, and the harbour master counted them twice.";
const std::string kWalk = "Anna walked for three days with the sea on her left hand and the marsh on her right.";

// Word files LibreOffice wrote, as a writer's word processor saves them.
const std::vector<Format> kAllAndTyped{Format::Txt,  Format::Md,  Format::Rtf,
                                       Format::Docx, Format::Pdf, Format::OfficeTyped};

// Many of these rows put the same words in the book twice, once in a list and once over a chapter.
// Dropped then holds one copy only: the other has to land, either in a title or in the prose. In
// the row with a list in each book, the line under "Chapter i." is such a second copy and no part
// of the expected title, so its words must turn up elsewhere in the project.
std::vector<Manuscript> published_shapes() {
    return {
        {.name = "contents_with_page_numbers",
         .text = "THE TIDEWATER LETTERS\n\n" + kPageNumberContents + "\n\n" + kTidewaterBody,
         .formats = kAllAndTyped,
         .chapters = kTidewaterChapters,
         .title = "THE TIDEWATER LETTERS",
         .not_in_html = {"CONTENTS", "14", "27"},
         .dropped = kPageNumberContents},
        {.name = "contents_with_a_page_column",
         .text = "THE TIDEWATER LETTERS\n\n" + kPageColumnContents + "\n\n" + kTidewaterBody,
         .formats = {Format::Txt},
         .chapters = kTidewaterChapters,
         .title = "THE TIDEWATER LETTERS",
         .not_in_html = {"CONTENTS", "PAGE"},
         .dropped = kPageColumnContents},
        {.name = "contents_with_dot_leaders",
         .text = kDotLeaderContents + "\n\nChapter 1. The Quay\n\n" + kQuay + "\n\nChapter 2. A Long Walk North\n\n" +
                 kWalk + "\n\nChapter 3. Home\n\nThe door was open when she came back, and the fire was lit.",
         .formats = kAll,
         .chapters = {"Chapter 1: The Quay", "Chapter 2: A Long Walk North", "Chapter 3: Home"},
         .not_in_html = {"....", "Contents"},
         .dropped = kDotLeaderContents},
        {.name = "contents_with_two_line_entries_and_an_epilogue",
         .text = "CONTENTS\n\nCHAPTER 1\nThe Quay\n\nCHAPTER 2\nThe Road\n\nEpilogue\n\nCHAPTER 1\n\nThe Quay\n\n" +
                 kQuay + "\n\nCHAPTER 2\n\nThe Road\n\n" + kWalk +
                 "\n\nEpilogue\n\nYears later the road was gone, and nobody could say where it had run.",
         .formats = kAll,
         .chapters = {"Chapter 1: The Quay", "Chapter 2: The Road", "Epilogue"},
         .not_in_html = {"CONTENTS"},
         .dropped = "CONTENTS CHAPTER 1 The Quay CHAPTER 2 The Road Epilogue"},
        {.name = "contents_list_in_each_book",
         .text = "THE HISTORY OF A FOUNDLING\n\nBOOK I.\n\nCONTAINING AS MUCH OF THE BIRTH OF THE FOUNDLING AS IS "
                 "NEEDFUL.\n\n" +
                 kFirstBookContents +
                 "\n\nChapter i.\n\nThe introduction to the work.\n\nAn author ought to think of himself as a host "
                 "who keeps a public table, and\nnot as a gentleman who gives a private dinner.\n\nChapter ii.\n\nA "
                 "short description of the squire.\n\nIn the western part of this kingdom there lived a gentleman "
                 "whose name was\nknown to every farmer for twenty miles around.\n\nBOOK II.\n\nCONTAINING THE MOST "
                 "MEMORABLE THINGS THAT PASSED IN THE FAMILY OF THE SQUIRE\nFROM THE TIME WHEN THE BOY CAME TO THE "
                 "AGE OF FOURTEEN TILL HE CAME TO THE AGE\nOF NINETEEN, IN WHICH THE READER MAY PICK UP SOME HINTS "
                 "CONCERNING THE\nEDUCATION OF CHILDREN AND THE KEEPING OF A HOUSE.\n\n" +
                 kSecondBookContents +
                 "\n\nChapter i.\n\nContaining little or nothing.\n\nThe reader will be pleased to remember that we "
                 "have passed over twelve years\nin the history of the boy, and that nothing worth telling happened "
                 "in them.\n\nChapter ii.\n\nThe hero appears with very bad omens.\n\nAs we set out to write a "
                 "history and not a fable, we must own that the boy was\nthought by all the house to be born to be "
                 "hanged.\n\nChapter iii.\n\nThe character of the tutor.\n\nThe tutor was a man of learning who had "
                 "read much and thought little, and he\nwas famous in the parish for his rod.",
         .formats = {Format::Txt, Format::Md, Format::Docx},
         .chapters = {"Book I, Chapter i", "Book I, Chapter ii", "Book II, Chapter i", "Book II, Chapter ii",
                      "Book II, Chapter iii"},
         .title = "THE HISTORY OF A FOUNDLING",
         .html = {"EDUCATION OF CHILDREN AND THE KEEPING OF A HOUSE."},
         .not_in_html = {"CONTENTS", "--"},
         .dropped = kFirstBookContents + " " + kSecondBookContents},
        {.name = "writers_contents_with_an_entry_that_wraps",
         .text = "The Salt Road\n\n" + kWriterContents + "\n\nChapter 1: The Quay\n\n" + kQuay +
                 "\n\nChapter 2: A Long Walk North, Through the Marshes and the Salt Flats\n\n" + kWalk +
                 "\n\nChapter 3: Home\n\nThe door was open when she came back, and the fire was lit.",
         .formats = {Format::Txt, Format::Docx},
         .chapters = {"Chapter 1: The Quay", "Chapter 2: A Long Walk North, Through the Marshes and the Salt Flats",
                      "Chapter 3: Home"},
         .title = "The Salt Road",
         .dropped = kWriterContents},
        {.name = "the_books_title_over_part_two",
         .text = "THE SALT ROAD\n\nCHAPTER 1\n\n" + kQuay + "\n\nCHAPTER 2\n\n" + kWalk +
                 "\n\nTHE SALT ROAD PART 2\n\nTwenty years on, the road lies under the sea, and Anna's daughter "
                 "sets out\nto find where it ran.\n\nCHAPTER 3\n\nElin was born in the year the dyke broke, and she "
                 "grew up on stories of the\nroad her mother had walked.\n\nCHAPTER 4\n\nThe ferryman's grandson "
                 "remembered the old posts, and he took her out at low\nwater to see them.",
         .formats = kAll,
         .chapters = {"Chapter 1", "Chapter 2", "Part 2, Chapter 3", "Part 2, Chapter 4"},
         .title = "THE SALT ROAD",
         .html = {"Twenty years on, the road lies under the sea"},
         // The book's title, printed again over its second part.
         .dropped = "THE SALT ROAD"},
        {.name = "two_epilogues_heading_chapters",
         .text = "CHAPTER I\n\n" + kQuay + "\n\nCHAPTER II\n\n" + kWalk +
                 "\n\nFIRST EPILOGUE: 1820 - 22\n\nCHAPTER I\n\nSeven years had passed, and the harbour had a new "
                 "master.\n\nCHAPTER II\n\nAnna's children played on the quay where the nets were mended.\n\nSECOND "
                 "EPILOGUE\n\nCHAPTER I\n\nWhat moves a people to walk a road that the sea will take?",
         .formats = kAll,
         .chapters = {"Chapter I", "Chapter II", "FIRST EPILOGUE: 1820 - 22, Chapter I",
                      "FIRST EPILOGUE: 1820 - 22, Chapter II", "SECOND EPILOGUE, Chapter I"}},
        {.name = "part_half_titles",
         .text = "PART ONE\n\nThe Harbour\n\nby Anna Smith\n\nThe tide goes out, the tide comes in,\nAnd nothing "
                 "that was lost is found.\n\nCHAPTER 1\n\n" +
                 kQuay +
                 "\n\nCHAPTER 2\n\nThe lamps along the quay went out one by one, and the town slept.\n\nPART "
                 "TWO\n\nThe Road\n\nby Anna Smith\n\nOver the marsh the salt road runs,\nDown to the sea and under "
                 "it.\n\nCHAPTER 3\n\n" +
                 kWalk,
         .formats = kAllAndTyped,
         .chapters = {"Part One: The Harbour, Chapter 1", "Part One: The Harbour, Chapter 2",
                      "Part Two: The Road, Chapter 3"},
         .html = {"The tide goes out, the tide comes in,", "Over the marsh the salt road runs,"}},
        {.name = "the_end_then_an_advertisement",
         .text = "CHAPTER I\n\n" + kQuay + "\n\nCHAPTER II\n\n" + kWalk + "\n\nTHE END\n\n" + kAdvertisement,
         .formats = kAllAndTyped,
         .chapters = {"Chapter I", "Chapter II"},
         .html = {"THE END"},
         .not_in_html = {"SAME AUTHOR", "ERRATA", "Spectator", "harbor"},
         .dropped = kAdvertisement},
        {.name = "production_notes_after_the_last_chapter",
         .text = "CHAPTER I\n\n" + kQuay + "\n\nCHAPTER II\n\n" + kWalk +
                 "\n\nAppendix: Production notes\n\nThis e-book was made from scans of the first edition. Spelling "
                 "has been kept as printed, and obvious misprints were silently corrected.",
         .formats = {Format::Txt, Format::Md},
         .chapters = {"Chapter I", "Chapter II"},
         .not_in_html = {"scans", "Appendix"},
         .dropped = "Appendix: Production notes This e-book was made from scans of the first edition. Spelling has "
                    "been kept as printed, and obvious misprints were silently corrected."},
        {.name = "licence_header_without_asterisks",
         .text =
             kBareLicenceHead + "\n\nCHAPTER I\n\n" + kQuay + "\n\nCHAPTER II\n\n" + kWalk + "\n\n" + kBareLicenceFoot,
         .formats = kText,
         .chapters = {"Chapter I", "Chapter II"},
         .title = "The Salt Road",
         .not_in_html = {"Gutenberg", "eBook", "Produced"},
         .dropped = kBareLicenceHead + " " + kBareLicenceFoot},
        {.name = "in_three_parts_under_the_title",
         .text = "TRAVELS ALONG THE SALT ROAD\n\nIn THREE PARTS.\n\nBy ANNA SMITH\n\nPART I.\n\nCHAPTER I.\n\n" +
                 kQuay + "\n\nCHAPTER II.\n\n" + kWalk +
                 "\n\nPART II.\n\nCHAPTER I.\n\nThe ferry was late, and the ferryman was drunk.",
         .formats = {Format::Txt, Format::Docx},
         .chapters = {"Part I, Chapter I", "Part I, Chapter II", "Part II, Chapter I"},
         .title = "TRAVELS ALONG THE SALT ROAD",
         .dropped = "In THREE PARTS. By ANNA SMITH"},
    };
}

// Old editions as readers find their chapters: by the numbers that count up
// through the body, starting again in each book, whatever the words around
// them; and their contents lists by the headings they name later. Each as
// a plain-text e-book, its Word copy made by pandoc and its PDF copy made by
// LibreOffice.
const std::vector<Format> kEditions{Format::Txt, Format::PandocDocx, Format::OfficePdf};

// Each entry is also the heading of a chapter below, and the numerals start again in the second
// book. The entries carry no word such as "Chapter", so what marks them as a list is that the same
// lines come back later with prose under them.
const std::string kLanternFirstContents =
    "I. The Ferry at Dawn\nII. The Inn of the Three Gulls\nIII. A Letter Unopened";
// The first entry says "Low Water" where the chapter says "LOW WATER", so this list, too, can be
// matched with its headings only without regard to case.
const std::string kLanternSecondContents = "I. Low Water\nII. The Salt Marsh\nIII. The Lamp Relit";
// Joined from the two lists above, which have to stay defined before it: strings at namespace
// scope in one file are initialised in order of definition, and an earlier use would read a string
// that does not exist yet. The long dash of "Book the First--The Crossing" is typed as two hyphens
// and is expected as a colon in the titles.
const std::string kLantern =
    "THE LANTERN COAST\n\nA Tale of Two Harbours\n\nBook the First--The Crossing\n\n" + kLanternFirstContents +
    "\n\nI. The Ferry at Dawn\n\nThe ferry left the slip an hour before sunrise, and the boy who worked\nthe ropes "
    "stood in the bow with his cap pulled low against the spray.\n\nNobody on the crossing spoke of the weather."
    "\n\nII. The Inn of the Three Gulls\n\nThe inn stood at the head of the quay, its sign so faded that "
    "travellers\ncounted the gulls on it by guesswork and argued about the third.\n\nIII. A Letter Unopened\n\n"
    "Martha kept the letter in her apron pocket for three days, turning it\nover whenever the kitchen was empty, "
    "and never once broke the seal.\n\nBook the Second--The Return\n\n" +
    kLanternSecondContents +
    "\n\nI. LOW WATER\n\nAt low water the whole bay lay open to the sky, and the wrecks that\nnobody would name "
    "stood up black from the sand like old teeth.\n\nII. The Salt Marsh\n\nThe path across the marsh was older "
    "than the village, and the posts\nthat marked it leaned every way but the right one.\n\nIII. The Lamp Relit\n\n"
    "When the lamp was lit again on the point, the boats came home by it\nas they had for a hundred years, and "
    "Martha opened the letter at last.";

// The entries are indented, and gaps of several spaces part number from title. The row searches
// for "Crossing" and "Wall" with one capital. The body prints its headings in capitals throughout,
// so these spellings can come only from this list.
const std::string kGappedContents =
    "CONTENTS\n\n     Chapter I      The Crossing\n     Chapter II     The Harbour Wall\n     Chapter III    "
    "Fog on the Downs";
// The same three entries set flush left with a full stop after the number, so each looks exactly
// like a chapter heading that has its title on the same line.
const std::string kFlushContents =
    "CONTENTS\n\nCHAPTER I. The Crossing\nCHAPTER II. The Harbour Wall\nCHAPTER III. "
    "Fog on the Downs";
// One body for both lists above. The title stands in its own paragraph under the number, and the
// expected titles take its capitals.
const std::string kHarbourSongsBody =
    "CHAPTER I.\n\nTHE CROSSING\n\nThe packet boat was three hours late, and the passengers stood along\nthe rail "
    "in silence watching the harbour lights come and go in the rain.\n\nCHAPTER II.\n\nTHE HARBOUR WALL\n\nOld "
    "Tobias had mended the wall every spring for forty years, and every\nwinter the sea took back a little of what "
    "he had given it.\n\nCHAPTER III.\n\nFOG ON THE DOWNS\n\nThe fog came up from the valley so quickly that the "
    "shepherd lost\nsight of his own dog, and he sat down on a stone to wait for it.";

// Forty chapters and the list that names them: more words than any title page.
std::string forty_entries() {
    // Eight colours times five things give forty different titles: the remainder of i by 8 picks
    // the colour and the quotient picks the thing. For i = 10 that is "Silver" and "Orchard", so
    // the entry is "Chapter 11. The Silver Orchard". forty_chapters and forty_titles repeat the
    // tables and the rule, and all three have to change together.
    const Strings colours = {"Grey", "Green", "Silver", "Dark", "Quiet", "Long", "Cold", "Last"};
    const Strings things = {"Harbour", "Orchard", "Lantern", "Ferry", "Marsh"};
    // With the line feed that opens each entry this gives a blank line after the heading and none
    // between the entries, so the list is one long paragraph.
    std::string list = "CONTENTS\n";
    for (std::size_t i = 0; i < 40; ++i) {
        list += fmt::format("\nChapter {}. The {} {}", i + 1, colours[i % 8], things[i / 8]);
    }
    return list;
}
// Starts with a blank line, so it can be joined straight onto the list. The prose takes up the
// words of its heading in lower case and adds a number of years, i + 2, which makes each chapter's
// text different: chapter 11 has the silver light over the orchard and 12 years.
std::string forty_chapters() {
    const Strings colours = {"Grey", "Green", "Silver", "Dark", "Quiet", "Long", "Cold", "Last"};
    const Strings things = {"Harbour", "Orchard", "Lantern", "Ferry", "Marsh"};
    std::string body;
    for (std::size_t i = 0; i < 40; ++i) {
        body += fmt::format(
            "\n\nChapter {0}. The {1} {2}\n\nThat morning the {3} light came up slowly over the {4},\nand the "
            "people of the town went about their work as they had for {5} years.",
            i + 1, colours[i % 8], things[i / 8], lower_ascii(colours[i % 8]), lower_ascii(things[i / 8]), i + 2);
    }
    return body;
}
// The titles as the import words them: a colon takes the place of the full stop after the number.
Strings forty_titles() {
    const Strings colours = {"Grey", "Green", "Silver", "Dark", "Quiet", "Long", "Cold", "Last"};
    const Strings things = {"Harbour", "Orchard", "Lantern", "Ferry", "Marsh"};
    Strings out;
    for (std::size_t i = 0; i < 40; ++i)
        out.push_back(fmt::format("Chapter {}: The {} {}", i + 1, colours[i % 8], things[i / 8]));
    return out;
}

// The page announces the second part, and the same heading then stands again over its text. The
// book thus holds "PART THE SECOND." twice while one title comes of it, so the row lists the
// heading once among the dropped words. The byline and the verse are expected to be kept.
const std::string kHalfTitle =
    "PART THE SECOND.\n\nBy a Lady\n\nThe tide goes out, the tide comes in,\nAnd nothing that was lost is found.";

// A short book pasted three times, each copy numbering its chapters from
// one again with no heading between: three runs of chapters, in order.
const std::string kGullIsland =
    "THE GULL ISLAND\n\nI. The Landing\n\nThe cormorants rose from the skerry when the dinghy grounded on the "
    "shingle.\n\nII. The Lighthouse\n\nIts keeper counted the steps aloud, ninety-one of them, every night at "
    "dusk.\n\nIII. The Wreck\n\nA schooner lay on her side beyond the reef with her masts pointing at the "
    "cliffs.\n\nI. The Landing\n\nPuffins watched from the turf while Rosa\u2019s brother dragged the oars "
    "above the tideline\u2014far above it.\n\nII. The Lighthouse\n\nThe lens turned on its bath of mercury, smooth as "
    "a held breath.\n\nIII. "
    "The Wreck\n\nSalvagers came from the mainland in October and took the figurehead away.\n\nI. The "
    "Landing\n\nSeals hauled out on the flat rocks and barked at the mail boat.\n\nII. The "
    "Lighthouse\n\nParaffin smoke blackened the gallery glass until Ewan scrubbed it with vinegar.\n\nIII. The "
    "Wreck\n\nBy spring only the keel remained, ribbed like a whale on the sand.";
// Nine titles, the same three in each copy. They are compared as a list, so an import that merged
// the copies or dropped later chapters with a known title would fail on the number of titles
// alone.
Strings gull_island_chapters() {
    Strings out;
    for (int copy = 0; copy < 3; ++copy) {
        for (const char* title : {"Chapter I: The Landing", "Chapter II: The Lighthouse", "Chapter III: The Wreck"})
            out.emplace_back(title);
    }
    return out;
}

// Numerals alone on their lines, starting again at one with nothing between.
const std::string kQuarryTown =
    "THE QUARRY TOWN\n\nI\n\nThe masons climbed to the quarry face before the frost had lifted from the "
    "ledges.\n\nII\n\nChisels rang all morning, and the foreman chalked numbers on every block.\n\nIII\n\nA cart "
    "overturned on the lower road and its granite slid into the beck.\n\nI\n\nWedges and feathers split the next "
    "seam cleanly along its grain.\n\nII\n\nAt noon the apprentices ate bread and dripping in the lee of the "
    "crane.\n\nIII\n\nThe bell rang at six and the hillside emptied of men.";

// A contents list naming a chapter the body leaves out, and one more after
// the body's last: the whole list stays out of the note before it.
const std::string kCiderContents =
    "CONTENTS\n\nI. Windfalls\n\nII. The Press House\n\nIII. Mistletoe\n\nIV. Wassail Night\n\nV. The Last Barrel";
// The sentence of 18 words is said twelve times, which makes a note of 216 words. The row does not
// ask for the front matter to be kept, yet counts the note's words as due, so it passes only when
// the parser itself calls the front matter prose. The body then goes from II to IV, and the
// chapter has to keep its own number.
const std::string kCiderOrchard =
    "THE CIDER ORCHARD\n\nA NOTE ON THE TEXT\n\n" +
    repeat(
        "The orchard chapters were drafted in a damp barn over several autumns, and the author thanks the "
        "growers. ",
        12) +
    "\n\n" + kCiderContents +
    "\n\nI. Windfalls\n\nThe pickers filled their baskets with russets while the beekeeper smoked his "
    "hives.\n\nII. The Press House\n\nThe press creaked under the weight of the straw and pomace, and juice ran "
    "brown into the vat.\n\nIV. Wassail Night\n\nThey poured toast into the roots of the oldest tree and sang "
    "until the lanterns guttered.";

// Contents lists of titles alone over chapters headed by a number alone,
// the title on the line under it: the title names the chapter and the list
// stays out of the story, beside a note the writer keeps. A book whose
// numbers stand over the story's first sentence keeps that sentence as text.
const std::string kSaltmarshContents = "CONTENTS\n\nThe Ferryman\u2019s Daughter\nEelgrass\nLanterns at Brancaster";
// Number, title and first sentence stand on adjacent lines with nothing but line feeds between, so
// only the list above tells the reader that the second line is a title. The prose says "eelgrass"
// in lower case, which leaves the capitalised "Eelgrass" free as proof that the title did not stay
// in the text.
const std::string kSaltmarshFerry =
    "THE SALTMARSH FERRY\n\nA NOTE ON THE TEXT\n\nThis edition follows the first printing of 1871, and keeps its "
    "spelling, its \u201Ccaf\u00E9\u201D and its hyphens as they stood.\n\n" +
    kSaltmarshContents +
    "\n\nI.\nThe Ferryman\u2019s Daughter\nIt was cold on the water, and Nell kept her hands inside her sleeves "
    "until the chain ran out.\nThe ferryman never once looked round at her.\n\nII.\nEelgrass\nBeyond the staithe "
    "the eelgrass leaned one way with the ebb and the other with the flood.\n\nIII.\nLanterns at Brancaster\nThey "
    "lit the lanterns an hour after dusk, and the whole quay smelt of paraffin and wet rope.";
// Entries without numbers, a paragraph each, over chapters headed by figures alone. The order of
// the entries is the only link between a title and its chapter apart from the words themselves.
const std::string kWinterOrchardContents = "CONTENTS\n\nFrost on the Russets\n\nThe Cider Press\n\nWassailing";
// The same case with blank lines between figure, title and prose, so that each title is a short
// paragraph that could be read as the story's first line. The note above it is short, and its
// words are expected in the project all the same.
const std::string kWinterOrchard =
    "THE WINTER ORCHARD\n\nA NOTE ON THE TEXT\n\nThese chapters first appeared week by week in a county newspaper, "
    "whose numbers stand over them here.\n\n" +
    kWinterOrchardContents +
    "\n\n1\n\nFrost on the Russets\n\nHoarfrost whitened every bough, and the pickers blew on their fingers before "
    "they climbed.\n\n2\n\nThe Cider Press\n\nPomace oozed between the cloths while the screw groaned, and the "
    "first juice ran brown into the vat.\n\n3\n\nWassailing\n\nTorches bobbed between the trees, and the fiddler "
    "played until the oldest tree had drunk its toast.";
// The counterpart without a contents list: what stands under the numerals is story. "It was
// Sunday." is as short as a title, and "Captain Elias Marsh of Wells" looks like a name on its own
// line but goes on in lower case on the next. All three chapters are expected without a title, and
// the sentences in the scenes.
const std::string kDrownedLane =
    "THE DROWNED LANE\n\nI.\nThe rain came down on the slipway all night, and by morning the lane to the chapel "
    "was under water.\nNobody rowed out.\n\nII.\nIt was Sunday.\nThe bell rang across the flood for an hour, and "
    "the verger counted the gulls.\n\nIII.\n\nCaptain Elias Marsh of Wells\nhad seen worse floods, he said, though "
    "nobody could remember when.";

std::vector<Manuscript> sequence_shapes() {
    return {
        {.name = "a_book_pasted_three_times",
         .text = kGullIsland,
         .formats = kEditions,
         .chapters = gull_island_chapters(),
         .title = "THE GULL ISLAND",
         .html = {"Rosa\u2019s brother", "tideline\u2014far"},
         .saved = {.encoding = "WINDOWS-1252", .line_end = "\r\n"}},
        {.name = "lone_numerals_starting_again",
         .text = kQuarryTown,
         .formats = kEditions,
         .chapters = {"Chapter I", "Chapter II", "Chapter III", "Chapter I", "Chapter II", "Chapter III"},
         .title = "THE QUARRY TOWN"},
        {.name = "contents_entries_the_body_leaves_out",
         .text = kCiderOrchard,
         .formats = kEditions,
         .chapters = {"Chapter I: Windfalls", "Chapter II: The Press House", "Chapter IV: Wassail Night"},
         .title = "THE CIDER ORCHARD",
         .not_in_html = {"Mistletoe", "Barrel", "CONTENTS"},
         .dropped = kCiderContents},

        {.name = "numbered_chapters_under_books",
         .text = kLantern,
         .formats = kEditions,
         .chapters = {"Book the First: The Crossing, Chapter I: The Ferry at Dawn",
                      "Book the First: The Crossing, Chapter II: The Inn of the Three Gulls",
                      "Book the First: The Crossing, Chapter III: A Letter Unopened",
                      "Book the Second: The Return, Chapter I: LOW WATER",
                      "Book the Second: The Return, Chapter II: The Salt Marsh",
                      "Book the Second: The Return, Chapter III: The Lamp Relit"},
         .title = "THE LANTERN COAST",
         .not_in_html = {"Unopened", "Relit"},
         .dropped = "A Tale of Two Harbours " + kLanternFirstContents + " " + kLanternSecondContents},
        {.name = "gapped_contents_list",
         .text = "HARBOUR SONGS\n\n" + kGappedContents + "\n\n" + kHarbourSongsBody,
         .formats = kEditions,
         .chapters = {"Chapter I: THE CROSSING", "Chapter II: THE HARBOUR WALL", "Chapter III: FOG ON THE DOWNS"},
         .title = "HARBOUR SONGS",
         .not_in_html = {"CONTENTS", "Crossing", "Wall"},
         .dropped = kGappedContents},
        {.name = "flush_contents_list",
         .text = "HARBOUR SONGS\n\n" + kFlushContents + "\n\n" + kHarbourSongsBody,
         .formats = kEditions,
         .chapters = {"Chapter I: THE CROSSING", "Chapter II: THE HARBOUR WALL", "Chapter III: FOG ON THE DOWNS"},
         .title = "HARBOUR SONGS",
         .not_in_html = {"CONTENTS", "Crossing", "Wall"},
         .dropped = kFlushContents},
        {.name = "forty_entry_contents_list",
         .text = "THE TOWN BY THE WATER\n\n" + forty_entries() + forty_chapters(),
         .formats = kEditions,
         .chapters = forty_titles(),
         .title = "THE TOWN BY THE WATER",
         .not_in_html = {"CONTENTS"},
         .dropped = forty_entries()},
        {.name = "title_page_then_one_page_chapters",
         .text = "THE NIGHT FERRY\n\nA Novel\n\nAnna Smith\n\nI.\n\n" + kQuay + "\n\nII.\n\n" + kWalk +
                 "\n\nIII.\n\nThe door was open when she came back, and the fire was lit.",
         // pandoc writes no paragraph for a list item with no text: its Word
         // copy has lost the numerals.
         .formats = {Format::Txt, Format::OfficePdf},
         .chapters = {"Chapter I", "Chapter II", "Chapter III"},
         .title = "THE NIGHT FERRY",
         .dropped = "A Novel Anna Smith"},
        {.name = "half_title_of_a_part",
         .text = "THE SEA WALL\n\nA\nNOVEL.\n\nIN THREE PARTS.\n\nPART THE FIRST.\n\n" + kQuay + "\n\n" + kHalfTitle +
                 "\n\nPART THE SECOND.\n\n" + kWalk +
                 "\n\nPART THE THIRD.\n\nThe door was open when she came back, and the fire was lit.",
         .formats = kEditions,
         .chapters = {"Part the First", "Part the Second", "Part the Third"},
         .title = "THE SEA WALL",
         .html = {"The tide goes out, the tide comes in,", "By a Lady"},
         .dropped = "A NOVEL. IN THREE PARTS. PART THE SECOND."},
        {.name = "producer_credit_and_subtitle_over_the_title",
         .text = "Produced by the Harbour Press Digital Library, www.harbourpress.example.org\n\nTHE HARBOUR "
                 "YEARS\nA Story of the Coast\n\nI. The Quay\nII. The Road\n\nI. The Quay\n\n" +
                 kQuay + "\n\nII. The Road\n\n" + kWalk,
         .formats = kEditions,
         .chapters = {"Chapter I: The Quay", "Chapter II: The Road"},
         .title = "THE HARBOUR YEARS",
         .not_in_html = {"Produced", "www", "Story"},
         .dropped = "Produced by the Harbour Press Digital Library, www.harbourpress.example.org A Story of the "
                    "Coast I. The Quay II. The Road"},
        {.name = "titles_under_roman_numerals",
         .text = kSaltmarshFerry,
         .formats = {Format::Txt},
         .chapters = {"Chapter I: The Ferryman\u2019s Daughter", "Chapter II: Eelgrass",
                      "Chapter III: Lanterns at Brancaster"},
         .title = "THE SALTMARSH FERRY",
         .html = {"This edition follows the first printing of 1871", "\u201Ccaf\u00E9\u201D",
                  "It was cold on the water"},
         .not_in_html = {"CONTENTS", "Daughter", "Eelgrass", "Brancaster"},
         .dropped = kSaltmarshContents,
         .saved = {.encoding = "WINDOWS-1252", .line_end = "\r\n"}},
        {.name = "titles_under_figures",
         .text = kWinterOrchard,
         .formats = {Format::Txt, Format::PandocDocx, Format::PandocPdf},
         .chapters = {"Chapter 1: Frost on the Russets", "Chapter 2: The Cider Press", "Chapter 3: Wassailing"},
         .title = "THE WINTER ORCHARD",
         .html = {"These chapters first appeared week by week", "Hoarfrost whitened every bough"},
         .not_in_html = {"CONTENTS", "Russets", "Cider Press", "Wassailing"},
         .dropped = kWinterOrchardContents},
        {.name = "first_sentences_under_numerals",
         .text = kDrownedLane,
         .formats = {Format::Txt},
         .chapters = {"Chapter I", "Chapter II", "Chapter III"},
         .title = "THE DROWNED LANE",
         .html = {"The rain came down on the slipway", "It was Sunday.", "Captain Elias Marsh of Wells"}},
    };
}

// One test case. It holds a copy of its manuscript, because GoogleTest keeps the parameters long
// after the table that runs walks through is gone.
struct Run {
    Manuscript manuscript;
    Format format;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Run.
// Without it a failing test would print the raw bytes of the structure.
void PrintTo(const Run& run, std::ostream* os) { *os << run.manuscript.name << " as " << format_name(run.format); }

// One entry for each pair of manuscript and format, in the order of the table. The manuscript is
// copied and not moved, since the next format of the same row needs it again.
std::vector<Run> runs() {
    std::vector<Run> out;
    for (auto& m : manuscripts()) {
        for (const Format f : m.formats) out.push_back({m, f});
    }
    return out;
}

// The notation's paragraphs.
struct Paragraph {
    // Zero for body text and 1 to 3 for a heading. The writers take any value but zero as a
    // heading, and the number itself matters only where a heading style is written.
    int level = 0;
    // The lines without their line feeds. A paragraph with no line at all is never stored, so
    // front() on this is valid for what paragraphs_of returns.
    Strings lines;
};

// Cuts the notation into blocks at blank lines, takes off the heading mark and splits the rest
// into lines. "# CHAPTER ONE\nThe Storm" gives one paragraph of level 1 with two lines. Empty text
// gives an empty result.
std::vector<Paragraph> paragraphs_of(const std::string& text) {
    std::vector<Paragraph> out;
    std::size_t start = 0;
    // For "a\n\nb" the first block ends at 1 and the next starts at 3. There no further blank line
    // is found, the end becomes the text's size of 4, and the next start of 6 ends the loop.
    // Without the min, the failed search would return npos and the steps below would overflow.
    while (start <= text.size()) {
        const auto end = std::min(text.find("\n\n", start), text.size());
        std::string block = text.substr(start, end - start);
        Paragraph p;
        // Each mark includes its space, so at most one of them fits and the order of the three
        // does not matter. It also keeps a lone "#" or "#####" at level zero, where it is a scene
        // break.
        for (const auto& [prefix, level] : {std::pair{"### ", 3}, std::pair{"## ", 2}, std::pair{"# ", 1}}) {
            if (block.starts_with(prefix)) {
                p.level = level;
                // The prefix is a plain character pointer, so it is wrapped to get its length.
                block.erase(0, std::string_view(prefix).size());
                break;
            }
        }
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line);) p.lines.push_back(line);
        // Four line feeds in a row produce an empty block between two paragraphs. It has no lines
        // and is dropped here, so longer gaps make no paragraphs of their own.
        if (!p.lines.empty()) out.push_back(std::move(p));
        start = end + 2;
    }
    return out;
}

// A line's pieces, every other one italic: "a *b* c" gives "a ", "b", " c".
// A line of marks alone ("* * *") is one plain piece.
Strings italic_pieces(const std::string& line) {
    // The test for letters and digits comes first because a scene break is made of the same star
    // that marks italics. Split at its stars, "* * *" would lose them all. The cast keeps isalnum
    // defined for bytes above 7F.
    if (std::ranges::none_of(line, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) return {line};
    // Starting with one empty piece keeps the count right for a line that opens in italics: "*You*
    // want" gives "", "You" and " want", so the odd positions are always the italic ones. The
    // writers rely on that parity and either skip the empty pieces or write them with no effect.
    Strings pieces{""};
    for (const char c : line) {
        if (c == '*') {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    return pieces;
}

// Escapes what would end or open markup. Quotes are left alone, which is enough because the result
// is only put between tags and never into an attribute. Bytes of longer UTF-8 characters pass
// through unchanged.
std::string xml_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Writes the main part of a Word document with nothing but what a reader needs to see structure:
// heading styles, line breaks inside a paragraph and italic runs. No blank paragraphs and no page
// breaks are written, so chapters can be found only by style and by words.
std::string as_docx_xml(const std::vector<Paragraph>& paragraphs) {
    std::string body;
    for (const auto& p : paragraphs) {
        body += "<w:p>";
        // The style is named by number, "Heading1" to "Heading3". A body paragraph gets no
        // properties at all and so has the default style.
        if (p.level) body += fmt::format(R"(<w:pPr><w:pStyle w:val="Heading{}"/></w:pPr>)", p.level);
        for (std::size_t l = 0; l < p.lines.size(); ++l) {
            // A line feed of the notation becomes a break inside the paragraph. A paragraph of its
            // own would turn a title on two lines into two headings.
            if (l) body += "<w:r><w:br/></w:r>";
            const auto pieces = italic_pieces(p.lines[l]);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (pieces[i].empty()) continue;
                body += "<w:r>";
                // Odd positions are the text between two stars, by the parity that italic_pieces
                // keeps.
                if (i % 2) body += "<w:rPr><w:i/></w:rPr>";
                // Pieces often begin or end with a space, as in "She said " before an italic word.
                // Without xml:space="preserve" those spaces may be stripped, and the words on
                // either side would run together.
                body += R"(<w:t xml:space="preserve">)" + xml_text(pieces[i]) + "</w:t></w:r>";
            }
        }
        body += "</w:p>";
    }
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           body + "</w:body></w:document>";
}

std::string as_rtf(const std::vector<Paragraph>& paragraphs) {
    // Backslash and braces are the characters with a meaning of their own in RTF. Other bytes are
    // written as they are, so this writer is meant for ASCII text.
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            if (c == '\\' || c == '{' || c == '}') out.push_back('\\');
            out.push_back(c);
        }
        return out;
    };
    // The document carries the title "Notes" in its properties. Rows without a title still expect
    // the file's name, so each RTF test also proves that this property does not become the book's
    // title. \fs24 is 12-point type, since RTF counts in half points.
    std::string out = R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}{\info{\title Notes}}\f0\fs24 )";
    for (const auto& p : paragraphs) {
        // A heading is only bold here: no style and no size tells it from a bold line of text, so
        // its words have to do the rest.
        if (p.level) out += R"({\b )";
        for (std::size_t l = 0; l < p.lines.size(); ++l) {
            if (l) out += R"(\line )";
            const auto pieces = italic_pieces(p.lines[l]);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // The braces limit the italics to the piece. Without a group, \i would stay on
                // until the end of the document.
                out += i % 2 ? R"({\i )" + escaped(pieces[i]) + "}" : escaped(pieces[i]);
            }
        }
        if (p.level) out += "}";
        out += "\\par\n";
    }
    return out + "}";
}

// Sets the text line by line at fixed places and returns it page by page. Positions are in points
// and y grows down the page. Lines are not wrapped, so what the notation has on one line stays one
// line however long it is.
std::vector<std::vector<test::PdfText>> as_pdf(const std::vector<Paragraph>& paragraphs) {
    std::vector<std::vector<test::PdfText>> pages(1);
    double y = 72;
    for (const auto& p : paragraphs) {
        // A heading opens a page unless the page is still empty, which spares a text that starts
        // with a heading a blank first page. The limit is tested only between paragraphs. A body
        // paragraph of one line takes 14.4 + 18 = 32.4 points, so after nineteen of them from the
        // top y stands at 687.6 and the next one moves on.
        if ((p.level && !pages.back().empty()) || y > 680) {
            pages.emplace_back();
            y = 72;
        }
        // Headings are a third larger than the body's 12 points, and they have a font of their own
        // below. Position, size and font are all that a PDF can tell about them.
        const double size = p.level ? 16 : 12;
        for (const auto& line : p.lines) {
            // Each piece is placed by itself, starting where an estimate says the last one ended.
            // After "She said ", nine characters at 12 points, x moves from 72 by 9 * 12 * 0.6 + 2
            // = 66.8 to 138.8.
            double x = 72;
            const auto pieces = italic_pieces(line);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (pieces[i].empty()) continue;
                // The heading is asked for first, so an italic piece inside a heading stays in the
                // heading's font.
                const char* font = p.level ? "F2" : (i % 2 ? "F3" : "F1");
                pages.back().push_back({x, y, size, font, pieces[i]});
                // Wider than the glyphs, so the reader sees the gap between pieces.
                x += static_cast<double>(pieces[i].size()) * size * 0.6 + 2;
            }
            // Lines of one paragraph lie 1.2 times the type size apart, and the 18 points added
            // after the last line make the larger gap that parts paragraphs.
            y += size * 1.2;
        }
        y += 18;
    }
    // The page numbers are added last because the layout above asks whether a page is empty: with
    // a number already on it, a first heading would open a second page. They are left out of the
    // manuscript's text, so the word balance fails when one of them lands in a scene.
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].push_back({300, 760, 9, "F1", std::to_string(i + 1)});
    return pages;
}

// The manuscript as LibreOffice reads it, from which it writes the Word, RTF
// and PDF fixtures: headings in the heading styles, or typed the way a writer
// types them (centred, bold, on a new page).
std::string as_office_html(const std::vector<Paragraph>& paragraphs, bool typed) {
    // Both variants share the text and differ only in how headings are written, so a difference
    // between their imports comes from the headings alone.
    std::string body;
    for (const auto& p : paragraphs) {
        std::string inner;
        for (std::size_t l = 0; l < p.lines.size(); ++l) {
            if (l) inner += "<br/>";
            const auto pieces = italic_pieces(p.lines[l]);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                inner += i % 2 ? "<i>" + xml_text(pieces[i]) + "</i>" : xml_text(pieces[i]);
            }
        }
        // Only exactly "* * *" becomes a rule. Other marks, such as "* * * * *" or "#", stay as
        // characters in a paragraph, so both ways of showing a scene break get tested.
        if (!p.level && p.lines == Strings{"* * *"}) {
            // A rule, as a writer draws a scene break in a word processor.
            body += "<hr/>\n";
        } else if (!p.level) {
            body += "<p>" + inner + "</p>\n";
        } else if (typed) {
            // Nothing in this variant names the paragraph as a heading or gives its level: it is a
            // centred, bold paragraph that starts a page. The level of the notation is lost on
            // purpose.
            body += R"(<p align="center" style="page-break-before: always"><b>)" + inner + "</b></p>\n";
        } else {
            body += fmt::format("<h{0}>{1}</h{0}>\n", p.level, inner);
        }
    }
    return "<html><head><meta charset=\"utf-8\"/></head><body>\n" + body + "</body></html>\n";
}

// The manuscript as a novelist sets it for sending out, as LibreOffice's own
// document: 12-point monospaced type on letter paper, every line
// double-spaced, first lines indented half an inch, each heading typed
// centred in the body's type on a new page, a scene break "#" centred, and
// the header "Smith / HARBOUR LIGHTS / <page>" at the top right. What comes
// before the first heading is a title page without the header, set single-
// spaced: the contact lines and word count at the top left, the title (the
// line in capitals) centred half-way down and the byline under it.
std::string as_manuscript_fodt(const std::vector<Paragraph>& paragraphs) {
    std::string body;
    // When the text starts with a heading this is the first paragraph, and no title page is made.
    // When there is no heading at all it is the end, and the whole text would be set as a title
    // page, so a manuscript for this writer needs at least one.
    const auto first_heading = std::ranges::find_if(paragraphs, [](const Paragraph& p) { return p.level > 0; });
    for (auto it = paragraphs.begin(); it != paragraphs.end(); ++it) {
        const Paragraph& p = *it;
        std::string inner;
        for (std::size_t l = 0; l < p.lines.size(); ++l) {
            if (l) inner += "<text:line-break/>";
            const auto pieces = italic_pieces(p.lines[l]);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                inner += i % 2 ? R"(<text:span text:style-name="I">)" + xml_text(pieces[i]) + "</text:span>"
                               : xml_text(pieces[i]);
            }
        }
        // The names chosen here and below have to match the styles defined in the document text at
        // the end of the function. A "#" alone is a centred scene break, told from a heading by
        // its level of zero.
        const char* style = p.level ? "Heading" : (p.lines == Strings{"#"} ? "Break" : "Body");
        if (it < first_heading) {
            const std::string& line = p.lines.front();
            // A line with no small letter counts as the title: "THE NET MAKER'S DAUGHTER" passes,
            // since the apostrophe and the spaces are no small letters, and "About 900 words" does
            // not.
            const bool capitals = std::ranges::none_of(line, [](char c) { return std::islower(c); });
            // The first paragraph is asked for before anything else, because its style also
            // selects the page without a header. Were it styled as a title or a contact line, the
            // title page would carry the running header, too.
            style = it == paragraphs.begin() ? "First"
                                             : (capitals ? "Title" : (line.starts_with("by ") ? "Byline" : "Contact"));
        }
        body += fmt::format(R"(<text:p text:style-name="{}">{}</text:p>)", style, inner) + "\n";
    }
    // The header's words are the same for each manuscript, whatever its title, and its page number
    // changes from page to page. They are no part of the manuscript's text, so any of them left in
    // a scene can show up as a word too many. The title page links to the ordinary page as its
    // successor, which brings the header in from the next page on.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Mono" svg:font-family="'DejaVu Sans Mono'" style:font-pitch="fixed"/>
</office:font-face-decls>
<office:styles>
 <style:style style:name="Standard" style:family="paragraph">
  <style:paragraph-properties fo:line-height="200%" fo:margin-top="0in" fo:margin-bottom="0in"/>
  <style:text-properties style:font-name="Mono" fo:font-size="12pt" fo:hyphenate="false"/>
 </style:style>
 <style:style style:name="Body" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-indent="0.5in" fo:text-align="start"/>
 </style:style>
 <style:style style:name="Heading" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:break-before="page"/>
 </style:style>
 <style:style style:name="Break" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center"/>
 </style:style>
 <style:style style:name="Head" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="end" fo:line-height="100%"/>
 </style:style>
 <style:style style:name="Contact" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:line-height="100%" fo:margin-top="0.17in"/>
 </style:style>
 <style:style style:name="First" style:family="paragraph" style:parent-style-name="Contact"
  style:master-page-name="First"/>
 <style:style style:name="Title" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="center" fo:line-height="100%" fo:margin-top="3in"/>
 </style:style>
 <style:style style:name="Byline" style:family="paragraph" style:parent-style-name="Title">
  <style:paragraph-properties fo:margin-top="0.17in"/>
 </style:style>
 <style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="Page">
  <style:page-layout-properties fo:page-width="8.5in" fo:page-height="11in"
   fo:margin-top="0.5in" fo:margin-bottom="1in" fo:margin-left="1in" fo:margin-right="1in"/>
  <style:header-style><style:header-footer-properties fo:min-height="0in" fo:margin-bottom="0.3in"/></style:header-style>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="Page">
  <style:header><text:p text:style-name="Head">Smith / HARBOUR LIGHTS / <text:page-number text:select-page="current">1</text:page-number></text:p></style:header>
 </style:master-page>
 <style:master-page style:name="First" style:page-layout-name="Page" style:next-style-name="Standard"/>
</office:master-styles>
<office:body><office:text>
)" + body + "</office:text></office:body>\n</office:document>\n";
}

// For "one_chapter_a_page" as OfficeManuscript this is "office/one_chapter_a_page.manuscript.pdf"
// among the import's golden files. The format has to be one with a kind, as the name would hold an
// empty part otherwise.
fs::path office_fixture(const std::string& name, Format format) {
    return golden_path("import", fmt::format("office/{}.{}.{}", name, office_kind(format), extension(format)));
}

fs::path write_manuscript(const test::TempDir& dir, const std::string& text, Format format,
                          const std::string& name = {}, const Saved& saved = {}) {
    // Each imported file is called "book", whatever the manuscript's name. That is where the title
    // "book" comes from that ArrivesWhole expects when a row gives none. The caller hands in a
    // directory of its own for each test, so the shared name does not clash.
    const fs::path path = dir.path() / fmt::format("book.{}", extension(format));
    const auto paragraphs = paragraphs_of(text);
    // The fixture formats ignore the text and take the file that belongs to the name. Of the
    // others, only Txt and Md pay attention to saved. There is no default, so a new format without
    // a case here would return a path to a file that was never written.
    switch (format) {
        case Format::OfficeTyped:
        case Format::OfficeHeading:
        case Format::OfficeRtf:
        case Format::OfficePdf:
        case Format::OfficeManuscript:
        case Format::PandocDocx:
        case Format::PandocPdf: {
            const fs::path fixture = office_fixture(name, format);
            // A missing fixture is reported here with the way to make it. The copy is then
            // skipped, since copy_file would throw and hide that message behind an exception.
            EXPECT_TRUE(fs::exists(fixture)) << fixture << " is missing: run tests/import/make_office_fixtures.sh";
            if (fs::exists(fixture)) fs::copy_file(fixture, path);
            break;
        }
        case Format::Txt:
        case Format::Md: dir.file(path.filename().string(), saved_as(saved, text)); break;
        case Format::Rtf: dir.file(path.filename().string(), as_rtf(paragraphs)); break;
        case Format::Docx: test::write_docx(path, as_docx_xml(paragraphs)); break;
        case Format::Pdf: dir.file(path.filename().string(), test::pdf_bytes(as_pdf(paragraphs))); break;
    }
    return path;
}

// Words as a reader counts them, in their order: letters and digits,
// lower-cased, markup aside.
Strings word_list(std::string_view text) {
    // The rules apply alike to source text and to imported HTML, which is what makes the two
    // comparable. A tag ends a word, so "struck.</p><p>Everyone" gives two. Bytes from 80 up count
    // as letters, so curly quotes and long dashes stay attached to their words, and a change in
    // one of them shows as a changed word.
    Strings out;
    std::string word;
    bool in_tag = false;
    // Stores the word gathered so far, if there is one. It is called at each separator, so a run
    // of separators adds nothing, and once more after the loop for a word that ends the text.
    const auto flush = [&] {
        if (!word.empty()) out.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Everything up to the next ">" is skipped, attributes included. A plain "<" in a
        // manuscript would therefore swallow the words after it.
        if (c == '<') {
            flush();
            in_tag = true;
        } else if (c == '>' && in_tag) {
            in_tag = false;
        } else if (in_tag) {
            continue;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            // Only ASCII letters are lower-cased, so "É" and "é" stay different, while "CHAPTER"
            // in a heading equals "Chapter" in a title. A number with a comma falls apart: "1,600"
            // gives "1" and "600", which is how such words have to be listed in dropped.
            word.push_back(lower_ascii(c));
        } else if (c == '\'' && !word.empty()) {
            // An apostrophe counts inside or after a word, as in "didn't", but not before one,
            // where it is an opening quote.
            word.push_back(c);
        } else {
            flush();
        }
    }
    flush();
    return out;
}

// The order is given up here, so a sentence that lands in another chapter still balances. How
// often each word occurs is kept.
std::multiset<std::string> words_of(std::string_view text) {
    const Strings words = word_list(text);
    return {words.begin(), words.end()};
}

// Takes away one copy for each copy in taken: {a, a, b} minus {a} is {a, b}. Erasing by value
// would remove both. Words that are not there are passed over, so the result says what is left and
// never what was missing.
std::multiset<std::string> minus(std::multiset<std::string> from, const std::multiset<std::string>& taken) {
    for (const auto& w : taken) {
        if (auto it = from.find(w); it != from.end()) from.erase(it);
    }
    return from;
}

// Comparing this with an empty string, instead of asking whether the set is empty, makes a failed
// test print the words themselves, in sorted order.
std::string listed(const std::multiset<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string slurp(const fs::path& path) {
    // Binary mode keeps the bytes as they are stored. A file that cannot be opened gives an empty
    // string, which then shows as missing words.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What the wizard's structure step sends for the parsed chapters, all kept.
json wizard_chapters(const json& parsed) {
    // Turns what parse_manuscript returns into what create_project_from_import takes. Only titles
    // and contents are carried over.
    json chapters = json::array();
    for (const auto& c : parsed["chapters"]) {
        json scenes = json::array();
        for (const auto& s : c["scenes"]) scenes.push_back({{"title", s["title"]}, {"content", s["content"]}});
        // A chapter without scenes gets one untitled scene with the chapter's whole content.
        // Without it the chapter would be created empty and its words would be reported as lost.
        if (scenes.empty()) scenes.push_back({{"title", ""}, {"content", c["content"]}});
        chapters.push_back({{"title", c["title"]}, {"scenes", scenes}});
    }
    return chapters;
}

struct Imported {
    // Taken from the parser's answer, not from the database, in the order of the chapters.
    Strings titles;
    std::string book_title;
    // The scenes' titles, which become their synopses.
    std::string synopses;
    // Each created scene's HTML, in the book's order (the front pages first).
    Strings scenes;
    // The first entry belongs to chapter 1: the pages around the story are not counted here.
    std::vector<std::size_t> scenes_per_chapter;
    // The types of the book pages after the first (the end matter's).
    Strings end_pages;
};

// Adds the full path of an import to the command fixture: parse, build the wizard's arguments,
// create the project, then read back the stored scenes. The tests below compare files on disk with
// the source, and not one answer of a command with another.
class ImportsManuscripts : public test::ImportCommands {
protected:
    // Parses the file and creates the project as the wizard does: every
    // chapter, and the front matter when it holds prose.
    Imported import_file(const fs::path& file, bool keep_front_matter = false, bool keep_end_matter = false) {
        Imported out;
        const json parsed = ok("parse_manuscript", {{"filePath", file.string()}});
        // When parsing failed the result stays empty and the function ends, because the lookups
        // below need an object. The caller's comparisons then fail on empty lists.
        if (!parsed.is_object()) return out;
        for (const auto& c : parsed["chapters"]) out.titles.push_back(c["title"]);
        out.book_title = parsed["title"];
        json args = {{"name", "Imported"}, {"bookTitle", parsed["title"]}, {"chapters", wizard_chapters(parsed)}};
        // The wizard's choice is modelled here: prose in front of the story is kept without being
        // asked for, while a mere title page goes along only when the row wants it.
        if (keep_front_matter || parsed["front_matter_is_prose"].get<bool>())
            args["frontMatter"] = parsed["front_matter"];
        if (keep_end_matter) args["endMatter"] = parsed["end_matter"];
        const json project = ok("create_project_from_import", args);
        const std::string id = project["project_info"]["project_id"];
        const fs::path dir = project["project_info"]["working_directory"].get<std::string>();
        auto conn = db(id);
        // The scenes come in reading order, and both the joined text and the counting below depend
        // on that. The paths are relative to the project's working directory, which is put before
        // them when the files are read.
        const auto rows = *conn.query_all(
            "SELECT c.sort_order, s.manuscript_path, s.synopsis, s.sort_order, s.scene_type FROM scenes s JOIN "
            "chapters c ON s.chapter_id = c.id ORDER BY c.sort_order, s.sort_order",
            [](const store::Row& r) {
                return std::tuple{r.int64(0), r.text(1), r.text(2), r.int64(3), r.text(4)};
            });
        for (const auto& [chapter, path, synopsis, order, type] : rows) {
            out.scenes.push_back(slurp(dir / path));
            out.synopses += synopsis + "\n";
            // The chapter with order 0 holds the pages outside the story. Its first scene is the
            // front page, and the ones after it are the end matter, whose types are gathered here.
            if (chapter == 0 && order > 0) out.end_pages.push_back(type);
            if (chapter == 0) continue;
            // A place is added when the first scene of a new chapter comes up. Rows for chapters
            // 1, 1 and 2 give {1}, then {2}, then {2, 1}. It works because the rows are sorted and
            // each chapter has at least one scene: a chapter with none would produce no row, and
            // the counts after it would move up by one place.
            if (out.scenes_per_chapter.size() < static_cast<std::size_t>(chapter)) out.scenes_per_chapter.push_back(0);
            ++out.scenes_per_chapter.back();
        }
        return out;
    }
};

std::size_t paragraphs_in(std::string_view html) {
    // Looks for "<p" followed by ">" or a space, so a paragraph with attributes counts and a tag
    // such as "<pre>" does not. The length is tested first, since the text may end right after
    // "<p".
    std::size_t count = 0;
    for (auto at = html.find("<p"); at != std::string_view::npos; at = html.find("<p", at + 2)) {
        if (at + 2 < html.size() && (html[at + 2] == '>' || html[at + 2] == ' ')) ++count;
    }
    return count;
}

// Pairs the import steps with one Run as the parameter. Each test gets a fresh fixture object.
class WholeManuscript : public ImportsManuscripts, public ::testing::WithParamInterface<Run> {};

TEST_P(WholeManuscript, ArrivesWhole) {
    const auto& [m, format] = GetParam();
    test::TempDir dir;
    // The whole import happens in this call, and everything after it only compares. The checks are
    // all EXPECT, so one run shows every way in which a manuscript went wrong.
    const Imported imported =
        import_file(write_manuscript(dir, m.text, format, m.name, m.saved), m.keep_front_matter, m.keep_end_matter);
    EXPECT_EQ(imported.titles, m.chapters);
    EXPECT_EQ(imported.end_pages, m.end_pages);
    EXPECT_EQ(imported.book_title, m.title.empty() ? "book" : m.title);
    // Empty means that the row makes no claim. The counts are compared only when given, since many
    // rows are about titles alone.
    if (!m.scenes.empty()) {
        EXPECT_EQ(imported.scenes_per_chapter, m.scenes);
    }

    // A line feed between the scenes keeps the last word of one apart from the first word of the
    // next. The front and end pages are part of this text when they were kept.
    std::string all_html;
    for (const auto& s : imported.scenes) all_html += s + "\n";
    if (m.paragraphs != 0) {
        EXPECT_EQ(paragraphs_in(all_html), m.paragraphs) << "paragraphs in\n" << all_html;
    }
    for (const auto& expected : m.html) EXPECT_NE(all_html.find(expected), std::string::npos) << expected;
    for (const auto& unexpected : m.not_in_html) EXPECT_EQ(all_html.find(unexpected), std::string::npos) << unexpected;
    // No markup of the source reaches the prose.
    for (const std::string_view markup : {"{{", "}}", "**", "__", "*"})
        EXPECT_EQ(all_html.find(markup), std::string::npos) << markup << " in\n" << all_html;
    // Nor a heading's marks: a heading that heads no chapter arrives as its words.
    EXPECT_FALSE(std::regex_search(all_html, std::regex("#+ ?[A-Za-z]"))) << all_html;

    // What has to arrive: the words of the text without those the row gives up. One copy is taken
    // for each word in dropped, so a word that stands both in a contents list and in the story is
    // still due once.
    const auto source = minus(words_of(m.text), words_of(m.dropped));
    // Chapter titles, the book's title and the scene titles, which are stored as synopses, also
    // count as places where a word may land. A heading is no loss when it became a title.
    std::string titles = imported.book_title + "\n" + imported.synopses;
    for (const auto& t : imported.titles) titles += " " + t;
    auto landed = words_of(all_html);
    // This copy is made before the titles are merged in, because the second comparison below may
    // look at the scenes alone.
    const auto in_scenes = landed;
    landed.merge(words_of(titles));
    // Words left over in landed are ignored here, and rightly: titles hold words the source never
    // had, as "Chapter" in "Chapter II" made from a lone "II".
    EXPECT_EQ(listed(minus(source, landed)), "") << "words of the source in no scene and no title";
    // The opposite direction, for added text such as page numbers or the running header. A heading
    // that became a title and also stayed in the prose would balance in both directions, and for
    // that case the rows list words in not_in_html.
    EXPECT_EQ(listed(minus(in_scenes, source)), "") << "words in the scenes that the source does not hold there";
}

// Each entry of runs becomes a test named after its manuscript and format, for example
// "letters_md". The names have to be unique, or GoogleTest refuses to register them.
INSTANTIATE_TEST_SUITE_P(Manuscripts, WholeManuscript, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<Run>& info) {
                             return info.param.manuscript.name + "_" + format_name(info.param.format);
                         });

// A novel in three books, each starting its chapters again at CHAPTER I on a
// new page, under the novel's title as running head and over page numbers,
// as LibreOffice writes it (tests/import/files/make_books.py): every chapter
// arrives, named after its book, with every word of its text and without the
// running heads and page numbers.
class BooksFromOffice : public ImportsManuscripts {};

TEST_F(BooksFromOffice, ChaptersThatOpenPagesAreNoRunningHeads) {
    // The "x" is no file. It only yields a path inside the golden folder for imports, from which
    // two steps up and one down lead to the folder of the book files.
    const fs::path files = golden_path("import", "x").parent_path().parent_path() / "files";
    const std::string source = slurp(files / "books.txt");
    // Headings are left out, since they become titles and the scenes are not supposed to hold
    // them. What remains is compared with the scenes in both directions below.
    std::string body;
    for (const auto& p : paragraphs_of(source)) {
        if (p.lines.front().starts_with("BOOK ") || p.lines.front().starts_with("CHAPTER ")) continue;
        for (const auto& line : p.lines) body += line + "\n";
    }
    const Strings chapters = {"Book One, Chapter I",  "Book One, Chapter II",  "Book Two, Chapter I",
                              "Book Two, Chapter II", "Book Three, Chapter I", "Book Three, Chapter II"};
    struct Case {
        std::string file;
        std::string headings;
    };
    // Two PDFs of one text, with the same chapters expected from both. In the second the headings
    // have the size of the body, so only weight and place set them off. The second field is there
    // just for the failure message.
    const std::vector<Case> cases = {
        {"books.heading.pdf", "set larger and bold"},
        {"books.typed.pdf", "typed bold in the body's size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ": headings " + c.headings);
        const Imported imported = import_file(files / c.file);
        EXPECT_EQ(imported.titles, chapters);
        std::string all_html;
        for (const auto& s : imported.scenes) all_html += s + "\n";
        // Part of the running head. The word balance below would notice it, too, but this check
        // prints the HTML around it.
        EXPECT_EQ(all_html.find("LONG WINTER"), std::string::npos) << all_html;
        const auto landed = words_of(all_html);
        EXPECT_EQ(listed(minus(words_of(body), landed)), "") << "body words in no scene";
        EXPECT_EQ(listed(minus(landed, words_of(body))), "") << "words in the scenes that the body does not hold";
    }
}

// Text taken with pdftotext from a book's PDF (tests/import/files/
// make_running_heads.py): each page's number at its foot, then the next
// page's running head at its top, stand as a number over a title. The
// chapters are the book's own, not one per page, and every word of the story
// arrives once, the page numbers and running heads left in the text.
TEST_F(BooksFromOffice, PageNumbersOverRunningHeadsAreNoChapters) {
    const fs::path files = golden_path("import", "x").parent_path().parent_path() / "files";
    struct Case {
        std::string head;
        Strings chapters;
    };
    const std::vector<Case> cases = {
        {"book", {"Chapter I: The Kiln Yard", "Chapter II: Low Water", "Chapter III: Lanterns on the Quay"}},
        {"chapter", {"Chapter I: Frost on the Russets", "Chapter II: The Cider Press", "Chapter III: Wassail Night"}},
    };
    // The two books differ in what the source gives as headings and so in the chapters expected.
    // Each is read in two forms of the same text, named by mode below.
    for (const auto& c : cases) {
        const auto paragraphs = paragraphs_of(slurp(files / fmt::format("running_heads.{}.md", c.head)));
        std::string story;
        std::string heads;
        for (const auto& p : paragraphs) {
            // The title, the chapters' numbers and titles: the running heads.
            const bool head = &p == &paragraphs.front() || p.lines.size() == 2;
            // The conditional picks which of the two strings the line is added to. The test for
            // the first paragraph compares addresses, which works because p refers to the element
            // in the vector and is not a copy.
            for (const auto& line : p.lines) (head ? heads : story) += line + "\n";
        }
        const auto story_words = words_of(story);
        const auto head_words = words_of(heads);
        for (const std::string mode : {"plain", "layout"}) {
            const std::string file = fmt::format("running_heads.{}.{}.txt", c.head, mode);
            SCOPED_TRACE(file);
            const Imported imported = import_file(files / file);
            EXPECT_EQ(imported.titles, c.chapters);
            std::string all_html;
            for (const auto& s : imported.scenes) all_html += s + "\n";
            const auto landed = words_of(all_html);
            EXPECT_EQ(listed(minus(story_words, landed)), "") << "story words in no scene";
            // Looser than the other balance checks: page numbers and words of the running heads
            // may stay in the scenes, and any other surplus word is an error. A word is never
            // empty, so the test for digits cannot succeed by having nothing to look at.
            std::multiset<std::string> stray;
            for (const auto& w : minus(landed, story_words)) {
                const bool number = std::ranges::all_of(w, [](char ch) { return ch >= '0' && ch <= '9'; });
                if (!number && !head_words.contains(w)) stray.insert(w);
            }
            EXPECT_EQ(listed(stray), "") << "words in the scenes that are neither story, page number nor head";
            // A paragraph that arrives twice leaves no word missing, and where its words also
            // occur in a running head the check above lets the surplus pass. A word the story
            // holds once is therefore counted and has to be there once.
            for (const auto& w : story_words) {
                if (story_words.count(w) == 1) {
                    EXPECT_EQ(landed.count(w), 1u) << w;
                }
            }
        }
    }
}

// A short novel as a writer imports it (tests/import/files/make_salt_road.sh):
// its Markdown, the Word file pandoc makes of it, the PDF and RTF LibreOffice
// make of that, and its plain text in Windows-1252; and a Word file whose title
// page is in the Title and Author styles. A title page, then two books
// holding a prologue, numbered chapters and an epilogue. Each copy names the
// ledger's last ship differently, so no row can pass on another's file.
TEST_F(BooksFromOffice, ANovelInBooksArrivesWithItsPrologueInItsBook) {
    const fs::path files = golden_path("import", "x").parent_path().parent_path() / "files";
    const std::string markdown = slurp(files / "salt_road.md");
    // The ship's name is the mark that proves which file was read. Front is written in sorted
    // order because listed returns the words of a set that way. The copy with title styles has no
    // "by", so it brings its own value.
    struct Case {
        std::string file;
        std::string ship;
        // The title page's words, sorted.
        std::string front = "agnes by merrow road salt the";
    };
    const std::vector<Case> cases = {
        {"salt_road.md", "Séverine"},
        {"salt_road.docx", "Marguerite"},
        {"salt_road.titled.docx", "Rosalie", "agnes merrow road salt the"},
        {"salt_road.pdf", "Clothilde"},
        {"salt_road.rtf", "Ottilie"},
        {"salt_road.txt", "Hélène"},
    };
    const Strings chapters = {"Book the First, Prologue",
                              "Book the First, Chapter I: The Crossing",
                              "Book the First, Chapter II: The Harbour",
                              "Book the First, Epilogue",
                              "Book the Second, Chapter III: The Orchard",
                              "Book the Second, Chapter IV: The Storm"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The story's words: everything under the first chapter heading but the headings.
        const std::string source = replace_all(markdown, "the Séverine,", "the " + c.ship + ",");
        std::string story;
        // Set by the first line that starts with "## " and never reset. The title page before it
        // thus stays out of the story, and lines starting with "#" are skipped after it as well.
        bool begun = false;
        for (const auto line : split_lines(source)) {
            begun = begun || line.starts_with("## ");
            if (begun && !line.starts_with('#')) story += std::string(line) + "\n";
        }
        // If the replacement had found nothing to replace, the story would still name the first
        // copy's ship, and the failures below would mislead. The row stops here instead.
        ASSERT_NE(story.find(c.ship), std::string::npos);

        // Parsed once directly, because the front matter and its word count are not part of what
        // import_file returns. The import below parses the file again.
        const json parsed = ok("parse_manuscript", {{"filePath", (files / c.file).string()}});
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed["title"], "The Salt Road");
        // The title page shows as its words: no heading mark, none counted.
        const std::string front = parsed["front_matter"];
        // A "#" here would mean that the title page was handed on with its Markdown heading mark.
        EXPECT_EQ(front.find('#'), std::string::npos) << front;
        // The style markers are taken off first, so that a bold or centred title compares as its
        // bare words.
        EXPECT_EQ(listed(words_of(strip_style_markers(front))), c.front) << front;
        // The parser's own count has to agree with this test's: six words, or five for the copy
        // that has no "by".
        EXPECT_EQ(parsed["front_matter_words"], words_of(c.front).size()) << front;

        const Imported imported = import_file(files / c.file);
        EXPECT_EQ(imported.titles, chapters);
        std::string all_html;
        for (const auto& s : imported.scenes) all_html += s + "\n";
        EXPECT_EQ(all_html.find('#'), std::string::npos) << all_html;
        const auto landed = words_of(all_html);
        // The two balances together mean that the scenes hold the story's words in the same
        // numbers. Words of the title page would show up in the second one, so this also proves
        // that it did not become part of the book.
        EXPECT_EQ(listed(minus(words_of(story), landed)), "") << "story words in no scene";
        EXPECT_EQ(listed(minus(landed, words_of(story))), "") << "words in the scenes that the story does not hold";
    }
}

// A short novel in standard manuscript format (tests/import/files/
// make_winter_ledger.py): the writer's address, the word count, the title
// and byline on a title page, then chapters numbered in figures alone ("1"
// on a line of its own), each on a new page under the header "Brennock /
// WINTER LEDGER / 2"; as LibreOffice saves it in Word, RTF and PDF, as
// Windows-1252 text with CRLF line ends, and its Markdown source. Every
// story word lands in its chapter, in order; the title page is the front
// matter and names the book; the header and the page numbers are no text.
// Each copy names the dog differently, so no row can pass on another's file.
TEST_F(BooksFromOffice, AStandardManuscriptNumberedInFiguresArrivesInItsChapters) {
    const fs::path files = golden_path("import", "x").parent_path().parent_path() / "files";
    const std::string markdown = slurp(files / "winter_ledger.md");
    // The dog's name plays the part that the ship's name has in the test above: it differs in each
    // copy.
    struct Case {
        std::string file;
        std::string dog;
    };
    const std::vector<Case> cases = {
        {"winter_ledger.md", "Tobie"},   {"winter_ledger.txt", "Mouche"}, {"winter_ledger.docx", "Bruno"},
        {"winter_ledger.rtf", "Pascal"}, {"winter_ledger.pdf", "Fidèle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The story: the paragraphs from the first chapter's figure on, but the figures and scene breaks.
        std::string front;
        std::string story;
        // Turns true at the line "1", the first chapter's figure. Lines before it go to the front
        // matter and lines from it on to the story, while figures and scene breaks are replaced by
        // nothing. The scene break is compared with its backslash, as Markdown needs one to keep
        // "#" from being a heading mark.
        bool begun = false;
        const std::string source = replace_all(markdown, "Tobie", c.dog);
        for (const auto line : split_lines(source)) {
            begun = begun || line == "1";
            const bool mark = line == "1" || line == "2" || line == "3" || line == "\\#";
            (begun ? story : front) += mark ? std::string() : std::string(line) + "\n";
        }
        ASSERT_NE(story.find(c.dog), std::string::npos);

        const json parsed = ok("parse_manuscript", {{"filePath", (files / c.file).string()}});
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed["title"], "THE WINTER LEDGER");
        EXPECT_EQ(listed(words_of(strip_style_markers(parsed["front_matter"].get<std::string>()))),
                  listed(words_of(front)));

        const Imported imported = import_file(files / c.file);
        EXPECT_EQ(imported.titles, (Strings{"Chapter 1", "Chapter 2", "Chapter 3"}));
        // The break inside the first chapter makes two scenes of it. The chapters after it have
        // none.
        EXPECT_EQ(imported.scenes_per_chapter, (std::vector<std::size_t>{2, 1, 1}));
        std::string all_html;
        for (const auto& s : imported.scenes) all_html += s + "\n";
        // Compared as lists and not as sets, so a paragraph in the wrong place fails although no
        // word is missing. The other tests in this file accept any order.
        EXPECT_EQ(word_list(all_html), word_list(story));
    }
}

// The sources of the LibreOffice-made fixtures, written only when asked for by
// tests/import/make_office_fixtures.sh (TOLVAN_OFFICE_SOURCES names the folder).
TEST(OfficeFixtures, WriteSources) {
    // In an ordinary run the variable is not set and the test is skipped. When it is set the test
    // writes files and checks nothing.
    const char* folder = std::getenv("TOLVAN_OFFICE_SOURCES");
    if (!folder) GTEST_SKIP() << "only when remaking the fixtures";
    for (const auto& m : manuscripts()) {
        // PandocPdf is made from the Word file that pandoc writes, so a row with that format needs
        // the Markdown source even if it does not list PandocDocx.
        const bool pdf = std::ranges::find(m.formats, Format::PandocPdf) != m.formats.end();
        if (pdf || std::ranges::find(m.formats, Format::PandocDocx) != m.formats.end()) {
            std::ofstream(fs::path(folder) / fmt::format("{}.pandoc.md", m.name)) << m.text << "\n";
        }
        // The script turns that Word file into a PDF too.
        if (pdf) std::ofstream(fs::path(folder) / fmt::format("{}.pandoc.topdf", m.name));
        // The HTML sources are written in both variants as soon as one of these formats is listed.
        // OfficeHeading is not asked for, so a row that lists it has to list one of the three as
        // well, as the rows above do.
        if (std::ranges::find(m.formats, Format::OfficeTyped) == m.formats.end() &&
            std::ranges::find(m.formats, Format::OfficeRtf) == m.formats.end() &&
            std::ranges::find(m.formats, Format::OfficePdf) == m.formats.end()) {
            continue;
        }
        const auto paragraphs = paragraphs_of(m.text);
        for (const bool typed : {true, false}) {
            std::ofstream(fs::path(folder) / fmt::format("{}.{}.html", m.name, typed ? "typed" : "heading"))
                << as_office_html(paragraphs, typed);
        }
    }
    // A loop of its own, because the one above leaves a manuscript early when it has none of the
    // HTML formats, and some rows list OfficeManuscript without any of them.
    for (const auto& m : manuscripts()) {
        if (std::ranges::find(m.formats, Format::OfficeManuscript) == m.formats.end()) continue;
        std::ofstream(fs::path(folder) / fmt::format("{}.manuscript.fodt", m.name))
            << as_manuscript_fodt(paragraphs_of(m.text));
    }
}

// One manuscript written by LibreOffice as RTF, Word and PDF arrives with the
// chapters and words of its plain text.
class ManuscriptFromOffice : public test::ImportCommands {};

TEST_F(ManuscriptFromOffice, EveryFormatMatchesThePlainText) {
    // The conversion runs the installed LibreOffice, so without it on the path the test is skipped
    // and not failed.
    if (std::system("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    // Written once, with HTML italics, and turned into both sources below. A paragraph starting
    // with "BOOK" or "Chapter" becomes a heading, so no line of prose here may start with either.
    const Strings paragraphs = {
        "BOOK I",
        "Chapter i: The Harbour",
        "The boats came home before the storm, and the harbour master counted them twice.",
        "She said it was <em>nothing</em>, and went back to her letters.",
        "Chapter ii: The Lights",
        "At night the lights went out one by one along the quay.",
        "BOOK II",
        "Chapter i: The Return",
        "In spring the ships sailed again, and nobody spoke of the winter.",
    };
    test::TempDir dir;
    std::string html = "<html><body>";
    std::string text;
    for (const auto& p : paragraphs) {
        const bool heading = p.starts_with("BOOK") || p.starts_with("Chapter");
        html += heading ? "<h1>" + p + "</h1>" : "<p>" + p + "</p>";
        // The text file shows italics with stars in place of the tags, so both sources say the
        // same in their own notation.
        text += std::regex_replace(p, std::regex("</?em>"), "*") + "\n\n";
    }
    dir.file("harbour.html", html + "</body></html>");
    const fs::path txt = dir.file("harbour.txt", text);
    for (const char* target : {"rtf", "docx", "pdf"}) {
        // The profile lies in the temporary folder, which keeps the run apart from the user's
        // settings and from a LibreOffice that is already open. The import filter is named so that
        // the page opens as a Writer document, which can be saved as RTF, Word and PDF.
        const std::string command = fmt::format(
            "cd '{}' && soffice -env:UserInstallation=file://{}/profile --headless --infilter='HTML (StarWriter)' "
            "--convert-to {} --outdir . harbour.html > /dev/null 2>&1",
            dir.path().string(), dir.path().string(), target);
        // An ASSERT, because without the converted file the comparisons below would only add
        // confusing failures.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const json plain = ok("parse_manuscript", {{"filePath", txt.string()}});
    const auto chapter_titles = [](const json& parsed) {
        Strings out;
        for (const auto& c : parsed["chapters"]) out.push_back(c["title"]);
        return out;
    };
    // Drops the style markers and the order of the words. The formats are compared by chapters and
    // words, not by their italics.
    const auto scene_words = [](const json& parsed) {
        std::string all;
        for (const auto& c : parsed["chapters"]) {
            for (const auto& s : c["scenes"]) all += strip_style_markers(s["content"].get<std::string>()) + "\n";
        }
        return listed(words_of(all));
    };
    // The plain text is checked against written-out titles first. Were it only compared with the
    // other formats, an error common to all four would pass.
    EXPECT_EQ(chapter_titles(plain), (Strings{"Book I, Chapter i: The Harbour", "Book I, Chapter ii: The Lights",
                                              "Book II, Chapter i: The Return"}));
    for (const char* target : {"rtf", "docx", "pdf"}) {
        const json parsed = ok("parse_manuscript", {{"filePath", (dir.path() / "harbour.").string() + target}});
        EXPECT_EQ(chapter_titles(parsed), chapter_titles(plain)) << target;
        EXPECT_EQ(scene_words(parsed), scene_words(plain)) << target;
    }
}

}  // namespace
}  // namespace tolvan::importer
