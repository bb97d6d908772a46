// The standing picture of the project the assistant is given every turn.

#include <map>

#include "engine/context.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "manuscript/manuscript.hpp"
#include "store/commit_watch.hpp"
#include "store/project_memories.hpp"
#include "util/unicode.hpp"
#include "world/world.hpp"

namespace tolvan::engine {

using store::ProjectMemory;
using store::query_project_memories;
using store::Row;

// The left join keeps scenes that have no point-of-view character, leaving their name unset.
// Sorting by sort_order within a chapter matters to structure_text, which takes the chapter's
// point of view from the first scene that has one.
Result<std::vector<OutlineSceneRow>> list_outline_scenes(Connection& conn) {
    return conn.query_all(
        "SELECT s.id, s.chapter_id, s.sort_order, s.synopsis, c.name, s.synopsis_stale FROM scenes s "
        "LEFT JOIN characters c ON c.id = s.pov_character_id WHERE s.deleted_at IS NULL "
        "ORDER BY s.chapter_id, s.sort_order",
        [](const Row& r) -> Result<OutlineSceneRow> {
            auto id = r.required_text(0);
            auto chapter = r.required_text(1);
            auto synopsis = r.required_text(3);
            if (!id) return fail(id.error());
            if (!chapter) return fail(chapter.error());
            if (!synopsis) return fail(synopsis.error());
            return OutlineSceneRow{*id, *chapter, r.int32(2), *synopsis, r.optional_text(4), r.boolean(5)};
        });
}

namespace {

// Turns empty text into an unset value, so that has_value() on a part of the context means there
// is something to show; project_context_trace reports on that basis.
std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> concept_text(const std::vector<manuscript::Book>& books) {
    std::vector<std::string> items;
    for (const auto& b : books) {
        if (b.concept_.empty()) continue;
        // The heading depends on how many books exist, not on how many have a concept: with two
        // books and one concept, the text still names its book.
        items.push_back(books.size() == 1 ? b.concept_ : "## " + b.name + "\n" + b.concept_);
    }
    return non_empty(text::join(items, "\n\n"));
}

std::optional<std::string> world_text(const std::vector<world::WorldEntry>& entries) {
    // The map sorts categories by name, which keeps the listing stable between turns, while
    // entries inside a category stay in query order.
    std::map<std::string, std::vector<std::string>> by_category;
    for (const auto& e : entries) by_category[e.category].push_back("\"" + e.name + "\"");
    std::vector<std::string> lines;
    for (const auto& [category, names] : by_category)
        lines.push_back("- **" + category + "**: " + text::join(names, ", "));
    return non_empty(text::join(lines, "\n"));
}

// A chapter summary's first sentence, or a cut near 150 bytes.
std::string summary_excerpt(std::string_view summary) {
    const auto t = trim(summary);
    // A sentence end found here, or with the newline variant below, wins whatever its length, so a
    // long first sentence is kept whole. The length limits apply only when neither is found: 180
    // bytes ending in a full stop stay as they are, while 180 bytes without one are cut back to
    // the last space within the first 150.
    if (auto p = text::first_sentence_end(t); p != std::string_view::npos) return std::string(t.substr(0, p + 1));
    if (auto p = text::first_sentence_end(t, '\n'); p != std::string_view::npos) return std::string(t.substr(0, p + 1));
    if ((t.ends_with('.') && t.size() <= 200) || t.size() <= 150) return std::string(t);
    auto cut = cut_utf8(t, 150);
    if (auto space = cut.rfind(' '); space != std::string_view::npos) cut = cut.substr(0, space);
    return std::string(cut);
}

std::string chapter_label(int number, const std::string& name) {
    return name.empty() ? fmt::format("Chapter {}", number) : fmt::format("Chapter {}: {}", number, name);
}

// A failed count reads as zero, so story_bible_line leaves that figure out instead of failing the
// whole context.
std::int64_t count(Connection& conn, std::string_view sql) {
    auto n = conn.query_value<std::int64_t>(sql);
    return n ? *n : 0;
}

std::string story_bible_line(Connection& conn) {
    const auto characters = count(conn, "SELECT COUNT(*) FROM characters");
    const auto relationships = count(conn, "SELECT COUNT(*) FROM relationships");
    const auto phases = count(conn, "SELECT COUNT(*) FROM relationship_phases");
    const auto items = count(conn, "SELECT COUNT(*) FROM items");
    const auto unresolved =
        count(conn, "SELECT COUNT(*) FROM items WHERE requires_resolution = 1 AND resolved_in_scene_id IS NULL");
    const auto timelines = count(conn, "SELECT COUNT(*) FROM timelines");
    const auto events = count(conn, "SELECT COUNT(*) FROM events");
    const auto knowledge = count(conn, "SELECT COUNT(*) FROM knowledge_entries");
    // Relationships, timelines and knowledge entries alone do not bring up the line. The empty
    // string tells structure_text to append nothing.
    if (characters == 0 && items == 0 && events == 0) return {};
    std::vector<std::string> parts;
    if (characters > 0) parts.push_back(fmt::format("{} characters", characters));
    if (relationships > 0) {
        // More phases than relationships means at least one relationship has several, as with 5
        // phases over 4 relationships; only then does the text mention change over time.
        parts.push_back(
            phases > relationships
                ? fmt::format("{} relationships ({} phases — relationships change over time)", relationships, phases)
                : fmt::format("{} relationships", relationships));
    }
    if (items > 0) {
        parts.push_back(unresolved > 0 ? fmt::format("{} items ({} unresolved)", items, unresolved)
                                       : fmt::format("{} items", items));
    }
    if (timelines > 0) {
        std::vector<std::string> names;
        if (auto list = world::query_all_timelines(conn)) {
            for (const auto& t : *list) names.push_back(t.name);
        }
        parts.push_back(fmt::format("{} timeline{} ({}) with {} events", timelines, timelines == 1 ? "" : "s",
                                    text::join(names, ", "), events));
    }
    if (knowledge > 0) parts.push_back(fmt::format("{} knowledge entries", knowledge));
    return "STORY BIBLE: " + text::join(parts, ", ") +
           " — use read_story_bible to see characters, relationships, items, timelines, and what each character "
           "knows at each story event.";
}

// Loads books, chapters and scenes once each, joins them in memory, and chooses for each book how
// much to say from its scene count and whether it is in focus. The story-bible line closes the
// text. A failure in any of the three queries fails the call.
Result<std::optional<std::string>> structure_text(Connection& conn, const std::optional<std::string>& editor_book_id) {
    auto books = manuscript::query_all_books(conn);
    if (!books) return fail(books.error());
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return fail(chapters.error());
    auto scenes = list_outline_scenes(conn);
    if (!scenes) return fail(scenes.error());

    // The lists hold pointers into the scenes vector, which must therefore stay unchanged until
    // the text is built. Each list keeps the sort order of the query.
    std::map<std::string, std::vector<const OutlineSceneRow*>> scenes_by_chapter;
    for (const auto& s : *scenes) scenes_by_chapter[s.chapter_id].push_back(&s);
    auto scenes_of = [&](const std::string& chapter_id) -> const std::vector<const OutlineSceneRow*>& {
        // A chapter without scenes has no map entry, so the lambda needs a lasting empty list to
        // return by reference.
        static const std::vector<const OutlineSceneRow*> none;
        auto it = scenes_by_chapter.find(chapter_id);
        return it == scenes_by_chapter.end() ? none : it->second;
    };

    std::string out;
    const bool single = books->size() == 1;
    for (std::size_t bi = 0; bi < books->size(); ++bi) {
        const auto& book = (*books)[bi];
        std::vector<const manuscript::Chapter*> own;
        std::size_t scene_total = 0;
        for (const auto& c : *chapters) {
            if (c.book_id != book.id) continue;
            own.push_back(&c);
            scene_total += scenes_of(c.id).size();
        }
        const bool current = editor_book_id && *editor_book_id == book.id;
        // With no book open in the editor, all books count as in focus, so none is reduced to a
        // bare list of chapter names.
        const bool in_focus = current || !editor_book_id || single;
        enum class Listing { Detailed, Short, Compact } listing;
        // A lone book gets no heading, and from 50 scenes up moves from Detailed to Short. Among
        // several books, one in focus with 20 scenes is Detailed, one in focus with 60 is Short,
        // and one out of focus is Compact at either size. The limit applies to each book's own
        // scenes, not to the project total.
        if (single) {
            if (scene_total >= 50) {
                out += fmt::format("{} chapters, {} scenes (use read_outline for detail)\n", own.size(), scene_total);
                listing = Listing::Short;
            } else {
                listing = Listing::Detailed;
            }
        } else if (scene_total >= 50) {
            out += fmt::format("## Book {}: {} ({} chapters, {} scenes)\n", bi + 1, book.name, own.size(), scene_total);
            listing = in_focus ? Listing::Short : Listing::Compact;
        } else {
            out += fmt::format("## Book {}: {}\n", bi + 1, book.name);
            listing = in_focus ? Listing::Detailed : Listing::Compact;
        }

        std::vector<std::string> compact;
        int number = 0;
        for (const auto* c : own) {
            const bool front = c->chapter_type == "front_matter";
            // Front matter does not use up a number: a title page followed by two chapters gives
            // Chapter 1 and Chapter 2. Counting starts again in each book.
            if (!front) ++number;
            const auto& rows = scenes_of(c->id);
            const auto n = rows.size();
            switch (listing) {
                case Listing::Detailed: {
                    std::string pov;
                    // The first scene with a character attached decides the label, and scenes
                    // without one are passed over. If that character's name is empty the search
                    // still stops, leaving the chapter unlabelled.
                    for (const auto* r : rows) {
                        if (!r->pov_name) continue;
                        if (!r->pov_name->empty()) pov = " (POV: " + *r->pov_name + ")";
                        break;
                    }
                    out += front ? fmt::format("### Book Pages: {}{}\n", c->name, pov)
                                 : fmt::format("### Chapter {}: {}{}\n", number, c->name, pov);
                    if (!c->summary.empty()) out += "  " + summary_excerpt(c->summary) + "\n";
                    if (n >= 2) out += fmt::format("  ({} scenes)\n", n);
                    break;
                }
                case Listing::Short:
                    out += front ? fmt::format("  Front Matter: {} ({} scene{})\n", c->name, n, n == 1 ? "" : "s")
                                 : fmt::format("  {} ({} scene{})\n", chapter_label(number, c->name), n,
                                               n == 1 ? "" : "s");
                    break;
                case Listing::Compact:
                    compact.push_back(front ? "Front Matter: " + c->name : chapter_label(number, c->name));
                    break;
            }
        }
        // Compact names are collected during the loop and written here as a single line, so a book
        // out of focus costs little text however many chapters it has.
        if (listing == Listing::Compact && !compact.empty()) out += "  Chapters: " + text::join(compact, ", ") + "\n";
        if (bi + 1 < books->size()) out += "\n";
    }
    const auto bible = story_bible_line(conn);
    if (!bible.empty()) {
        // The gap is added only after existing text, so a project that has a story bible but no
        // books starts directly with the bible line.
        if (!out.empty()) out += "\n\n";
        out += bible;
    }
    return non_empty(std::move(out));
}

std::optional<std::string> memory_text(const std::vector<ProjectMemory>& memories) {
    // Groups come out in the order of the stored category keys, so "constraint" precedes
    // "decision". A category without a label below is shown under its own key.
    std::map<std::string, std::vector<const ProjectMemory*>> by_category;
    for (const auto& m : memories) by_category[m.category].push_back(&m);
    std::vector<std::string> lines;
    for (const auto& [category, list] : by_category) {
        std::string label = category;
        if (category == "decision") label = "Decisions";
        if (category == "definition") label = "Definitions";
        if (category == "constraint") label = "Constraints";
        if (category == "note") label = "Notes";
        lines.push_back("### " + label);
        for (const auto* m : list) lines.push_back("- " + m->content);
    }
    return non_empty(text::join(lines, "\n"));
}

std::optional<std::string> notes_text(const std::vector<manuscript::BookNote>& notes) {
    std::vector<std::string> lines;
    for (const auto& n : notes) {
        const auto title = n.title.empty() ? std::string("Untitled") : n.title;
        if (n.content.empty()) {
            lines.push_back("- **" + title + "**");
        } else if (n.content.size() <= 120) {
            // Up to 120 bytes the note is quoted whole. A longer one is cut back to the last space
            // within that length, so no word is left half shown, and ends with an ellipsis.
            lines.push_back("- **" + title + "**: " + n.content);
        } else {
            auto cut = cut_utf8(n.content, 120);
            if (auto space = cut.rfind(' '); space != std::string_view::npos) cut = cut.substr(0, space);
            lines.push_back("- **" + title + "**: " + std::string(cut) + "\u2026");
        }
    }
    return non_empty(text::join(lines, "\n"));
}

// The parts of the picture that come from the story, its world and the
// author's notes, the same for every conversation.
struct StoryPicture {
    // A part is unset when its builder had nothing to show.
    std::optional<std::string> concept_, world, structure, notes;
};

// The result is cached under the editor's book alone, so it must not depend on the chat group;
// anything specific to a conversation is read in build_project_context. One failed query fails the
// picture as a whole, so a partial one is never returned.
Result<StoryPicture> story_picture(Connection& conn, const std::optional<std::string>& editor_book_id) {
    StoryPicture picture;
    auto books = manuscript::query_all_books(conn);
    if (!books) return fail(books.error());
    picture.concept_ = concept_text(*books);

    auto entries = world::query_all_world_entries(conn);
    if (!entries) return fail(entries.error());
    picture.world = world_text(*entries);

    auto structure = structure_text(conn, editor_book_id);
    if (!structure) return fail(structure.error());
    picture.structure = std::move(*structure);

    auto notes = manuscript::query_book_notes(conn);
    if (!notes) return fail(notes.error());
    picture.notes = notes_text(*notes);
    return picture;
}

// Pictures already drawn, kept until the story or its world changes, so a
// turn's preparation does not grow with the project.
store::StampedCache<StoryPicture>& drawn() {
    // One cache for the whole process, created on first use and shared by all conversations.
    static store::StampedCache<StoryPicture> cache;
    return cache;
}

}  // namespace

Result<ProjectContext> build_project_context(Connection& conn, std::string_view group_id,
                                             const std::optional<std::string>& editor_book_id) {
    // The open book is part of the key because it decides which books structure_text lists in
    // detail. The lambda queries the database and draws the picture when the cache has none to
    // give.
    auto picture = drawn().read_through(conn, store::kConversationTables,
                                        editor_book_id ? "book " + *editor_book_id : std::string("all books"),
                                        [&] { return story_picture(conn, editor_book_id); });
    if (!picture) return fail(picture.error());
    ProjectContext context;
    context.concept_ = std::move(picture->concept_);
    context.world = std::move(picture->world);
    context.structure = std::move(picture->structure);
    context.notes = std::move(picture->notes);

    const std::string group(group_id);
    auto prompt = conn.query_optional(
        "SELECT system_prompt FROM chat_groups WHERE id = ?1", [](const Row& r) { return r.optional_text(0); }, group);
    // A failed query, a missing group, a NULL prompt and an empty one all leave the prompt unset.
    // Pinned facts are treated the same way further down, whereas a failure to read the project
    // memories ends the call with an error.
    if (prompt && *prompt && **prompt && !(***prompt).empty()) context.prompt = ***prompt;

    auto memories = query_project_memories(conn);
    if (!memories) return fail(memories.error());
    context.memory = memory_text(*memories);

    // Facts are listed oldest first, one bullet each, and read on every call because they belong
    // to this group and not to the shared picture.
    auto facts = conn.query_all(
        "SELECT content FROM chat_pinned_context WHERE group_id = ?1 ORDER BY created_at ASC",
        [](const Row& r) { return "- " + r.text(0); }, group);
    if (facts && !facts->empty()) context.thread_context = text::join(*facts, "\n");
    return context;
}

// Records only whether each part was present, except for the thread context, whose full text is
// included as well, or an empty string when it is unset.
json project_context_trace(const ProjectContext& c) {
    return {{"has_concept", c.concept_.has_value()},
            {"has_world", c.world.has_value()},
            {"has_structure", c.structure.has_value()},
            {"has_prompt", c.prompt.has_value()},
            {"has_memory", c.memory.has_value()},
            {"has_thread_context", c.thread_context.has_value()},
            {"thread_context", c.thread_context.value_or("")}};
}

}  // namespace tolvan::engine
