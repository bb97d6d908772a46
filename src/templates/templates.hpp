#pragma once
// Project templates: the built-in catalogue, and new projects made from a
// built-in template or from a template document the interface composes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/command_table.hpp"
#include "store/manifest.hpp"
#include "store/sqlite.hpp"
#include "templates/template_format.hpp"
#include "util/html_text.hpp"

namespace tolvan::templates {

using store::Connection;

// ---- the catalogue ----

struct TemplatePreview {
    std::uint32_t book_count = 0;
    std::uint32_t chapter_count = 0;
    std::uint32_t scene_count = 0;
    std::uint32_t character_count = 0;
    std::uint32_t location_count = 0;
    std::uint32_t item_count = 0;
    std::uint32_t event_count = 0;
    std::vector<std::string> features;
};

struct TemplateMeta {
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::vector<std::string> tags;
    TemplatePreview preview;
};

// The catalogue entries in their order; the failure text is the reader's.
std::expected<std::vector<TemplateMeta>, std::string> read_template_index(std::string_view text);
json template_meta_json(const TemplateMeta& meta);
// The built-in document of an id, or none for an id not in the table.
std::optional<std::string_view> builtin_template(std::string_view id);
std::string_view builtin_template_index();

// ---- instantiation ----

// `$ref` label -> new id, one namespace for every kind of record.
using TemplateRefMap = std::unordered_map<std::string, std::string>;

void register_template_ref(TemplateRefMap& refs, const std::string& ref);
Result<std::string> resolve_template_ref(const TemplateRefMap& refs, const std::string& reference);
std::optional<std::string> resolve_optional_template_ref(const TemplateRefMap& refs,
                                                         const std::optional<std::string>& reference);
std::vector<std::string> resolve_template_ref_list(const TemplateRefMap& refs, const std::vector<std::string>& list);

// Plain text to paragraphs: a blank line separates them, a single line break
// becomes <br>; the text is escaped.
std::string template_text_to_html(std::string_view text);
std::optional<std::string> next_html_paragraph(std::string_view piece);

// Writes every record of the template; stops at the first failure.
Result<void> instantiate_template(Connection& conn, const std::filesystem::path& working_dir, const Template& t);

Result<store::ProjectInfo> create_project_from_template(const std::string& name, const std::string& template_id);
Result<store::ProjectInfo> create_project_from_json(const std::string& name, const std::string& template_json);

void register_commands(CommandTable& table);

}  // namespace tolvan::templates
