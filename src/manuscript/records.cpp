// The manuscript records, their JSON form, the shared read queries and the book lock.

#include <fmt/format.h>

#include "manuscript/manuscript_internal.hpp"

namespace tolvan::manuscript {

using store::Row;

// Built member by member: an initializer list would copy every nested value.
void to_json(json& j, const Book& v) {
    j = json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["sort_order"] = v.sort_order;
    j["status"] = v.status;
    j["synopsis"] = v.synopsis;
    j["concept"] = v.concept_;
    j["blurb"] = v.blurb;
    j["word_count"] = v.word_count;
    j["cover_image"] = v.cover_image;
}

void to_json(json& j, const Chapter& v) {
    j = json::object();
    j["id"] = v.id;
    j["book_id"] = v.book_id;
    j["name"] = v.name;
    j["sort_order"] = v.sort_order;
    j["chapter_type"] = v.chapter_type;
    j["summary"] = v.summary;
    j["word_count"] = v.word_count;
}

namespace {
json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
}  // namespace

void to_json(json& j, const Scene& v) {
    j = json::object();
    j["id"] = v.id;
    j["chapter_id"] = v.chapter_id;
    j["sort_order"] = v.sort_order;
    j["status"] = v.status;
    j["synopsis"] = v.synopsis;
    j["outline_notes"] = v.outline_notes;
    j["pov_character_id"] = optional_text(v.pov_character_id);
    j["location_id"] = optional_text(v.location_id);
    j["event_id"] = optional_text(v.event_id);
    j["event_position"] = v.event_position;
    j["scene_type"] = v.scene_type;
    j["character_ids"] = v.character_ids;
    j["item_ids"] = v.item_ids;
    j["tags"] = v.tags;
    j["word_count"] = v.word_count;
    j["manuscript_path"] = v.manuscript_path;
    j["synopsis_stale"] = v.synopsis_stale;
}

void to_json(json& j, const WorkspaceData& v) {
    j = json::object();
    j["books"] = v.books;
    j["chapters"] = v.chapters;
    j["scenes"] = v.scenes;
}
void to_json(json& j, const BookWithContents& v) {
    j = json::object();
    j["book"] = v.book;
    j["chapters"] = v.chapters;
    j["scenes"] = v.scenes;
}
void to_json(json& j, const ChapterWithScene& v) {
    j = json::object();
    j["chapter"] = v.chapter;
    j["scene"] = v.scene;
}
void to_json(json& j, const ReconcileReport& v) {
    j = json::object();
    j["restored"] = v.restored;
    j["soft_deleted"] = v.soft_deleted;
    j["recovered"] = v.recovered;
}
void to_json(json& j, const ManuscriptSearchHit& v) {
    j = json::object();
    j["scene_id"] = v.scene_id;
    j["chapter_id"] = v.chapter_id;
    j["manuscript_path"] = v.manuscript_path;
    j["snippet"] = v.snippet;
}
void to_json(json& j, const BookNote& v) {
    j = json::object();
    j["id"] = v.id;
    j["title"] = v.title;
    j["content"] = v.content;
    j["tags"] = v.tags;
    j["sort_order"] = v.sort_order;
    j["pinned"] = v.pinned;
    j["created_at"] = v.created_at;
    j["updated_at"] = v.updated_at;
}
void to_json(json& j, const ReaderNote& v) {
    j = json::object();
    j["id"] = v.id;
    j["scene_id"] = v.scene_id;
    j["note_type"] = v.note_type;
    j["color"] = v.color;
    j["content"] = v.content;
    j["anchor_text"] = v.anchor_text;
    j["anchor_offset"] = v.anchor_offset;
    j["anchor_length"] = v.anchor_length;
}

namespace detail {
namespace {

// Strict readers: a NULL text or an integer outside 32 bits fails the query.
struct Reader {
    explicit Reader(const Row& r) : row(r) {}
    const Row& row;
    int index = 0;
    std::optional<AppError> error;

