/*
 * Records snapshots of a working folder in a git repository through libgit2 and reads past states
 * back out. A snapshot opens the repository, stages files into the index, writes the index as a
 * tree, compares that tree with the head commit's and commits only when they differ. Reading runs
 * the other way, from a commit through its tree and an entry to the blob. Nothing but the
 * library's one-time start-up outlives a call, so the functions share state only through the
 * folder on disk. Opening or repairing the repository comes before the other operations, because
 * it creates a missing one and clears leftover locks that would make writes fail.
 */
#include "store/vcs.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "store/archive.hpp"
#include "store/manifest.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// A local-only address (the .invalid domain names no host).
constexpr const char* kCommitName = "Tolvan";
constexpr const char* kCommitEmail = "snapshots@tolvan.invalid";

// write_gitignore compares the file on disk with this text byte for byte, so any edit here makes
// the next open rewrite it. The rules also bind staging: a new .db file under manuscripts/ is
// passed over although the pathspec matches it.
constexpr std::string_view kGitignore =
    "database.sqlite\n"
    "database.sqlite-wal\n"
    "database.sqlite-shm\n"
    "*.db\n"
    "*.db-wal\n"
    "*.db-shm\n"
    "vectors/\n"
    "vector_index/\n"
    "backups/\n"
    "debug/\n"
    ".tolvan_sync_ts\n";

// Paths relative to .git. Git creates such a file before replacing the one it is named after and
// refuses to write while it exists, so one left by a process that died blocks later commits.
constexpr std::array<const char*, 4> kLockFiles = {"index.lock", "HEAD.lock", "refs/heads/master.lock",
                                                   "refs/heads/main.lock"};

auto vcs_log() { return logging::get("app_lib::vcs"); }

// libgit2 must be initialised before any other call into it. Both ways of getting a repository,
// open_git_repo and init_git_repo, come through here, so functions that start from either need
// not.
void ensure_library() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

// libgit2 keeps the error per thread and a later call may replace it, so read it straight after
// the call that failed.
std::string last_error_text() {
    const git_error* error = git_error_last();
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

AppError git_failure() { return AppError::git(last_error_text()); }

// The free function is a template argument, so the deleter holds no data and an Owned pointer is
// no larger than a raw one.
template <class T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, GitFree<T, Free>>;

using Index = Owned<git_index, git_index_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Walk = Owned<git_revwalk, git_revwalk_free>;
using GitBlob = Owned<git_blob, git_blob_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;

// Name and email are fixed, so a commit does not depend on the user having set up a git identity;
// the time is the present.
Result<Signature> commit_signature() {
    git_signature* sig = nullptr;
    if (git_signature_now(&sig, kCommitName, kCommitEmail) != 0) return fail(git_failure());
    return Signature(sig);
}

// Stages everything the tracked pathspecs match (manuscripts, the manifest,
// .gitignore) and answers the resulting tree.
Result<Tree> stage_tracked_paths(git_repository* repo, const std::string* single_path) {
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) != 0) return fail(git_failure());
    Index index(raw_index);
    if (single_path != nullptr) {
        // Only this file is refreshed. The other index entries stay as last staged, so the tree
        // written below still holds the whole project and not just one file.
        if (git_index_add_bypath(index.get(), single_path->c_str()) != 0) return fail(git_failure());
    } else {
        // The casts only satisfy git_strarray, which wants non-const strings; the library reads
        // the patterns and does not change them.
        std::array<char*, 3> specs = {const_cast<char*>("manuscripts/*"), const_cast<char*>("workspace.json"),
                                      const_cast<char*>(".gitignore")};
        git_strarray paths{specs.data(), specs.size()};
        if (git_index_add_all(index.get(), &paths, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr) != 0) {
            return fail(git_failure());
        }
    }
    git_oid tree_id;
    // The index is saved first so that the next open starts from the same staged state; the tree
    // is then built from all its entries.
    if (git_index_write(index.get()) != 0 || git_index_write_tree(&tree_id, index.get()) != 0) {
        return fail(git_failure());
    }
    git_tree* tree = nullptr;
    if (git_tree_lookup(&tree, repo, &tree_id) != 0) return fail(git_failure());
    return Tree(tree);
}

