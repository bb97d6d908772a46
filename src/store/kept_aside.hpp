#pragma once
// Work an opening keeps aside: the files of a working folder that the project
// file put in its place lacks (scenes, the database, other work), copied to a
// folder of their own below the projects folder, with a note of what they
// are. Nothing there is removed but by the writer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/manuscript_access.hpp"
#include "store/sync_record.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"
#include "util/zip.hpp"

namespace tolvan {
class Runtime;
}

namespace tolvan::store {

inline constexpr std::string_view kKeptAsidePrefix = "_replaced-";
inline constexpr std::string_view kKeptAsideNote = "kept-aside.json";

// A database row of the writer's (a character, a timeline, a chapter's
// summary...) that the project file lacks ("missing") or holds otherwise
// ("different"): its table, the key that finds it there (the value of a one-
// column key, else a JSON array of the key's values), and how the writer knows
// it. `kind` is the name earlier versions gave (the table's for newer kinds).
struct KeptRow {
    std::string kind;
    std::string id;
    std::string name;
    std::string state;
    std::string table;
    std::string label;    // "timeline", "chapter summary"
    std::string plural;   // "timelines", "chapter summaries"
    bool quoted = false;  // the name quotes the row's text
};

// A scene file kept aside, named as the writer knows it.
struct KeptScene {
    std::string path;
    std::optional<std::string> scene_id;
    std::string title;
    std::optional<std::string> chapter;
    std::string chapter_id;  // where it stood, for a restore; not answered
};

struct KeptAside {
    std::filesystem::path folder;
    std::string project_id;
    std::string name;
    std::string kept_at;  // RFC 3339 UTC
    std::uint32_t scenes = 0;
    std::uint32_t files = 0;
    std::string reason = "unknown";
    std::vector<KeptScene> scene_list;
    std::vector<KeptRow> rows;
    json restored = json::array();  // what was brought back: {at, path} or {at, table|kind, id[, field]}
};

// Why work was kept aside, as the kept-aside note and the answers name it.
inline constexpr std::string_view kKeptChangedElsewhere = "changed_elsewhere";
inline constexpr std::string_view kKeptOlderCopy = "older_copy";
inline constexpr std::string_view kKeptReload = "reload";
inline constexpr std::string_view kKeptRemoval = "removal";
// The reason a file's relation to the folder gives.
std::string_view keep_reason(FileRelation relation);

// A project file met by a working folder: its directory (none: there is no
// file), its content unpacked when it is, and how it stands to the folder's
// last sync.
struct IncomingFile {
    const std::vector<zip::DirectoryEntry>* entries = nullptr;
    std::filesystem::path unpacked;
    FileRelation relation = FileRelation::Diverged;
};

// What a working folder holds that a project file lacks.
struct WorkLacking {
    std::vector<std::string> files;  // paths of the folder to keep (the database among them when rows are)
    std::vector<KeptRow> rows;
    // Paths the file holds that the folder removed since its last sync.
    std::vector<std::string> removed;
    // Scenes of `files`, or removed since the last sync, whose version last
    // synced the file lacks too: kept beside them, named as last saved.
    std::vector<std::string> last_saved;
    bool empty() const { return files.empty() && rows.empty() && last_saved.empty(); }
};

// What a scene's version last synced is named by in a kept-aside entry, after
// its title.
inline constexpr std::string_view kAsLastSaved = " (as last saved)";
// Where a working folder keeps its scenes as it last synced them.
inline constexpr std::string_view kLastSavedFolder = "backups/last-saved";
// Before the scene file `file` of the working folder `dir` is overwritten or
// removed: links it where no project file carries it, unless a link is there
// already (it holds the version from before the first overwrite since the
// last sync), so the version last synced is still at hand once the writer
// types over it. Any other file is left alone; a link that cannot be made is
// logged and never stops the write.
void keep_scene_before_overwrite(const std::filesystem::path& dir, const std::filesystem::path& file);
// A sync (a save or an open) has just recorded what the folder holds: the
// scenes linked before it hold versions of an earlier sync, and go.
void forget_scenes_as_synced(const std::filesystem::path& dir);

// The one decision, for opening, reloading, removing, closing and cleaning up:
// what the working folder `dir` holds that `file` lacks. A file that holds
// what the folder last synced (the same file, or a newer one whose line holds
// the folder's last save) lacks only what changed here since that sync and
// differs from it; any other file lacks everything of the folder that
// differs from it: every file, and every row of every table by its key and
// content, less the values the schema declares derived. With no file, every
// scene that holds text.
WorkLacking work_the_file_lacks(const std::filesystem::path& dir, const IncomingFile& file);

// Copies the work of `dir` that `lacking` names (the database as a consistent
// copy) to a new kept-aside folder below `projects`, whole or not at all, with
// a note of why and what; answers it.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& dir, const WorkLacking& lacking,
                                         const std::filesystem::path& projects, const std::string& project_id,
                                         const std::string& name, std::string_view reason,
                                         const std::filesystem::path& replaced_by = {});

