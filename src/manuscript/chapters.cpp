// Chapter rows: append, insert, duplicate, update, delete and reorder, with
// their commands. Every chapter made here comes with one empty scene.

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/with_db.hpp"
#include "util/uuid.hpp"

namespace tolvan::manuscript {

using store::Row;

namespace {

// Builds the record handed back after an insert, without reading the row again. The summary stays
// empty and the word count 0, as in the struct. The id is taken by value so that callers can move
// theirs in.
Chapter new_chapter(std::string id, std::string_view book_id, std::string_view name, int sort_order,
                    std::string_view chapter_type) {
    Chapter c;
    c.id = std::move(id);
    c.book_id = std::string(book_id);
    c.name = std::string(name);
    c.sort_order = sort_order;
    c.chapter_type = std::string(chapter_type);
    return c;
}

}  // namespace

Result<ChapterWithScene> append_chapter_row(Connection& conn, std::string_view book_id, std::string_view name,
                                            std::string_view chapter_type) {
    // The savepoint keeps the chapter and its first scene together: if the scene fails, the
    // chapter is undone too. insert_book_with_contents calls this inside a savepoint of its own,
    // which nesting allows.
    return detail::atomically(conn, [&]() -> Result<ChapterWithScene> {
        std::string id = new_uuid();
        // The maximum is taken within the one book, so each book numbers its chapters separately.
        // A book without chapters yields -1 and its first chapter gets 0; one with orders 0 and 1
        // gives the next chapter 2.
        auto max = conn.query_one(
            "SELECT COALESCE(MAX(sort_order), -1) FROM chapters WHERE book_id = ?1",
            [](const Row& row) { return row.required_int32(0); }, book_id);
        if (!max) return fail(max.error());
        const int order = *max + 1;
        auto inserted = conn.execute(
            "INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES (?1, ?2, ?3, ?4, ?5)", id,
            book_id, name, order, chapter_type);
        if (!inserted) return fail(inserted.error());
        // The scene comes after the chapter row, whose id it refers to, and before that id is
        // moved into the result below.
        auto scene = append_scene_row(conn, id);
        if (!scene) return fail(scene.error());
        return ChapterWithScene{new_chapter(std::move(id), book_id, name, order, chapter_type), std::move(*scene)};
    });
}

Result<ChapterWithScene> insert_chapter_row_at(Connection& conn, std::string_view book_id, std::string_view name,
                                               int position) {
    return detail::atomically(conn, [&]() -> Result<ChapterWithScene> {
        // Chapters of this book at or after the position move up by one, and those of other books
        // stay put. With orders 0, 1, 2 and position 2, the last chapter moves to 3 and the new
        // one takes 2.
        if (auto shifted = shift_sort_orders(conn, SiblingTable::chapters, book_id, position); !shifted) {
            return fail(shifted.error());
        }
        std::string id = new_uuid();
        // The chapter type is left to the column default, while the record returned below says
        // "regular". The two must agree, or the caller is told a different type from the one
        // stored.
        auto inserted = conn.execute("INSERT INTO chapters (id, book_id, name, sort_order) VALUES (?1, ?2, ?3, ?4)", id,
                                     book_id, name, position);
        if (!inserted) return fail(inserted.error());
        auto scene = append_scene_row(conn, id);
        if (!scene) return fail(scene.error());
        return ChapterWithScene{new_chapter(std::move(id), book_id, name, position, "regular"), std::move(*scene)};
    });
}

Result<void> update_chapter_row(Connection& conn, std::string_view id, std::string_view name,
                                std::string_view summary) {
    // Name and summary are both overwritten, so a caller that changes one has to pass the current
    // value of the other. The lock is not looked at here; the update_chapter command checks it
    // beforehand.
    auto done = conn.execute(
        "UPDATE chapters SET name = ?2, summary = ?3, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE id = ?1",
        id, name, summary);
    if (!done) return fail(done.error());
    return {};
}

// Keeps two rules: the front matter stays, and a book keeps at least one regular chapter. Both are
// tested before the DELETE, so a refusal changes nothing. Only rows are handled here; the
// delete_chapter command removes the scene files.
Result<void> delete_chapter_row(Connection& conn, std::string_view id, std::string_view book_id) {
    auto type = conn.query_one(
        "SELECT chapter_type FROM chapters WHERE id = ?1", [](const Row& row) { return row.required_text(0); }, id);
    if (!type) return fail(type.error());
    if (*type == "front_matter") return fail(AppError::invalid("Cannot delete the front matter chapter"));
    // Front matter is left out of the count, as it does not make up for a missing chapter. With
    // front matter and two regular chapters one can be deleted; the second is then refused.
    auto regular = conn.query_one(
        "SELECT COUNT(*) FROM chapters WHERE book_id = ?1 AND chapter_type = 'regular'",
        [](const Row& row) { return row.required_int32(0); }, book_id);
    if (!regular) return fail(regular.error());
    if (*regular <= 1) return fail(AppError::invalid("Cannot delete the last chapter in a book"));
    auto done = conn.execute("DELETE FROM chapters WHERE id = ?1", id);
    if (!done) return fail(done.error());
    return {};
}

Result<void> reorder_chapter_rows(Connection& conn, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    // The front-matter chapter may lead the list or be left out, never follow.
    if (detail::chapter_type_or_regular(conn, ids[0]) != "front_matter") {
        for (std::size_t i = 1; i < ids.size(); ++i) {
            if (detail::chapter_type_or_regular(conn, ids[i]) == "front_matter") {
                return fail(AppError::invalid("Front matter must remain the first chapter"));
            }
        }
    }
    // Each id is a separate UPDATE, so the savepoint is what keeps a failure midway from leaving a
    // half-changed order.
    return detail::atomically(conn, [&]() -> Result<void> {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The sort_order is the place in the list, counted from 0.
            auto done = conn.execute("UPDATE chapters SET sort_order = ?2 WHERE id = ?1", ids[i], i);
            if (!done) return fail(done.error());
        }
        return {};
    });
}