std::string oid_text(const git_oid& oid) {
    std::array<char, GIT_OID_HEXSZ + 1> text{};
    git_oid_tostr(text.data(), text.size(), &oid);
    return text.data();
}

// Updating "HEAD" moves the current branch to the new commit, and libgit2 refuses unless the first
// parent is the branch's tip. A null parent therefore works only while the branch has no commits.
Result<std::string> create_commit(git_repository* repo, std::string_view message, git_tree* tree, git_commit* parent) {
    auto sig = commit_signature();
    if (!sig) return fail(sig.error());
    const std::string text(message);
    const git_commit* parents[] = {parent};
    git_oid id;
    if (git_commit_create(&id, repo, "HEAD", sig->get(), sig->get(), nullptr, text.c_str(), tree, parent ? 1 : 0,
                          parents) != 0) {
        return fail(git_failure());
    }
    return oid_text(id);
}

// Fails too when the repository has no commit yet, which commit_staged takes as the start of a
// history. Peeling to a commit is what makes the cast below valid.
Result<Commit> head_commit(git_repository* repo) {
    git_reference* raw_ref = nullptr;
    if (git_repository_head(&raw_ref, repo) != 0) return fail(git_failure());
    Reference head(raw_ref);
    git_object* raw_obj = nullptr;
    if (git_reference_peel(&raw_obj, head.get(), GIT_OBJECT_COMMIT) != 0) return fail(git_failure());
    return Commit(reinterpret_cast<git_commit*>(raw_obj));
}

// True when the new tree differs from the head commit's tree.
Result<bool> tree_changed(git_repository* repo, git_commit* head, git_tree* tree) {
    git_tree* raw_head_tree = nullptr;
    if (git_commit_tree(&raw_head_tree, head) != 0) return fail(git_failure());
    Tree head_tree(raw_head_tree);
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repo, head_tree.get(), tree, nullptr) != 0) return fail(git_failure());
    Diff diff(raw_diff);
    return git_diff_num_deltas(diff.get()) > 0;
}

// Answers the new commit's id, or kNoChanges when the staged tree equals the head's, so callers
// must tell the two apart before using the answer as an id.
Result<std::string> commit_staged(const fs::path& dir, std::string_view message, const std::string* single_path) {
    auto repo = open_git_repo(dir);
    if (!repo) return fail(repo.error());
    auto tree = stage_tracked_paths(repo->get(), single_path);
    if (!tree) return fail(tree.error());
    auto head = head_commit(repo->get());
    if (!head) {
        // A single file is committed only on top of an existing history.
        if (single_path != nullptr) return fail(head.error());
        return create_commit(repo->get(), message, tree->get(), nullptr);
    }
    auto changed = tree_changed(repo->get(), head->get(), tree->get());
    if (!changed) return fail(changed.error());
    if (!*changed) return std::string(kNoChanges);
    auto id = create_commit(repo->get(), message, tree->get(), head->get());
    if (!id) return id;
    if (single_path != nullptr) {
        vcs_log()->info("Committed scene '{}': {}", *single_path, *id);
    } else {
        vcs_log()->info("Committed all changes: {}", *id);
    }
    return id;
}

// The file at `path` in a tree as (blob id, mode), or none. A commit's tree
// diff has a delta for `path` exactly when these differ between the commit
// and its parent, and comparing them avoids diffing every other file.
std::optional<std::pair<std::string, git_filemode_t>> file_version(git_tree* tree, const std::string& path) {
    git_tree_entry* raw = nullptr;
    // A file missing from a tree is an ordinary answer here, so the library's error is cleared
    // lest a later message report it.
    if (path.empty() || git_tree_entry_bypath(&raw, tree, path.c_str()) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    TreeEntry entry(raw);
    if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) return std::nullopt;
    // The mode is part of the version, so a change of the executable bit alone counts as a change.
    return std::make_pair(oid_text(*git_tree_entry_id(entry.get())), git_tree_entry_filemode(entry.get()));
}

