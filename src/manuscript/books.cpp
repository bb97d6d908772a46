// Book rows: append, insert, duplicate, update, delete and reorder, with their
// commands. A book is never made empty: it comes with "Book Pages" and
// "Chapter 1", each with one empty scene.

#include <fmt/format.h>

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/with_db.hpp"
#include "util/uuid.hpp"

namespace tolvan::manuscript {

using store::Row;

namespace {

// Inserts the row at `sort_order` and gives it its two starting chapters.
Result<BookWithContents> insert_book_with_contents(Connection& conn, std::string_view name, int sort_order) {
    // The returned record is built here and not read back from the table. Fields that the INSERT
    // leaves out keep the defaults of the Book struct, such as status "draft" and a word count of
    // 0, so those must agree with the column defaults. No savepoint is opened here: both callers
    // already hold one.
    BookWithContents made;
    made.book.id = new_uuid();
    made.book.name = std::string(name);
    made.book.sort_order = sort_order;
    auto inserted =
        conn.execute("INSERT INTO books (id, name, sort_order) VALUES (?1, ?2, ?3)", made.book.id, name, sort_order);
    if (!inserted) return fail(inserted.error());
    // The order of the pairs sets the order in the book. append_chapter_row goes one past the
    // highest sort_order, which counts as -1 in a book without chapters, so "Book Pages" gets 0
    // and "Chapter 1" gets 1. The book row goes in first because both chapters carry its id.
    for (auto [chapter_name, type] : {std::pair{"Book Pages", "front_matter"}, std::pair{"Chapter 1", "regular"}}) {
        auto chapter = append_chapter_row(conn, made.book.id, chapter_name, type);
        if (!chapter) return fail(chapter.error());
        // Chapters and scenes are pushed in step, so scenes[i] is the first scene of chapters[i].
        made.chapters.push_back(std::move(chapter->chapter));
        made.scenes.push_back(std::move(chapter->scene));
    }
    return made;
}

}  // namespace

Result<BookWithContents> append_book_row(Connection& conn, std::string_view name) {
    // One savepoint spans the MAX query, the book and its chapters, so a failure partway leaves no
    // book without its contents. The savepoints of append_chapter_row nest inside it.
    return detail::atomically(conn, [&]() -> Result<BookWithContents> {
        // COALESCE turns the NULL of an empty table into -1, so the first book gets 0. Gaps do no
        // harm: with orders 0, 1 and 4 the next book gets 5.
        auto max = conn.query_one("SELECT COALESCE(MAX(sort_order), -1) FROM books",
                                  [](const Row& row) { return row.required_int32(0); });
        if (!max) return fail(max.error());
        return insert_book_with_contents(conn, name, *max + 1);
    });
}

Result<BookWithContents> insert_book_row_at(Connection& conn, std::string_view name, int position) {
    return detail::atomically(conn, [&]() -> Result<BookWithContents> {
        // Makes room before the insert; done afterwards, it would move the new row as well. With
        // orders 0, 1, 2 and position 1, the last two books move to 2 and 3 and the new one takes
        // 1. Books form a single list, hence no parent.
        if (auto shifted = shift_sort_orders(conn, SiblingTable::books, std::nullopt, position); !shifted) {
            return fail(shifted.error());
        }
        return insert_book_with_contents(conn, name, position);
    });
}

// Unlike the other row operations on books, this one applies the lock itself, because the rule
// depends on comparing the stored texts with the new ones.
Result<void> update_book_row(Connection& conn, std::string_view id, std::string_view name, std::string_view status,
                             std::string_view synopsis, std::string_view concept_, std::string_view blurb) {
    struct Stored {
        std::string status, name, synopsis, concept_, blurb;
    };
    auto stored = conn.query_one(
        "SELECT status, name, synopsis, concept, blurb FROM books WHERE id = ?1",
        [](const Row& row) -> Result<Stored> {
            Stored s;
            // The pointers follow the column order of the SELECT, status first. A new column has
            // to be added to the query, to this array and to the loop bound together.
            std::string* fields[] = {&s.status, &s.name, &s.synopsis, &s.concept_, &s.blurb};
            for (int i = 0; i < 5; ++i) {
                auto text = row.required_text(i);
                if (!text) return fail(text.error());
                *fields[i] = std::move(*text);
            }
            return s;
        },
        id);
    if (!stored) return fail(stored.error());
    // A locked book accepts a change of status alone, which is how it is unlocked.
    const bool locked = stored->status == "final" || stored->status == "published";
    // Unlocking and editing take two calls. From "final" to "draft" with the four texts unchanged
    // passes; the same call with a new name is refused. An unlocked book can be edited and locked
    // in one call, since only the stored status counts.
    if (locked && (stored->name != name || stored->synopsis != synopsis || stored->concept_ != concept_ ||
                   stored->blurb != blurb)) {
        return fail(
            AppError::invalid(fmt::format("Book is locked (status: {}). Change the status to edit.", stored->status)));
    }
    auto done = conn.execute(
        "UPDATE books SET name = ?2, status = ?3, synopsis = ?4, concept = ?5, blurb = ?6, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
        id, name, status, synopsis, concept_, blurb);
    if (!done) return fail(done.error());
    return {};
}

Result<void> reorder_book_rows(Connection& conn, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    return detail::atomically(conn, [&]() -> Result<void> {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The index becomes the sort_order, so the first id gets 0. Books that are not in the
            // list keep their old number.
            auto done = conn.execute("UPDATE books SET sort_order = ?2 WHERE id = ?1", ids[i], i);
            if (!done) return fail(done.error());
        }
        return {};
    });
}

