/*
 * Finds the work in a project folder that an incoming file does not hold, keeps it in a folder of
 * its own, and later lists, shows, restores or deletes it. work_the_file_lacks compares digests
 * and rows, and keep_aside copies what it found and writes a JSON note beside the copies.
 * list_kept_aside reads that note, or pieces the entry together from the folder when there is
 * none. Calls given a folder by the interface check it with kept_aside_folder before touching it.
 * Scenes are matched to the project by id first and by path second.
 */
#include "store/kept_aside.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>

#include "host/opener.hpp"
#include "shell/paths.hpp"
#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/manifest.hpp"
#include "store/project_lifecycle.hpp"
#include "store/sqlite.hpp"
#include "store/sync_record.hpp"
#include "store/vcs.hpp"
#include "store/working_folders.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;

namespace {

// The writer's tables whose rows are kept: the kind the interface names
// them by, and how a row is named.
struct RowKind {
    std::string_view kind;
    std::string_view table;
    // An SQL expression, put into the SELECT as it stands. A relationship without a label between
    // Ann and Bo is named "Ann & Bo"; if either character is gone, the joined text is NULL and the
    // name is empty.
    std::string_view name_sql;
    std::string_view name_column;  // the column a row added back is renamed in; empty: none
};
// A kind is not unique: "note" stands for two tables, so a lookup by kind must go on past the
// first match. The table names and expressions go into SQL text, so they must stay constants of
// this array.
constexpr std::array<RowKind, 10> kRowKinds{{
    {"character", "characters", "name", "name"},
    {"location", "locations", "name", "name"},
    {"item", "items", "name", "name"},
    {"world_entry", "world_entries", "name", "name"},
    {"knowledge_entry", "knowledge_entries", "substr(content, 1, 60)", ""},
    {"relationship", "relationships",
     "COALESCE(NULLIF(label, ''), (SELECT name FROM characters WHERE id = character_a_id) || ' & ' || "
     "(SELECT name FROM characters WHERE id = character_b_id), '')",
     "label"},
    {"event", "events", "name", "name"},
    {"note", "book_notes", "title", "title"},
    {"note", "reader_notes", "substr(content, 1, 60)", ""},
    {"memory", "project_memories", "substr(content, 1, 60)", ""},
}};

struct RowText {
    std::string name;
    std::string values;
};

// Every row of one table by id, with its name and its values as one text.
std::map<std::string, RowText> rows_of(Connection& conn, const RowKind& kind) {
    std::map<std::string, RowText> out;
    auto rows =
        conn.query_all(fmt::format("SELECT id, {}, * FROM \"{}\"", kind.name_sql, kind.table), [](const Row& row) {
            std::string values;
            // Columns 0 and 1 are the id and the name selected in front; the table's own columns
            // start at 2.
            for (int i = 2; i < row.column_count(); ++i) {
                const std::string value = row.text(i);
                // The length in front keeps the borders between values: "ab", "c" gives "2:ab1:c"
                // and "a", "bc" gives "1:a2:bc", where plain joining would make both "abc".
                values += std::to_string(value.size());
                values += ':';
                values += value;
            }
            return std::make_pair(row.text(0), RowText{row.text(1), std::move(values)});
        });
    // A table that cannot be read, such as one an older database lacks, counts as empty. On the
    // incoming side this makes each of the folder's rows in it "missing".
    if (!rows) return out;
    for (auto& [id, text] : *rows) out.emplace(std::move(id), std::move(text));
    return out;
}

std::optional<Connection> open_database(const fs::path& path) {
    if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
    // Opened without the create flag, so a missing database is never made by looking at it.
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE);
    if (!conn) return std::nullopt;
    (void)conn->set_busy_timeout(2000);
    return std::move(*conn);
}

