/*
 * Writes several files and one database transaction as a unit, and settles what a stopped process
 * left behind. FileBatch stages each new content in its own folder; commit() then writes the
 * journal, adds the marker row, lets the caller commit the rows and renames the files over their
 * targets. settle_file_batches() reads those folders at a later opening: the journal tells which
 * file goes where, and the marker, stored in the same transaction as the rows, tells whether to
 * roll forward or set aside. Both ways rely on one order: journal before marker, and marker gone
 * only after the batch folder.
 */
#include "store/file_batch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "shell/paths.hpp"
#include "store/database.hpp"
#include "store/kept_aside.hpp"
#include "store/manifest.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingFolder = "staging";
constexpr std::string_view kJournalName = "journal.json";
// forget_stale_markers spells this prefix out again in its LIKE pattern, so the two have to change
// together.
constexpr std::string_view kMarkerPrefix = "file_batch:";
// 16 times 1,048,576, or 16,777,216 bytes: the limit read_journal hands to read_file.
constexpr std::uint64_t kMaxJournalBytes = 16u << 20;

auto batch_log() { return logging::get("app_lib::project::batch"); }

std::string marker_key(std::string_view id) { return std::string(kMarkerPrefix) + std::string(id); }

// True for a single path component. The search set is built with its length, 2, because a bare
// literal would end at the NUL; "a/b" and a name with a NUL inside are both refused.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

// Compares whole components rather than text, so /work/ab does not lie inside /work/a. Equal paths
// count as inside, which is why checked_target rules out the root itself. Both paths must already
// be resolved.
bool lies_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// A target as a journal names it, checked before anything is renamed onto it:
// a relative path of plain parts that stays inside the working folder (links
// included) and is neither in the version history nor in the batch folders.
std::optional<fs::path> checked_target(const fs::path& working_dir, std::string_view relative) {
    if (relative.empty() || relative.find('\0') != relative.npos) return std::nullopt;
    const fs::path rel(relative);
    if (rel.is_absolute()) return std::nullopt;
    // A ".." anywhere is refused, and so is a trailing slash: "a/" iterates as "a" and an empty
    // part.
    for (const auto& part : rel) {
        if (!is_plain_name(part.native())) return std::nullopt;
    }
    // Only the first component is compared, so a folder named staging deeper down, as in
    // "notes/staging/x", is still a valid target.
    const auto first = rel.begin()->native();
    if (first == ".git" || first == kStagingFolder || first == kRecoveredFolder) return std::nullopt;
    std::error_code ec;
    // weakly_canonical resolves the links in the part of a path that exists and accepts a rest
    // that does not, so a target not yet made can be checked. If "sub" links to /other, "sub/x"
    // resolves to /other/x and is refused.
    const fs::path root = fs::weakly_canonical(working_dir, ec);
    if (ec) return std::nullopt;
    const fs::path real = fs::weakly_canonical(working_dir / rel, ec);
    if (ec || !lies_inside(real, root) || real == root) return std::nullopt;
    // Handed back unresolved: a later rename acts on the name in the working folder, and where its
    // last part is a link, it replaces the link and not the file behind it.
    return working_dir / rel;
}

// Makes renames in a folder durable; a failure loses nothing already renamed.
void sync_renames(const fs::path& folder) {
    // A rename changes the folder's entries, not the file, so the folder itself is what has to be
    // synced.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A scene's version last synced is kept before its first overwrite since.
Result<void> move_staged_file(const fs::path& working_dir, const fs::path& staged, const fs::path& target) {
    keep_scene_before_overwrite(working_dir, target);
    std::error_code ec;
    // The recovered folder of a batch does not exist yet when set_aside comes here, and a target's
    // folder may have gone since it was staged.
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::rename(staged, target, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(target), ec.message())));
    return {};
}

// The batch's folder, and the staging folder when no other batch is in it.
void remove_batch_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) batch_log()->warn("Could not remove {}: {}", path_text(folder), ec.message());
    // remove refuses a folder that is not empty, which is what keeps the staging folder while
    // another batch is in it; that error is expected and dropped.
    fs::remove(folder.parent_path(), ec);
}

