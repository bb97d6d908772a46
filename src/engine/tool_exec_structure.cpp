// Books, chapters and scenes: create, re-summarise, delete and move.

#include <fmt/format.h>

#include <algorithm>

#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "store/sqlite.hpp"

namespace tolvan::engine::tools {

namespace {

// Holds copies rather than pointers, so the result stays valid after the lists inside
// find_numbered_scene are gone.
struct FoundScene {
    Chapter chapter;
    Scene scene;
    // Includes the found scene itself, in list order. reorder_scene depends on that when it
    // removes the entry at number - 1.
    std::vector<Scene> siblings;
};

// The chapter by resolve_chapter and scene `number` among its live scenes.
// Query failures count as empty lists; the failure is the message to report.
std::expected<FoundScene, std::string> find_numbered_scene(Connection& conn, const std::string& chapter_name,
                                                           std::int64_t number,
                                                           const std::optional<std::string>& book) {
    auto chapters = manuscript::query_all_chapters(conn);
    // chapter below points into this list, which therefore must live until the chapter is copied
    // into the result.
    const auto list = chapters ? std::move(*chapters) : std::vector<Chapter>{};
    const auto* chapter = resolve_chapter(list, chapter_name, book);
    if (!chapter) return std::unexpected(fmt::format("Chapter '{}' not found", chapter_name));
    auto listed = list_chapter_scenes(conn, chapter->id);
    auto scenes = listed ? std::move(*listed) : std::vector<Scene>{};
    // The lower bound is tested first, so a negative number never reaches the unsigned cast. It
    // also covers an empty list, where every number is out of range.
    if (number < 1 || static_cast<std::uint64_t>(number) > scenes.size()) {
        return std::unexpected(
            fmt::format("Scene {} not found in '{}' (has {} scenes)", number, chapter->name, scenes.size()));
    }
    // Copied out before scenes is moved into the result. Taking the element after that move would
    // read from an emptied vector.
    auto scene = scenes[static_cast<std::size_t>(number - 1)];
    return FoundScene{*chapter, std::move(scene), std::move(scenes)};
}

ToolResult create_book(Connection& conn, const json& args) {
    constexpr std::string_view tool = "create_book";
    const auto title = string_arg(args, "title");
    if (title.empty()) return tool_failure(tool, "Missing required field: title");
    auto book = manuscript::append_book_row(conn, title);
    if (!book) return tool_failure(tool, database_error(book.error()));
    return success(tool, fmt::format("Created book '{}'", title), "book", book->book.id, title);
}

// The book is chosen from book_id, then book_name, then the book in the context. Each later source
// is tried only while none has been found, and without any of them nothing is created.
ToolResult create_chapter(Connection& conn, const json& args, const ToolContext& ctx) {
    constexpr std::string_view tool = "create_chapter";
    const auto title = string_arg(args, "title");
    if (title.empty()) return tool_failure(tool, "Missing required field: title");
    std::optional<std::string> book;
    if (auto id = string_arg(args, "book_id"); !id.empty()) book = id;
    if (!book) {
        if (auto name = string_arg(args, "book_name"); !name.empty()) book = resolve_book(conn, name);
    }
    if (!book) book = ctx.book_id;
    if (!book) {
        return tool_failure(tool,
                            "Could not determine which book to add the chapter to. Specify a book_name or "
                            "ensure a book is selected.");
    }
    // The position is not chosen here: the row is appended to the book, with the type "regular"
    // rather than "front_matter", which read_outline marks specially.
    auto chapter = manuscript::append_chapter_row(conn, *book, title, "regular");
    if (!chapter) return tool_failure(tool, database_error(chapter.error()));
    return success(tool, fmt::format("Created chapter '{}'", title), "chapter", chapter->chapter.id, title);
}

// A chapter named by the model: the current book's chapters first, then the
// others in book and chapter order, so a same-named chapter elsewhere is not
// taken silently ahead of the writer's own book.
std::optional<std::string> chapter_id_by_name(Connection& conn, const std::string& name,
                                              const std::optional<std::string>& book) {
    const auto key = text::lower(name);
    auto id_of = [](const store::Row& r) { return r.text(0); };
    // The exact name is tried in all books before any partial match. An exact "Storm" in another
    // book thus wins over "After the Storm" in the current one. IS yields 1 or 0 even when ?2 is
    // NULL, so without a current book the sort orders alone decide.
    if (auto row =
            conn.query_optional("SELECT c.id FROM chapters c JOIN books b ON c.book_id = b.id WHERE LOWER(c.name) = ?1 "
                                "ORDER BY (c.book_id IS ?2) DESC, b.sort_order, c.sort_order LIMIT 1",
                                id_of, key, book);
        row && *row) {
        return **row;
    }
    // Second attempt, matching the key anywhere in the name. Escaping makes % and _ in the name
    // count as plain characters; without it a name such as "100%" would act as a pattern. The C++
    // literal '\\' reaches SQL as one backslash.
    if (auto row = conn.query_optional(
            "SELECT c.id FROM chapters c JOIN books b ON c.book_id = b.id WHERE LOWER(c.name) LIKE ?1 ESCAPE '\\' "
            "ORDER BY (c.book_id IS ?2) DESC, b.sort_order, c.sort_order LIMIT 1",
            id_of, "%" + store::escape_like(key) + "%", book);
        row && *row) {
        return **row;
    }
    return std::nullopt;
}

// Finds the chapter as create_chapter finds its book: an explicit id first, then the name, then
// the chapter in the context. The name search prefers the context's book.
ToolResult create_scene(Connection& conn, const json& args, const ToolContext& ctx) {
    constexpr std::string_view tool = "create_scene";
    std::optional<std::string> chapter;
    if (auto id = string_arg(args, "chapter_id"); !id.empty()) chapter = id;
    if (!chapter) {
        if (auto name = string_arg(args, "chapter_name"); !name.empty()) {
            chapter = chapter_id_by_name(conn, name, ctx.book_id);
        }
    }
    if (!chapter) chapter = ctx.chapter_id;
    if (!chapter) {
        return tool_failure(tool,
                            "Could not determine which chapter to add the scene to. Specify a chapter_name or "
                            "ensure a chapter is selected.");
    }
    auto scene = manuscript::append_scene_row(conn, *chapter);
    if (!scene) return tool_failure(tool, database_error(scene.error()));
    const auto title = string_arg(args, "title");
    // The title is optional. Without one the message stays general and the result carries no name,
    // rather than an empty one.
    return success(tool, title.empty() ? std::string("Created scene") : fmt::format("Created scene '{}'", title),
                   "scene", scene->id, title.empty() ? std::nullopt : std::optional(title));
}

// A scene_id is used directly and skips the chapter lookup. Otherwise the chapter name and scene
// number are turned into an id first, so that the update below has a single form.
ToolResult update_scene_synopsis(Connection& conn, const json& args, const ToolContext& ctx) {
    constexpr std::string_view tool = "update_scene_synopsis";
    const auto synopsis = string_arg(args, "synopsis");
    if (synopsis.empty()) return tool_failure(tool, "Missing required field: synopsis");
    std::string scene_id = string_arg(args, "scene_id");
    if (scene_id.empty()) {
        const auto chapter_name = string_arg(args, "chapter_name");
        const auto number = int_arg(args, "scene_number");
        if (chapter_name.empty() || number < 1) {
            return tool_failure(tool, "Provide either scene_id, or chapter_name + scene_number");
        }
        auto chapters = manuscript::query_all_chapters(conn);
        // Database errors are reported as such here, whereas find_numbered_scene treats a failed
        // query as an empty list.
        if (!chapters) return tool_failure(tool, database_error(chapters.error()));
        const auto* chapter = resolve_chapter(*chapters, chapter_name, ctx.book_id);
        if (!chapter) return tool_failure(tool, fmt::format("Chapter '{}' not found", chapter_name));
        auto scenes = list_chapter_scenes(conn, chapter->id);
        if (!scenes) return tool_failure(tool, database_error(scenes.error()));
        // Numbers below 1 were refused above, so the cast is sound and only the upper bound is
        // left to test.
        if (static_cast<std::uint64_t>(number) > scenes->size()) {
            return tool_failure(
                tool, fmt::format("Scene {} not found in '{}' (has {} scenes)", number, chapter->name, scenes->size()));
        }
        scene_id = (*scenes)[static_cast<std::size_t>(number - 1)].id;
    }
    // Storing the text and clearing synopsis_stale in one statement keeps the two in step, and
    // read_outline then drops its warning. The arguments bind by position: scene_id is ?1 and
    // synopsis is ?2, although ?2 comes first in the SQL.
    auto done = conn.execute(
        "UPDATE scenes SET synopsis = ?2, synopsis_stale = 0, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE id = ?1",
        scene_id, synopsis);
    if (!done) return tool_failure(tool, database_error(done.error()));
    // A scene_id given by the model is not looked up beforehand. An update that changes no row is
    // how an unknown id is noticed.
    if (*done == 0) return tool_failure(tool, "Scene not found");
    return success(tool, "Updated scene synopsis", "scene", scene_id);
}

ToolResult delete_scene(Connection& conn, const json& args, const ToolContext& ctx) {
    constexpr std::string_view tool = "delete_scene";
    const auto chapter_name = string_arg(args, "chapter_name");
    const auto number = int_arg(args, "scene_number");
    // Scene numbers start at 1, so a lower value is handled like a missing one.
    if (chapter_name.empty() || number < 1) {
        return tool_failure(tool, "Missing required fields: chapter_name, scene_number");
    }
    auto found = find_numbered_scene(conn, chapter_name, number, ctx.book_id);
    if (!found) return tool_failure(tool, found.error());
    // Uses the ids from the lookup, not the model's name and number, so the row deleted is the one
    // that was found. The chapter id goes along with the scene id.
    if (auto done = manuscript::soft_delete_scene_row(conn, found->scene.id, found->chapter.id); !done) {
        return tool_failure(tool, done.error().display());
    }
    return success(tool, fmt::format("Deleted scene {} from '{}'", number, found->chapter.name), "scene",
                   found->scene.id);
}

// Has two paths. A different target chapter moves the row there; otherwise the chapter's list of
// scene ids is rebuilt in the new order and written back as a whole.
ToolResult reorder_scene(Connection& conn, const json& args, const ToolContext& ctx) {
    constexpr std::string_view tool = "reorder_scene";
    const auto chapter_name = string_arg(args, "chapter_name");
    const auto number = int_arg(args, "scene_number");
    const auto target = int_arg(args, "target_position");
    if (chapter_name.empty() || number < 1 || target < 1) {
        return tool_failure(tool, "Missing required fields: chapter_name, scene_number, target_position");
    }
    auto found = find_numbered_scene(conn, chapter_name, number, ctx.book_id);
    if (!found) return tool_failure(tool, found.error());
    const auto target_name = string_arg(args, "target_chapter_name");
    // The two names are compared as typed, ignoring case. A missing target name, or the same name
    // again, means a move within the chapter.
    if (!target_name.empty() && text::lower(target_name) != text::lower(chapter_name)) {
        auto chapters = manuscript::query_all_chapters(conn);
        const auto list = chapters ? std::move(*chapters) : std::vector<Chapter>{};
        const auto* into = resolve_chapter(list, target_name, ctx.book_id);
        if (!into) return tool_failure(tool, fmt::format("Target chapter '{}' not found", target_name));
        // Turns the 1-based target into a 0-based position, so 3 becomes 2. The cap is applied
        // while the value is still 64 bits wide, because narrowing a larger number to int would
        // change it.
        const auto position = static_cast<int>(std::min<std::int64_t>(target - 1, INT32_MAX));
        if (auto done = manuscript::move_scene_row(conn, found->scene.id, into->id, position); !done) {
            return tool_failure(tool, done.error().display());
        }
        return success(tool,
                       fmt::format("Moved scene {} from '{}' to position {} in '{}'", number, found->chapter.name,
                                   target, into->name),
                       "scene", found->scene.id);
    }
    std::vector<std::string> ids;
    for (const auto& s : found->siblings) ids.push_back(s.id);
    // The scene is taken out before the new place is worked out, so target is its position in the
    // finished list. find_numbered_scene has already checked that number is within the list.
    ids.erase(ids.begin() + (number - 1));
    // Targets past the end are capped to mean last. For scenes A, B, C, D, moving scene 2 to
    // position 4 leaves A, C, D, gives at = 3 and ends as A, C, D, B. Position 9 gives the same
    // result, and position 1 gives B, A, C, D.
    const auto at = std::min<std::uint64_t>(static_cast<std::uint64_t>(target - 1), ids.size());
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), found->scene.id);
    // Receives the ids of all scenes in the chapter's list, not just the moved one, since the
    // others shift as well.
    if (auto done = manuscript::reorder_scene_rows(conn, ids); !done) {
        return tool_failure(tool, done.error().display());
    }
    return success(tool, fmt::format("Moved scene {} to position {} in '{}'", number, target, found->chapter.name),
                   "scene", found->scene.id);
}

}  // namespace

// Chooses the handler by tool name. The last call is reached by any name not matched above it, so
// callers must pass only structure tool names, and a new tool needs its own test before that line.
ToolResult execute_structure_tool(Connection& conn, std::string_view name, const json& args, const ToolContext& ctx) {
    if (name == "create_book") return create_book(conn, args);
    if (name == "create_chapter") return create_chapter(conn, args, ctx);
    if (name == "create_scene") return create_scene(conn, args, ctx);
    if (name == "update_scene_synopsis") return update_scene_synopsis(conn, args, ctx);
    if (name == "delete_scene") return delete_scene(conn, args, ctx);
    return reorder_scene(conn, args, ctx);
}

}  // namespace tolvan::engine::tools
