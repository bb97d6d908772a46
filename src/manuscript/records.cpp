// The manuscript records, their JSON form, the shared read queries and the book lock.

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <type_traits>

#include "manuscript/manuscript_internal.hpp"
#include "util/record_json.hpp"

namespace tolvan::manuscript {

using store::Row;

// How a 0/1 column reads into a flag: a scene's stale mark counts only a
// 32-bit integer, a note's pin whatever SQLite reads as non-zero.
enum class Flag { Int32, AnyValue };

// Matches the record itself or its const form, so one field list serves both the row reader, which
// assigns through it, and a writer that holds a const record. A derived or convertible type does
// not match.
template <class B, class R>
concept RecordOf = std::same_as<std::remove_const_t<B>, R>;

// Every field of a record with its JSON key, in the order of its columns in
// the queries that read it. The JSON writer and the row reader both walk
// these lists (outside the unnamed namespace, so the shared writer finds
// them by the record's namespace).
template <RecordOf<Book> B, class Visit>
void visit_fields(B& b, Visit&& visit) {
    // The position in this list is the column number: Reader counts up from 0 and never looks at
    // column names. Here id is column 0 and cover_image column 8, as in query_all_books, so a
    // field added in the middle must go into the same place in every SELECT that uses map_book.
    visit("id", b.id);
    visit("name", b.name);
    visit("sort_order", b.sort_order);
    visit("status", b.status);
    visit("synopsis", b.synopsis);
    // The member carries an underscore because "concept" is a C++20 keyword; the JSON key does not
    // need it.
    visit("concept", b.concept_);
    visit("blurb", b.blurb);
    visit("word_count", b.word_count);
    visit("cover_image", b.cover_image);
}

template <RecordOf<Chapter> C, class Visit>
void visit_fields(C& c, Visit&& visit) {
    visit("id", c.id);
    visit("book_id", c.book_id);
    visit("name", c.name);
    visit("sort_order", c.sort_order);
    visit("chapter_type", c.chapter_type);
    visit("summary", c.summary);
    visit("word_count", c.word_count);
}

template <RecordOf<Scene> S, class Visit>
void visit_fields(S& s, Visit&& visit) {
    visit("id", s.id);
    visit("chapter_id", s.chapter_id);
    visit("sort_order", s.sort_order);
    visit("status", s.status);
    visit("synopsis", s.synopsis);
    visit("outline_notes", s.outline_notes);
    visit("pov_character_id", s.pov_character_id);
    visit("location_id", s.location_id);
    visit("event_id", s.event_id);
    visit("event_position", s.event_position);
    visit("scene_type", s.scene_type);
    visit("character_ids", s.character_ids);
    visit("item_ids", s.item_ids);
    visit("tags", s.tags);
    visit("word_count", s.word_count);
    visit("manuscript_path", s.manuscript_path);
    // The third argument goes to the visitor as an optional extra: the row reader uses it to pick
    // the flag overload, while moved_json accepts it and drops it.
    visit("synopsis_stale", s.synopsis_stale, Flag::Int32);
}

template <RecordOf<BookNote> N, class Visit>
void visit_fields(N& n, Visit&& visit) {
    visit("id", n.id);
    visit("title", n.title);
    visit("content", n.content);
    visit("tags", n.tags);
    visit("sort_order", n.sort_order);
    // A stored 2 or 4294967296 both read as pinned here; under Flag::Int32 the second would not
    // fit and would read as false.
    visit("pinned", n.pinned, Flag::AnyValue);
    visit("created_at", n.created_at);
    visit("updated_at", n.updated_at);
}

template <RecordOf<ReaderNote> N, class Visit>
void visit_fields(N& n, Visit&& visit) {
    visit("id", n.id);
    visit("scene_id", n.scene_id);
    visit("note_type", n.note_type);
    visit("color", n.color);
    visit("content", n.content);
    visit("anchor_text", n.anchor_text);
    visit("anchor_offset", n.anchor_offset);
    visit("anchor_length", n.anchor_length);
}

// The records that are only ever answered, never read from a row.
template <RecordOf<WorkspaceData> W, class Visit>
void visit_fields(W& w, Visit&& visit) {
    // record_json(WorkspaceData&&) writes these three keys by hand, so a key added or renamed here
    // has to change there as well.
    visit("books", w.books);
    visit("chapters", w.chapters);
    visit("scenes", w.scenes);
}

template <RecordOf<BookWithContents> B, class Visit>
void visit_fields(B& b, Visit&& visit) {
    visit("book", b.book);
    visit("chapters", b.chapters);
    visit("scenes", b.scenes);
}

template <RecordOf<ChapterWithScene> C, class Visit>
void visit_fields(C& c, Visit&& visit) {
    visit("chapter", c.chapter);
    visit("scene", c.scene);
}

template <RecordOf<ReconcileReport> R, class Visit>
void visit_fields(R& r, Visit&& visit) {
    visit("restored", r.restored);
    visit("soft_deleted", r.soft_deleted);
    visit("recovered", r.recovered);
}

template <RecordOf<ManuscriptSearchHit> H, class Visit>
void visit_fields(H& h, Visit&& visit) {
    visit("scene_id", h.scene_id);
    visit("chapter_id", h.chapter_id);
    visit("manuscript_path", h.manuscript_path);
    visit("snippet", h.snippet);
}

namespace {

// Strict readers: a NULL text or an integer outside 32 bits fails the query;
// the first failure is the one answered.
class Reader {
public:
    // Keeps a reference, so the row must outlive the reader. One reader serves one row, since the
    // column index only moves forward.
    explicit Reader(const Row& row) : row_(row) {}

