// Book notes: the author's free-form notes of a project, pinned ones first.

#include "manuscript/manuscript_internal.hpp"
#include "store/with_db.hpp"
#include "util/uuid.hpp"

namespace tolvan::manuscript {

// Equal `sort_order` values can occur, because `reorder_book_notes` renumbers only the ids it is
// given; the newer note then comes first.
Result<std::vector<BookNote>> query_book_notes(Connection& conn) {
    return conn.query_all(
        "SELECT id, title, content, tags, sort_order, pinned, created_at, updated_at FROM book_notes "
        "ORDER BY pinned DESC, sort_order, created_at DESC",
        detail::map_book_note);
}

namespace {

Result<json> get_all_book_notes(const CommandContext&, std::string project_id) {
    return store::with_db(project_id, [](Connection& c) { return store::answer(query_book_notes(c)); });
}

Result<json> add_book_note(const CommandContext&, std::string project_id, std::string title) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        BookNote note;
        note.id = new_uuid();
        note.title = std::move(title);
        // An empty table yields -1, so the first note gets 0; with a highest value of 4 the next
        // gets 5. New notes thus go behind the others of their pinned group.
        auto max = c.query_value<std::int64_t>("SELECT COALESCE(MAX(sort_order), -1) FROM book_notes");
        note.sort_order = static_cast<int>((max ? *max : -1) + 1);
        auto inserted = c.execute("INSERT INTO book_notes (id, title, sort_order) VALUES (?1, ?2, ?3)", note.id,
                                  note.title, note.sort_order);
        if (!inserted) return fail(inserted.error());
        // The insert leaves the timestamps to the table, so the creation time is read back for the
        // reply. If that read fails, the note is still stored and is returned with empty times.
        auto created = c.query_value<std::string>("SELECT created_at FROM book_notes WHERE id = ?1", note.id);
        note.created_at = created ? *created : std::string();
        note.updated_at = note.created_at;
        return json(note);
    });
}

// Overwrites all four editable fields, so a caller must send the unchanged ones too. Position and
// creation time stay as they are, and an unknown id changes no row but still succeeds.
Result<json> update_book_note(const CommandContext&, std::string project_id, std::string id, std::string title,
                              std::string content, std::string tags, bool pinned) {
    return store::with_db(project_id, [&](Connection& c) {
        return store::answer(
            store::discard(c.execute("UPDATE book_notes SET title = ?2, content = ?3, tags = ?4, pinned = ?5, "
                                     "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                                     id, title, content, tags, pinned ? 1 : 0)));
    });
}

// The remaining positions are not closed up: removing 1 from 0, 1, 2 leaves 0 and 2, which still
// sort correctly.
Result<json> delete_book_note(const CommandContext&, std::string project_id, std::string id) {
    return store::with_db(project_id, [&](Connection& c) {
        return store::answer(store::discard(c.execute("DELETE FROM book_notes WHERE id = ?1", id)));
    });
}

Result<json> reorder_book_notes(const CommandContext&, std::string project_id, std::vector<std::string> note_ids) {
    return store::with_db(project_id, [&](Connection& c) {
        return store::answer(detail::atomically(c, [&]() -> Result<void> {
            // The place in the list becomes the position: ["b", "a"] gives b 0 and a 1. An id
            // listed twice keeps its last place, and pinned notes still come before the others
            // whatever their number.
            for (std::size_t i = 0; i < note_ids.size(); ++i) {
                auto updated = c.execute("UPDATE book_notes SET sort_order = ?2 WHERE id = ?1", note_ids[i], i);
                if (!updated) return fail(updated.error());
            }
            return {};
        }));
    });
}

}  // namespace

// The names after each handler stand for its parameters following the context, in the same order,
// so adding or moving a parameter means changing both.
void detail::register_book_note_commands(CommandTable& table) {
    table.sync("get_all_book_notes", get_all_book_notes, "projectId");
    table.sync("add_book_note", add_book_note, "projectId", "title");
    table.sync("update_book_note", update_book_note, "projectId", "id", "title", "content", "tags", "pinned");
    table.sync("delete_book_note", delete_book_note, "projectId", "id");
    table.sync("reorder_book_notes", reorder_book_notes, "projectId", "noteIds");
}

}  // namespace tolvan::manuscript
