// A kept-aside entry: the work a keeping copies to a folder of its own, the
// note that names it (scenes as the writer knows them, rows by table, label
// and name), and the entries of this data folder as listed, shown and removed.

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "host/opener.hpp"
#include "shell/paths.hpp"
#include "store/archive.hpp"
#include "store/backup.hpp"
#include "store/kept_internal.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/manifest.hpp"
#include "store/schema.hpp"
#include "store/working_folders.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;
using kept::open_database;

namespace {

// A synopsis as a scene's title: one line of at most 60 bytes, cut between
// words (a first word longer than that at a character).
std::string title_of_synopsis(std::string_view synopsis) {
    constexpr std::size_t most = 60;
    std::string out;
    for (const auto word : split_words(synopsis)) {
        // Room counts the joining space: with 55 bytes in `out`, 60 - 56 leaves 4, so a four-byte
        // word fits and fills the line to exactly 60 while a five-byte one ends it. The min keeps
        // the unsigned subtraction from wrapping once `out` already holds 60 bytes.
        const std::size_t room = out.empty() ? most : most - std::min(most, out.size() + 1);
        if (word.size() > room) {
            // With text already in `out`, the word that does not fit is dropped whole; only a
            // first word is cut, since otherwise nothing but the ellipsis would be left. The
            // ellipsis itself is not counted in `most`.
            if (out.empty()) out = utf8_prefix(word, most);
            return out + "\u2026";
        }
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The scenes of `paths` as the writer knows them, from the folder's database.
std::vector<KeptScene> scenes_named(const fs::path& dir, const std::vector<std::string>& paths) {
    std::vector<KeptScene> out;
    auto conn = open_database(dir / kDatabaseEntry);
    for (const auto& path : paths) {
        if (!is_scene_file(path)) continue;
        KeptScene scene{path, std::nullopt, fs::path(path).stem().string(), std::nullopt, {}};
        if (conn) {
            // Positions are worked out by counting the rows that sort before this one and adding
            // 1, with the id breaking ties in sort_order: two undeleted scenes ahead in the
            // chapter make this "Scene 3". The LEFT JOIN keeps a scene whose chapter row is gone,
            // and `c.id IS NOT NULL` lets the row reader tell that case from a chapter with an
            // empty name.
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
                        named.title += ": " + title_of_synopsis(synopsis);
                    }
                    // A chapter without a name is shown by its position, such as "Chapter 2"; a
                    // scene with no chapter row leaves `chapter` unset, which becomes null in the
                    // JSON.
                    if (row.get<std::int64_t>(5) != 0) {
                        const std::string chapter = row.text(3);
                        named.chapter = chapter.empty() ? fmt::format("Chapter {}", row.get<std::int64_t>(4)) : chapter;
                    }
                    return named;
                },
                path);
            // A failed query and a missing row are treated alike: the scene keeps its fallback
            // title and is still listed. The path is not copied over because `named` never has
            // one.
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

// Shared by the note and by to_json_kept. The chapter id is left out here; keep_aside adds it to
// the note's entries itself.
json scene_json(const KeptScene& scene) {
    return {{"path", scene.path},
            {"scene_id", scene.scene_id ? json(*scene.scene_id) : json(nullptr)},
            {"title", scene.title},
            {"chapter", scene.chapter ? json(*scene.chapter) : json(nullptr)}};
}

// row_of_note reads these same keys back, so a key renamed here must still be read there under its
// old name for the notes already on disk.
json row_json(const KeptRow& row) {
    return {{"kind", row.kind},   {"id", row.id},       {"name", row.name},     {"state", row.state},
            {"table", row.table}, {"label", row.label}, {"plural", row.plural}, {"quoted", row.quoted}};
}

// A row as a note names it; one an earlier version named by its kind alone
// takes the first table of that kind.
KeptRow row_of_note(const json& row) {
    KeptRow out{row.value("kind", ""), row.value("id", ""), row.value("name", ""), row.value("state", "")};
    out.table = row.value("table", "");
    if (out.table.empty()) {
        // Several tables may share a kind, so the order of table_labels() decides which one such a
        // row is taken to be from. If none matches, the table stays empty and the label is looked
        // up by the kind instead.
        for (const auto& label : schema::table_labels()) {
            if (label.kind == out.kind) {
                out.table = std::string(label.table);
                break;
            }
        }
    }
    const schema::RowLabel label = schema::row_label(out.table.empty() ? out.kind : out.table);
    // The wording stored in the note wins over today's labels, and each of the three falls back
    // separately when its key is absent.
    out.label = row.value("label", label.label);
    out.plural = row.value("plural", label.plural);
    out.quoted = row.value("quoted", label.quoted);
    return out;
}

}  // namespace

namespace {

// The mark of a keeping that waits for its folder's replacement: the working
// folder and the inodes of the folder there now and of the one to come.
constexpr std::string_view kWaitingMark = ".awaiting-replacement.json";

std::optional<std::uint64_t> inode_of(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link put in the folder's place gives its own
    // inode and not that of the folder it points to.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_ino);
}

}  // namespace

// Copies what `lacking` names out of `dir`, then writes the note, then the waiting mark, and only
// then renames the folder to its kept name. A caller that passes `replaced_by` is to swap the
// folders afterwards and then call kept_replacement_done; with an empty `replaced_by` the entry is
// settled from the start.
Result<fs::path> keep_aside(const fs::path& dir, const WorkLacking& lacking, const fs::path& projects,
                            const std::string& project_id, const std::string& name, std::string_view reason,
                            const fs::path& replaced_by) {
    // Filled under a name on its way out, so a crash leaves nothing that
    // looks kept; renamed once whole.
    const fs::path filling = projects / (std::string(working_folders::kDiscardedPrefix) + new_uuid());
    std::error_code ec;
    fs::create_directories(filling, ec);
    if (ec) return fail(io_error(ec, filling));
    std::uint32_t scenes = 0;
    for (const auto& path : lacking.files) {
        const fs::path target = filling / path;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(io_error(ec, target.parent_path()));
        if (path == kDatabaseEntry) {
            // A plain copy of a SQLite file in use could catch it in the middle of a transaction
            // or miss changes still in its write-ahead log, so the database goes through a
            // snapshot.
            if (auto copied = snapshot_database(dir / path, target, false); !copied) return fail(copied.error());
            continue;
        }
        fs::copy_file(dir / path, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(io_error(ec, dir / path));
        if (is_scene_file(path)) ++scenes;
    }
    // A copy, because the last-saved paths added below belong in the note's file list but not in
    // `lacking.files`, from which the scene list is still to be made.
    std::vector<std::string> files = lacking.files;
    for (const auto& path : lacking.last_saved) {
        // The suffix in the name lets both versions of a scene lie in the same folder. If
        // manuscripts/a.md is in `files` and in `last_saved`, two files are kept, `scenes` goes up
        // by 2 and the scene list gets two entries.
        const std::string kept_path = kept::last_saved_path(path);
        const fs::path source = kept::scene_as_synced_file(dir, path);
        // Alone when the scene was removed since.
        fs::create_directories((filling / kept_path).parent_path(), ec);
        if (ec) return fail(io_error(ec, filling / kept_path));
        fs::copy_file(source, filling / kept_path, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(io_error(ec, source));
        files.push_back(kept_path);
        ++scenes;
    }
    json scene_list = json::array();
    const auto list_scenes = [&](const std::vector<std::string>& paths, bool last_saved) {
        // Looked up under the original path, since that is what the database holds in
        // manuscript_path; the path and title are changed to the last-saved form only after the
        // lookup.
        for (auto scene : scenes_named(dir, paths)) {
            if (last_saved) {
                scene.path = kept::last_saved_path(scene.path);
                scene.title += kAsLastSaved;
            }
            json entry = scene_json(scene);
            if (!scene.chapter_id.empty()) entry["chapter_id"] = scene.chapter_id;
            scene_list.push_back(std::move(entry));
        }
    };
    list_scenes(lacking.files, false);
    list_scenes(lacking.last_saved, true);
    json rows = json::array();
    for (const auto& row : lacking.rows) rows.push_back(row_json(row));
    // list_kept_aside reads these keys back. `files` is an array here, while a listed entry
    // carries only its length.
    const json note = {{"project_id", project_id},
                       {"name", name},
                       {"kept_at", format_utc_time(utc_now())},
                       {"reason", reason},
                       {"scenes", scenes},
                       {"files", files},
                       {"scene_list", std::move(scene_list)},
                       {"rows", std::move(rows)}};
    if (auto written = write_file_atomic(filling / kKeptAsideNote, note.dump(2)); !written) {
        return fail(written.error());
    }
    if (!replaced_by.empty()) {
        const auto here = inode_of(dir);
        const auto coming = inode_of(replaced_by);
        // Without both inodes there is nothing to compare later, so no mark is written and
        // settle_waiting_keepings leaves the entry alone.
        if (here && coming) {
            const json mark = {{"dir", path_text(dir)}, {"inode", *here}, {"replaced_by_inode", *coming}};
            // Written before the rename, so an entry never appears under its kept name without the
            // mark it needs. Marking it afterwards would let a crash in between leave a keeping
            // that looks settled although its folder was never replaced.
            if (auto written = write_file_atomic(filling / kWaitingMark, mark.dump(2)); !written) {
                return fail(written.error());
            }
        }
    }
    const fs::path aside = set_aside_dir(projects, project_id);
    fs::rename(filling, aside, ec);
    if (ec) return fail(io_error(ec, aside));
    return aside;
}

void kept_replacement_done(const fs::path& kept) {
    std::error_code ec;
    // A failure here is ignored because it does no lasting harm: settle_waiting_keepings later
    // finds the new folder's inode in place and drops the mark then.
    fs::remove(kept / kWaitingMark, ec);
}

// Finishes keepings that were cut off between keep_aside and kept_replacement_done. It must not
// run while another keeping is between those two steps: that one's folder is still in place too,
// so its entry would be discarded just before the replacement.
void settle_waiting_keepings(const fs::path& projects) {
    std::error_code ec;
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (!folder.starts_with(kKeptAsidePrefix) || !fs::is_directory(it->symlink_status(ec))) continue;
        const fs::path mark = it->path() / kWaitingMark;
        if (!path_exists(mark)) continue;
        const auto text = read_file(mark, 1u << 16);
        // Parsing with exceptions off gives a value that is not an object when the text is broken.
        // Such a mark proves nothing, so the entry is kept and only the mark goes.
        const json parsed = text ? json::parse(*text, nullptr, false) : json();
        // Only a folder of this data folder, still the one the keeping left
        // in place (the replacement swaps the two names in one step), is known
        // to hold all the kept work yet.
        bool never_replaced = false;
        if (parsed.is_object() && parsed.value("dir", "").size() > 0) {
            const fs::path dir(parsed.value("dir", ""));
            const auto now = dir.parent_path() == projects ? inode_of(dir) : std::nullopt;
            // With a mark of inode 100 and replacement 200, finding 100 means the swap never
            // happened and the entry is a spare copy; finding 200, another number or no folder
            // keeps the entry. Should the mark hold the same number twice, the inode cannot tell
            // the folders apart, and the entry is kept as well.
            never_replaced = now && *now == parsed.value("inode", std::uint64_t{0}) &&
                             *now != parsed.value("replaced_by_inode", std::uint64_t{0});
        }
        if (never_replaced) {
            working_folders::discard_folder(it->path());
            commands_log()->info("Removed a keeping whose folder was never replaced: {}", path_text(it->path()));
        } else {
            kept_replacement_done(it->path());
        }
    }
}

json to_json_kept(const KeptAside& k) {
    json scene_list = json::array();
    for (const auto& scene : k.scene_list) scene_list.push_back(scene_json(scene));
    json rows = json::array();
    for (const auto& row : k.rows) rows.push_back(row_json(row));
    // `description` is not stored in any note; it is worked out from the rows each time.
    return {{"folder", path_text(k.folder)},
            {"project_id", k.project_id},
            {"name", k.name},
            {"kept_at", k.kept_at},
            {"scenes", k.scenes},
            {"files", k.files},
            {"reason", k.reason},
            {"scene_list", std::move(scene_list)},
            {"rows", std::move(rows)},
            {"description", describe_rows(k.rows)},
            {"restored", k.restored}};
}

Result<std::vector<KeptAside>> list_kept_aside() {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    std::vector<KeptAside> out;
    std::error_code ec;
    // When the projects folder cannot be opened the iterator starts at its end, so the answer is
    // an empty list and not an error.
    for (fs::directory_iterator it(*projects, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (!folder.starts_with(kKeptAsidePrefix) || !fs::is_directory(it->symlink_status(ec))) continue;
        KeptAside kept;
        kept.folder = it->path();
        const auto text = read_file(it->path() / kKeptAsideNote, 1u << 20);
        const json note = text ? json::parse(*text, nullptr, false) : json();
        if (note.is_object()) {
            kept.project_id = note.value("project_id", "");
            kept.name = note.value("name", "");
            kept.kept_at = note.value("kept_at", "");
            kept.scenes = note.value("scenes", 0u);
            const auto files = note.find("files");
            if (files != note.end() && files->is_array()) kept.files = static_cast<std::uint32_t>(files->size());
            kept.reason = note.value("reason", std::string("unknown"));
            if (const auto list = note.find("scene_list"); list != note.end() && list->is_array()) {
                for (const auto& scene : *list) {
                    if (!scene.is_object()) continue;
                    KeptScene named{scene.value("path", ""), std::nullopt, scene.value("title", ""), std::nullopt, {}};
                    // The note holds null for a scene without an id, and value() with a string
                    // default would throw on null; checking for a string first turns it back into
                    // an unset id. The chapter below is read the same way.
                    if (const auto id = scene.find("scene_id"); id != scene.end() && id->is_string()) {
                        named.scene_id = id->get<std::string>();
                    }
                    if (const auto chapter = scene.find("chapter"); chapter != scene.end() && chapter->is_string()) {
                        named.chapter = chapter->get<std::string>();
                    }
                    // The note's chapter_id is not read here, so a listed scene has that field
                    // empty.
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
                    kept.rows.push_back(row_of_note(row));
                }
            }
        } else {
            // A whole working folder kept by an earlier version.
            kept.project_id = folder.substr(kKeptAsidePrefix.size(), 36);
            const auto manifest = read_workspace_manifest(it->path() / "workspace.json");
            if (manifest) kept.name = manifest->name;
            // Kept apart from `ec`, which steers the loops. If the time cannot be read, kept_at is
            // left unset.
            std::error_code time_error;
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
            ec.clear();
        }
        kept.restored = kept_restores(it->path());
        out.push_back(std::move(kept));
    }
    // Newest first by comparing the times as text, which relies on format_utc_time writing them so
    // that text order is time order. Entries with equal times come in no fixed order.
    std::sort(out.begin(), out.end(), [](const KeptAside& a, const KeptAside& b) { return a.kept_at > b.kept_at; });
    return out;
}

std::vector<std::string> describe_rows(const std::vector<KeptRow>& rows) {
    // At most this many names to a line; the rest are counted.
    constexpr std::size_t kNamesShown = 4;
    struct Line {
        std::string plural;
        std::vector<std::string> names;
    };
    // The map would give the lines in alphabetical order; this keeps the labels in the order their
    // first rows came.
    std::vector<std::string> order;
    std::map<std::string, Line> lines;
    for (const auto& row : rows) {
        // The plural is taken from the first row of a label; later rows only add their names.
        auto [at, added] = lines.try_emplace(row.label, Line{row.plural, {}});
        if (added) order.push_back(row.label);
        std::string name = row.name.empty() ? std::string("Unnamed") : row.name;
        // "Unnamed" stays without quotes so it does not read as a name. Three quoted rows labelled
        // "note" with plural "notes", named A, B and nothing, give "3 notes: 'A', 'B', Unnamed".
        if (row.quoted && !row.name.empty()) name = "'" + name + "'";
        at->second.names.push_back(std::move(name));
    }
    std::vector<std::string> out;
    for (const auto& label : order) {
        const Line& line = lines.at(label);
        const std::size_t count = line.names.size();
        std::string names;
        for (std::size_t i = 0; i < std::min(count, kNamesShown); ++i) names += (i == 0 ? "" : ", ") + line.names[i];
        // Six names show the first four and then " and 2 more".
        if (count > kNamesShown) names += fmt::format(" and {} more", count - kNamesShown);
        out.push_back(fmt::format("{} {}: {}", count, count == 1 ? label : line.plural, names));
    }
    return out;
}

Result<fs::path> kept_aside_folder(const std::string& folder) {
    auto projects = projects_base_dir();
    if (!projects) return fail(projects.error());
    const fs::path path(folder);
    const std::string name = path.filename().string();
    std::error_code ec;
    // The parent is compared as written, without resolving anything: a path with a trailing slash
    // or a ".." before its last part does not match and is answered as not found. Deleting and
    // opening both depend on this check to stay within the kept entries, and a symbolic link is
    // refused because its own status is tested, not its target's.
    if (path.parent_path() != *projects || !name.starts_with(kKeptAsidePrefix) ||
        !fs::is_directory(fs::symlink_status(path, ec))) {
        return fail(AppError::not_found(folder));
    }
    return path;
}

Result<void> delete_kept_aside(const std::string& folder) {
    auto path = kept_aside_folder(folder);
    if (!path) return fail(path.error());
    working_folders::discard_folder(*path);
    return {};
}

namespace {

// True when a program can show a folder here: a desktop to show it on and
// xdg-open to ask.
bool has_file_manager() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset; either display is enough.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) return false;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view part = rest.substr(0, colon);
        // An empty part of PATH, as in "/usr/bin::/bin", traditionally means the current
        // directory; it is skipped here.
        if (!part.empty() && ::access((fs::path(part) / "xdg-open").c_str(), X_OK) == 0) return true;
        // Needed to end the loop at the last part: npos + 1 wraps to 0, so remove_prefix would
        // take nothing away and the same part would be tried forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

namespace kept {

// The kept entry of one folder, as listed.
Result<KeptAside> kept_entry(const fs::path& folder) {
    auto kept = list_kept_aside();
    if (!kept) return fail(kept.error());
    for (auto& entry : *kept) {
        // Paths are compared exactly, so `folder` must be written as the listing builds it: the
        // projects folder followed by the entry's name.
        if (entry.folder == folder) return std::move(entry);
    }
    return fail(AppError::not_found(path_text(folder)));
}

// A kept scene's path: a scene file directly in manuscripts/.
Result<std::string> kept_scene_path(const std::string& path) {
    const fs::path relative(path);
    // Requiring the parent to be exactly "manuscripts" turns away deeper folders and paths such as
    // "manuscripts/../a.md", whose parent is "manuscripts/..". Names starting with a dot are
    // refused too.
    if (!is_scene_file(path) || relative.parent_path() != "manuscripts" ||
        relative.filename().string().starts_with(".")) {
        return fail(AppError::invalid(fmt::format("Not a kept scene: {}", path)));
    }
    return path;
}

}  // namespace kept

Result<void> open_kept_aside(Runtime& runtime, const std::string& folder) {
    auto path = kept_aside_folder(folder);
    if (!path) return fail(path.error());
    // Asked before launching anything, so that without a desktop or xdg-open the writer is at
    // least told where the kept work lies.
    if (!has_file_manager()) {
        return fail(AppError::refused(fmt::format("{} The kept work is in {}.", kNoFileManager, path_text(*path))));
    }
    return host::open_with_default_application(runtime, path_text(*path));
}

}  // namespace tolvan::store
