#pragma once
// Finding a manuscript's structure: explicit chapter and scene markers typed
// by the author win; otherwise a fixed cascade of heading conventions, and
// at last one chapter holding the whole text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/reader_limits.hpp"
#include "shell/command_table.hpp"
#include "util/app_error.hpp"

namespace tolvan {
class Regex;
}  // namespace tolvan

namespace tolvan::importer {

struct ParsedScene {
    std::string title;
    std::string content;
    std::uint32_t word_count = 0;
};

struct ParsedChapter {
    std::string title;
    std::string content;
    std::vector<ParsedScene> scenes;
    std::uint32_t word_count = 0;
};

struct ParsedManuscript {
    std::string title;
    std::string front_matter;
    std::vector<ParsedChapter> chapters;
    std::uint32_t word_count = 0;
    std::uint32_t estimated_tokens = 0;
    bool markers_detected = false;
    // The front matter's words, and whether it holds prose (more than a
    // title block or a contents list), which the import keeps by default.
    std::uint32_t front_matter_words = 0;
    bool front_matter_is_prose = false;
    // The pages after the last chapter (acknowledgements, about the author),
    // kept apart: the import leaves them out unless the writer keeps them.
    std::string end_matter;
    std::uint32_t end_matter_words = 0;
};

// One page of the end matter, under its heading: its page type
// ("acknowledgements", "about_author", "author_note", "also_by") and text.
struct EndMatterPage {
    std::string type;
    std::string content;
};
// The end matter's pages, each from its heading to the next.
std::vector<EndMatterPage> end_matter_pages(std::string_view end_matter);
// A Markdown or Word heading line left in a text as a bold paragraph: its
// marks never reach the prose.
std::string unmark_headings(std::string_view text);

json to_json_value(ParsedManuscript parsed);

// The structure, or the text of the import limit the manuscript passed.
using StructureResult = std::expected<ParsedManuscript, std::string>;

Result<ParsedManuscript> parse_manuscript(const std::filesystem::path& file_path, const ReadControl& control = {});
// The structure of an already read text (the marker test included).
StructureResult structure_of_text(std::string_view text, const std::filesystem::path& file_path);
StructureResult detect_manuscript_structure(std::string_view text, const std::filesystem::path& file_path);
std::vector<ParsedScene> split_chapter_scenes(const std::vector<std::string_view>& lines, const Regex& scene_break,
                                              const Regex& scene_heading);
std::string title_from_file_name(const std::filesystem::path& path);

// A heading's number as a line opens with it ("CHAPTER IV. The Ferry",
// "Book the First--Recalled", "12. The Storm", "I."): the keyword before it
// (lower case; empty for a number standing first), the number's value and
// the title after it.
struct HeadingNumber {
    std::string keyword;
    std::uint32_t value = 0;
    std::string title;
};
std::optional<HeadingNumber> heading_number(std::string_view line);
// The lines of a text that head its chapters and divisions: keyword
// headings, and numbers standing first that continue a sequence through the
// body (starting again under each division); contents lists' entries left out.
std::vector<std::size_t> heading_lines(std::string_view text);
std::optional<std::uint32_t> act_number_word(std::string_view token);

}  // namespace tolvan::importer
