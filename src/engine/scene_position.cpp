// Where the writer is working, on one line: book, chapter, scene, the start
// of the synopsis and the point-of-view character.

#include <fmt/format.h>

#include "engine/context.hpp"
#include "engine/text_helpers.hpp"

namespace tolvan::engine {

namespace {

// Builds a line such as: Book 2: "Ash", Chapter 3: "Dawn", Scene 1, (synopsis), POV: Mira. The
// pieces are collected in that order and joined at the end. Book numbers are the stored sort order
// plus one, while chapter and scene numbers are counted by query. A row that is not found only
// shortens the line or leaves it empty, but a failed query is returned as an error, except for the
// character's name, which is then left out.
std::string book_part(std::int64_t sort_order, const std::string& name) {
    return fmt::format("Book {}: \"{}\"", sort_order + 1, name);
}

// The result has three layers: the query, the row and the column. A failed query, no row and a
// NULL name all come back as nothing, so the caller cannot tell them apart.
std::optional<std::string> get_character_name(Connection& conn, const std::string& id) {
    auto name = conn.query_optional(
        "SELECT name FROM characters WHERE id = ?1", [](const store::Row& r) { return r.optional_text(0); }, id);
    if (!name || !*name || !**name) return std::nullopt;
    return ***name;
}

struct PlacedScene {
    std::string chapter_id;
    std::int64_t sort_order = 0;
    std::string synopsis;
    std::optional<std::string> pov_character_id;
};

struct PlacedChapter {
    std::string book_id;
    std::string name;
    std::int64_t sort_order = 0;
    std::string chapter_type;
    std::string book_name;
    std::int64_t book_sort_order = 0;
};

}  // namespace

// Only the rows the position needs are read, each by its key: the header costs
// the same in a series of twelve books as in one short book.
Result<std::optional<std::string>> build_scene_position_context(Connection& conn,
                                                                const std::optional<std::string>& book_id,
                                                                const std::optional<std::string>& scene_id) {
    std::optional<std::string> requested;
    if (book_id) {
        auto book = conn.query_optional(
            "SELECT name, sort_order FROM books WHERE id = ?1",
            [](const store::Row& r) { return book_part(r.int64(1), r.text(0)); }, *book_id);
        if (!book) return fail(book.error());
        requested = std::move(*book);
    }
    // With no scene asked for, the book alone is the answer, or nothing if it was not found.
    if (!scene_id) return requested;
    std::vector<std::string> parts;
    if (requested) parts.push_back(std::move(*requested));
    auto scene = conn.query_optional(
        "SELECT chapter_id, sort_order, synopsis, pov_character_id FROM scenes WHERE id = ?1 AND deleted_at IS NULL",
        [](const store::Row& r) {
            // Filled by position: the order of the selected columns must match the order of the
            // fields in PlacedScene.
            return PlacedScene{r.text(0), r.int64(1), r.text(2), r.optional_text(3)};
        },
        *scene_id);
    if (!scene) return fail(scene.error());
    std::optional<PlacedChapter> chapter;
    // A scene marked as deleted reads as absent, so the line then holds at most the requested
    // book.
    if (*scene) {
        auto found = conn.query_optional(
            "SELECT c.book_id, c.name, c.sort_order, c.chapter_type, b.name, b.sort_order FROM chapters c "
            "JOIN books b ON c.book_id = b.id WHERE c.id = ?1",
            [](const store::Row& r) {
                return PlacedChapter{r.text(0), r.text(1), r.int64(2), r.text(3), r.text(4), r.int64(5)};
            },
            (*scene)->chapter_id);
        if (!found) return fail(found.error());
        chapter = std::move(*found);
    }
    if (*scene && chapter) {
        const auto& placed = **scene;
        // The scene's own book is used only when no requested book was found.
        if (parts.empty()) parts.push_back(book_part(chapter->book_sort_order, chapter->book_name));
        // Front matter gets a fixed label, as it has no place in the chapter count below.
        if (chapter->chapter_type == "front_matter") {
            parts.emplace_back("Book Pages");
        } else {
            // The number is counted, not taken from sort_order, so front matter and gaps do not
            // show. With front matter at 0 and chapters at 1 and 4, the chapter at 4 is Chapter 2.
            auto number = conn.query_value<std::int64_t>(
                "SELECT COUNT(*) FROM chapters WHERE book_id = ?1 AND chapter_type != 'front_matter' AND "
                "sort_order <= ?2",
                chapter->book_id, chapter->sort_order);
            if (!number) return fail(number.error());
            parts.push_back(fmt::format("Chapter {}: \"{}\"", *number, chapter->name));
        }
        // Deleted scenes are left out of the count: with scenes at 0, 1 and 2 and the middle one
        // deleted, the last is Scene 2.
        auto position = conn.query_value<std::int64_t>(
            "SELECT COUNT(*) FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL AND sort_order <= ?2",
            placed.chapter_id, placed.sort_order);
        if (!position) return fail(position.error());
        parts.push_back(fmt::format("Scene {}", *position));
        if (!placed.synopsis.empty()) {
            // The limit is 80 bytes, not characters.
            const auto excerpt =
                placed.synopsis.size() <= 80 ? placed.synopsis : std::string(cut_utf8(placed.synopsis, 80)) + "...";
            parts.push_back("(" + excerpt + ")");
        }
        if (placed.pov_character_id && !placed.pov_character_id->empty()) {
            if (auto name = get_character_name(conn, *placed.pov_character_id)) parts.push_back("POV: " + *name);
        }
    }
    if (parts.empty()) return std::optional<std::string>{};
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return std::optional(out);
}

}  // namespace tolvan::engine
