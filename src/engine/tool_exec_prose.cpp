// Prose the assistant writes into scenes: a new scene, a replaced scene and
// a passage inserted after an anchor. The scene's rows and its file change
// together: the rows are written in a savepoint, the file is staged in the
// caller's file batch, and both land with the batch's commit.

#include <fmt/format.h>
#include <sqlite3.h>

#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"

namespace tolvan::engine::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoWorkingDir = "No working directory available";

// Stages a scene file whole, through the manuscript path guard.
std::expected<void, std::string> write_scene_file(store::FileBatch& files, const fs::path& working_dir,
                                                  const std::string& manuscript_path, std::string_view html) {
    // The path stored with the scene is resolved against the working directory before anything is
    // staged, so a path the guard refuses leaves the batch as it was.
    auto file = manuscript::resolve_manuscript_path(working_dir, manuscript_path);
    if (!file) return std::unexpected(file.error().display());
    if (auto staged = files.stage(*file, html); !staged) return std::unexpected(staged.error().text());
    return {};
}

// The scene's text as this batch left it, else as it is on disk; none when
// the file cannot be read (or is not UTF-8), so no edit is built on a text
// that is not the scene's.
std::optional<std::string> read_scene_file(const store::FileBatch& files, const fs::path& working_dir,
                                           const std::string& manuscript_path) {
    auto file = manuscript::resolve_manuscript_path(working_dir, manuscript_path);
    if (!file) return std::nullopt;
    // The staged text has to win over the disk. With two inserts into one scene in the same batch,
    // the second must build on the first one's text, since the disk still holds the text from
    // before both and staging from it would lose the first passage.
    if (auto staged = files.staged(*file)) return staged;
    auto text = manuscript::read_scene_text(working_dir, manuscript_path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A savepoint for the rows whose failure also drops the files staged in it.
template <class F>
ToolResult in_prose_savepoint(Connection& conn, std::string_view tool, store::FileBatch& files, F&& body) {
    // The mark is taken before the body runs, so dropping back to it removes just what this call
    // staged. Files staged by earlier calls in the same batch stay.
    const auto mark = files.mark();
    auto result = in_savepoint(conn, tool, std::forward<F>(body));
    // Needed because the savepoint covers only rows. Without it a failed call could leave a file
    // in the batch that a later commit would write with no matching row changes.
    if (!result.success) files.drop_since(mark);
    return result;
}

json prose_data(const std::string& chapter_name, const std::string& path, std::optional<std::int64_t> number) {
    json data{{"chapter_name", chapter_name}, {"manuscript_path", path}, {"status", "ai_updated"}};
    // The key is left out, not set to null, when the caller has no number to report, as after
    // creating a scene.
    if (number) data["scene_number"] = *number;
    return data;
}

// Picks the chapter and converts the text first, then does all the writing inside one savepoint:
// the new row, its planning fields, its status, its count and last its file. A failure at any of
// these steps fails the whole call, so no half-filled scene stays behind.
ToolResult write_scene(Connection& conn, const json& args, const ToolContext& ctx, store::FileBatch& files) {
    constexpr std::string_view tool = "write_scene";
    const auto content = string_arg(args, "content");
    if (content.empty()) return tool_failure(tool, "Missing required field: content");
    if (!ctx.working_dir) return tool_failure(tool, kNoWorkingDir);
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return tool_failure(tool, database_error(chapters.error()));
    std::optional<std::string> chapter_id;
    const auto chapter_name = string_arg(args, "chapter_name");
    if (!chapter_name.empty()) {
        // A chapter name that does not resolve leaves the id empty and ends in the failure below.
        // It does not fall back to the context's chapter, which would put the prose in a chapter
        // the caller did not ask for.
        if (const auto* c = resolve_chapter(*chapters, chapter_name, ctx.book_id)) chapter_id = c->id;
    } else {
        chapter_id = ctx.chapter_id;
    }
    if (!chapter_id) {
        return tool_failure(tool, "Could not determine which chapter to add the scene to. Specify a chapter_name.");
    }
    // The label becomes the chapter's stored name once its id is found in the list. This matters
    // most when the chapter came from the context, because the argument is then empty.
    std::string label = chapter_name;
    for (const auto& c : *chapters) {
        if (c.id == *chapter_id) label = c.name;
    }
    const auto html = markdown_to_scene_html(content, ctx.original_content);

    return in_prose_savepoint(conn, tool, files, [&]() -> ToolResult {
        // The row comes first because its id and manuscript path are what the later steps write
        // to.
        auto scene = manuscript::append_scene_row(conn, *chapter_id);
        if (!scene) return tool_failure(tool, fmt::format("Failed to create scene: {}", scene.error().display()));
        std::vector<std::string> characters, items;
        std::optional<std::string> location, pov, event;
        // In these lookups the first test asks whether the query worked and the second whether it
        // found a match. A name that fails either is skipped and the scene is still created. Ids
        // are added once, so a name given twice yields one id.
        for (const auto& name : string_elements(args, "characters")) {
            if (auto f = world::find_character_by_name(conn, name); f && *f) add_unique(characters, (*f)->id);
        }
        for (const auto& name : string_elements(args, "items")) {
            if (auto f = world::find_item_by_name(conn, name); f && *f) add_unique(items, (*f)->id);
        }
        if (auto name = string_arg(args, "location"); !name.empty()) {
            if (auto f = world::find_location_by_name(conn, name); f && *f) location = (*f)->id;
        }
        if (auto name = string_arg(args, "pov_character"); !name.empty()) {
            if (auto f = world::find_character_by_name(conn, name); f && *f) {
                pov = (*f)->id;
                // The point-of-view character also counts as present in the scene. Adding it
                // uniquely keeps a single entry when the characters argument already named it.
                add_unique(characters, (*f)->id);
            }
        }
        if (auto name = string_arg(args, "event"); !name.empty()) {
            if (auto f = world::find_event_by_name(conn, name); f && *f) event = (*f)->id;
        }
        // The values are positional, in the same order replace_scene_content uses: synopsis,
        // outline notes, point of view, location, event, event position, scene type, characters,
        // items, tags. The id lists are stored as JSON text, so two ids become ["a","b"] and an
        // empty list becomes [].
        manuscript::ScenePlanning fields{string_arg(args, "synopsis"),
                                         "",
                                         pov,
                                         location,
                                         event,
                                         "during",
                                         string_arg_or(args, "scene_type", "none"),
                                         json(characters).dump(),
                                         json(items).dump(),
                                         "[]"};
        if (auto done = manuscript::update_scene_row(conn, scene->id, fields); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        if (auto done = manuscript::update_scene_status_row(conn, scene->id, "ai_updated"); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        // The count guards the prose against the outline tools' removals.
        if (auto done = manuscript::recount_scene_file(conn, scene->manuscript_path, html); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        // Staging comes after every row write, so a row error returns before the batch is touched,
        // and a staging error fails the body and with it the savepoint.
        if (auto written = write_scene_file(files, *ctx.working_dir, scene->manuscript_path, html); !written) {
            return tool_failure(tool, fmt::format("Failed to write: {}", written.error()));
        }
        auto result =
            success(tool,
                    fmt::format("Created new scene in '{}' with {} characters of prose (marked as ai_updated)", label,
                                content.size()),
                    "scene", scene->id);
        result.data = prose_data(label, scene->manuscript_path, std::nullopt);
        return result;
    });
}

// Holds copies, because the lists that find_target searches are gone once it returns.
struct Target {
    Chapter chapter;
    Scene scene;
};

// Expects a number of at least 1, which both callers check first. Scenes are counted from 1 in the
// order list_chapter_scenes returns them.
std::expected<Target, std::string> find_target(Connection& conn, const std::string& chapter_name, std::int64_t number,
                                               const std::optional<std::string>& book) {
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return std::unexpected(database_error(chapters.error()));
    const auto* chapter = resolve_chapter(*chapters, chapter_name, book);
    if (!chapter) return std::unexpected(fmt::format("Chapter '{}' not found", chapter_name));
    auto listed = list_chapter_scenes(conn, chapter->id);
    if (!listed) return std::unexpected(database_error(listed.error()));
    const auto& scenes = *listed;
    // With 3 scenes, number 3 passes and reads index 2, while 4 is refused. Zero would pass this
    // comparison and then index before the start, so the callers' check for numbers below 1 must
    // stay.
    if (static_cast<std::uint64_t>(number) > scenes.size()) {
        return std::unexpected(
            fmt::format("Scene {} not found in '{}' (has {} scenes)", number, chapter->name, scenes.size()));
    }
    return Target{*chapter, scenes[static_cast<std::size_t>(number - 1)]};
}

// Writes the rows in a savepoint, then stages the file; the rows stay only
// when the file was staged.
template <class Rows>
ToolResult write_scene_change(Connection& conn, std::string_view tool, store::FileBatch& files,
                              const fs::path& working_dir, const Scene& scene, const std::string& html, Rows&& rows,
                              ToolResult done) {
    // The caller builds the success result beforehand, and it is handed back only after the rows,
    // the count and the file have all gone through. Any earlier failure replaces it.
    return in_prose_savepoint(conn, tool, files, [&]() -> ToolResult {
        if (auto updated = rows(); !updated) return tool_failure(tool, database_error(updated.error()));
        // The html here is the scene's whole new text, also for an insert, so the count covers the
        // full scene and not just the added passage.
        if (auto counted = manuscript::recount_scene_file(conn, scene.manuscript_path, html); !counted) {
            return tool_failure(tool, database_error(counted.error()));
        }
        if (auto written = write_scene_file(files, working_dir, scene.manuscript_path, html); !written) {
            return tool_failure(tool, fmt::format("Failed to write: {}", written.error()));
        }
        return done;
    });
}

// Replaces the text without reading the old one, so it also works on a scene whose file is empty
// or unreadable. The synopsis is optional and decides how the rows change.
ToolResult replace_scene_content(Connection& conn, const json& args, const ToolContext& ctx, store::FileBatch& files) {
    constexpr std::string_view tool = "replace_scene_content";
    const auto chapter_name = string_arg(args, "chapter_name");
    const auto number = int_arg(args, "scene_number");
    const auto content = string_arg(args, "content");
    if (chapter_name.empty() || number < 1 || content.empty()) {
        return tool_failure(tool, "Missing required fields: chapter_name, scene_number, content");
    }
    if (!ctx.working_dir) return tool_failure(tool, kNoWorkingDir);
    auto target = find_target(conn, chapter_name, number, ctx.book_id);
    if (!target) return tool_failure(tool, target.error());
    // Refers into target, which must stay alive until write_scene_change has returned, since the
    // row callback reads the scene through it.
    const auto& scene = target->scene;
    const auto html = markdown_to_scene_html(content, ctx.original_content);
    const auto synopsis = string_arg(args, "synopsis");
    auto result = success(tool,
                          fmt::format("Replaced scene {} in '{}' ({} characters, marked as ai_updated)", number,
                                      target->chapter.name, content.size()),
                          "scene", scene.id);
    result.data = prose_data(target->chapter.name, scene.manuscript_path, number);
    return write_scene_change(
        conn, tool, files, *ctx.working_dir, scene, html,
        [&]() -> Result<void> {
            if (auto done = manuscript::update_scene_status_row(conn, scene.id, "ai_updated"); !done) return done;
            // With no new synopsis the old one is kept but flagged stale, as it was written for
            // the text now being replaced.
            if (synopsis.empty()) return manuscript::set_synopsis_stale_row(conn, scene.id, true);
            // The planning record is passed whole, so every field other than the synopsis is
            // carried over from the loaded scene. Leaving one out would pass an empty value in
            // place of the scene's own.
            manuscript::ScenePlanning fields{synopsis,          scene.outline_notes, scene.pov_character_id,
                                             scene.location_id, scene.event_id,      scene.event_position,
                                             scene.scene_type,  scene.character_ids, scene.item_ids,
                                             scene.tags};
            if (auto done = manuscript::update_scene_row(conn, scene.id, fields); !done) return done;
            // The synopsis was supplied together with this text, so an earlier stale flag no
            // longer applies.
            return manuscript::set_synopsis_stale_row(conn, scene.id, false);
        },
        std::move(result));
}

// Reads the scene's current text, splices the converted passage in after the anchor and stages the
// result as a whole file. A missing anchor fails the call before any row or file is changed.
ToolResult insert_into_scene(Connection& conn, const json& args, const ToolContext& ctx, store::FileBatch& files) {
    constexpr std::string_view tool = "insert_into_scene";
    const auto chapter_name = string_arg(args, "chapter_name");
    const auto number = int_arg(args, "scene_number");
    const auto anchor = string_arg(args, "insert_after");
    const auto content = string_arg(args, "content");
    if (chapter_name.empty() || number < 1 || anchor.empty() || content.empty()) {
        return tool_failure(tool, "Missing required fields: chapter_name, scene_number, insert_after, content");
    }
    if (!ctx.working_dir) return tool_failure(tool, kNoWorkingDir);
    auto target = find_target(conn, chapter_name, number, ctx.book_id);
    if (!target) return tool_failure(tool, target.error());
    const auto& scene = target->scene;
    const auto old = read_scene_file(files, *ctx.working_dir, scene.manuscript_path);
    // A file that cannot be read and one that is empty are refused alike, since neither has text
    // to hold the anchor.
    if (!old || old->empty()) return tool_failure(tool, "Scene has no existing content to insert into");
    const auto at = find_insert_position(*old, anchor);
    if (!at) {
        return tool_failure(tool,
                            fmt::format("Could not find anchor text in scene. Tried: \"{}...\"", cut_utf8(anchor, 60)));
    }
    // Only the new passage is converted; the text on both sides is kept byte for byte. With
    // <p>A</p><p>B</p> and position 8, the passage lands between the two paragraphs. A position
    // equal to the length appends it.
    const auto html = old->substr(0, *at) + markdown_to_scene_html(content, ctx.original_content) + old->substr(*at);
    auto result = success(tool,
                          fmt::format("Inserted {} characters into scene {} of '{}' (marked as ai_updated)",
                                      content.size(), number, target->chapter.name),
                          "scene", scene.id);
    result.data = prose_data(target->chapter.name, scene.manuscript_path, number);
    return write_scene_change(
        conn, tool, files, *ctx.working_dir, scene, html,
        [&]() -> Result<void> {
            if (auto done = manuscript::update_scene_status_row(conn, scene.id, "ai_updated"); !done) return done;
            // This tool takes no synopsis, so the existing one is flagged stale after every
            // insert.
            return manuscript::set_synopsis_stale_row(conn, scene.id, true);
        },
        std::move(result));
}

ToolResult run_prose_tool(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx,
                          store::FileBatch& files) {
    if (name == "write_scene") return write_scene(conn, args, ctx, files);
    if (name == "replace_scene_content") return replace_scene_content(conn, args, ctx, files);
    // Any name other than the two above ends up here, so callers must pass only the three prose
    // tool names, and a new tool needs its own test before this line.
    return insert_into_scene(conn, args, ctx, files);
}

}  // namespace

// Runs in one of two ways. With a batch in the context it only stages, and committing is left to
// the batch's owner. Without one it makes its own batch and commits before returning. That batch
// gets an empty path when there is no working directory, but each tool refuses such a call before
// staging.
ToolResult execute_prose_tool(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx) {
    if (ctx.files != nullptr) return run_prose_tool(conn, name, args, ctx, *ctx.files);
    // A call of its own commits its rows and file as one change, in a
    // transaction of its own unless the caller holds one.
    store::FileBatch files(ctx.working_dir.value_or(fs::path{}));
    std::optional<store::Transaction> transaction;
    // SQLite reports nonzero here when no transaction is open. It does not allow a second BEGIN
    // inside an open one, so in that case the optional stays empty and the rows join the caller's
    // transaction.
    if (sqlite3_get_autocommit(conn.handle()) != 0) {
        auto begun = conn.transaction(true);
        if (!begun) return tool_failure(name, database_error(begun.error()));
        transaction.emplace(std::move(*begun));
    }
    auto result = run_prose_tool(conn, name, args, ctx, files);
    // Leaves before the commit, so after a failed tool neither the batch nor a transaction begun
    // here is committed.
    if (!result.success) return result;
    // The row commit is handed to the batch as a callback, so files and rows are settled in one
    // step and an error from either comes back as a tool failure. When the caller holds the
    // transaction the callback does nothing and reports success, and the rows stay pending until
    // that caller commits.
    auto committed =
        files.commit(conn, [&]() -> Result<void> { return transaction ? transaction->commit() : Result<void>{}; });
    if (!committed) return tool_failure(name, database_error(committed.error()));
    return result;
}

}  // namespace tolvan::engine::tools
