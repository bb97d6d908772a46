// The export commands: content, PDF, EPUB, the files the dialog writes, the
// per-project presets, the last selection and the author.

#include <fmt/format.h>

#include <set>

#include "export/export.hpp"
#include "export/export_internal.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace tolvan::exporter {
namespace fs = std::filesystem;

// Declared outside the unnamed namespace below, because a declaration inside it would name a
// different function, local to this unit, and the call in register_commands would not link.
void register_preview_commands(CommandTable& table);

namespace {

auto log() { return logging::get("app_lib::commands_export"); }

// Files this process exported: the only local files `open_path_in_system` opens.
struct WrittenFiles {
    // Guards `paths`: write_export inserts and open_path_in_system looks up, each while holding
    // it.
    std::mutex mutex;
    // Canonical paths, so two spellings of one file, through a link or "..", compare equal. The
    // set lives only in memory, so a file exported in an earlier run is not in it.
    std::set<fs::path> paths;
};
// A function-local static is built on first use, and the language makes that first use
// thread-safe, so the mutex is there before any command locks it.
WrittenFiles& written_files() {
    static WrittenFiles files;
    return files;
}

// Gives the opener a type of its own, by which open_path_in_system finds it among the managed
// states that register_states fills.
struct ExportOpener {
    SystemOpener open;
};

// Compares whole path components and not characters: "/a/bc" is not below "/a/b", although the
// text starts the same. A path equal to the folder counts as below it. Both paths have to be
// resolved beforehand, since ".." and links are not followed here.
bool is_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The JSON comes from the to_json overloads for the export structs, and generate_pdf and
// generate_epub read the same shape back as their `content` argument.
Result<json> export_book_content(const CommandContext&, std::string project_id, std::string book_id) {
    auto content = build_book_content(project_id, book_id);
    if (!content) return fail(content.error());
    return json(*content);
}

// Settings are checked before any markup is made, so bad ones come back as a refusal and not as a
// typesetting error. When typesetting itself fails, the error goes through name_failing_scene
// together with the content and settings that produced the markup.
Result<json> generate_pdf(const CommandContext&, ExportBookContent content, ExportSettings settings) {
    if (auto problem = typeset_settings_problem(settings)) return fail(export_refusal(std::move(*problem)));
    const std::string markup = book_markup(content, settings);
    auto pdf = typeset_pdf(markup);
    if (!pdf) return fail(name_failing_scene(content, settings, pdf.error()));
    return bytes_result(std::move(*pdf));
}

Result<json> generate_epub(const CommandContext&, ExportBookContent content, ExportSettings settings,
                           std::optional<std::string> cover_image_path) {
    // Stays empty when the path is null, empty or names nothing that exists. The book is then
    // built without a cover, while a file that exists but is no project cover fails the whole
    // command.
    std::optional<fs::path> cover;
    if (cover_image_path && !cover_image_path->empty()) {
        std::error_code ec;
        const fs::path path(*cover_image_path);
        if (fs::exists(fs::status(path, ec))) {
            // Only a book cover of a project is read into the book.
            if (!is_project_cover_file(path)) {
                return fail(export_refusal("Failed to read cover image: not a book cover of a project"));
            }
            cover = path;
        }
    }
    auto epub = build_epub(content, settings, cover);
    if (!epub) return fail(epub.error());
    return bytes_result(*epub);
}

// Both write commands end here. The order matters: the target is checked before any folder is
// created, and the path is remembered only after the write succeeded, so a failed export never
// becomes a file that open_path_in_system accepts.
Result<void> write_export(std::string_view path, std::string_view bytes) {
    auto target = check_export_target(path);
    if (!target) return fail(target.error());
    std::error_code ec;
    if (target->has_parent_path()) {
        fs::create_directories(target->parent_path(), ec);
        if (ec) return fail(AppError::io(ec.message()));
    }
    if (auto written = write_file_atomic(*target, bytes); !written) return fail(written.error());
    // Locked only now, so the mutex is not held during the disk write.
    std::lock_guard lock(written_files().mutex);
    // Resolved in the same way as the lookup in open_path_in_system, so that both sides arrive at
    // the same key.
    written_files().paths.insert(fs::weakly_canonical(*target, ec));
    return {};
}

Result<json> write_export_file(const CommandContext&, std::string path, std::vector<std::uint8_t> contents) {
    // Built from a pair of iterators, so the length is counted and zero bytes inside a PDF or EPUB
    // are kept.
    std::string bytes(contents.begin(), contents.end());
    if (auto written = write_export(path, bytes); !written) return fail(written.error());
    log()->info("Wrote export file to {}", path);
    return nullptr;
}

Result<json> write_export_text_file(const CommandContext&, std::string path, std::string contents) {
    if (auto written = write_export(path, contents); !written) return fail(written.error());
    log()->info("Wrote export text file to {}", path);
    return nullptr;
}

// Web and mail addresses go straight to the opener, while anything else must be a file that
// write_export has recorded in this process.
Result<json> open_path_in_system(const CommandContext& ctx, std::string path) {
    const bool address = path.starts_with("http://") || path.starts_with("https://") || path.starts_with("mailto:");
    if (!address) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
        // Held to the end of this block only, so the opener further down runs without the mutex.
        std::lock_guard lock(written_files().mutex);
        // The absolute check looks at the path as given, because weakly_canonical can resolve a
        // relative one against the current directory and hide the difference.
        if (ec || !fs::path(path).is_absolute() || !written_files().paths.contains(canonical)) {
            return fail(export_refusal("Only exported files can be opened"));
        }
    }
    if (auto opened = ctx.state<ExportOpener>().open(ctx.runtime(), path); !opened) return fail(opened.error());
    return nullptr;
}

