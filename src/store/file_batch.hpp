#pragma once
// Files that change together with the rows of one database transaction: all of
// them and the rows, or none.
//
// New contents are staged under `staging/<batch>/` in the working folder. At
// commit a journal naming each staged file and its target is written, a marker
// row for the batch goes into the same transaction as the rows, the
// transaction commits, and only then are the staged files renamed over their
// targets. A process that dies on the way leaves either no journal (nothing
// committed; the staged files are removed) or a journal that the next opening
// settles by the marker row: rolled forward when the rows committed, set aside
// in `recovered/<batch>/` when they did not.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"
#include "util/app_error.hpp"

namespace tolvan::store {

// The points of a commit a probe is called at, so a test can stop the process
// there: after each staged file, after the journal, after the database commit
// and after each rename.
enum class FileBatchStep { Staged, Journaled, Committed, Renamed };
using FileBatchProbe = std::function<void(FileBatchStep step, std::size_t index)>;

class FileBatch {
public:
    explicit FileBatch(std::filesystem::path working_dir, FileBatchProbe probe = {});
    // A batch that never committed leaves nothing behind.
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Stages `content` as the new whole content of `target`, a file below the
    // working folder. The target's folder is made now, so a target that
    // cannot take a file is refused before anything commits. A failure's text
    // says which step failed ("Failed to create directory: …", "Failed to
    // write file: …").
    Result<void> stage(const std::filesystem::path& target, std::string_view content);
    // What this batch has staged for `target`, the latest stage winning.
    std::optional<std::string> staged(const std::filesystem::path& target) const;

    // Stages made after a mark can be dropped again, as a savepoint's rows are.
    std::size_t mark() const { return entries_.size(); }
    void drop_since(std::size_t mark);

    // Journal, marker row, `commit_rows` (which commits the transaction that
    // holds the rows), then the renames. A failure up to `commit_rows` is
    // answered and changes nothing; once the rows are committed the batch is
    // stored, and a file that cannot be put in place now is logged and put in
    // place by the next opening of the project.
    Result<void> commit(Connection& conn, const std::function<Result<void>()>& commit_rows);

private:
    struct Entry {
        std::string target;  // relative to the working folder
        std::string staged;  // file name inside the batch folder
    };
    std::vector<Entry> final_entries() const;

    std::filesystem::path working_dir_;
    std::string id_;
    std::filesystem::path folder_;
    FileBatchProbe probe_;
    std::vector<Entry> entries_;
    bool made_folder_ = false;
    bool committed_ = false;
};

// Where staged texts of batches that never committed are kept, inside the
// working folder; the project file leaves it out.
inline constexpr std::string_view kRecoveredFolder = "recovered";

// The texts one settling set aside, for the writer to be told.
struct SetAsideTexts {
    std::size_t count = 0;
    std::filesystem::path folder;  // empty when none
};

// Settles what batches a stopped process left in the working folder, as every
// opening of a project does before it reads scenes. Problems are logged; a
// journal that cannot be settled stays for the next opening. Only regular
// files are taken: a staged name that is a symbolic link is never followed.
SetAsideTexts settle_file_batches(const std::filesystem::path& working_dir);

}  // namespace tolvan::store