// Finds where the repaired text first departs from the original. For "ab" followed by the byte FF
// the first two bytes agree and the answer is 2. For valid text it would be the full length.
std::size_t first_invalid_utf8(std::string_view bytes) {
    const std::string repaired = lossy_utf8(bytes);
    std::size_t i = 0;
    while (i < bytes.size() && i < repaired.size() && bytes[i] == repaired[i]) ++i;
    return i;
}

}  // namespace

Result<void> write_gitignore(const fs::path& dir) {
    // Most opens find the file as it was written before (it travels in the
    // project file): rewriting it then would only cost flushes to disk.
    const fs::path file = dir / ".gitignore";
    std::error_code ec;
    // The status of the name itself is asked, so a symbolic link does not pass for the file and is
    // not read through.
    if (fs::is_regular_file(fs::symlink_status(file, ec))) {
        // One byte more than expected is allowed for, enough to tell a longer file from an equal
        // one.
        if (auto current = read_file(file, kGitignore.size() + 1); current && *current == kGitignore) return {};
    }
    return write_file_atomic(file, kGitignore);
}

Result<Repository> open_git_repo(const fs::path& dir) {
    ensure_library();
    git_repository* repo = nullptr;
    // Only this folder is tried; libgit2 does not search parent folders here, so an enclosing
    // repository is not picked up by mistake.
    if (git_repository_open(&repo, dir.c_str()) != 0) {
        return fail(AppError::invalid(fmt::format("Failed to open git repo: {}", last_error_text())));
    }
    return Repository(repo);
}

Result<void> init_git_repo(const fs::path& dir) {
    // Written before staging, so that the file is part of the first commit and its rules already
    // apply to it.
    auto ignore = write_gitignore(dir);
    if (!ignore) return ignore;
    ensure_library();
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    git_repository* raw = nullptr;
    if (git_repository_init_ext(&raw, dir.c_str(), &options) != 0) {
        return fail(AppError::invalid(fmt::format("Failed to init git repo: {}", last_error_text())));
    }
    Repository repo(raw);
    auto tree = stage_tracked_paths(repo.get(), nullptr);
    if (!tree) return fail(tree.error());
    // No parent is given, so this succeeds only where the branch has no commits yet.
    auto id = create_commit(repo.get(), kInitialCommitMessage, tree->get(), nullptr);
    if (!id) return fail(id.error());
    // The marker written next tells open_or_repair_repo to keep this repository; without it the
    // next open removes .git and begins the history anew.
    vcs_log()->info("Initialized git repo at {}", path_text(dir));
    (void)write_file_atomic(dir / ".git" / kPurgeMarker, "1");
    return {};
}

Result<void> open_or_repair_repo(const fs::path& dir) {
    const fs::path git_dir = dir / ".git";
    if (!path_exists(git_dir)) return init_git_repo(dir);
    // Locks go before anything is written, as the repair and the commits after it would otherwise
    // be refused.
    remove_stale_git_locks(dir);
    auto repo = open_git_repo(dir);
    if (!repo) {
        vcs_log()->warn("Git repo at {} appears corrupted ({}), reinitializing", path_text(dir), last_error_text());
        std::error_code ec;
        // A repository that cannot be opened is replaced whole: the new history begins with one
        // commit of the files as they are now.
        fs::remove_all(git_dir, ec);
        return init_git_repo(dir);
    }
    // Closes the repository before its folder may be deleted below.
    repo->reset();
    auto ignore = write_gitignore(dir);
    if (!ignore) return ignore;
    if (path_exists(git_dir / kPurgeMarker)) return {};

    vcs_log()->info("Running v0.1.2 migration: reinitializing git repo ({} bytes .git)", dir_size(git_dir));
    std::error_code ec;
    fs::remove_all(git_dir, ec);
    // From here on a failure is logged but not returned, so the project still opens. The marker is
    // then still absent, and the next open tries again.
    if (ec) {
        vcs_log()->error("Failed to remove .git for purge: {}", ec.message());
        return {};
    }
    auto fresh = init_git_repo(dir);
    if (!fresh) {
        vcs_log()->error("Failed to reinitialize repo after purge: {}", fresh.error().display());
        return {};
    }
    vcs_log()->info("Successfully reinitialized repo after purge");
    return {};
}