// The rows of `tables` in the database `mine` that `theirs` lacks or holds otherwise.
std::vector<KeptRow> rows_lacking(const fs::path& mine, const fs::path& theirs, const std::set<std::string>& tables) {
    std::vector<KeptRow> out;
    auto here = open_database(mine);
    if (!here) return out;
    // Stays empty for an empty path or an unreadable database; each row of the chosen tables is
    // then reported as missing.
    auto there = open_database(theirs);
    for (const RowKind& kind : kRowKinds) {
        if (!tables.contains(std::string(kind.table))) continue;
        const auto held = there ? rows_of(*there, kind) : std::map<std::string, RowText>{};
        // The comparison goes one way: a row only the other database has is not reported. An id
        // found there with other values is "different", one not found is "missing".
        for (const auto& [id, row] : rows_of(*here, kind)) {
            const auto found = held.find(id);
            if (found != held.end() && found->second.values == row.values) continue;
            out.push_back({std::string(kind.kind), id, row.name, found == held.end() ? "missing" : "different"});
        }
    }
    return out;
}

}  // namespace

bool is_row_table(std::string_view table) {
    return std::any_of(kRowKinds.begin(), kRowKinds.end(), [&](const RowKind& k) { return k.table == table; });
}

std::string_view keep_reason(FileRelation relation) {
    // Only an older file has a reason of its own; the other relations share the second one.
    return relation == FileRelation::Older ? kKeptOlderCopy : kKeptChangedElsewhere;
}

// Only reads and compares; keeping the result is left to keep_aside. `files` gets the paths whose
// content would be lost, `removed` the paths the file has and the folder does not, `rows` the
// database rows the file lacks or holds otherwise.
WorkLacking work_the_file_lacks(const fs::path& dir, const IncomingFile& file) {
    WorkLacking out;
    const FolderDigests now = digests_of_folder(dir);
    if (last_save_still_held(dir, now)) return out;
    // Without a directory of entries there is nothing to compare with, so the scene files
    // themselves are the answer, and neither `rows` nor `removed` is filled.
    if (file.entries == nullptr) {
        for (const auto& [path, digest] : now) {
            if (is_scene_file(path) && !digest.starts_with("0:")) out.files.push_back(path);
        }
        return out;
    }
    const auto record = read_sync_record(dir);
    // The file holds what this folder last synced: what is as it was then
    // gives way to it.
    const bool descends = record && (file.relation == FileRelation::Same || file.relation == FileRelation::Newer);
    const bool has_line = std::any_of(file.entries->begin(), file.entries->end(),
                                      [](const zip::DirectoryEntry& e) { return e.name == kSaveLineEntry; });
    const FolderDigests in_file = digests_of_entries(*file.entries);
    // Digests are looked up whatever their path, so a text the file holds under another name
    // counts as held.
    std::set<std::string> held;
    for (const auto& [path, digest] : in_file) held.insert(digest);
    const auto unchanged = [&](const std::string& path, const std::string& digest) {
        // With no record of a sync nothing can be shown to be unchanged, so each file the incoming
        // one does not hold is treated as changed here.
        if (!record) return false;
        const auto found = record->folder.find(path);
        return found != record->folder.end() && found->second == digest;
    };

    std::vector<std::string> unheld;
    std::vector<std::string> contents;
    for (const auto& [path, digest] : now) {
        // The database's bytes can differ while its rows are the same, so it is compared by table
        // and row further down.
        if (path == kDatabaseEntry) continue;
        if (held.contains(digest) || digest.starts_with("0:")) continue;
        // Changed here since the last sync and not in the file: this is kept whatever the file's
        // relation.
        if (!unchanged(path, digest)) {
            out.files.push_back(path);
            continue;
        }
        if (descends) continue;
        // A file with no line of saves (an earlier release wrote it) descends
        // from what its version history holds.
        if (!has_line && !file.unpacked.empty()) {
            // A file that cannot be read falls through and is listed as lacking, rather than
            // passing for one the history holds.
            auto bytes = read_file(dir / path);
            if (bytes) {
                unheld.push_back(path);
                contents.push_back(std::move(*bytes));
                continue;
            }
        }
        out.files.push_back(path);
    }
    if (!unheld.empty()) {
        // The history is asked once for all contents. Answers come back by position, so `unheld`
        // and `contents` must grow together.
        const std::vector<bool> in_history = history_holds(file.unpacked, contents);
        for (std::size_t i = 0; i < unheld.size(); ++i) {
            if (!in_history[i]) out.files.push_back(unheld[i]);
        }
    }
    for (const auto& [path, digest] : in_file) {
        // Leaves out what was added elsewhere since the last sync. With a and b synced, only a
        // here now, and a, b and c in a file that descends from the sync, b is listed as removed
        // here and c is not. When the file does not descend, both are listed.
        if (!now.contains(path) && !(record && !record->folder.contains(path) && descends)) out.removed.push_back(path);
    }

    // Rows: of the tables changed since the last sync when the file descends
    // from it, of every table otherwise.
    const std::string db_key(kDatabaseEntry);
    if (now.contains(db_key) && !now.at(db_key).empty()) {
        std::set<std::string> tables;
        // If the file descends from the last sync and the database is as it was then, no table can
        // have changed, and the digest of each table is not worked out.
        const bool rows_unchanged = descends && unchanged(db_key, now.at(db_key));
        if (!(descends && rows_unchanged)) {
            const DatabaseDigest digest = database_digest(dir / kDatabaseEntry);
            for (const auto& [table, value] : digest.tables) {
                if (!is_row_table(table)) continue;
                // `descends` is true only with a record, so the record may be read after it. A
                // table the record does not name counts as changed.
                const bool same_as_synced =
                    descends && record->tables.contains(table) && record->tables.at(table) == value;
                if (!same_as_synced) tables.insert(table);
            }
        }
        if (!tables.empty()) {
            if (!file.unpacked.empty()) {
                out.rows = rows_lacking(dir / kDatabaseEntry, file.unpacked / kDatabaseEntry, tables);
            } else {
                // Nothing to compare with: every row of a changed table counts.
                out.rows = rows_lacking(dir / kDatabaseEntry, fs::path(), tables);
            }
            // The whole database is kept even for one row, since adding a row back reads it from
            // there.
            if (!out.rows.empty()) out.files.push_back(db_key);
        }
        // With no file's rows to compare (a removal, a clean-up), any change
        // since the last sync counts: chapters and books are work too.
        if (file.unpacked.empty() && !rows_unchanged && out.rows.empty()) out.files.push_back(db_key);
    }
    // The history results and the database were added after the loop, out of path order.
    std::sort(out.files.begin(), out.files.end());
    return out;
}