// A keeping made for a folder about to be replaced by `replaced_by` waits for
// that replacement: until it is done the kept folder is marked, so that a
// start after a crash in between tells whether the replacement took place.
// The replacement is done (or can no longer be told undone): the mark goes.
void kept_replacement_done(const std::filesystem::path& kept);
// At start: each kept folder still waiting whose working folder was never
// replaced duplicates work that folder still holds, and goes; any other
// waiting one is kept.
void settle_waiting_keepings(const std::filesystem::path& projects);

// The kept-aside folders of this data folder, newest first.
Result<std::vector<KeptAside>> list_kept_aside();
// Removes one kept-aside folder, named by its path as listed.
Result<void> delete_kept_aside(const std::string& folder);
// Shows one kept-aside folder in the system's file manager; where the host
// has none, a sentence that says where the folder is.
Result<void> open_kept_aside(Runtime& runtime, const std::string& folder);
inline constexpr std::string_view kNoFileManager = "This computer has no file manager to show the folder in.";

// One kept scene with the open project's current text of it.
struct KeptSceneText {
    KeptScene scene;
    std::string kept_content;
    std::optional<std::string> current_content;
};
Result<KeptSceneText> get_kept_aside_scene(const std::string& folder, const std::string& path,
                                           const std::optional<std::string>& project_id);
// Makes the kept text the scene's text, its current text first recorded in
// the version history; a scene gone from the project comes back in its
// chapter, or the first chapter. Answers the scene's id.
Result<std::string> restore_kept_aside_scene(const ManuscriptAccess& manuscript, const std::string& project_id,
                                             const std::string& folder, const std::string& path);
// Writes a kept row into the open project, with the rows it needs that the
// project lacks (an event's timeline, a scene's chapter and book) first:
// inserted when it is missing there, else as a new row named with " (kept)".
// `kind` is the row's table, or a kind earlier versions named. Answers the
// row's key.
Result<std::string> add_back_kept_aside_row(const std::string& project_id, const std::string& folder,
                                            const std::string& kind, const std::string& id);

// The rows in the writer's words, one line per label: "1 timeline: Harbour
// Year", "2 chapter summaries: Chapter 3, Chapter 7".
std::vector<std::string> describe_rows(const std::vector<KeptRow>& rows);

json to_json_kept(const KeptAside& kept);

// Only a kept-aside folder of this data folder, named by its path as listed.
Result<std::filesystem::path> kept_aside_folder(const std::string& folder);

// --- what was brought back (kept_restores.cpp) ---

// The restores recorded for a kept-aside folder, oldest first.
json kept_restores(const std::filesystem::path& folder);
// Records one restore from a kept-aside folder, stamped now.
void record_kept_restore(const std::filesystem::path& folder, json record);

// --- a kept row beside the project's, field by field (kept_row_fields.cpp) ---

// `table` names the row's table, or (an entry that names only a kind) is
// resolved to the one table holding `id` in both databases.
struct KeptField {
    std::string field;
    std::string label;
    json kept;
    json current;
};
struct KeptRowFields {
    std::string table;
    bool in_project = false;
    std::vector<KeptField> fields;  // those that differ, in column order
};
Result<KeptRowFields> get_kept_aside_row(const std::string& project_id, const std::string& folder,
                                         const std::string& table, const std::string& id);
// Writes the kept value of one field into the project's row, refused when
// the project's value is no longer `current` (what the writer compared).
Result<void> use_kept_value(const std::string& project_id, const std::string& folder, const std::string& table,
                            const std::string& id, const std::string& field, const json& current);

}  // namespace tolvan::store