// ---- commands ----

namespace {

// Called once the rows are in, so a failed insert creates no files. Both starting scenes get their
// empty file here.
json with_files(const std::string& project_id, const BookWithContents& made) {
    for (const auto& scene : made.scenes) ensure_manuscript_file(project_id, scene.manuscript_path);
    return json(made);
}

Result<json> add_book(const CommandContext&, std::string project_id, std::string name) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        auto made = append_book_row(c, name);
        if (!made) return fail(made.error());
        return with_files(project_id, *made);
    });
}

Result<json> insert_book_at(const CommandContext&, std::string project_id, std::string name, int position) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        auto made = insert_book_row_at(c, name, position);
        if (!made) return fail(made.error());
        return with_files(project_id, *made);
    });
}

Result<json> duplicate_book(const CommandContext&, std::string project_id, std::string source_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // A locked book cannot be duplicated either, although its own row would only be read.
        if (auto ok = ensure_book_editable(c, source_id); !ok) return fail(ok.error());
        auto source = c.query_one(
            "SELECT id, name, sort_order, status, synopsis, concept, blurb, word_count, cover_image FROM books "
            "WHERE id = ?1",
            detail::map_book, source_id);
        if (!source) return fail(source.error());
        // Only the name and place of the source are used: the copy gets the two starting chapters,
        // not the source's chapters or texts. A source at 2 puts the copy at 3, and the books from
        // 3 on move up by one.
        auto made = insert_book_row_at(c, source->name + " (copy)", source->sort_order + 1);
        if (!made) return fail(made.error());
        return with_files(project_id, *made);
    });
}

Result<json> update_book(const CommandContext&, std::string project_id, std::string id, std::string name,
                         std::string status, std::string synopsis, std::string concept_, std::string blurb) {
    // ensure_book_editable is not called here, as it would also refuse the change of status that
    // unlocks a book; update_book_row makes the finer check.
    return store::with_db(project_id, [&](Connection& c) {
        return store::answer(update_book_row(c, id, name, status, synopsis, concept_, blurb));
    });
}

Result<json> delete_book(const CommandContext&, std::string project_id, std::string id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = ensure_book_editable(c, id); !ok) return fail(ok.error());
        // The paths are gathered before the DELETE, while the chapter and scene rows they are
        // joined from are still there.
        auto paths =
            detail::collect_paths(c,
                                  "SELECT s.manuscript_path FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                                  "WHERE c.book_id = ?1 AND s.manuscript_path != ''",
                                  id);
        if (!paths) return fail(paths.error());
        // Counts all books, so that the project keeps at least one.
        auto count = c.query_one("SELECT COUNT(*) FROM books", [](const Row& row) { return row.required_int32(0); });
        if (!count) return fail(count.error());
        if (*count <= 1) return fail(AppError::invalid("Cannot delete the last book"));
        if (auto done = c.execute("DELETE FROM books WHERE id = ?1", id); !done) return fail(done.error());
        auto dir = project_dir(project_id);
        if (!dir) return fail(dir.error());
        // Files go last, so a delete that is refused or fails in the database leaves the text on
        // disk.
        delete_manuscript_files(*dir, *paths);
        return nullptr;
    });
}

Result<json> reorder_books(const CommandContext&, std::string project_id, std::vector<std::string> book_ids) {
    return store::with_db(project_id, [&](Connection& c) { return store::answer(reorder_book_rows(c, book_ids)); });
}

}  // namespace

// The strings after each function name its arguments in parameter order, leaving out the context.
// Several parameters share a type, so a swapped pair would still compile.
void detail::register_book_commands(CommandTable& table) {
    table.sync("add_book", add_book, "projectId", "name");
    table.sync("insert_book_at", insert_book_at, "projectId", "name", "position");
    table.sync("duplicate_book", duplicate_book, "projectId", "sourceId");
    table.sync("update_book", update_book, "projectId", "id", "name", "status", "synopsis", "concept", "blurb");
    table.sync("delete_book", delete_book, "projectId", "id");
    table.sync("reorder_books", reorder_books, "projectId", "bookIds");
}

}  // namespace tolvan::manuscript
