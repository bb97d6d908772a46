// Where the writer is working, on one line: book, chapter, scene, the start
// of the synopsis and the point-of-view character.

#include <fmt/format.h>

#include "engine/context.hpp"
#include "engine/text_helpers.hpp"
#include "manuscript/manuscript.hpp"

namespace tolvan::engine {

namespace {

std::string book_part(const manuscript::Book& b) { return fmt::format("Book {}: \"{}\"", b.sort_order + 1, b.name); }

std::optional<std::string> get_character_name(Connection& conn, const std::string& id) {
    auto name = conn.query_optional(
        "SELECT name FROM characters WHERE id = ?1", [](const store::Row& r) { return r.optional_text(0); }, id);
    if (!name || !*name || !**name) return std::nullopt;
    return ***name;
}

}  // namespace

Result<std::optional<std::string>> build_scene_position_context(Connection& conn,
                                                                const std::optional<std::string>& book_id,
                                                                const std::optional<std::string>& scene_id) {
    auto books = manuscript::query_all_books(conn);
    if (!books) return fail(books.error());
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return fail(chapters.error());
    const manuscript::Book* requested = nullptr;
    if (book_id) {
        for (const auto& b : *books) {
            if (b.id == *book_id) {
                requested = &b;
                break;
            }
        }
    }
    if (!scene_id) {
        if (!requested) return std::optional<std::string>{};
        return std::optional(book_part(*requested));
    }
    std::vector<std::string> parts;
    if (requested) parts.push_back(book_part(*requested));
    auto scenes = manuscript::query_all_scenes(conn);
    if (!scenes) return fail(scenes.error());
    const manuscript::Scene* scene = nullptr;
    for (const auto& s : *scenes) {
        if (s.id == *scene_id) scene = &s;
    }
    const manuscript::Chapter* chapter = nullptr;
    if (scene) {
        for (const auto& c : *chapters) {
            if (c.id == scene->chapter_id) chapter = &c;
        }
    }
    if (scene && chapter) {
        if (parts.empty()) {
            for (const auto& b : *books) {
                if (b.id == chapter->book_id) parts.push_back(book_part(b));
            }
        }
        if (chapter->chapter_type == "front_matter") {
            parts.emplace_back("Book Pages");
        } else {
            int number = 0;
            for (const auto& c : *chapters) {
                if (c.book_id == chapter->book_id && c.chapter_type != "front_matter" &&
                    c.sort_order <= chapter->sort_order) {
                    ++number;
                }
            }
            parts.push_back(fmt::format("Chapter {}: \"{}\"", number, chapter->name));
        }
        int position = 0;
        for (const auto& s : *scenes) {
            if (s.chapter_id == scene->chapter_id && s.sort_order <= scene->sort_order) ++position;
        }
        parts.push_back(fmt::format("Scene {}", position));
        if (!scene->synopsis.empty()) {
            const auto excerpt =
                scene->synopsis.size() <= 80 ? scene->synopsis : std::string(cut_utf8(scene->synopsis, 80)) + "...";
            parts.push_back("(" + excerpt + ")");
        }
        if (scene->pov_character_id && !scene->pov_character_id->empty()) {
            if (auto name = get_character_name(conn, *scene->pov_character_id)) parts.push_back("POV: " + *name);
        }
    }
    if (parts.empty()) return std::optional<std::string>{};
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return std::optional(out);
}

}  // namespace tolvan::engine
