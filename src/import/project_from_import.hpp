#pragma once
// A new project made from a reviewed import, and the conversion of imported
// scene text into the editor's HTML.

#include <string>
#include <string_view>
#include <vector>

#include "import/records.hpp"
#include "store/manifest.hpp"
#include "util/app_error.hpp"
#include "util/html_text.hpp"

namespace tolvan::importer {

struct ImportedProject {
    store::ProjectInfo project_info;
    std::string book_id;
    std::uint32_t chapter_count = 0;
    std::uint32_t scene_count = 0;
};

// `front_matter`: the text before the first chapter when the writer keeps it;
// it becomes the book's front-matter pages. `end_matter`: the pages after the
// last chapter when the writer keeps them, each a page of its type.
Result<ImportedProject> create_project_from_import(const std::string& name, const std::string& book_title,
                                                   const std::vector<ImportChapter>& chapters,
                                                   std::string_view front_matter = {},
                                                   std::string_view end_matter = {});
json to_json_value(const ImportedProject& project);

// How a document's lines make paragraphs: hard-wrapped text has no blank
// lines between its paragraphs, so a line that ends a sentence before one
// that opens another ends a paragraph; elsewhere only blank lines do.
enum class Wrapping { Paragraphs, HardWrapped };
// Decided once over all of one document's texts.
Wrapping document_wrapping(const std::vector<std::string_view>& texts);

// One scene's imported text as editor HTML, its wrapping decided on its own text.
std::string imported_text_to_html(std::string_view text);
std::string imported_text_to_html(std::string_view text, Wrapping wrapping);

}  // namespace tolvan::importer
