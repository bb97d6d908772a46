#pragma once
// The pieces of the export subsystem, shared by its files and its tests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript/scene_html.hpp"
#include "shell/command_table.hpp"
#include "util/app_error.hpp"
#include "util/html_text.hpp"

namespace tolvan::exporter {

// ---- book content ----

struct ExportScene {
    std::string name;
    std::string html;
    std::string scene_type;
    // A page the import found after the manuscript's last chapter: the book
    // prints it at its end, whatever its type. Optional on the wire.
    bool end_matter = false;
};

struct ExportChapter {
    std::string name;
    std::string chapter_type;
    std::vector<ExportScene> scenes;
    // How many divisions (books, parts) the chapter, or a division's own
    // heading, stands in: a book's contents nest by it. Optional on the wire.
    std::size_t depth = 0;
};

struct ExportBookContent {
    std::string book_name;
    std::vector<ExportChapter> chapters;
};

void to_json(json& out, const ExportScene& scene);
void to_json(json& out, const ExportChapter& chapter);
void to_json(json& out, const ExportBookContent& content);
// Objects by key or arrays of the field values in order; every field required.
void from_json(const json& in, ExportScene& scene);
void from_json(const json& in, ExportChapter& chapter);
void from_json(const json& in, ExportBookContent& content);

// The display title of a page type; none for "" and "none".
std::optional<std::string> page_type_title(std::string_view scene_type);

Result<ExportBookContent> build_book_content(std::string_view project_id, std::string_view book_id);

// A stored chapter name as import writes it: the books, parts or volumes the
// chapter stands in, outermost first, then the chapter's own title.
struct ChapterName {
    std::vector<std::string> divisions;
    std::string title;
};
ChapterName split_chapter_name(std::string_view name);
// The chapter type of a division's own heading in the content: it holds no scenes.
inline constexpr std::string_view DIVISION_CHAPTER_TYPE = "division";
// The number a chapter's title carries ("Chapter 3: The Storm", "IV", "Chapter
// Twenty-One"), read as the number label would be written.
std::optional<std::int64_t> chapter_number_in_title(std::string_view title);
// A Prologue, Interlude, Epilogue or end matter: a chapter that takes no number.
bool is_named_chapter(std::string_view title);

// ---- settings ----

struct ExportSettings {
    double page_width = 0;
    double page_height = 0;
    double margin_top = 0;
    double margin_bottom = 0;
    double margin_inside = 0;
    double margin_outside = 0;
    bool mirror_margins = false;
    std::string font_family;
    double font_size = 0;
    double line_spacing = 0;
    double first_line_indent = 0;
    std::string paragraph_style;
    std::string chapter_alignment;
    std::string chapter_start_on;
    std::string scene_break_text;
    std::string scene_break_spacing;
    bool include_title_page = false;
    std::string author_name;
    std::string page_numbers;
    bool include_toc = false;
    std::string title_page_alignment = "center";
    bool hyphenation = false;
    bool drop_caps = false;
    std::string chapter_number_format = "none";
    double paragraph_spacing = 0;
    std::string heading_font_family;
    bool running_heads = false;
};

void to_json(json& out, const ExportSettings& settings);
void from_json(const json& in, ExportSettings& settings);
std::expected<ExportSettings, std::string> read_export_settings(const json& value);
// Why the settings cannot make a book (a size that is zero, negative or past
// any page), naming the setting; nullopt when they can.
std::optional<std::string> typeset_settings_problem(const ExportSettings& settings);

// ---- scene HTML ----

using manuscript::read_html_reference;

// Elements deeper than this in a scene lose their tags but keep their text.
inline constexpr std::size_t MAX_SCENE_NESTING = 64;
// Quotations and list items nest less deep: the engine stops at 64 levels of
// its own, and each of these takes two or three.
inline constexpr std::size_t MAX_SCENE_BLOCK_NESTING = 10;
// Emphasis too: every level is a show rule of the engine's, and the engine
// stops at 64 of them with the book's own rules counted in. Underline, strike
// and spans are not written at all, so they never nest.
inline constexpr std::size_t MAX_SCENE_INLINE_NESTING = 16;

// ---- book markup ----

struct BookSection {
    const ExportScene* page = nullptr;       // a page of the front-matter chapter
    const ExportChapter* chapter = nullptr;  // or a chapter
};

bool is_back_matter_type(std::string_view scene_type);
// Whether a page of the front-matter chapter prints after the chapters: a
// back-matter type, or a page the import marked as end matter.
bool prints_at_back(const ExportScene& page);
std::vector<BookSection> order_book_sections(const std::vector<ExportChapter>& chapters);
// The text of a scene's first line (paragraph, heading or line), blanks collapsed.
std::string first_text_line(std::string_view html);
// Whether the book opens with a page of no type whose first line is the
// book's title: the writer's own (imported) title page.
bool opens_with_own_title_page(const std::vector<BookSection>& sections, std::string_view book_name);

std::string escape_markup_text(std::string_view text);
// A Typst string literal's content: backslash and double quote escaped.
std::string escape_markup_string(std::string_view text);
std::string number_to_words(std::int64_t number);
std::string roman_numeral(std::int64_t number);
// What a chapter's heading shows under its number label: the name without a
// leading label of its own number and a separator ("Chapter 2: The Storm"
// gives "The Storm"), the empty text when the name is only that label
// ("Chapter 2", "Chapter Two", "II", "2"), else the name as it is.
std::string chapter_title_after_label(std::string_view name, std::int64_t number);

void write_page_setup(std::string& markup, const ExportSettings& settings);
// Folios and running heads, on the pages of a book that carry them.
void write_page_furniture(std::string& markup, std::string_view book_name, const ExportSettings& settings);
void write_title_page(std::string& markup, std::string_view book_name, const ExportSettings& settings);
void write_table_of_contents(std::string& markup, bool include_toc, bool after_title_page);
// With `own_title_page`, the first section is the writer's own title page, set as one.
void write_chapters(std::string& markup, const std::vector<BookSection>& sections, const ExportSettings& settings,
                    bool break_before_first, bool own_title_page = false);
std::string write_scene_body(std::string_view html, bool drop_cap);
// Whether a scene shows any text: tags, blanks and empty paragraphs are none.
bool html_has_text(std::string_view html);
// Appends a scene's markup to `out`, in one reading of its HTML, and answers
// whether the scene shows any text (as html_has_text answers). `out` is
// empty or ends a line; a scene without text may leave markup there.
bool append_scene_with_text(std::string_view html, bool drop_cap, std::string& out);

// The five steps: page setup, title page, contents, sections.
std::string book_markup(const ExportBookContent& content, const ExportSettings& settings);

// ---- typesetting ----

inline constexpr std::string_view UNSUPPORTED_CHARACTERS_MESSAGE =
    "Some characters in your manuscript are not supported by the selected font. This usually happens with "
    "non-Latin scripts (e.g. CJK, Arabic, Devanagari) or unusual symbols. Please remove unsupported characters "
    "and try again.";

AppError engine_fault_error(const std::optional<std::string>& fault, std::string_view template_text);
// A refusal the export dialog shows the writer as it is, without the frame
// of an invalid project.
inline AppError export_refusal(std::string text) {
    AppError error = AppError::invalid(text);
    return error.shown_as(std::move(text));
}

// The helper process and where its files are; tests may point it elsewhere.
struct TypesetterConfig {
    std::filesystem::path helper_dir;  // holds helper.mjs and droplet/
    std::filesystem::path node;        // the Node.js program
    int timeout_ms = 300'000;
};
std::optional<TypesetterConfig> default_typesetter_config();

// The book fonts compiled into the program, in the order the engine gets them.
struct FontFile {
    std::string_view name;
    std::string_view data;
};
std::vector<FontFile> book_fonts();

Result<std::vector<std::uint8_t>> typeset_pdf(const std::string& markup);
Result<std::vector<std::string>> typeset_svg_pages(const std::string& markup);
// Compiles without writing anything: whether the markup makes a document.
Result<void> typeset_check(const std::string& markup);
// Compiles without writing anything: how many pages the document has. Counts
// run in an engine process of their own, beside the one of books and previews.
Result<std::size_t> typeset_page_count(const std::string& markup);
// Ends a count that is running (it fails); the next count starts a new engine.
void interrupt_page_count();
// Ends the engine of counts once no count is running.
void stop_page_count();
// A book's typesetting failure, named by the first scene (or page) that
// fails when it is set on its own, with the book's page setup.
AppError name_failing_scene(const ExportBookContent& content, const ExportSettings& settings, const AppError& failure);
// Ends the helper; the next call starts a new one.
void stop_typesetter();
// Replaces the configuration (and ends a running helper).
void set_typesetter_config(TypesetterConfig config);

// ---- preview ----

struct PreviewState {
    std::mutex content_mutex;
    std::optional<ExportBookContent> preview_content;
    std::mutex cache_mutex;
    std::map<std::uint64_t, std::vector<std::string>> page_cache;
    // The whole book's page count, by the hash of its markup.
    std::map<std::uint64_t, std::size_t> page_counts;
    // The count the dialog waits for; older ones are given up.
    std::atomic<std::uint64_t> newest_count{0};
};

ExportBookContent preview_book(const ExportBookContent& content);
std::uint64_t markup_hash(std::string_view markup);
inline constexpr std::size_t PREVIEW_CACHE_LIMIT = 20;

// ---- EPUB ----

std::string clean_export_html(std::string_view html);
std::string epub_title_page_xhtml(std::string_view title, const ExportSettings& settings);
// A page without a heading (a page of no type) keeps its title for the reader's title bar.
std::string epub_page_xhtml(std::string_view title, std::string_view body, const ExportSettings& settings,
                            bool heading = true);
Result<std::string> build_epub(const ExportBookContent& content, const ExportSettings& settings,
                               const std::optional<std::filesystem::path>& cover);

// ---- files ----

// An export target: absolute, not below the application data folder.
Result<std::filesystem::path> check_export_target(std::string_view path);
// A cover for an EPUB: a file in some project's assets/covers/.
bool is_project_cover_file(const std::filesystem::path& path);

}  // namespace tolvan::exporter