// Call this only when no other process is writing to the repository: a lock in use looks the same
// as a leftover one.
void remove_stale_git_locks(const fs::path& dir) {
    const fs::path git_dir = dir / ".git";
    if (!path_exists(git_dir)) return;
    for (const char* name : kLockFiles) {
        const fs::path lock = git_dir / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(lock, ec))) {
            vcs_log()->info("Removing stale lock file: {}", path_text(lock));
            fs::remove(lock, ec);
        }
    }
}

Result<std::string> commit_all(const fs::path& dir, std::string_view message) {
    return commit_staged(dir, message, nullptr);
}

// The path is relative to the working folder with "/" separators, the form checked_work_path
// answers. Fails when there is no commit yet.
Result<std::string> commit_file(const fs::path& dir, std::string_view path, std::string_view message) {
    const std::string relative(path);
    return commit_staged(dir, message, &relative);
}

Result<std::string> read_file_at_commit(const fs::path& dir, std::string_view path, std::string_view commit_id) {
    auto repo = open_git_repo(dir);
    if (!repo) return fail(repo.error());
    git_oid id;
    // A shorter id is accepted but filled up with zeros, not looked up as an abbreviation, so
    // callers need to pass the full id.
    if (git_oid_fromstrn(&id, commit_id.data(), commit_id.size()) != 0) return fail(git_failure());
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo->get(), &id) != 0) return fail(git_failure());
    Commit commit(raw_commit);
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) != 0) return fail(git_failure());
    Tree tree(raw_tree);
    git_tree_entry* raw_entry = nullptr;
    const std::string relative(path);
    // A zero byte would cut the path short at c_str() and name a different file.
    if (relative.find('\0') != std::string::npos ||
        git_tree_entry_bypath(&raw_entry, tree.get(), relative.c_str()) != 0) {
        return fail(AppError::not_found(fmt::format("File '{}' not found in commit {}", path, commit_id)));
    }
    TreeEntry entry(raw_entry);
    git_blob* raw_blob = nullptr;
    // The entry is looked up as a blob, so a path that names a folder fails here.
    if (git_blob_lookup(&raw_blob, repo->get(), git_tree_entry_id(entry.get())) != 0) return fail(git_failure());
    GitBlob blob(raw_blob);
    const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    if (lossy_utf8(bytes) != bytes) {
        return fail(AppError::invalid(
            fmt::format("File is not valid UTF-8: invalid utf-8 sequence from index {}", first_invalid_utf8(bytes))));
    }
    // The view points into the blob, which is freed on return, hence the copy.
    return std::string(bytes);
}