Result<json> get_export_temp_dir(const CommandContext&) {
    auto data = app_data_dir();
    if (!data) return fail(data.error());
    const fs::path dir = *data / "export_temp";
    std::error_code ec;
    // A folder that already exists is no error here, so the command can be called repeatedly.
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec.message()));
    return dir.string();
}

// Returns an array of [preset_id, format, settings] arrays, in the column order of the SELECT. A
// row that cannot be read fails the whole call, so the caller never gets a partial list.
Result<json> get_export_overrides(const CommandContext&, std::string project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto stmt = conn->prepare("SELECT preset_id, format, settings FROM export_preset_overrides");
    if (!stmt) return fail(AppError::invalid(fmt::format("Failed to query export overrides: {}", stmt.error().text())));
    json out = json::array();
    for (;;) {
        auto more = stmt->step();
        if (!more)
            return fail(AppError::invalid(fmt::format("Failed to read export overrides: {}", more.error().text())));
        // A successful step that yields false means the rows are used up.
        if (!*more) break;
        const auto row = stmt->row();
        json entry = json::array();
        for (int i = 0; i < 3; ++i) {
            auto text = row.required_text(i);
            if (!text) return fail(AppError::invalid(fmt::format("Row error: {}", text.error().text())));
            entry.push_back(*text);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// UTC time with exactly six fractional digits, so texts of the same length sort by time.
std::string rfc3339_now() {
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // The whole seconds go through strftime and the remainder is appended afterwards: a remainder
    // of 42 microseconds is padded to ".000042", where an unpadded 42 would read as 0.42 seconds.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm tm{};
    // Fills the caller's struct and not a shared static one, so concurrent commands do not
    // overwrite each other's time.
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return fmt::format("{}.{:06}+00:00", text, micros % 1'000'000);
}

Result<json> save_export_override(const CommandContext&, std::string project_id, std::string preset_id,
                                  std::string format, std::string settings) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // An upsert keyed by preset_id alone: saving a preset again under another format replaces its
    // row and does not add a second one. SQLite accepts this ON CONFLICT clause only while
    // preset_id has a unique constraint.
    auto done = conn->execute(
        "INSERT INTO export_preset_overrides (preset_id, format, settings, updated_at)\n"
        "         VALUES (?1, ?2, ?3, ?4)\n"
        "         ON CONFLICT(preset_id) DO UPDATE SET format = ?2, settings = ?3, updated_at = ?4",
        preset_id, format, settings, rfc3339_now());
    if (!done) return fail(AppError::invalid(fmt::format("Failed to save export override: {}", done.error().text())));
    return nullptr;
}

Result<json> delete_export_override(const CommandContext&, std::string project_id, std::string preset_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // Deleting a preset that has no row succeeds too, since a DELETE that matches nothing is not
    // an error.
    auto done = conn->execute("DELETE FROM export_preset_overrides WHERE preset_id = ?1", preset_id);
    if (!done) return fail(AppError::invalid(fmt::format("Failed to delete export override: {}", done.error().text())));
    return nullptr;
}

// Gives the fallback both when the row is missing and when the query fails, so callers cannot tell
// the two apart.
std::string meta_value(store::Connection& conn, std::string_view key, std::string fallback) {
    auto value = conn.query_optional(
        "SELECT value FROM schema_meta WHERE key = ?1", [](const store::Row& row) { return row.required_text(0); },
        key);
    if (!value || !*value) return fallback;
    return **value;
}

Result<json> get_export_last_selection(const CommandContext&, std::string project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // Each value falls back by itself: a project that has stored only a preset gets that preset
    // with "pdf".
    return json::array(
        {meta_value(*conn, "export_last_preset", "print-book-trade"), meta_value(*conn, "export_last_format", "pdf")});
}

Result<json> save_export_last_selection(const CommandContext&, std::string project_id, std::string preset_id,
                                        std::string format) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // The preset is written first, and a failure here returns before the stored format is touched.
    auto first =
        conn->execute("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('export_last_preset', ?1)", preset_id);
    if (!first) return fail(AppError::invalid(fmt::format("Failed to save last preset: {}", first.error().text())));
    auto second =
        conn->execute("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('export_last_format', ?1)", format);
    if (!second) return fail(AppError::invalid(fmt::format("Failed to save last format: {}", second.error().text())));
    return nullptr;
}

Result<json> get_project_author(const CommandContext&, std::string project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // An author never set and one saved as empty text both read as "".
    return meta_value(*conn, "author_name", "");
}

Result<json> set_project_author(const CommandContext&, std::string project_id, std::string author_name) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto done =
        conn->execute("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('author_name', ?1)", author_name);
    if (!done) return fail(AppError::invalid(fmt::format("Failed to save author name: {}", done.error().text())));
    return nullptr;
}

}  // namespace

