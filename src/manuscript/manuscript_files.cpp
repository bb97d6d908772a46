// Scene manuscript files: resolving their paths, reading, writing (atomically,
// with the word count stored on the scene), deleting and searching.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <system_error>

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "store/kept_aside.hpp"
#include "store/with_db.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/unicode.hpp"

namespace tolvan::manuscript {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSnippetContext = 80;
constexpr std::size_t kMaxSearchHits = 50;

AppError refused_path(std::string_view manuscript_path) {
    return AppError::invalid(
        fmt::format("Manuscript path must be a relative path inside manuscripts/: {}", manuscript_path));
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

bool is_regular(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(file, ec));
}

}  // namespace

namespace {

// The path's own checks, before any file is looked at: relative, no "..",
// beneath manuscripts/. Answers the normal form.
Result<fs::path> lexical_manuscript_path(std::string_view manuscript_path) {
    const fs::path relative(manuscript_path);
    if (relative.empty() || relative.has_root_path()) return fail(refused_path(manuscript_path));
    for (const auto& part : relative) {
        if (part == "..") return fail(refused_path(manuscript_path));
    }
    fs::path normal = relative.lexically_normal();
    auto first = normal.begin();
    if (first == normal.end() || *first != "manuscripts" || std::next(first) == normal.end() ||
        !normal.has_filename()) {
        return fail(refused_path(manuscript_path));
    }
    return normal;
}

// The file name of a path of the common form "manuscripts/<name>", which
// needs no resolving: the name can only be an entry of the folder.
std::optional<std::string> plain_manuscript_name(std::string_view manuscript_path) {
    constexpr std::string_view prefix = "manuscripts/";
    if (!manuscript_path.starts_with(prefix)) return std::nullopt;
    const auto name = manuscript_path.substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
        return std::nullopt;
    return std::string(name);
}

// Closes on scope exit.
struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A regular file's whole content, read through its descriptor into `out`.
bool read_descriptor(int fd, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) out.resize(out.size() + 4096);  // grown since the stat, or at its end
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

// The manuscripts folder of one project, resolved once for many reads. A file
// directly in it is opened beneath the folder without following links; any
// other path (a sub-folder, a link) takes the full check of
// resolve_manuscript_path.
class ManuscriptFolder {
public:
    explicit ManuscriptFolder(fs::path working_dir)
        : working_dir_(std::move(working_dir)),
          folder_(::open((working_dir_ / "manuscripts").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    // False when the path is refused or no regular file can be read there.
    bool read(std::string_view manuscript_path, std::string& out) const {
        // The common "manuscripts/<name>" needs no path object.
        if (auto name = plain_manuscript_name(manuscript_path)) {
            return read_beneath(name->c_str(), manuscript_path, out);
        }
        auto normal = lexical_manuscript_path(manuscript_path);
        if (!normal) return false;
        auto part = std::next(normal->begin());
        if (std::next(part) == normal->end()) return read_beneath(part->c_str(), manuscript_path, out);
        return read_checked(manuscript_path, out);
    }

private:
    bool read_beneath(const char* name, std::string_view manuscript_path, std::string& out) const {
        if (folder_.fd >= 0) {
            Descriptor file(::openat(folder_.fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (file.fd >= 0) return read_descriptor(file.fd, out);
            if (errno != ELOOP) return false;
        }
        return read_checked(manuscript_path, out);
    }

    bool read_checked(std::string_view manuscript_path, std::string& out) const {
        auto checked = resolve_manuscript_path(working_dir_, manuscript_path);
        if (!checked) return false;
        Descriptor file(::open(checked->c_str(), O_RDONLY | O_CLOEXEC));
        return file.fd >= 0 && read_descriptor(file.fd, out);
    }

    fs::path working_dir_;
    Descriptor folder_;
};

}  // namespace

Result<fs::path> resolve_manuscript_path(const fs::path& working_dir, std::string_view manuscript_path) {
    auto normal = lexical_manuscript_path(manuscript_path);
    if (!normal) return fail(normal.error());
    const fs::path file = working_dir / *normal;
    // Links inside the folder must not lead out of it.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(working_dir / "manuscripts", ec);
    if (ec) return fail(refused_path(manuscript_path));
    const fs::path real = fs::weakly_canonical(file, ec);
    if (ec || !is_inside(real, root)) return fail(refused_path(manuscript_path));
    return file;
}

Result<std::string> read_scene_text(const fs::path& working_dir, std::string_view manuscript_path) {
    auto file = resolve_manuscript_path(working_dir, manuscript_path);
    if (!file) return fail(file.error());
    if (!is_regular(*file)) return std::string();
    auto content = read_file(*file);
    if (!content) return fail(AppError::io(fmt::format("failed to read {}", file->string())));
    if (!is_valid_utf8(*content)) return fail(AppError::io("stream did not contain valid UTF-8"));
    return std::move(*content);
}

SceneTextReader::SceneTextReader(fs::path working_dir)
    : working_dir_(std::move(working_dir)),
      folder_(::open((working_dir_ / "manuscripts").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

SceneTextReader::~SceneTextReader() {
    if (folder_ >= 0) ::close(folder_);
}

Result<std::string> SceneTextReader::read(std::string_view manuscript_path) const {
    auto name = folder_ >= 0 ? plain_manuscript_name(manuscript_path) : std::nullopt;
    if (!name) return read_scene_text(working_dir_, manuscript_path);
    // Opened beneath the folder without following a link (a link takes the
    // full check) and without waiting on a pipe.
    Descriptor file(::openat(folder_, name->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0 && errno == ENOENT) return std::string();
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return read_scene_text(working_dir_, manuscript_path);
    if (!S_ISREG(st.st_mode)) return std::string();
    std::string content;
    if (!read_descriptor(file.fd, content)) {
        return fail(AppError::io(fmt::format("failed to read {}", (working_dir_ / manuscript_path).string())));
    }
    if (!is_valid_utf8(content)) return fail(AppError::io("stream did not contain valid UTF-8"));
    return content;
}

void ensure_manuscript_file(std::string_view project_id, std::string_view manuscript_path) {
    if (manuscript_path.empty()) return;
    auto dir = project_dir(project_id);
    if (!dir) return;
    auto file = resolve_manuscript_path(*dir, manuscript_path);
    if (!file) return;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*file, ec))) return;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return;
    (void)write_file_atomic(*file, "");
}

Result<std::vector<std::string>> collect_manuscript_paths(store::Statement& rows) {
    std::vector<std::string> paths;
    for (;;) {
        auto more = rows.step();
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto path = rows.row().required_text(0)) paths.push_back(std::move(*path));
    }
    return paths;
}

namespace {
std::mutex deleted_hook_mutex;
ManuscriptsDeletedHook& deleted_hook() {
    static ManuscriptsDeletedHook hook;
    return hook;
}
}  // namespace

void set_on_manuscripts_deleted(ManuscriptsDeletedHook hook) {
    std::lock_guard lock(deleted_hook_mutex);
    deleted_hook() = std::move(hook);
}

void delete_manuscript_files(const fs::path& working_dir, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        auto file = resolve_manuscript_path(working_dir, path);
        if (!file || !is_regular(*file)) continue;
        store::keep_scene_before_overwrite(working_dir, *file);
        std::error_code ignored;
        fs::remove(*file, ignored);
    }
    ManuscriptsDeletedHook hook;
    {
        std::lock_guard lock(deleted_hook_mutex);
        hook = deleted_hook();
    }
    if (hook && !paths.empty()) hook(working_dir, paths);
}

Result<void> recount_scene_file(Connection& conn, const std::string& manuscript_path, std::string_view content) {
    const auto words = std::min<std::int64_t>(count_manuscript_words(content), INT_MAX);
    // An unchanged count writes nothing, so saving the same words again costs
    // no commit.
    auto done = conn.execute("UPDATE scenes SET word_count = ?2 WHERE manuscript_path = ?1 AND word_count IS NOT ?2",
                             manuscript_path, words);
    if (!done) return fail(done.error());
    return {};
}

// ---- commands ----

namespace {

Result<json> read_manuscript(const CommandContext&, std::string project_id, std::string manuscript_path) {
    if (manuscript_path.empty()) return "";
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto content = read_scene_text(*dir, manuscript_path);
    if (!content) return fail(content.error());
    return std::move(*content);
}

// Opens the database and applies the lock by path; a database that cannot be
// opened skips the check (the connection is then empty).
Result<std::optional<Connection>> check_lock_by_path(const std::string& project_id, const std::string& path) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return std::optional<Connection>{};
    if (auto ok = ensure_manuscript_editable(*conn, path); !ok) return fail(ok.error());
    return std::optional<Connection>(std::move(*conn));
}

Result<json> write_manuscript(const CommandContext&, std::string project_id, std::string manuscript_path,
                              std::string content) {
    if (manuscript_path.empty()) return nullptr;
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto file = resolve_manuscript_path(*dir, manuscript_path);
    if (!file) return fail(file.error());
    // Every keystroke pause saves, so the database is opened with the least
    // work: the project's open brought it up to date, and nothing of it is
    // read but the lock; a database that cannot be opened skips the check.
    std::optional<Connection> conn;
    if (auto opened = store::open_project_db_for_command(project_id)) {
        if (auto ok = ensure_manuscript_editable(*opened, manuscript_path); !ok) return fail(ok.error());
        conn = std::move(*opened);
    }

    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    store::keep_scene_before_overwrite(*dir, *file);
    // Written aside and renamed: a crash leaves the old text or the new one.
    if (auto written = write_file_atomic(*file, content); !written) return fail(written.error());

    // The count is a convenience; failing to store it, or to open the database
    // for it, never fails the save.
    if (conn) (void)recount_scene_file(*conn, manuscript_path, content);
    return nullptr;
}

Result<json> delete_manuscript(const CommandContext&, std::string project_id, std::string manuscript_path) {
    if (manuscript_path.empty()) return nullptr;
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto file = resolve_manuscript_path(*dir, manuscript_path);
    if (!file) return fail(file.error());
    if (auto conn = check_lock_by_path(project_id, manuscript_path); !conn) return fail(conn.error());
    std::error_code ec;
    const auto status = fs::status(*file, ec);
    if (ec || !fs::is_regular_file(status)) return nullptr;
    store::keep_scene_before_overwrite(*dir, *file);
    if (!fs::remove(*file, ec) && ec) return fail(AppError::io(ec.message()));
    return nullptr;
}

// The context of the match at byte `m` of the lowered text. Lower-casing can
// change lengths, so positions are clamped to the stripped text first.
std::string snippet_around(const std::string& stripped, std::size_t m, std::size_t query_bytes) {
    const std::size_t length = stripped.size();
    std::size_t start = 0;
    if (m > kSnippetContext) {
        start = utf8_boundary_before(stripped, std::min(m - kSnippetContext, length));
    }
    const std::size_t end = utf8_boundary_after(stripped, std::min(m + query_bytes + kSnippetContext, length));
    std::string snippet;
    if (start > 0) snippet += "\u2026";
    snippet.append(stripped, start, end - start);
    if (end < length) snippet += "\u2026";
    return snippet;
}

// The longest piece of `needle` (lower-cased) that a text must hold in its raw
// bytes, letter case aside, to match: a run of ASCII without a space, 'i' or
// 'k'. A tag becomes a space, so a match of such a run lies inside one text
// between tags; lower-casing makes ASCII out of a non-ASCII character only for
// U+0130 ("i" and a combining dot) and U+212A KELVIN SIGN ("k"), so the run's
// bytes were the same ASCII letters in the raw text. Empty when there is none.
std::string_view raw_key(std::string_view needle) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= needle.size(); ++i) {
        const bool breaks = i == needle.size() || static_cast<unsigned char>(needle[i]) >= 0x80 || needle[i] == ' ' ||
                            needle[i] == 'i' || needle[i] == 'k';
        if (!breaks) continue;
        if (i - start > best.size()) best = needle.substr(start, i - start);
        start = i + 1;
    }
    return best;
}

