// Writes a template document into a new project's database and manuscript
// files, resolving `$ref` labels to fresh ids.

#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "manuscript/manuscript.hpp"
#include "templates/templates.hpp"
#include "util/atomic_file.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::templates {

namespace fs = std::filesystem;

namespace {

// Stands in for an empty timeline colour and goes through the same is_hex_color check, so it must
// keep the form of a hash sign and six hex digits.
constexpr std::string_view kDefaultTimelineColor = "#60a5fa";

// A failed statement, worded as "{what}: {the database's text}".
AppError statement_error(Connection& conn, std::string_view what) {
    return AppError::invalid(fmt::format("{}: {}", what, conn.last_error()));
}

// The arguments are bound in order to ?1, ?2 and so on. What execute returns on success is
// dropped, so callers learn only whether the statement failed, and the error text is read before
// another statement runs on the connection.
template <class... Args>
Result<void> run(Connection& conn, std::string_view what, std::string_view sql, const Args&... args) {
    if (auto done = conn.execute(sql, args...); !done) return fail(statement_error(conn, what));
    return {};
}

// The result is relative to the working folder. The same string goes into the scene's row and to
// write_manuscript_file, which keeps the two in step: id "abc" gives "manuscripts/abc.md" in both
// places.
std::string manuscript_path_of(std::string_view scene_id) { return fmt::format("manuscripts/{}.md", scene_id); }

// Accepts exactly seven characters, in either letter case: "#60a5fa" passes, while the short form
// "#fff" has four and fails on its length.
bool is_hex_color(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (char c : color.substr(1)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Result<void> write_manuscript_file(const fs::path& working_dir, const std::string& relative, std::string_view html) {
    const fs::path target = working_dir / relative;
    std::error_code ec;
    // A folder that is already there is no error, so this can run again for each scene.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    return write_file_atomic(target, html);
}

}  // namespace

// Records of different kinds share one map, so a label has to be unique across the whole template.
// Registering it again replaces the first id, and both records would then be given the second one.
void register_template_ref(TemplateRefMap& refs, const std::string& ref) { refs[ref] = new_uuid(); }

// The strict lookup, for references a row cannot do without: an unknown label becomes an error
// that names it, and instantiate_template stops there.
Result<std::string> resolve_template_ref(const TemplateRefMap& refs, const std::string& reference) {
    auto found = refs.find(reference);
    if (found == refs.end())
        return fail(AppError::invalid(fmt::format("Unresolved template reference: {}", reference)));
    return found->second;
}

// The lenient lookup: no reference and an unknown label both give an empty result, so the caller
// cannot tell them apart and carries on without the link.
std::optional<std::string> resolve_optional_template_ref(const TemplateRefMap& refs,
                                                         const std::optional<std::string>& reference) {
    if (!reference) return std::nullopt;
    auto found = refs.find(*reference);
    if (found == refs.end()) return std::nullopt;
    return found->second;
}

// Unknown labels are dropped, while order and repeats are kept: for the list a, x, a with x
// unknown, the result is the id of a twice.
std::vector<std::string> resolve_template_ref_list(const TemplateRefMap& refs, const std::vector<std::string>& list) {
    std::vector<std::string> ids;
    for (const auto& reference : list) {
        auto found = refs.find(reference);
        if (found != refs.end()) ids.push_back(found->second);
    }
    return ids;
}

std::optional<std::string> next_html_paragraph(std::string_view piece) {
    const auto paragraph = trim_ascii_space(piece);
    if (paragraph.empty()) return std::nullopt;
    // Escaping has to come before the paragraph and line break tags are added, otherwise it would
    // be applied to them as well.
    const std::string escaped = escape_html_text(paragraph);
    std::string html = "<p>";
    for (char c : escaped) {
        if (c == '\n') {
            html += "<br>";
        } else {
            html += c;
        }
    }
    html += "</p>";
    return html;
}

// Splits at each pair of newlines and joins the paragraphs with nothing between them. "A", four
// newlines and "B" split into "A", an empty piece and "B"; the empty piece yields no paragraph, so
// two remain. Empty text gives an empty result.
std::string template_text_to_html(std::string_view text) {
    std::string html;
    std::size_t start = 0;
    for (;;) {
        const auto split = text.find("\n\n", start);
        // When the text ends with a pair of newlines, start equals its length here; substr allows
        // that and returns an empty piece, which is then skipped.
        const auto piece = text.substr(start, split == std::string_view::npos ? std::string_view::npos : split - start);
        if (auto paragraph = next_html_paragraph(piece)) html += *paragraph;
        if (split == std::string_view::npos) break;
        start = split + 2;
    }
    return html;
}

// Works in a fixed order: labels first, then rows that others point to before the rows that point
// to them, with separate update passes where references may run both ways or forward. The first
// failure ends the run. No transaction is opened here and no file is removed, so undoing the rows
// and manuscript files written up to that point is left to the caller.
Result<void> instantiate_template(Connection& conn, const fs::path& working_dir, const Template& t) {
    TemplateRefMap refs;
    // Every label is known before the first row, so references may point forward.
    for (const auto& r : t.timelines) register_template_ref(refs, r.ref);
    for (const auto& r : t.events) register_template_ref(refs, r.ref);
    for (const auto& r : t.characters) register_template_ref(refs, r.ref);
    for (const auto& r : t.locations) register_template_ref(refs, r.ref);
    for (const auto& r : t.items) register_template_ref(refs, r.ref);
    for (const auto& r : t.books) register_template_ref(refs, r.ref);
    for (const auto& r : t.chapters) register_template_ref(refs, r.ref);
    for (const auto& r : t.scenes) register_template_ref(refs, r.ref);
    for (const auto& r : t.world_building) register_template_ref(refs, r.ref);

    for (const auto& timeline : t.timelines) {
        const std::string color = timeline.color.empty() ? std::string(kDefaultTimelineColor) : timeline.color;
        // The colour goes into JSON text as it is, so only a plain colour may pass.
        if (!is_hex_color(color)) return fail(AppError::invalid(fmt::format("Invalid timeline colour: {}", color)));
        // A record's own label was registered above, so refs.at finds it; labels that point to
        // other records may be unknown and go through the resolve functions instead. The doubled
        // braces are the formatter's escape for single ones, giving {"color":"#60a5fa"} for the
        // default colour.
        if (auto ok = run(conn, "Failed to insert timeline",
                          "INSERT INTO timelines (id, name, sort_order, extra) VALUES (?1, ?2, ?3, ?4)",
                          refs.at(timeline.ref), timeline.name, 0, fmt::format(R"({{"color":"{}"}})", color));
            !ok)
            return ok;
    }

    // One counter runs through the events of the whole template, not one per timeline. With events
    // on timelines T, U, T the numbers are 0, 1, 2, so T holds 0 and 2: gaps appear, but the
    // template's order is kept.
    int event_order = 0;
    for (const auto& event : t.events) {
        auto timeline_id = resolve_template_ref(refs, event.timeline);
        if (!timeline_id) return fail(timeline_id.error());
        if (auto ok = run(conn, "Failed to insert event",
                          "INSERT INTO events (id, timeline_id, name, description, sort_order, event_date) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          refs.at(event.ref), *timeline_id, event.name, event.description, event_order++,
                          event.event_date.value_or(""));
            !ok)
            return ok;
    }

    // Timelines and events point at each other: an event row needs its timeline's id, and a
    // branching timeline needs an event's id. The branch point is therefore filled in only once
    // both sets of rows exist.
    for (const auto& timeline : t.timelines) {
        if (!timeline.branch_from_event) continue;
        auto event_id = resolve_template_ref(refs, *timeline.branch_from_event);
        if (!event_id) return fail(event_id.error());
        if (auto ok =
                run(conn, "Failed to set timeline branch point",
                    "UPDATE timelines SET branch_from_event_id = ?2 WHERE id = ?1", refs.at(timeline.ref), *event_id);
            !ok)
            return ok;
    }

    for (const auto& link : t.event_links) {
        // Both ends are resolved before the insert, so an unknown label stops the run without a
        // half-made link. The pair is stored in the order the template gives it.
        auto a = resolve_template_ref(refs, link.event_a);
        if (!a) return fail(a.error());
        auto b = resolve_template_ref(refs, link.event_b);
        if (!b) return fail(b.error());
        if (auto ok = run(conn, "Failed to insert event link",
                          "INSERT INTO event_links (event_id_a, event_id_b) VALUES (?1, ?2)", *a, *b);
            !ok)
            return ok;
    }

    for (const auto& c : t.characters) {
        // Only an empty role is replaced by "supporting"; other text is stored as the template has
        // it.
        if (auto ok = run(conn, "Failed to insert character",
                          "INSERT INTO characters (id, name, role, description, appearance, personality, "
                          "speaking_style, backstory, goals, strengths, weaknesses, arc_notes) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                          refs.at(c.ref), c.name, c.role.empty() ? std::string("supporting") : c.role, c.description,
                          c.appearance, c.personality, c.speaking_style, c.backstory, c.goals, c.strengths,
                          c.weaknesses, c.arc_notes);
            !ok)
            return ok;
    }

    for (const auto& l : t.locations) {
        if (auto ok = run(conn, "Failed to insert location",
                          "INSERT INTO locations (id, name, location_type, description, mood, sensory, history) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          refs.at(l.ref), l.name, l.location_type, l.description, l.mood, l.sensory, l.history);
            !ok)
            return ok;
    }
    // Parents are set in a second pass, so a template may list a place before the one that
    // contains it.
    for (const auto& l : t.locations) {
        if (!l.parent) continue;
        auto parent_id = resolve_template_ref(refs, *l.parent);
        if (!parent_id) return fail(parent_id.error());
        if (auto ok = run(conn, "Failed to set location parent", "UPDATE locations SET parent_id = ?2 WHERE id = ?1",
                          refs.at(l.ref), *parent_id);
            !ok)
            return ok;
    }

    for (const auto& i : t.items) {
        if (auto ok = run(conn, "Failed to insert item",
                          "INSERT INTO items (id, name, item_type, description, provenance, significance, "
                          "requires_resolution) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          refs.at(i.ref), i.name, i.item_type, i.description, i.provenance, i.significance,
                          i.requires_resolution ? 1 : 0);
            !ok)
            return ok;
    }

    int book_counter = 0;
    std::vector<std::string> front_matter_paths;
    for (const auto& book : t.books) {
        // This reference into the map stays valid because no label is registered after the loops
        // at the top.
        const std::string& book_id = refs.at(book.ref);
        if (auto ok = run(conn, "Failed to insert book",
                          "INSERT INTO books (id, name, sort_order, synopsis, concept, blurb) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          book_id, book.name, book_counter, book.synopsis, book.concept_, book.blurb);
            !ok)
            return ok;
        // Each book receives a front matter chapter with one scene, which the template does not
        // describe. Their ids are fresh and never enter the label map, so no template reference
        // can reach them.
        const std::string chapter_id = new_uuid();
        const std::string scene_id = new_uuid();
        const std::string path = manuscript_path_of(scene_id);
        if (auto ok = run(conn, "Failed to insert front matter chapter",
                          "INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) "
                          "VALUES (?1, ?2, 'Front Matter', 0, 'front_matter')",
                          chapter_id, book_id);
            !ok)
            return ok;
        if (auto ok = run(conn, "Failed to insert front matter scene",
                          "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES (?1, ?2, 0, ?3)",
                          scene_id, chapter_id, path);
            !ok)
            return ok;
        // Kept for later: the empty file for this scene is written after the word counts are
        // stored.
        front_matter_paths.push_back(path);
        ++book_counter;
    }

    std::unordered_map<std::string, int> chapters_per_book;
    for (const auto& chapter : t.chapters) {
        auto book_id = resolve_template_ref(refs, chapter.book);
        if (!book_id) return fail(book_id.error());
        // Incremented before use, so a book's first template chapter gets 1; 0 is already taken by
        // its front matter. Counting per book id keeps the numbers right even when chapters of
        // different books are mixed in the list.
        const int sort_order = ++chapters_per_book[*book_id];
        if (auto ok = run(conn, "Failed to insert chapter",
                          "INSERT INTO chapters (id, book_id, name, sort_order, summary) VALUES (?1, ?2, ?3, ?4, ?5)",
                          refs.at(chapter.ref), *book_id, chapter.name, sort_order, chapter.summary);
            !ok)
            return ok;
    }

    std::unordered_map<std::string, int> scenes_per_chapter;
    std::map<std::string, std::int64_t> words_per_chapter;
    for (const auto& scene : t.scenes) {
        const std::string& scene_id = refs.at(scene.ref);
        auto chapter_id = resolve_template_ref(refs, scene.chapter);
        if (!chapter_id) return fail(chapter_id.error());
        // Incremented after use, so scenes start at 0 in their chapter, unlike chapters in a book.
        // Three scenes of one chapter get 0, 1 and 2.
        const int sort_order = scenes_per_chapter[*chapter_id]++;
        const std::string path = manuscript_path_of(scene_id);
        // Stored in the row as JSON text holding a list of ids. Labels that do not resolve are
        // left out, and a scene with none stores an empty list.
        const json characters = resolve_template_ref_list(refs, scene.characters);
        const json items = resolve_template_ref_list(refs, scene.items);
        // Counted on the template's text before it is converted, so the tags and escapes added for
        // the file cannot affect the number.
        const std::int64_t words = manuscript::count_plain_words(scene.manuscript);
        words_per_chapter[*chapter_id] += words;
        if (auto ok = run(conn, "Failed to insert scene",
                          "INSERT INTO scenes (id, chapter_id, sort_order, synopsis, outline_notes, pov_character_id, "
                          "location_id, event_id, scene_type, character_ids, item_ids, manuscript_path, word_count) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                          scene_id, *chapter_id, sort_order, scene.synopsis, scene.outline_notes,
                          resolve_optional_template_ref(refs, scene.pov_character),
                          resolve_optional_template_ref(refs, scene.location),
                          resolve_optional_template_ref(refs, scene.event),
                          scene.scene_type.empty() ? std::string("none") : scene.scene_type, characters.dump(),
                          items.dump(), path, words);
            !ok)
            return ok;
        // The row goes in before its file, so when this write fails the scene's row has already
        // been inserted.
        if (auto written = write_manuscript_file(working_dir, path, template_text_to_html(scene.manuscript)); !written)
            return written;
    }

    // Holds only chapters that received a template scene; the others, front matter included, get
    // no update. Scenes of 120 and 80 words in one chapter store 200.
    for (const auto& [chapter_id, words] : words_per_chapter) {
        if (auto ok = run(conn, "Failed to update chapter word count",
                          "UPDATE chapters SET word_count = ?2 WHERE id = ?1", chapter_id, words);
            !ok)
            return ok;
    }
    for (const auto& book : t.books) {
        // Summed by the database from the scene rows, so it must come after the scene loop.
        // COALESCE covers a sum over no rows, which SQL gives as NULL, and stores 0 instead.
        if (auto ok = run(conn, "Failed to update book word count",
                          "UPDATE books SET word_count = (SELECT COALESCE(SUM(s.word_count), 0) FROM scenes s "
                          "JOIN chapters c ON s.chapter_id = c.id WHERE c.book_id = ?1 AND s.deleted_at IS NULL) "
                          "WHERE id = ?1",
                          refs.at(book.ref));
            !ok)
            return ok;
    }
    // The front matter scenes already have rows naming these paths, so each path gets an empty
    // file to match.
    for (const auto& path : front_matter_paths) {
        if (auto written = write_manuscript_file(working_dir, path, ""); !written) return written;
    }

    for (const auto& r : t.relationships) {
        auto a = resolve_template_ref(refs, r.character_a);
        if (!a) return fail(a.error());
        auto b = resolve_template_ref(refs, r.character_b);
        if (!b) return fail(b.error());
        if (auto ok = run(conn, "Failed to insert relationship",
                          "INSERT INTO relationships (id, character_a_id, character_b_id, type, label) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
                          new_uuid(), *a, *b, r.type, r.label);
            !ok)
            return ok;
    }

    // The entity may be any registered label, since records of different kinds share the map; the
    // type is stored as the template gives it. Both references are strict, so an unknown entity or
    // event ends the run.
    for (const auto& k : t.knowledge) {
        auto entity_id = resolve_template_ref(refs, k.entity);
        if (!entity_id) return fail(entity_id.error());
        auto event_id = resolve_template_ref(refs, k.event);
        if (!event_id) return fail(event_id.error());
        if (auto ok = run(conn, "Failed to insert knowledge",
                          "INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
                          new_uuid(), k.entity_type, *entity_id, *event_id, k.content);
            !ok)
            return ok;
    }

    for (const auto& w : t.world_building) {
        // An empty category is stored as "general"; the entry's id comes from its label,
        // registered with the others at the start.
        if (auto ok = run(conn, "Failed to insert world entry",
                          "INSERT INTO world_entries (id, name, category, content) VALUES (?1, ?2, ?3, ?4)",
                          refs.at(w.ref), w.name, w.category.empty() ? std::string("general") : w.category, w.content);
            !ok)
            return ok;
    }

    // Every entity with knowledge on a timeline is listed there once, numbered
    // per entity type in the order of its first knowledge record.
    std::unordered_map<std::string, std::string> timeline_of_event;
    // Maps label to label, not id to id; the timeline's id is looked up in refs afterwards.
    for (const auto& event : t.events) timeline_of_event[event.ref] = event.timeline;
    std::set<std::tuple<std::string, std::string, std::string>> ordered;
    std::map<std::pair<std::string, std::string>, int> counters;
    for (const auto& k : t.knowledge) {
        auto timeline_ref = timeline_of_event.find(k.event);
        // A label can resolve in the insert loop above and still not name an event, a chapter's
        // for instance. It then has no timeline, and the record is passed over here.
        if (timeline_ref == timeline_of_event.end()) continue;
        auto timeline_id = refs.find(timeline_ref->second);
        auto entity_id = refs.find(k.entity);
        if (timeline_id == refs.end() || entity_id == refs.end()) continue;
        // The set remembers each timeline, type and entity already handled; a repeat is not
        // inserted and ends this round before the counter is touched, so it leaves no gap in the
        // numbering.
        if (!ordered.emplace(timeline_id->second, k.entity_type, entity_id->second).second) continue;
        // A new timeline and type pair starts at 0. On one timeline, knowledge of characters A, B,
        // A and then an item X gives A 0 and B 1, skips the second A, and gives X 0 from the
        // counter for its own type.
        int& counter = counters[{timeline_id->second, k.entity_type}];
        // OR IGNORE lets a row that clashes with a unique key already in the table be skipped
        // without an error; the counter still moves on afterwards.
        if (auto ok = run(conn, "Failed to insert timeline_entity_order",
                          "INSERT OR IGNORE INTO timeline_entity_order (timeline_id, entity_type, entity_id, "
                          "sort_order) VALUES (?1, ?2, ?3, ?4)",
                          timeline_id->second, k.entity_type, entity_id->second, counter);
            !ok)
            return ok;
        // Raised only after the insert, because the statement reads the counter as this entity's
        // position.
        ++counter;
    }
    return {};
}

}  // namespace tolvan::templates