Result<std::vector<CommitInfo>> scene_history(const fs::path& dir, std::string_view path, std::size_t limit) {
    std::vector<CommitInfo> out;
    auto repo = open_git_repo(dir);
    if (!repo) return fail(repo.error());
    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo->get()) != 0) return fail(git_failure());
    Walk walk(raw_walk);
    if (git_revwalk_push_head(walk.get()) != 0 ||
        git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) {
        return fail(git_failure());
    }
    // Snapshots made within one second share a time; the topological order
    // keeps each one after the snapshots that came later.
    const std::string wanted(path);
    // In a linear history each commit is the parent of the one before it, so
    // each tree is looked at once.
    using Version = std::optional<std::pair<std::string, git_filemode_t>>;
    // Keyed by commit id. With commits C, B, A from newest to oldest, C is compared with B and B
    // with A; B's version is read for the first comparison and found here for the second.
    std::unordered_map<std::string, Version> versions;
    const auto version_in = [&](git_commit* c) -> Result<Version> {
        const std::string key = oid_text(*git_commit_id(c));
        if (auto found = versions.find(key); found != versions.end()) return found->second;
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, c) != 0) return fail(git_failure());
        Tree tree(raw_tree);
        Version v = file_version(tree.get(), wanted);
        versions.emplace(key, v);
        return v;
    };
    git_oid id;
    // The limit counts listed commits, not visited ones, so a rarely changed file may need a walk
    // through the whole history.
    while (out.size() < limit) {
        const int next = git_revwalk_next(&id, walk.get());
        if (next == GIT_ITEROVER) break;
        if (next != 0) return fail(git_failure());
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo->get(), &id) != 0) return fail(git_failure());
        Commit commit(raw_commit);
        // A commit without parents is listed whether or not it holds the path.
        bool listed = git_commit_parentcount(commit.get()) == 0;
        if (!listed) {
            auto mine = version_in(commit.get());
            if (!mine) return fail(mine.error());
            git_commit* raw_parent = nullptr;
            // Only the first parent is compared, which is the sole one in the linear history that
            // create_commit builds.
            if (git_commit_parent(&raw_parent, commit.get(), 0) != 0) return fail(git_failure());
            Commit parent(raw_parent);
            auto theirs = version_in(parent.get());
            if (!theirs) return fail(theirs.error());
            listed = *mine != *theirs;
        }
        if (!listed) continue;
        const char* message = git_commit_message(commit.get());
        const std::string_view text = message != nullptr ? message : "";
        // A message that is not valid UTF-8 is given as empty, while its commit stays in the list.
        // The time is in seconds since the Unix epoch.
        out.push_back(CommitInfo{
            .oid = oid_text(id),
            .message = lossy_utf8(text) == text ? std::string(text) : std::string(),
            .timestamp = static_cast<std::int64_t>(git_commit_time(commit.get())),
        });
    }
    return out;
}

std::vector<bool> history_holds(const fs::path& dir, const std::vector<std::string>& contents) {
    std::vector<bool> held(contents.size(), false);
    auto repo = open_git_repo(dir);
    if (!repo) return held;
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo->get()) != 0) return held;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        git_oid oid;
        // Computes the id the bytes would have as a blob without storing them. Git names blobs by
        // content alone, so the match depends on neither path nor commit.
        if (git_odb_hash(&oid, contents[i].data(), contents[i].size(), GIT_OBJECT_BLOB) == 0) {
            held[i] = git_odb_exists(odb, &oid) == 1;
        }
    }
    git_odb_free(odb);
    return held;
}

// Links are neither followed nor counted, so a link back to a parent cannot cause endless
// recursion. Entries that cannot be read are left out, which makes the sum a lower bound after
// errors.
std::uint64_t dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec) continue;
        if (fs::is_regular_file(status)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) total += size;
        } else if (fs::is_directory(status)) {
            total += dir_size(it->path());
        }
    }
    return total;
}

// Checks twice, first the path as text and then where it leads on disk. "a/../b.md" becomes
// "b.md", while "../b.md" and "a/.." are refused.
Result<std::string> checked_work_path(const fs::path& dir, std::string_view path) {
    const auto refuse = [&] {
        return fail(AppError::invalid(fmt::format("Path must stay inside the project: {}", path)));
    };
    if (path.empty() || path.find('\0') != std::string_view::npos) return refuse();
    const fs::path given(path);
    if (given.is_absolute() || given.has_root_name() || given.has_root_directory()) return refuse();
    const fs::path normal = given.lexically_normal();
    // Normalising a relative path leaves any remaining ".." at the front, so looking at the first
    // part is enough.
    if (normal.empty() || normal == "." || *normal.begin() == "..") return refuse();
    for (const auto& part : normal) {
        if (part == ".git") return refuse();
    }
    // Symbolic links inside the working directory must not lead out of it.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) return refuse();
    // The weak form accepts a path whose last parts do not exist yet, so a file about to be
    // created can be checked. The root is resolved as well, or a project folder reached through a
    // link would seem to lie elsewhere.
    const fs::path resolved = fs::weakly_canonical(dir / normal, ec);
    if (ec) return refuse();
    const fs::path inside = resolved.lexically_relative(root);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return refuse();
    // The answer is the normalised path, not the resolved one, since the repository knows files by
    // their name in the folder. A trailing slash is dropped: "manuscripts/" gives "manuscripts".
    std::string out = normal.generic_string();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace tolvan::store