struct SceneFile {
    std::string id;
    std::string chapter_id;
    std::string manuscript_path;
};

// The scenes a search reads, in scene-list order.
Result<std::vector<SceneFile>> query_scene_files(Connection& c) {
    return c.query_all(
        "SELECT id, chapter_id, manuscript_path FROM scenes WHERE deleted_at IS NULL ORDER BY chapter_id, sort_order",
        [](const store::Row& row) {
            return SceneFile{row.text(0), row.text(1), row.text(2)};
        });
}

Result<json> search_manuscripts(const CommandContext&, std::string project_id, std::string query) {
    const std::string needle = to_lower_full(query);
    if (is_blank(needle)) return json::array();
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    const std::string_view key = raw_key(needle);
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        auto scenes = query_scene_files(c);
        if (!scenes) return fail(scenes.error());

        std::vector<ManuscriptSearchHit> hits;
        const ManuscriptFolder folder(*dir);
        std::string content;
        std::string lowered;
        for (const auto& scene : *scenes) {
            if (!folder.read(scene.manuscript_path, content)) continue;
            if (!key.empty()) {
                lower_ascii(content, lowered);
                if (lowered.find(key) == std::string::npos) continue;
            }
            if (content.empty() || !is_valid_utf8(content)) continue;
            const std::string stripped = strip_html_tags(content);
            tolvan::to_lower_full_into(stripped, lowered);
            const auto m = lowered.find(needle);
            if (m != std::string::npos) {
                hits.push_back(
                    {scene.id, scene.chapter_id, scene.manuscript_path, snippet_around(stripped, m, needle.size())});
            }
            if (hits.size() >= kMaxSearchHits) break;
        }
        return json(hits);
    });
}

}  // namespace

void detail::register_file_commands(CommandTable& table) {
    table.sync("read_manuscript", read_manuscript, "projectId", "manuscriptPath");
    table.sync("write_manuscript", write_manuscript, "projectId", "manuscriptPath", "content");
    table.sync("delete_manuscript", delete_manuscript, "projectId", "manuscriptPath");
    table.sync("search_manuscripts", search_manuscripts, "projectId", "query");
}

}  // namespace tolvan::manuscript