    std::string text() {
        auto v = row.required_text(index++);
        if (!v) return keep(v.error()), std::string();
        return std::move(*v);
    }
    int int32() {
        auto v = row.required_int32(index++);
        if (!v) return keep(v.error()), 0;
        return *v;
    }
    std::optional<std::string> optional() {
        const int i = index;
        if (row.is_null(i)) return ++index, std::nullopt;
        return text();
    }
    // Any non-zero 32-bit value is true; anything unreadable is false.
    bool lenient_flag() {
        auto v = row.required_int32(index++);
        return v && *v != 0;
    }
    void keep(const AppError& e) {
        if (!error) error = e;
    }
};

}  // namespace

Result<Book> map_book(const Row& row) {
    Reader r{row};
    Book b;
    b.id = r.text();
    b.name = r.text();
    b.sort_order = r.int32();
    b.status = r.text();
    b.synopsis = r.text();
    b.concept_ = r.text();
    b.blurb = r.text();
    b.word_count = r.int32();
    b.cover_image = r.text();
    if (r.error) return fail(*r.error);
    return b;
}

Result<Chapter> map_chapter(const Row& row) {
    Reader r{row};
    Chapter c;
    c.id = r.text();
    c.book_id = r.text();
    c.name = r.text();
    c.sort_order = r.int32();
    c.chapter_type = r.text();
    c.summary = r.text();
    c.word_count = r.int32();
    if (r.error) return fail(*r.error);
    return c;
}

Result<Scene> map_scene(const Row& row) {
    Reader r{row};
    Scene s;
    s.id = r.text();
    s.chapter_id = r.text();
    s.sort_order = r.int32();
    s.status = r.text();
    s.synopsis = r.text();
    s.outline_notes = r.text();
    s.pov_character_id = r.optional();
    s.location_id = r.optional();
    s.event_id = r.optional();
    s.event_position = r.text();
    s.scene_type = r.text();
    s.character_ids = r.text();
    s.item_ids = r.text();
    s.tags = r.text();
    s.word_count = r.int32();
    s.manuscript_path = r.text();
    s.synopsis_stale = r.lenient_flag();
    if (r.error) return fail(*r.error);
    return s;
}

std::string chapter_type_or_regular(Connection& conn, std::string_view chapter_id) {
    auto type = conn.query_one(
        "SELECT chapter_type FROM chapters WHERE id = ?1", [](const Row& row) { return row.required_text(0); },
        chapter_id);
    return type ? *type : std::string("regular");
}

}  // namespace detail

Result<std::vector<Book>> query_all_books(Connection& conn) {
    return conn.query_all(
        "SELECT id, name, sort_order, status, synopsis, concept, blurb, word_count, cover_image FROM books "
        "ORDER BY sort_order",
        detail::map_book);
}

Result<std::vector<Chapter>> query_all_chapters(Connection& conn) {
    return conn.query_all(
        "SELECT c.id, c.book_id, c.name, c.sort_order, c.chapter_type, c.summary, c.word_count FROM chapters c "
        "JOIN books b ON c.book_id = b.id ORDER BY b.sort_order, c.sort_order",
        detail::map_chapter);
}

Result<std::vector<Scene>> query_all_scenes(Connection& conn) {
    return conn.query_all(
        "SELECT id, chapter_id, sort_order, status, synopsis, outline_notes, pov_character_id, location_id, "
        "event_id, event_position, scene_type, character_ids, item_ids, tags, word_count, manuscript_path, "
        "synopsis_stale FROM scenes WHERE deleted_at IS NULL ORDER BY chapter_id, sort_order",
        detail::map_scene);
}

Result<WorkspaceData> load_outline(Connection& conn) {
    WorkspaceData data;
    auto books = query_all_books(conn);
    if (!books) return fail(books.error());
    auto chapters = query_all_chapters(conn);
    if (!chapters) return fail(chapters.error());
    auto scenes = query_all_scenes(conn);
    if (!scenes) return fail(scenes.error());
    data.books = std::move(*books);
    data.chapters = std::move(*chapters);
    data.scenes = std::move(*scenes);
    return data;
}

// ---- the book lock ----

namespace {
auto text_column = [](const Row& row) { return row.required_text(0); };
}

Result<void> ensure_book_editable(Connection& conn, std::string_view book_id) {
    auto status = conn.query_one("SELECT status FROM books WHERE id = ?1", text_column, book_id);
    if (!status) return fail(status.error());
    if (*status == "final" || *status == "published") {
        return fail(AppError::invalid(fmt::format("Book is locked (status: {}). Change the status to edit.", *status)));
    }
    return {};
}

Result<void> ensure_chapter_editable(Connection& conn, std::string_view chapter_id) {
    auto book = conn.query_one("SELECT book_id FROM chapters WHERE id = ?1", text_column, chapter_id);
    if (!book) return fail(book.error());
    return ensure_book_editable(conn, *book);
}

Result<void> ensure_scene_editable(Connection& conn, std::string_view scene_id) {
    auto book = conn.query_one(
        "SELECT b.id FROM books b JOIN chapters c ON c.book_id = b.id JOIN scenes s ON s.chapter_id = c.id "
        "WHERE s.id = ?1",
        text_column, scene_id);
    if (!book) return fail(book.error());
    return ensure_book_editable(conn, *book);
}

Result<void> ensure_manuscript_editable(Connection& conn, std::string_view manuscript_path) {
    auto book = conn.query_one(
        "SELECT b.id FROM books b JOIN chapters c ON c.book_id = b.id JOIN scenes s ON s.chapter_id = c.id "
        "WHERE s.manuscript_path = ?1",
        text_column, manuscript_path);
    if (!book) return {};
    return ensure_book_editable(conn, *book);
}

}  // namespace tolvan::manuscript