void forget_marker(Connection& conn, std::string_view id) {
    if (auto done = conn.execute("DELETE FROM schema_meta WHERE key = ?1", marker_key(id)); !done) {
        batch_log()->warn("Could not remove the marker of batch {}: {}", id, done.error().display());
    }
}

// Full paths, unlike FileBatch::Entry, which holds the relative target and the bare staged name as
// the journal stores them.
struct JournalEntry {
    fs::path target;
    fs::path staged;
};

// The journal of a batch folder, each entry checked; none when the batch never
// wrote a whole journal (it stopped before its commit) or the journal is not
// one this program would write.
std::optional<std::vector<JournalEntry>> read_journal(const fs::path& working_dir, const fs::path& folder,
                                                      std::string_view id) {
    auto text = read_file(folder / kJournalName, kMaxJournalBytes);
    if (!text) return std::nullopt;
    // With the last argument false a parse error gives a discarded value instead of an exception,
    // and the is_object test below turns that away.
    const json journal = json::parse(*text, nullptr, false);
    if (!journal.is_object() || !journal.contains("batch") || !journal["batch"].is_string() ||
        journal["batch"].get<std::string>() != id || !journal.contains("files") || !journal["files"].is_array()) {
        return std::nullopt;
    }
    std::vector<JournalEntry> entries;
    for (const auto& file : journal["files"]) {
        if (!file.is_object() || !file.contains("target") || !file["target"].is_string() || !file.contains("staged") ||
            !file["staged"].is_string()) {
            return std::nullopt;
        }
        const auto staged = file["staged"].get<std::string>();
        auto target = checked_target(working_dir, file["target"].get<std::string>());
        // One bad entry refuses the whole journal, so a caller never acts on part of a batch. The
        // journal's own name is refused as a staged file because moving it would take away the
        // record being worked from.
        if (!is_plain_name(staged) || staged == kJournalName || !target) return std::nullopt;
        entries.push_back({std::move(*target), folder / staged});
    }
    return entries;
}

// The rows committed: every staged file still waiting goes over its target.
bool roll_forward(const fs::path& working_dir, const std::vector<JournalEntry>& entries) {
    std::set<fs::path> folders;
    bool whole = true;
    // Can be repeated: a rename takes the staged file away, so a second run finds only the files
    // still waiting.
    for (const auto& entry : entries) {
        std::error_code ec;
        const auto status = fs::symlink_status(entry.staged, ec);
        if (!fs::exists(status)) continue;  // renamed before the stop
        if (!fs::is_regular_file(status)) {
            batch_log()->warn("Skipped a staged file that is not a regular file: {}", path_text(entry.staged));
            continue;
        }
        if (auto moved = move_staged_file(working_dir, entry.staged, entry.target); !moved) {
            batch_log()->error("Could not complete a committed batch: {}", moved.error().display());
            // The other files still go in place; the false answer makes settle_file_batches keep
            // the folder for another try.
            whole = false;
            continue;
        }
        folders.insert(entry.target.parent_path());
    }
    for (const auto& folder : folders) sync_renames(folder);
    return whole;
}

// The rows never committed: the staged files are kept aside under the
// recovered folder, by their targets' names, and never become scenes.
// Answers how many were kept.
std::size_t set_aside(const fs::path& working_dir, const std::vector<JournalEntry>& entries, std::string_view id) {
    const fs::path into = working_dir / kRecoveredFolder / std::string(id);
    std::size_t kept = 0;
    for (const auto& entry : entries) {
        std::error_code ec;
        const auto status = fs::symlink_status(entry.staged, ec);
        if (fs::is_symlink(status)) {
            batch_log()->warn("Skipped a staged file that is not a regular file: {}", path_text(entry.staged));
        }
        // This is where the link reported above is skipped; an entry whose staged file is missing
        // is passed over here without a message.
        if (!fs::is_regular_file(status)) continue;
        if (auto moved = move_staged_file(working_dir, entry.staged, into / entry.target.filename()); !moved) {
            batch_log()->warn("Could not keep a staged file of batch {}: {}", id, moved.error().display());
            continue;
        }
        ++kept;
    }
    batch_log()->warn("A batch stopped before it was stored; {} staged file(s) are kept in {}", kept, path_text(into));
    return kept;
}