namespace {

// The scenes of `paths` as the writer knows them, from the folder's database.
std::vector<KeptScene> scenes_named(const fs::path& dir, const std::vector<std::string>& paths) {
    std::vector<KeptScene> out;
    auto conn = open_database(dir / kDatabaseEntry);
    for (const auto& path : paths) {
        if (!is_scene_file(path)) continue;
        // What stands when the database cannot be opened or has no row for the path: the file's
        // stem as title, with no id or chapter.
        KeptScene scene{path, std::nullopt, fs::path(path).stem().string(), std::nullopt, {}};
        if (conn) {
            // Positions are worked out as the number of earlier siblings plus one, with the id
            // deciding between equal sort orders: orders 0, 1, 1 give 1, 2, 3. Scenes marked
            // deleted do not push later ones down. The left join keeps a scene whose chapter is
            // gone, and the sixth column tells that case apart.
            auto found = conn->query_optional(
                "SELECT s.id, s.synopsis, "
                "(SELECT count(*) FROM scenes o WHERE o.chapter_id = s.chapter_id AND o.deleted_at IS NULL AND "
                "(o.sort_order < s.sort_order OR (o.sort_order = s.sort_order AND o.id < s.id))) + 1, "
                "c.name, (SELECT count(*) FROM chapters p WHERE p.book_id = c.book_id AND "
                "(p.sort_order < c.sort_order OR (p.sort_order = c.sort_order AND p.id < c.id))) + 1, "
                "c.id IS NOT NULL, s.chapter_id "
                "FROM scenes s LEFT JOIN chapters c ON c.id = s.chapter_id WHERE s.manuscript_path = ?1",
                [](const Row& row) {
                    KeptScene named;
                    named.scene_id = row.text(0);
                    const std::string synopsis = row.text(1);
                    named.title = fmt::format("Scene {}", row.get<std::int64_t>(2));
                    named.chapter_id = row.text(6);
                    if (!synopsis.empty()) {
                        named.title += ": " + (synopsis.size() > 60 ? synopsis.substr(0, 60) + "\u2026" : synopsis);
                    }
                    if (row.get<std::int64_t>(5) != 0) {
                        const std::string chapter = row.text(3);
                        // A chapter without a name is called by its position in the book, as in
                        // "Chapter 3".
                        named.chapter = chapter.empty() ? fmt::format("Chapter {}", row.get<std::int64_t>(4)) : chapter;
                    }
                    return named;
                },
                path);
            if (found && *found) {
                scene.scene_id = (*found)->scene_id;
                scene.title = (*found)->title;
                scene.chapter = (*found)->chapter;
                scene.chapter_id = (*found)->chapter_id;
            }
        }
        out.push_back(std::move(scene));
    }
    return out;
}

// Leaves out `chapter_id`, which keep_aside adds for the note alone; kept_chapter_id reads it from
// there.
json scene_json(const KeptScene& scene) {
    return {{"path", scene.path},
            {"scene_id", scene.scene_id ? json(*scene.scene_id) : json(nullptr)},
            {"title", scene.title},
            {"chapter", scene.chapter ? json(*scene.chapter) : json(nullptr)}};
}

json row_json(const KeptRow& row) {
    return {{"kind", row.kind}, {"id", row.id}, {"name", row.name}, {"state", row.state}};
}

}  // namespace