// Returns the resolved path, and write_export writes to that result and not to the text it was
// given, so the path that was checked is the path that is used.
Result<fs::path> check_export_target(std::string_view path) {
    // The system would read the path only up to a NUL and write elsewhere.
    if (path.find('\0') != std::string_view::npos) {
        return fail(export_refusal("The export path holds a NUL character"));
    }
    const fs::path target(path);
    // A trailing slash leaves no file name: "/tmp/out/" is refused and "/tmp/out.pdf" passes.
    if (path.empty() || !target.is_absolute() || !target.has_filename()) {
        return fail(export_refusal("The export needs an absolute file path"));
    }
    auto data = app_data_dir();
    if (!data) return fail(data.error());
    std::error_code ec;
    // Resolves links and ".." in the part that exists and keeps the rest, since the export file
    // usually does not exist yet. Without this, a link into the data folder would pass the
    // comparison below.
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return fail(AppError::io(ec.message()));
    const fs::path data_dir = fs::weakly_canonical(*data, ec);
    if (!ec && is_below(resolved, data_dir)) {
        return fail(export_refusal("An export cannot be written into the application's data folder"));
    }
    if (fs::is_directory(resolved, ec)) return fail(AppError::io(fmt::format("{} is a folder", resolved.string())));
    return resolved;
}

// Judges a file by where it really lies. Any error while resolving paths counts as no, so the
// caller refuses the file.
bool is_project_cover_file(const fs::path& path) {
    auto base = projects_base_dir();
    if (!base) return false;
    std::error_code ec;
    // A link placed in a covers folder is followed first, so its target has to meet the layout
    // below.
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec || !fs::is_regular_file(file, ec)) return false;
    const fs::path projects = fs::weakly_canonical(*base, ec);
    if (ec) return false;
    // <projects>/<project id>/assets/covers/<file>
    const fs::path covers = file.parent_path();
    // For <projects>/p1/assets/covers/c.png this goes from covers up through assets to
    // <projects>/p1.
    const fs::path project = covers.parent_path().parent_path();
    // The depth must match exactly: a file in a subfolder of covers fails the first comparison.
    return covers.filename() == "covers" && covers.parent_path().filename() == "assets" &&
           project.parent_path() == projects && is_project_id(project.filename().string());
}

// The names after each handler stand for its parameters after the context, in the same order, so
// adding or moving a parameter means changing both places.
void register_commands(CommandTable& table) {
    table.sync("export_book_content", export_book_content, "projectId", "bookId");
    table.sync("generate_pdf", generate_pdf, "content", "settings");
    table.sync("generate_epub", generate_epub, "content", "settings", "coverImagePath");
    table.sync("write_export_file", write_export_file, "path", "contents");
    table.sync("write_export_text_file", write_export_text_file, "path", "contents");
    table.sync("open_path_in_system", open_path_in_system, "path");
    table.sync("get_export_temp_dir", get_export_temp_dir);
    table.sync("get_export_overrides", get_export_overrides, "projectId");
    table.sync("save_export_override", save_export_override, "projectId", "presetId", "format", "settings");
    table.sync("delete_export_override", delete_export_override, "projectId", "presetId");
    table.sync("get_export_last_selection", get_export_last_selection, "projectId");
    table.sync("save_export_last_selection", save_export_last_selection, "projectId", "presetId", "format");
    table.sync("get_project_author", get_project_author, "projectId");
    table.sync("set_project_author", set_project_author, "projectId", "authorName");
    register_preview_commands(table);
}

// Has to run before open_path_in_system is called, because that command fetches the ExportOpener
// managed here.
void register_states(ManagedStates& states, SystemOpener open) {
    states.manage(std::make_shared<PreviewState>());
    states.manage(std::make_shared<ExportOpener>(std::move(open)));
}

}  // namespace tolvan::exporter