// Markers whose batch folder is gone: their batch finished but stopped before
// the marker could go.
void forget_stale_markers(Connection& conn, const fs::path& staging) {
    auto keys = conn.query_all("SELECT key FROM schema_meta WHERE key LIKE 'file_batch:%'",
                               [](const Row& row) { return row.text(0); });
    if (!keys) return;
    for (const auto& key : *keys) {
        const std::string id = key.substr(kMarkerPrefix.size());
        std::error_code ec;
        // A marker whose folder still exists must stay: without it the next settling would take a
        // committed batch for one that never committed. An id that is not a plain name is dropped
        // before it is used in a path.
        if (!is_plain_name(id) || !fs::exists(fs::symlink_status(staging / id, ec))) forget_marker(conn, id);
    }
}

}  // namespace

// folder_ is built from working_dir_ and id_, so those two must stay declared before it in the
// class. Nothing is made on disk until the first stage().
FileBatch::FileBatch(fs::path working_dir, FileBatchProbe probe)
    : working_dir_(std::move(working_dir)),
      id_(new_uuid()),
      folder_(working_dir_ / kStagingFolder / id_),
      probe_(std::move(probe)) {}

FileBatch::~FileBatch() {
    // After the commit the staged files may be the only copy of content the rows already count on,
    // so the folder is then left to commit() or the next opening.
    if (!committed_ && made_folder_) remove_batch_folder(folder_);
}

Result<void> FileBatch::stage(const fs::path& target, std::string_view content) {
    if (working_dir_.empty()) return fail(AppError::invalid("No working folder to write into"));
    // Works on the text alone: a target outside the working folder comes out empty or with ".."
    // parts, and checked_target refuses both.
    const fs::path relative = target.lexically_relative(working_dir_);
    auto checked = checked_target(working_dir_, relative.native());
    if (!checked) return fail(AppError::invalid(fmt::format("Refused path: {}", path_text(target))));
    std::error_code ec;
    fs::create_directories(checked->parent_path(), ec);
    if (ec) return fail(AppError::io(fmt::format("Failed to create directory: {}", ec.message())));
    // A rename cannot put a file over a folder, so this is caught here, while the rows can still
    // be held back.
    if (fs::is_directory(fs::symlink_status(*checked, ec))) {
        return fail(AppError::io(fmt::format("Failed to write file: {} is a folder", path_text(*checked))));
    }
    // Set before the folder is made, so the destructor also clears up after a stage that fails
    // halfway.
    made_folder_ = true;
    fs::create_directories(folder_, ec);
    if (ec) return fail(AppError::io(fmt::format("Failed to create directory: {}", ec.message())));
    // Numbered by position: the first is 0.staged, the next 1.staged. Staging one target twice
    // keeps both files, which lets drop_since bring the earlier one back.
    const std::string name = fmt::format("{}.staged", entries_.size());
    if (auto written = write_file_atomic(folder_ / name, content); !written) {
        return fail(AppError::io(fmt::format("Failed to write file: {}", written.error().display())));
    }
    entries_.push_back({relative.native(), name});
    if (probe_) probe_(FileBatchStep::Staged, entries_.size() - 1);
    return {};
}

std::optional<std::string> FileBatch::staged(const fs::path& target) const {
    const std::string relative = target.lexically_relative(working_dir_).native();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->target != relative) continue;
        auto text = read_file(folder_ / it->staged);
        if (!text) return std::nullopt;
        return std::move(*text);
    }
    return std::nullopt;
}

// Removes from the end, so entries before the mark keep their names. With three entries and mark
// 1, 2.staged and then 1.staged go, and the next stage is 1.staged again. A mark at or past the
// end drops nothing.
void FileBatch::drop_since(std::size_t mark) {
    while (entries_.size() > mark) {
        std::error_code ec;
        fs::remove(folder_ / entries_.back().staged, ec);
        entries_.pop_back();
    }
}

