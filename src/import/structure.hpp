#pragma once
// Finding a manuscript's structure: explicit chapter and scene markers typed
// by the author win; otherwise a fixed cascade of heading conventions, and
// at last one chapter holding the whole text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/reader_limits.hpp"
#include "shell/command_table.hpp"
#include "util/app_error.hpp"

namespace tolvan::importer {

class Regex;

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
};

json to_json_value(const ParsedManuscript& parsed);

struct MarkerMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string title;
};

Result<ParsedManuscript> parse_manuscript(const std::filesystem::path& file_path, const ReadControl& control = {});
// The structure of an already read text (the marker test included).
ParsedManuscript structure_of_text(std::string_view text, const std::filesystem::path& file_path);
ParsedManuscript detect_manuscript_structure(std::string_view text, const std::filesystem::path& file_path);
std::vector<MarkerMatch> scan_markers(std::string_view text, const Regex& pattern);
std::vector<ParsedScene> split_chapter_scenes(const std::vector<std::string_view>& lines, const Regex& scene_break,
                                              const Regex& scene_heading);
std::string title_from_file_name(const std::filesystem::path& path);
std::optional<std::uint32_t> act_number_word(std::string_view token);

}  // namespace tolvan::importer