// ---- commands ----

namespace {

Result<json> add_chapter(const CommandContext&, std::string project_id, std::string book_id, std::string name) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // The row operation makes no lock check, so it has to happen here, before anything is
        // written.
        if (auto ok = ensure_book_editable(c, book_id); !ok) return fail(ok.error());
        auto made = append_chapter_row(c, book_id, name, "regular");
        if (!made) return fail(made.error());
        // The file follows the rows, so a failed insert leaves no stray file behind.
        ensure_manuscript_file(project_id, made->scene.manuscript_path);
        return json(*made);
    });
}

Result<json> insert_chapter_at(const CommandContext&, std::string project_id, std::string book_id, std::string name,
                               int position) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_book_editable(c, book_id); !ok) return fail(ok.error());
        auto made = insert_chapter_row_at(c, book_id, name, position);
        if (!made) return fail(made.error());
        ensure_manuscript_file(project_id, made->scene.manuscript_path);
        return json(*made);
    });
}

Result<json> duplicate_chapter(const CommandContext&, std::string project_id, std::string source_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // The lock belongs to the book; this check finds it through the chapter, as the command is
        // given no book id.
        if (auto ok = ensure_chapter_editable(c, source_id); !ok) return fail(ok.error());
        auto source = c.query_one(
            "SELECT id, book_id, name, sort_order, chapter_type, summary, word_count FROM chapters WHERE id = ?1",
            detail::map_chapter, source_id);
        if (!source) return fail(source.error());
        // The copy would be inserted as a regular chapter, and front matter is kept out of that.
        if (source->chapter_type == "front_matter") {
            return fail(AppError::invalid("Cannot duplicate the front matter chapter"));
        }
        // The copy takes the source's name and the place right after it, but not its summary or
        // scenes: it starts with one empty scene. A source at 1 gives a copy at 2, and later
        // chapters move up by one.
        auto made = insert_chapter_row_at(c, source->book_id, source->name + " (copy)", source->sort_order + 1);
        if (!made) return fail(made.error());
        ensure_manuscript_file(project_id, made->scene.manuscript_path);
        return json(*made);
    });
}

Result<json> update_chapter(const CommandContext&, std::string project_id, std::string id, std::string name,
                            std::string summary) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_chapter_editable(c, id); !ok) return fail(ok.error());
        return store::answer(update_chapter_row(c, id, name, summary));
    });
}

Result<json> delete_chapter(const CommandContext&, std::string project_id, std::string id, std::string book_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_book_editable(c, book_id); !ok) return fail(ok.error());
        // Read before the rows are deleted, since the paths are stored only on the scenes. Scenes
        // with an empty path have no file to remove.
        auto paths = detail::collect_paths(
            c, "SELECT manuscript_path FROM scenes WHERE chapter_id = ?1 AND manuscript_path != ''", id);
        if (!paths) return fail(paths.error());
        if (auto done = delete_chapter_row(c, id, book_id); !done) return fail(done.error());
        auto dir = project_dir(project_id);
        if (!dir) return fail(dir.error());
        // Reached only once delete_chapter_row has succeeded, so a refusal, as for the last
        // regular chapter, keeps the files.
        delete_manuscript_files(*dir, *paths);
        return nullptr;
    });
}

Result<json> reorder_chapters(const CommandContext&, std::string project_id, std::vector<std::string> chapter_ids) {
    return store::with_db(project_id,
                          [&](Connection& c) { return store::answer(reorder_chapter_rows(c, chapter_ids)); });
}

}  // namespace

// Argument names are matched to parameters by position. delete_chapter takes the chapter id before
// the book id, both strings, so the compiler would not notice a swap.
void detail::register_chapter_commands(CommandTable& table) {
    table.sync("add_chapter", add_chapter, "projectId", "bookId", "name");
    table.sync("insert_chapter_at", insert_chapter_at, "projectId", "bookId", "name", "position");
    table.sync("duplicate_chapter", duplicate_chapter, "projectId", "sourceId");
    table.sync("update_chapter", update_chapter, "projectId", "id", "name", "summary");
    table.sync("delete_chapter", delete_chapter, "projectId", "id", "bookId");
    table.sync("reorder_chapters", reorder_chapters, "projectId", "chapterIds");
}

}  // namespace tolvan::manuscript
