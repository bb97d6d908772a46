#pragma once
// The manuscript: books, chapters and scenes with their ordering rules, the
// scene files, covers, book notes and reader notes.
//
// Besides its commands the subsystem offers the shared read queries, the book
// lock checks and the row operations that other subsystems (AI tools, import,
// templates, project opening) call on a connection they hold. Row operations
// make no lock check of their own: callers check the lock first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan {
class CommandTable;
class ManagedStates;
}  // namespace tolvan

namespace tolvan::manuscript {

using store::Connection;

// ---- records ----

struct Book {
    std::string id;
    std::string name;
    int sort_order = 0;
    std::string status = "draft";
    std::string synopsis;
    std::string concept_;  // "concept" (a keyword in C++)
    std::string blurb;
    int word_count = 0;
    std::string cover_image;
};

struct Chapter {
    std::string id;
    std::string book_id;
    std::string name;
    int sort_order = 0;
    std::string chapter_type = "regular";
    std::string summary;
    int word_count = 0;
};

struct Scene {
    std::string id;
    std::string chapter_id;
    int sort_order = 0;
    std::string status = "draft";
    std::string synopsis;
    std::string outline_notes;
    std::optional<std::string> pov_character_id;
    std::optional<std::string> location_id;
    std::optional<std::string> event_id;
    std::string event_position = "during";
    std::string scene_type = "none";
    std::string character_ids = "[]";  // JSON array text, sent as a string
    std::string item_ids = "[]";
    std::string tags = "[]";
    int word_count = 0;
    std::string manuscript_path;
    bool synopsis_stale = false;
};

struct WorkspaceData {
    std::vector<Book> books;
    std::vector<Chapter> chapters;
    std::vector<Scene> scenes;
};

// A new book: the book, "Book Pages" and "Chapter 1", and their first scenes.
struct BookWithContents {
    Book book;
    std::vector<Chapter> chapters;
    std::vector<Scene> scenes;
};

// A new chapter with its first scene.
struct ChapterWithScene {
    Chapter chapter;
    Scene scene;
};

struct ReconcileReport {
    std::vector<std::string> restored;
    std::vector<std::string> soft_deleted;
    std::vector<std::string> recovered;
};

struct ManuscriptSearchHit {
    std::string scene_id;
    std::string chapter_id;
    std::string manuscript_path;
    std::string snippet;
};

struct BookNote {
    std::string id;
    std::string title;
    std::string content;
    std::string tags;
    int sort_order = 0;
    bool pinned = false;
    std::string created_at;
    std::string updated_at;
};

struct ReaderNote {
    std::string id;
    std::string scene_id;
    std::string note_type;
    std::string color;
    std::string content;
    std::string anchor_text;
    int anchor_offset = 0;
    int anchor_length = 0;
};

void to_json(json& j, const Book& v);
void to_json(json& j, const Chapter& v);
void to_json(json& j, const Scene& v);
void to_json(json& j, const WorkspaceData& v);
// The outline as the interface gets it, its texts moved rather than copied.
json record_json(WorkspaceData&& data);
void to_json(json& j, const BookWithContents& v);
void to_json(json& j, const ChapterWithScene& v);
void to_json(json& j, const ReconcileReport& v);
void to_json(json& j, const ManuscriptSearchHit& v);
void to_json(json& j, const BookNote& v);
void to_json(json& j, const ReaderNote& v);

// ---- shared queries ----

Result<std::vector<Book>> query_all_books(Connection& conn);
// Chapters of existing books, in book order and then chapter order.
Result<std::vector<Chapter>> query_all_chapters(Connection& conn);
// Live scenes grouped by the text of chapter_id, then by sort_order.
Result<std::vector<Scene>> query_all_scenes(Connection& conn);
Result<WorkspaceData> load_outline(Connection& conn);

Result<std::vector<BookNote>> query_book_notes(Connection& conn);

// ---- the book lock ----

// "final" and "published" lock a book; a missing row is a database error.
Result<void> ensure_book_editable(Connection& conn, std::string_view book_id);
Result<void> ensure_chapter_editable(Connection& conn, std::string_view chapter_id);
// Soft-deleted scenes still resolve their book.
Result<void> ensure_scene_editable(Connection& conn, std::string_view scene_id);
// A path that belongs to no scene, or a failed lookup, lets the call through.
Result<void> ensure_manuscript_editable(Connection& conn, std::string_view manuscript_path);

// ---- row operations ----
// Each multi-statement operation is atomic (a savepoint, so it nests inside a
// caller's transaction).

enum class SiblingTable { books, chapters, scenes };

// Adds 1 to the sort_order of the siblings at or after `position`: chapters
// within the book `parent`, scenes (soft-deleted ones too) within the chapter
// `parent`, or every book (no parent).
Result<void> shift_sort_orders(Connection& conn, SiblingTable table, std::optional<std::string_view> parent,
                               int position);

Result<BookWithContents> append_book_row(Connection& conn, std::string_view name);
Result<BookWithContents> insert_book_row_at(Connection& conn, std::string_view name, int position);
// A locked book may change its status and nothing else.
Result<void> update_book_row(Connection& conn, std::string_view id, std::string_view name, std::string_view status,
                             std::string_view synopsis, std::string_view concept_, std::string_view blurb);
Result<void> reorder_book_rows(Connection& conn, const std::vector<std::string>& ids);

Result<ChapterWithScene> append_chapter_row(Connection& conn, std::string_view book_id, std::string_view name,
                                            std::string_view chapter_type);
Result<ChapterWithScene> insert_chapter_row_at(Connection& conn, std::string_view book_id, std::string_view name,
                                               int position);
Result<void> update_chapter_row(Connection& conn, std::string_view id, std::string_view name, std::string_view summary);
Result<void> delete_chapter_row(Connection& conn, std::string_view id, std::string_view book_id);
Result<void> reorder_chapter_rows(Connection& conn, const std::vector<std::string>& ids);

Result<Scene> append_scene_row(Connection& conn, std::string_view chapter_id);
Result<Scene> insert_scene_row_at(Connection& conn, std::string_view chapter_id, int position);
Result<void> soft_delete_scene_row(Connection& conn, std::string_view scene_id, std::string_view chapter_id);
Result<void> move_scene_row(Connection& conn, std::string_view scene_id, std::string_view target_chapter_id,
                            int position);
Result<void> reorder_scene_rows(Connection& conn, const std::vector<std::string>& ids);
Result<void> update_scene_status_row(Connection& conn, std::string_view id, std::string_view status);
Result<void> set_synopsis_stale_row(Connection& conn, std::string_view id, bool stale);

struct ScenePlanning {
    std::string synopsis;
    std::string outline_notes;
    std::optional<std::string> pov_character_id;
    std::optional<std::string> location_id;
    std::optional<std::string> event_id;
    std::string event_position;
    std::string scene_type;
    std::string character_ids;
    std::string item_ids;
    std::string tags;
};
Result<void> update_scene_row(Connection& conn, std::string_view id, const ScenePlanning& fields);

// ---- scene files ----

// The file of a manuscript path: relative, below manuscripts/ of the working
// directory once resolved; anything else is Invalid.
Result<std::filesystem::path> resolve_manuscript_path(const std::filesystem::path& working_dir,
                                                      std::string_view manuscript_path);

// The text of a scene's file, read only through the path guard above: the one
// way the core reads a scene. A scene without a file yet (or with a folder in
// its place) reads as empty text. Invalid for a refused path; Io for a file
// that cannot be read or is not UTF-8, so a caller never mistakes a damaged
// file for an empty scene and writes over it.
Result<std::string> read_scene_text(const std::filesystem::path& working_dir, std::string_view manuscript_path);

// Many scenes of one project read with read_scene_text's answers, the
// manuscripts folder opened once: a scene file directly in it is read beneath
// that folder without resolving its path again; any other path takes
// read_scene_text itself.
class SceneTextReader {
public:
    explicit SceneTextReader(std::filesystem::path working_dir);
    ~SceneTextReader();
    SceneTextReader(const SceneTextReader&) = delete;
    SceneTextReader& operator=(const SceneTextReader&) = delete;
    Result<std::string> read(std::string_view manuscript_path) const;

private:
    std::filesystem::path working_dir_;
    int folder_;
};

// Creates the scene's empty file when nothing exists there; never fails.
void ensure_manuscript_file(std::string_view project_id, std::string_view manuscript_path);
// The text column of every row of a stepping statement; unreadable rows are skipped.
Result<std::vector<std::string>> collect_manuscript_paths(store::Statement& rows);
// Removes each existing regular file; failures and refused paths are skipped.
// Then tells the hook below which scene files went.
void delete_manuscript_files(const std::filesystem::path& working_dir, const std::vector<std::string>& paths);
// Called after scene files were deleted (the retrieval index drops their
// passages through it). Set once at start-up.
using ManuscriptsDeletedHook =
    std::function<void(const std::filesystem::path& working_dir, const std::vector<std::string>& paths)>;
void set_on_manuscripts_deleted(ManuscriptsDeletedHook hook);

// Each tag becomes at most one separating space; references stay as they are.
std::string strip_html_tags(std::string_view html);
// Runs of non-White_Space characters in the stripped text.
std::int64_t count_manuscript_words(std::string_view html);
// Runs of non-White_Space characters in plain text.
std::int64_t count_plain_words(std::string_view plain);
// Full Unicode lower-casing (the length in bytes may change).
std::string to_lower_full(std::string_view text);

// ---- reconciliation ----

// Brings scene rows in line with the files in manuscripts/; logs problems and
// never fails. Called when a project is opened.
void reconcile_scenes_on_open(Connection& conn, const std::filesystem::path& working_dir);
// Stores the word count of the scene whose file is at `manuscript_path`, as a
// scene write does; for a file replaced another way (a restore from history).
Result<void> recount_scene_file(Connection& conn, const std::string& manuscript_path, std::string_view content);
// The same rules, limited to one chapter when given; stops at the first failure.
Result<ReconcileReport> reconcile_scenes(Connection& conn, const std::filesystem::path& working_dir,
                                         const std::optional<std::string>& chapter_id);

// ---- covers ----

inline constexpr std::uint64_t MAX_BOOK_COVER_BYTES = 5'242'880;

// ---- commands ----

void register_commands(CommandTable& table);
// Registers what the store needs of the manuscript (reconciling on open,
// recounting a restored scene) as the store's ManuscriptAccess.
void register_states(ManagedStates& states);

}  // namespace tolvan::manuscript