// Copies the files, then writes the note, then renames the folder to its final name, so a folder
// found under that name already has its note. Returns the final path. A failure on the way leaves
// the part-filled folder under the discarded prefix, where list_kept_aside does not take it for
// kept work.
Result<fs::path> keep_aside(const fs::path& dir, const WorkLacking& lacking, const fs::path& projects,
                            const std::string& project_id, const std::string& name, std::string_view reason) {
    // Filled under a name on its way out, so a crash leaves nothing that
    // looks kept; renamed once whole.
    const fs::path filling = projects / (std::string(working_folders::kDiscardedPrefix) + new_uuid());
    std::error_code ec;
    fs::create_directories(filling, ec);
    if (ec) return fail(io_error(ec, filling));
    std::uint32_t scenes = 0;
    for (const auto& path : lacking.files) {
        const fs::path target = filling / path;
        // The paths may have folders in them, so the target's parents are made first.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(io_error(ec, target.parent_path()));
        if (path == kDatabaseEntry) {
            // A snapshot rather than a file copy, because recent changes of an SQLite database in
            // use can still be in its write-ahead log.
            if (auto copied = snapshot_database(dir / path, target, false); !copied) return fail(copied.error());
            continue;
        }
        fs::copy_file(dir / path, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(io_error(ec, dir / path));
        if (is_scene_file(path)) ++scenes;
    }
    json scene_list = json::array();
    // Titles are read from the project's own database, as the kept folder has a copy only when the
    // database is among the files.
    for (const auto& scene : scenes_named(dir, lacking.files)) {
        json entry = scene_json(scene);
        if (!scene.chapter_id.empty()) entry["chapter_id"] = scene.chapter_id;
        scene_list.push_back(std::move(entry));
    }
    json rows = json::array();
    for (const auto& row : lacking.rows) rows.push_back(row_json(row));
    const json note = {{"project_id", project_id},
                       {"name", name},
                       {"kept_at", format_utc_time(utc_now())},
                       {"reason", reason},
                       {"scenes", scenes},
                       {"files", lacking.files},
                       {"scene_list", std::move(scene_list)},
                       {"rows", std::move(rows)}};
    if (auto written = write_file_atomic(filling / kKeptAsideNote, note.dump(2)); !written) {
        return fail(written.error());
    }
    const fs::path aside = set_aside_dir(projects, project_id);
    // Both names are meant for the projects folder, so the rename moves no data.
    fs::rename(filling, aside, ec);
    if (ec) return fail(io_error(ec, aside));
    return aside;
}

json to_json_kept(const KeptAside& k) {
    json scene_list = json::array();
    for (const auto& scene : k.scene_list) scene_list.push_back(scene_json(scene));
    json rows = json::array();
    for (const auto& row : k.rows) rows.push_back(row_json(row));
    return {{"folder", path_text(k.folder)},
            {"project_id", k.project_id},
            {"name", k.name},
            {"kept_at", k.kept_at},
            {"scenes", k.scenes},
            {"files", k.files},
            {"reason", k.reason},
            {"scene_list", std::move(scene_list)},
            {"rows", std::move(rows)}};
}

Result<std::vector<KeptAside>> list_kept_aside() {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    std::vector<KeptAside> out;
    std::error_code ec;
    // An error while stepping ends the loop without failing the call; the entries read so far are
    // returned.
    for (fs::directory_iterator it(*projects, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        // Links are not followed, so a link to a folder is not listed even under a fitting name.
        if (!folder.starts_with(kKeptAsidePrefix) || !fs::is_directory(it->symlink_status(ec))) continue;
        KeptAside kept;
        kept.folder = it->path();
        const auto text = read_file(it->path() / kKeptAsideNote, 1u << 20);
        // Parsing runs with exceptions off. A broken note gives a discarded value, which is no
        // object, so the folder is handled below like one that has no note.
        const json note = text ? json::parse(*text, nullptr, false) : json();
        if (note.is_object()) {
            kept.project_id = note.value("project_id", "");
            kept.name = note.value("name", "");
            kept.kept_at = note.value("kept_at", "");
            kept.scenes = note.value("scenes", 0u);
            const auto files = note.find("files");
            // The note holds the list of paths; the entry carries only how many there are.
            if (files != note.end() && files->is_array()) kept.files = static_cast<std::uint32_t>(files->size());
            kept.reason = note.value("reason", std::string("unknown"));
            if (const auto list = note.find("scene_list"); list != note.end() && list->is_array()) {
                for (const auto& scene : *list) {
                    if (!scene.is_object()) continue;
                    KeptScene named{scene.value("path", ""), std::nullopt, scene.value("title", ""), std::nullopt, {}};
                    if (const auto id = scene.find("scene_id"); id != scene.end() && id->is_string()) {
                        named.scene_id = id->get<std::string>();
                    }
                    if (const auto chapter = scene.find("chapter"); chapter != scene.end() && chapter->is_string()) {
                        named.chapter = chapter->get<std::string>();
                    }
                    kept.scene_list.push_back(std::move(named));
                }
            } else if (files != note.end() && files->is_array()) {
                // Written by an earlier version: the scene files, named by their stem.
                for (const auto& file : *files) {
                    if (!file.is_string() || !is_scene_file(file.get<std::string>())) continue;
                    const std::string path = file.get<std::string>();
                    kept.scene_list.push_back({path, std::nullopt, fs::path(path).stem().string(), std::nullopt, {}});
                }
            }
            if (const auto rows = note.find("rows"); rows != note.end() && rows->is_array()) {
                for (const auto& row : *rows) {
                    if (!row.is_object()) continue;
                    kept.rows.push_back(
                        {row.value("kind", ""), row.value("id", ""), row.value("name", ""), row.value("state", "")});
                }
            }
        } else {
            // A whole working folder kept by an earlier version.
            kept.project_id = folder.substr(kKeptAsidePrefix.size(), 36);
            const auto manifest = read_workspace_manifest(it->path() / "workspace.json");
            if (manifest) kept.name = manifest->name;
            std::error_code time_error;
            // With no note to say when it was kept, the folder's last write time stands in.
            const auto when = fs::last_write_time(it->path(), time_error);
            if (!time_error) {
                kept.kept_at = format_utc_time(std::chrono::file_clock::to_sys(when));
            }
            for (fs::recursive_directory_iterator files(it->path() / "manuscripts", ec), last; !ec && files != last;
                 files.increment(ec)) {
                if (files->path().extension() == ".md") {
                    ++kept.scenes;
                    const std::string path = "manuscripts/" + files->path().filename().string();
                    kept.scene_list.push_back({path, std::nullopt, files->path().stem().string(), std::nullopt, {}});
                }
                ++kept.files;
            }
            // A folder without manuscripts/ sets `ec`, which would also end the outer loop and
            // hide the entries after it.
            ec.clear();
        }
        out.push_back(std::move(kept));
    }
    // Newest first, comparing the times as text; entries without a time come last.
    std::sort(out.begin(), out.end(), [](const KeptAside& a, const KeptAside& b) { return a.kept_at > b.kept_at; });
    return out;
}

namespace {

// Only a kept-aside folder of this data folder, named as listed.
Result<fs::path> kept_aside_folder(const std::string& folder) {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    const fs::path path(folder);
    const std::string name = path.filename().string();
    std::error_code ec;
    // The parent must equal the projects folder as written, so a nested path, or one going through
    // "..", is refused. As links are not followed, a link with a fitting name is refused too.
    if (path.parent_path() != *projects || !name.starts_with(kKeptAsidePrefix) ||
        !fs::is_directory(fs::symlink_status(path, ec))) {
        return fail(AppError::not_found(folder));
    }
    return path;
}

}  // namespace

Result<void> delete_kept_aside(const std::string& folder) {
    auto path = kept_aside_folder(folder);
    if (!path) return fail(path.error());
    // Reached only with a path that kept_aside_folder accepted, so the projects folder itself or a
    // working folder outside the prefix cannot be discarded through here.
    working_folders::discard_folder(*path);
    return {};
}

namespace {

// True when a program can show a folder here: a desktop to show it on and
// xdg-open to ask.
bool has_file_manager() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set; either display is enough.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) return false;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // The last part has no colon after it: find gives npos, substr takes the rest, and the
        // loop stops after testing it. Empty parts are passed over.
        const std::string_view part = rest.substr(0, colon);
        if (!part.empty() && ::access((fs::path(part) / "xdg-open").c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// The kept entry of one folder, as listed.
Result<KeptAside> kept_entry(const fs::path& folder) {
    // Goes through the full listing so that a folder without a note gets the same inferred details
    // as in the list. The paths must match exactly.
    auto kept = list_kept_aside();
    if (!kept) return fail(kept.error());
    for (auto& entry : *kept) {
        if (entry.folder == folder) return std::move(entry);
    }
    return fail(AppError::not_found(path_text(folder)));
}

// A kept scene's path: a scene file directly in manuscripts/.
Result<std::string> kept_scene_path(const std::string& path) {
    const fs::path relative(path);
    // "manuscripts/a.md" can pass, while "manuscripts/x/a.md" and "../manuscripts/a.md" fail on
    // the parent. The path is joined to a folder and read or written afterwards, so callers check
    // it here first.
    if (!is_scene_file(path) || relative.parent_path() != "manuscripts" ||
        relative.filename().string().starts_with(".")) {
        return fail(AppError::invalid(fmt::format("Not a kept scene: {}", path)));
    }
    return path;
}

// The chapter a kept scene stood in, from the note of the keeping.
std::optional<std::string> kept_chapter_id(const fs::path& folder, const std::string& path) {
    // Read from the note again because the listed entry does not carry the chapter id. A missing
    // note, an older one without the field or an unlisted scene gives none.
    const auto text = read_file(folder / kKeptAsideNote, 1u << 20);
    const json note = text ? json::parse(*text, nullptr, false) : json();
    if (!note.is_object()) return std::nullopt;
    const auto list = note.find("scene_list");
    if (list == note.end() || !list->is_array()) return std::nullopt;
    for (const auto& scene : *list) {
        if (scene.is_object() && scene.value("path", "") == path) {
            const auto chapter = scene.find("chapter_id");
            if (chapter != scene.end() && chapter->is_string()) return chapter->get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::string> scene_path_in_project(Connection& conn, const KeptScene& scene) {
    const auto text_of = [](const Row& row) { return row.text(0); };
    // The id comes first because the scene's file may have another path by now; the path serves
    // entries without an id. Scenes marked deleted are found as well, which restoring one relies
    // on.
    if (scene.scene_id) {
        auto found = conn.query_optional("SELECT manuscript_path FROM scenes WHERE id = ?1", text_of, *scene.scene_id);
        if (found && *found) return **found;
    }
    auto found =
        conn.query_optional("SELECT manuscript_path FROM scenes WHERE manuscript_path = ?1", text_of, scene.path);
    if (found && *found) return **found;
    return std::nullopt;
}

KeptScene kept_scene_of(const KeptAside& kept, const std::string& path) {
    for (const auto& scene : kept.scene_list) {
        if (scene.path == path) return scene;
    }
    // A file the note does not list can still be shown, named by its stem.
    return {path, std::nullopt, fs::path(path).stem().string(), std::nullopt, {}};
}

}  // namespace

Result<void> open_kept_aside(Runtime& runtime, const std::string& folder) {
    auto path = kept_aside_folder(folder);
    if (!path) return fail(path.error());
    if (!has_file_manager()) {
        // The refusal gives the path, so the writer can still go to the folder by other means.
        return fail(AppError::refused(fmt::format("{} The kept work is in {}.", kNoFileManager, path_text(*path))));
    }
    return host::open_with_default_application(runtime, path_text(*path));
}

// The kept text is required and its absence is an error. The current text is optional: it stays
// unset when no project is given, its database does not open, or the scene or its file is not
// there.
Result<KeptSceneText> get_kept_aside_scene(const std::string& folder, const std::string& path,
                                           const std::optional<std::string>& project_id) {
    auto where = kept_aside_folder(folder);
    if (!where) return fail(where.error());
    auto scene_path = kept_scene_path(path);
    if (!scene_path) return fail(scene_path.error());
    auto kept = kept_entry(*where);
    if (!kept) return fail(kept.error());
    KeptSceneText out;
    out.scene = kept_scene_of(*kept, path);
    auto text = read_file(*where / path);
    if (!text) return fail(AppError::not_found(path_text(*where / path)));
    out.kept_content = std::move(*text);
    if (project_id) {
        auto dir = project_dir(*project_id);
        if (!dir) return fail(dir.error());
        if (auto conn = open_project_db_by_id(*project_id)) {
            if (auto current = scene_path_in_project(*conn, out.scene)) {
                if (auto bytes = read_file(*dir / *current)) out.current_content = std::move(*bytes);
            }
        }
    }
    return out;
}

// Puts a kept text back in one of two ways: over the scene the project still has, or as a new row
// when it is gone. Both set `scene_id` and `target`, and the shared end writes the text, recounts
// it and records it. Returns the id the scene now has.
Result<std::string> restore_kept_aside_scene(const ManuscriptAccess& manuscript, const std::string& project_id,
                                             const std::string& folder, const std::string& path) {
    auto kept = get_kept_aside_scene(folder, path, std::nullopt);
    if (!kept) return fail(kept.error());
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    std::string scene_id;
    std::string target;
    // Finds a scene marked deleted too; that one is restored in place, and the mark is cleared
    // below.
    if (auto current = scene_path_in_project(*conn, kept->scene)) {
        target = *current;
        auto id = conn->query_one(
            "SELECT id FROM scenes WHERE manuscript_path = ?1", [](const Row& row) { return row.text(0); }, target);
        if (!id) return fail(id.error());
        scene_id = *id;
        // The current text goes into the history first, so the restore can be undone.
        if (path_exists(*dir / target)) {
            // A failure here stops the restore before anything is overwritten, unlike the commit
            // at the end, which comes after the text is in place.
            if (auto kept_first = commit_file(*dir, target, "Before restoring a kept-aside version"); !kept_first) {
                return fail(kept_first.error());
            }
        }
        (void)conn->execute("UPDATE scenes SET deleted_at = NULL WHERE id = ?1", scene_id);
    } else {
        // Gone from the project: back into its chapter, or the first one.
        const auto text_of = [](const Row& row) { return row.text(0); };
        std::optional<std::string> chapter;
        if (auto wanted = kept_chapter_id(fs::path(folder), path)) {
            // The chapter noted at the keeping may have been deleted since, so it is used only if
            // the project still has it.
            auto found = conn->query_optional("SELECT id FROM chapters WHERE id = ?1", text_of, *wanted);
            if (found && *found) chapter = **found;
        }
        if (!chapter) {
            // The first chapter of the first book, by the order of books and then of chapters.
            auto first = conn->query_optional(
                "SELECT c.id FROM chapters c JOIN books b ON b.id = c.book_id ORDER BY b.sort_order, c.sort_order "
                "LIMIT 1",
                text_of);
            if (!first) return fail(first.error());
            if (!*first) return fail(AppError::invalid("The project has no chapter to put the scene back into."));
            chapter = **first;
        }
        // The old id is taken up again where it is free, so what still refers to the scene by id
        // finds it; a taken id is replaced by a new one.
        scene_id = kept->scene.scene_id.value_or(new_uuid());
        auto taken = conn->query_optional("SELECT id FROM scenes WHERE id = ?1", text_of, scene_id);
        if (taken && *taken) scene_id = new_uuid();
        // A file already at the old path belongs to something else by now and is not overwritten;
        // the scene's text then goes to a file named by its id.
        target = path_exists(*dir / path) ? "manuscripts/" + scene_id + ".md" : path;
        // The scene goes to the end of its chapter: after orders 0, 1 and 4 it gets 5, and in an
        // empty chapter COALESCE gives -1 and so 0.
        auto added = conn->execute(
            "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, "
            "(SELECT COALESCE(MAX(sort_order), -1) + 1 FROM scenes WHERE chapter_id = ?2), ?3)",
            scene_id, *chapter, target);
        if (!added) return fail(added.error());
    }
    if (auto written = write_file_atomic(*dir / target, kept->kept_content); !written) return fail(written.error());
    recount_scene_file(manuscript, *conn, target, kept->kept_content);
    // The text is already written, so a failed commit is logged and the restore still succeeds.
    if (auto committed = commit_file(*dir, target, "Restored a kept-aside version"); !committed) {
        commands_log()->warn("Could not record the restored scene {}: {}", target, committed.error().display());
    }
    return scene_id;
}

// Tries the tables of `kind` in turn and copies the row from the first that holds `id`. The result
// is the id the row has in the project, which is new when the old one is taken.
Result<std::string> add_back_kept_aside_row(const std::string& project_id, const std::string& folder,
                                            const std::string& kind, const std::string& id) {
    auto where = kept_aside_folder(folder);
    if (!where) return fail(where.error());
    const fs::path kept_db = *where / kDatabaseEntry;
    if (!fs::is_regular_file(fs::symlink_status(kept_db))) return fail(AppError::not_found(path_text(kept_db)));
    auto conn = open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // The path is bound as a value, so quotes or spaces in it need no escaping.
    if (auto attached = conn->execute("ATTACH DATABASE ?1 AS kept", kept_db.string()); !attached) {
        return fail(attached.error());
    }
    // Detaches on each way out of the function. It is declared after `conn`, so it runs before the
    // connection is closed.
    struct Detach {
        Connection& conn;
        ~Detach() { (void)conn.exec("DETACH DATABASE kept"); }
    } detach{*conn};
    const auto text_of = [](const Row& row) { return row.text(0); };
    for (const RowKind& row_kind : kRowKinds) {
        if (row_kind.kind != kind) continue;
        const std::string table(row_kind.table);
        auto there = conn->query_optional(fmt::format("SELECT id FROM kept.\"{}\" WHERE id = ?1", table), text_of, id);
        // A failed query, such as on a table the kept database lacks, counts as not found, so the
        // second "note" table still gets its turn.
        if (!there || !*there) continue;
        // Only columns both databases have are copied, so a kept database with another schema can
        // still give its row.
        auto columns = conn->query_all(fmt::format("SELECT name FROM pragma_table_info('{0}', 'kept') WHERE name IN "
                                                   "(SELECT name FROM pragma_table_info('{0}', 'main'))",
                                                   table),
                                       text_of);
        if (!columns) return fail(columns.error());
        auto here = conn->query_optional(fmt::format("SELECT id FROM main.\"{}\" WHERE id = ?1", table), text_of, id);
        if (!here) return fail(here.error());
        // Never over the current row: a different one comes back beside it.
        const std::string new_id = *here ? new_uuid() : id;
        std::string names;
        std::string values;
        for (const auto& column : *columns) {
            const std::string quoted = "\"" + column + "\"";
            names += (names.empty() ? "" : ", ") + quoted;
            std::string value = quoted;
            // Two parameters: ?1 finds the kept row by its old id, and ?2 is the id it is written
            // under, which may be the same.
            if (column == "id") {
                value = "?2";
            } else if (*here && column == row_kind.name_column) {
                value = quoted + " || ' (kept)'";
            }
            values += (values.empty() ? "" : ", ") + value;
        }
        auto added =
            conn->execute(fmt::format("INSERT INTO main.\"{0}\" ({1}) SELECT {2} FROM kept.\"{0}\" WHERE id = ?1",
                                      table, names, values),
                          id, new_id);
        if (!added) return fail(added.error());
        return new_id;
    }
    return fail(AppError::not_found(fmt::format("{} {}", kind, id)));
}

}  // namespace tolvan::store