    // The index moves on even when the column fails, so later fields still line up with their
    // columns. The failed field keeps its old value, which does no harm because read_fields then
    // drops the whole record.
    void read(std::string& field) {
        auto v = row_.required_text(index_++);
        if (v)
            field = std::move(*v);
        else
            keep(v.error());
    }
    void read(int& field) {
        auto v = row_.required_int32(index_++);
        if (v)
            field = *v;
        else
            keep(v.error());
    }
    void read(std::optional<std::string>& field) {
        // NULL is tested first because required_text would count it as a failure. Nothing has
        // consumed the column on this path, so the index is advanced by hand; otherwise every
        // later field would read one column too early.
        if (row_.is_null(index_)) {
            ++index_;
            field = std::nullopt;
            return;
        }
        std::string text;
        read(text);
        field = std::move(text);
    }
    // Never fails: anything unreadable is false.
    void read(bool& field, Flag flag) {
        const int i = index_++;
        if (flag == Flag::AnyValue) {
            field = row_.int64(i) != 0;
            return;
        }
        auto v = row_.required_int32(i);
        // The error is dropped instead of going to keep(), so a bad flag leaves the rest of the
        // record readable.
        field = v && *v != 0;
    }

    const std::optional<AppError>& error() const { return error_; }

private:
    // If columns 2 and 5 both fail, the error of column 2 stays and the later one is ignored.
    void keep(const AppError& e) {
        if (!error_) error_ = e;
    }