// One entry per target, the latest. Walking backwards, the first sight of a target wins, and the
// reverse restores stage order: A (0), B (1), A (2) gives B (1), A (2).
std::vector<FileBatch::Entry> FileBatch::final_entries() const {
    std::vector<Entry> out;
    std::set<std::string> seen;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (seen.insert(it->target).second) out.push_back(*it);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

Result<void> FileBatch::commit(Connection& conn, const std::function<Result<void>()>& commit_rows) {
    if (entries_.empty()) return commit_rows();
    const auto entries = final_entries();
    json files = json::array();
    for (const auto& entry : entries) files.push_back({{"target", entry.target}, {"staged", entry.staged}});
    const json journal = {{"batch", id_}, {"files", std::move(files)}};
    // Has to be on disk before the rows commit: settling removes a batch folder that has no
    // journal, and the new contents with it.
    if (auto written = write_file_atomic(folder_ / kJournalName, journal.dump(2)); !written) return written;
    if (probe_) probe_(FileBatchStep::Journaled, 0);
    // Runs in the transaction the caller already has open on this connection, so the marker is
    // stored or rolled back together with the rows.
    if (auto marked =
            conn.execute("INSERT OR REPLACE INTO schema_meta (key, value) VALUES (?1, 'committed')", marker_key(id_));
        !marked) {
        return fail(marked.error());
    }
    if (auto committed = commit_rows(); !committed) return committed;
    // Set right after the commit, so that no later return lets the destructor delete files still
    // to be renamed.
    committed_ = true;
    if (probe_) probe_(FileBatchStep::Committed, 0);

    std::set<fs::path> folders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const fs::path target = working_dir_ / entries[i].target;
        if (auto moved = move_staged_file(working_dir_, folder_ / entries[i].staged, target); !moved) {
            // The rows are stored, so the batch is: the journal stays and the
            // next opening puts the files in place.
            batch_log()->error("Batch {} stored, but its files wait for the next opening: {}", id_,
                               moved.error().display());
            return {};
        }
        folders.insert(target.parent_path());
        if (probe_) probe_(FileBatchStep::Renamed, i);
    }
    for (const auto& folder : folders) sync_renames(folder);
    // The folder goes before the marker. A stop between the two leaves a marker without a folder,
    // which only needs forgetting; the other way round, a journal without a marker would read as a
    // batch never committed.
    remove_batch_folder(folder_);
    forget_marker(conn, id_);
    return {};
}

SetAsideTexts settle_file_batches(const fs::path& working_dir) {
    SetAsideTexts told;
    const fs::path staging = working_dir / kStagingFolder;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staging, ec))) return told;
    auto conn = open_project_database(project_paths(working_dir).database);
    if (!conn) {
        batch_log()->error("Could not settle staged files: {}", conn.error().display());
        return told;
    }
    // The paths are collected first because the loop below removes folders from the directory
    // being listed.
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) folders.push_back(it->path());
    for (const auto& folder : folders) {
        const std::string id = folder.filename().native();
        if (!fs::is_directory(fs::symlink_status(folder, ec))) {
            fs::remove(folder, ec);
            continue;
        }
        const auto entries = read_journal(working_dir, folder, id);
        if (!entries) {
            remove_batch_folder(folder);  // stopped before its commit: nothing of it was stored
            continue;
        }
        // Three outcomes: a row, no row, or a failed read. After a failed read the folder stays as
        // it is, since neither rolling forward nor setting aside could be undone.
        auto marker = conn->query_optional(
            "SELECT 1 FROM schema_meta WHERE key = ?1", [](const Row&) { return true; }, marker_key(id));
        if (!marker) {
            batch_log()->error("Could not read the marker of batch {}: {}", id, marker.error().display());
            continue;
        }
        if (*marker) {
            if (!roll_forward(working_dir, *entries)) continue;  // the journal stays for the next opening
            batch_log()->info("Completed the files of batch {} after a stop", id);
        } else {
            told.count += set_aside(working_dir, *entries, id);
        }
        remove_batch_folder(folder);
    }
    // Comes after the loop, so the markers of batches just completed go in the same pass, while
    // those whose roll forward failed still have their folder and stay.
    forget_stale_markers(*conn, staging);
    fs::remove(staging, ec);
    if (told.count > 0) told.folder = working_dir / kRecoveredFolder;
    return told;
}

}  // namespace tolvan::store
