// Reader notes: remarks anchored to a passage of one scene. The anchor spans
// in the manuscript are the interface's; the core keeps the notes.

#include "manuscript/manuscript_internal.hpp"
#include "store/with_db.hpp"
#include "util/uuid.hpp"

namespace tolvan::manuscript {

namespace {

// Notes come back in the order their passages start in the scene; two notes with the same
// anchor_offset have no fixed order between them. The column list matches the one in
// get_notes_for_book because both feed detail::map_reader_note, so a change to the columns or
// their order has to be made in both queries.
Result<json> get_notes_for_scene(const CommandContext&, std::string project_id, std::string scene_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        return store::answer(
            c.query_all("SELECT id, scene_id, note_type, color, content, anchor_text, anchor_offset, anchor_length "
                        "FROM reader_notes WHERE scene_id = ?1 ORDER BY anchor_offset",
                        detail::map_reader_note, scene_id));
    });
}

Result<json> get_notes_for_book(const CommandContext&, std::string project_id, std::string book_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // A reader_notes row has no book of its own, so the book is reached through scene and
        // chapter. The sort follows reading order: chapter first, then scene, then offset, so a
        // note at offset 90 in the first scene comes before one at offset 5 in the second.
        return store::answer(c.query_all(
            "SELECT n.id, n.scene_id, n.note_type, n.color, n.content, n.anchor_text, n.anchor_offset, n.anchor_length "
            "FROM reader_notes n INNER JOIN scenes s ON n.scene_id = s.id INNER JOIN chapters c ON s.chapter_id = c.id "
            "WHERE c.book_id = ?1 ORDER BY c.sort_order, s.sort_order, n.anchor_offset",
            detail::map_reader_note, book_id));
    });
}

// Any id the caller put in the note is overwritten here, and the returned note carries the new
// one, which is how the interface learns it.
Result<ReaderNote> insert_reader_note(Connection& conn, ReaderNote note) {
    note.id = new_uuid();
    auto inserted = conn.execute(
        "INSERT INTO reader_notes (id, scene_id, note_type, color, content, anchor_text, anchor_offset, "
        "anchor_length) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        note.id, note.scene_id, note.note_type, note.color, note.content, note.anchor_text, note.anchor_offset,
        note.anchor_length);
    if (!inserted) return fail(inserted.error());
    return note;
}

Result<json> add_reader_note(const CommandContext&, std::string project_id, std::string scene_id, std::string note_type,
                             std::string color, std::string content, std::string anchor_text, int anchor_offset,
                             int anchor_length) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // The empty first value is the id, which insert_reader_note fills in. The values are
        // positional and five neighbours are strings, so a swapped pair would still compile. The
        // strings are moved out of the captured parameters, so this body can run only once per
        // call.
        return store::answer(insert_reader_note(c, ReaderNote{{},
                                                              std::move(scene_id),
                                                              std::move(note_type),
                                                              std::move(color),
                                                              std::move(content),
                                                              std::move(anchor_text),
                                                              anchor_offset,
                                                              anchor_length}));
    });
}

Result<json> update_reader_note(const CommandContext&, std::string project_id, std::string id, std::string content,
                                std::string note_type, std::string color) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // Only the remark, its type and its colour change; the scene and the anchor stay as they
        // were added. An id that matches no row updates nothing and still answers null, since only
        // a failing statement is an error.
        auto done = c.execute(
            "UPDATE reader_notes SET content = ?2, note_type = ?3, color = ?4, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
            id, content, note_type, color);
        if (!done) return fail(done.error());
        return nullptr;
    });
}

Result<json> delete_reader_note(const CommandContext&, std::string project_id, std::string id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        // Deleting an id that is already gone is a successful statement too, so repeating the
        // command does no harm.
        return store::answer(store::discard(c.execute("DELETE FROM reader_notes WHERE id = ?1", id)));
    });
}

}  // namespace

void detail::register_reader_note_commands(CommandTable& table) {
    table.sync("get_notes_for_scene", get_notes_for_scene, "projectId", "sceneId");
    table.sync("get_notes_for_book", get_notes_for_book, "projectId", "bookId");
    // The names line up by position with the handler's parameters after the context. Note that
    // this command takes noteType and color before content, while update_reader_note takes content
    // first; all are strings, so a mix-up would not be caught by the types.
    table.sync("add_reader_note", add_reader_note, "projectId", "sceneId", "noteType", "color", "content", "anchorText",
               "anchorOffset", "anchorLength");
    table.sync("update_reader_note", update_reader_note, "projectId", "id", "content", "noteType", "color");
    table.sync("delete_reader_note", delete_reader_note, "projectId", "id");
}

}  // namespace tolvan::manuscript