    const Row& row_;
    int index_ = 0;
    std::optional<AppError> error_;
};

// Fills a record by walking its field list once. The walk cannot stop early, so the error is
// checked after it, and a half-filled record is never returned.
template <class Record>
Result<Record> read_fields(const Row& row) {
    Reader reader{row};
    Record record;
    // An empty pack calls read(field) and a Flag calls read(field, flag). A bool listed without a
    // Flag does not compile, because bool cannot bind to int&.
    visit_fields(record, [&](const char*, auto& field, auto... flag) { reader.read(field, flag...); });
    if (reader.error()) return fail(*reader.error());
    return record;
}

}  // namespace

namespace {

json moved_value(std::string& text) { return json(std::move(text)); }
// An absent text is written as null, so its key is still present in the object.
json moved_value(std::optional<std::string>& text) { return text ? json(std::move(*text)) : json(nullptr); }
json moved_value(int number) { return json(number); }
// Without this overload a bool would convert to int and be written as 0 or 1 instead of false or
// true.
json moved_value(bool flag) { return json(flag); }

// One record as a JSON object, its texts moved in; the field lists name each
// key once, so the members are appended without a lookup.
template <class R>
json moved_json(R& record) {
    json out(json::value_t::object);
    auto& members = out.get_ref<json::object_t&>();
    // Room for the longest list that passes through here, the 17 fields of a scene, without
    // growing. A longer list would still work, at the price of a reallocation.
    members.reserve(20);
    visit_fields(record, [&](const char* key, auto& field, auto...) { members.emplace_back(key, moved_value(field)); });
    return out;
}

// The records stay in the vector, but their texts have been moved out, so the caller should only
// discard them afterwards.
template <class R>
json moved_list(std::vector<R>& records) {
    json out(json::value_t::array);
    auto& array = out.get_ref<json::array_t&>();
    array.reserve(records.size());
    for (R& record : records) array.push_back(moved_json(record));
    return out;
}

}  // namespace

// Takes the workspace by rvalue because it empties the texts of every book, chapter and scene into
// the JSON; the data must not be read after the call.
json record_json(WorkspaceData&& data) {
    json out(json::value_t::object);
    auto& members = out.get_ref<json::object_t&>();
    members.emplace_back("books", moved_list(data.books));
    members.emplace_back("chapters", moved_list(data.chapters));
    members.emplace_back("scenes", moved_list(data.scenes));
    return out;
}

// These overloads sit in the records' own namespace so the JSON library finds them by
// argument-dependent lookup. They take const records, so nothing is moved out and the record stays
// usable.
void to_json(json& j, const Book& v) { j = fields::to_json(v); }
void to_json(json& j, const Chapter& v) { j = fields::to_json(v); }
void to_json(json& j, const Scene& v) { j = fields::to_json(v); }
void to_json(json& j, const WorkspaceData& v) { j = fields::to_json(v); }
void to_json(json& j, const BookWithContents& v) { j = fields::to_json(v); }
void to_json(json& j, const ChapterWithScene& v) { j = fields::to_json(v); }
void to_json(json& j, const ReconcileReport& v) { j = fields::to_json(v); }
void to_json(json& j, const ManuscriptSearchHit& v) { j = fields::to_json(v); }
void to_json(json& j, const BookNote& v) { j = fields::to_json(v); }
void to_json(json& j, const ReaderNote& v) { j = fields::to_json(v); }

namespace detail {

// Row callbacks for the queries. Each expects the SELECT to return exactly the columns of its
// field list, in that order and starting at column 0.
Result<Book> map_book(const Row& row) { return read_fields<Book>(row); }
Result<Chapter> map_chapter(const Row& row) { return read_fields<Chapter>(row); }
Result<Scene> map_scene(const Row& row) { return read_fields<Scene>(row); }
Result<BookNote> map_book_note(const Row& row) { return read_fields<BookNote>(row); }
Result<ReaderNote> map_reader_note(const Row& row) { return read_fields<ReaderNote>(row); }

std::string chapter_type_or_regular(Connection& conn, std::string_view chapter_id) {
    auto type = conn.query_one(
        "SELECT chapter_type FROM chapters WHERE id = ?1", [](const Row& row) { return row.required_text(0); },
        chapter_id);
    // A failed lookup, whatever its cause, answers "regular", so a caller cannot tell a fallback
    // from a stored value.
    return type ? *type : std::string("regular");
}

}  // namespace detail

Result<std::vector<Book>> query_all_books(Connection& conn) {
    return conn.query_all(
        "SELECT id, name, sort_order, status, synopsis, concept, blurb, word_count, cover_image FROM books "
        "ORDER BY sort_order",
        detail::map_book);
}

// The join is there for the order: chapters follow their book's position, then their own. Being an
// inner join, it also leaves out a chapter whose book_id matches no book. Two books with the same
// sort_order would have their chapters interleaved.
Result<std::vector<Chapter>> query_all_chapters(Connection& conn) {
    return conn.query_all(
        "SELECT c.id, c.book_id, c.name, c.sort_order, c.chapter_type, c.summary, c.word_count FROM chapters c "
        "JOIN books b ON c.book_id = b.id ORDER BY b.sort_order, c.sort_order",
        detail::map_chapter);
}

// Soft-deleted scenes are left out. The groups follow the chapter id, not the chapter's position,
// so match scenes to chapters by chapter_id and not by list order.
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
    // Filled only once all three queries have succeeded; the first failure returns before this, so
    // no partial outline gets out.
    data.books = std::move(*books);
    data.chapters = std::move(*chapters);
    data.scenes = std::move(*scenes);
    return data;
}

// ---- the book lock ----

namespace {
auto text_column = [](const Row& row) { return row.required_text(0); };
}

// The other three checks find their book and end here. The status is compared exactly, so only
// "final" and "published" lock, and any other text leaves the book editable. A failed status
// lookup is returned as an error, which also stops the edit.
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

// There is no deleted_at filter, so a soft-deleted scene is still held by the lock of its book.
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
    // Unlike the checks by chapter or scene id, a failed lookup here permits the edit: a path that
    // no scene row carries has no book whose status could lock it.
    if (!book) return {};
    return ensure_book_editable(conn, *book);
}

}  // namespace tolvan::manuscript
