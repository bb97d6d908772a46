// Outline operations on one book, and the preview that tries them inside a
// savepoint and rolls them back.

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::engine {

using namespace tools;

namespace {

// Positions arrive as 64-bit values, and a bare cast could turn a huge one into an unrelated
// number: 5000000000 is held at INT_MAX instead.
int clamp_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// Zero takes the plural too, as in "0 outline operations".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// The state of one run over a list of operations. Chapters and scenes are not cached here but read
// from the database by each operation, so every operation sees what the earlier ones did. The
// connection and the book id are held by reference and must outlive the batch.
struct Batch {
    Connection& conn;
    const std::string& book_id;
    // Ids of the chapters this batch created. add_scene needs them to tell a fresh chapter's blank
    // scene from one that was there before.
    std::set<std::string> added;
    std::map<std::string, std::string> names;  // lower-cased name -> chapter id
    std::vector<std::string> lines;
    std::uint32_t chapters_added = 0, chapters_updated = 0, chapters_removed = 0, chapters_reordered = 0;
    std::uint32_t scenes_added = 0, scenes_updated = 0, scenes_moved = 0, scenes_removed = 0, errors = 0;

    // Each operation ends in exactly one call of error or done, which keeps the report at one line
    // per operation and the counters in step with it.
    void error(std::string line) {
        lines.push_back(std::move(line));
        ++errors;
    }
    void done(std::uint32_t& counter, std::string line) {
        lines.push_back(std::move(line));
        ++counter;
    }

    // A failed read looks like a project without chapters, so the operation ends as "not found"
    // and the batch goes on.
    std::vector<Chapter> all_chapters() {
        auto all = manuscript::query_all_chapters(conn);
        return all ? std::move(*all) : std::vector<Chapter>{};
    }

    // Finds a chapter by a name the batch has already given out, or else by the usual lookup. It
    // returns a copy, because the list it searches ends with the call.
    std::optional<Chapter> resolve(const std::string& name) {
        const auto key = text::lower(name);
        auto chapters = all_chapters();
        // A known name is tied to its id, so it stays with its chapter even after a reorder. If
        // that id is gone, the search ends here and does not settle for a chapter with a similar
        // name.
        if (auto mapped = names.find(key); mapped != names.end()) {
            for (auto& c : chapters) {
                if (c.id == mapped->second) return c;
            }
            return std::nullopt;
        }
        // Only this book's chapters are passed on. resolve_chapter falls back to its whole input,
        // and with all chapters it could pick one from another book.
        std::vector<Chapter> in_book;
        for (auto& c : chapters) {
            if (c.book_id == book_id) in_book.push_back(c);
        }
        if (const auto* c = resolve_chapter(in_book, name, book_id)) return *c;
        return std::nullopt;
    }

    // The scene numbers of the operations are positions in this list, counted from one.
    std::vector<Scene> scenes_of(const std::string& chapter_id) {
        auto scenes = list_chapter_scenes(conn, chapter_id);
        return scenes ? std::move(*scenes) : std::vector<Scene>{};
    }

    void not_found(const std::string& name) { error(fmt::format("Chapter \"{}\" not found", name)); }

    // A newly written synopsis is current by definition, so the stale mark is cleared in the same
    // statement. The timestamp is UTC with milliseconds.
    void write_scene_plan(const std::string& id, const std::string& synopsis, const std::string& type) {
        (void)conn.execute(
            "UPDATE scenes SET synopsis = ?2, scene_type = ?3, synopsis_stale = 0, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
            id, synopsis, type);
    }

    void add_chapter(const json& op);
    void update_chapter(const json& op);
    void remove_chapter(const json& op);
    void reorder_chapter(const json& op);
    void add_scene(const json& op);
    void update_scene(const json& op);
    void move_scene(const json& op);
    void remove_scene(const json& op);
};

std::string trimmed(const json& op, std::string_view key) { return std::string(trim(string_arg(op, key))); }

// Tells an absent key from one with an empty value, which string_arg alone does not show;
// update_chapter depends on the difference.
bool has_key(const json& op, std::string_view key) { return op.is_object() && op.contains(key); }

// The synopsis of a scene operation: `synopsis`, or `summary` when that key is absent.
std::string scene_synopsis(const json& op) {
    // Presence decides and not content: an empty synopsis key is used even if a summary is given
    // as well.
    return has_key(op, "synopsis") ? trimmed(op, "synopsis") : trimmed(op, "summary");
}

void Batch::add_chapter(const json& op) {
    const auto given = trimmed(op, "chapter_name");
    if (given.empty()) return error("Skipped add_chapter — no chapter_name");
    const auto new_name = trimmed(op, "new_name");
    // The new name is the title when both are given; the given one then serves only as a second
    // way to refer to the chapter.
    const auto name = new_name.empty() ? given : new_name;
    // The check uses the same loose lookup as every other operation, so a partial match also
    // counts as taken: "Storm" is refused while "The Storm" exists. The message therefore quotes
    // the name that was found.
    if (auto existing = resolve(name)) {
        return error(
            fmt::format("Cannot add chapter \"{}\" — a chapter with that name already exists. Use "
                        "update_chapter to modify it, or choose a different name.",
                        existing->name));
    }
    // Only a starting value, since a result needs either a value or an error; both branches below
    // replace it.
    Result<manuscript::ChapterWithScene> created = fail(AppError::invalid(""));
    if (auto position = integer_arg(op, "position")) {
        auto front = conn.query_value<std::int64_t>(
            "SELECT COUNT(*) FROM chapters WHERE book_id = ?1 AND chapter_type = 'front_matter'", book_id);
        // The position counts from one among the chapters after the front matter, while the slot
        // counts from zero over all of them. With one front matter chapter, position 3 gives 2 + 1
        // = 3. Positions under 1 mean the first place, and if the count fails, one front matter
        // chapter is assumed.
        const auto slot = (std::max<std::int64_t>(*position, 1) - 1) + (front ? *front : 1);
        created = manuscript::insert_chapter_row_at(conn, book_id, name, clamp_int(slot));
    } else {
        created = manuscript::append_chapter_row(conn, book_id, name, "regular");
    }
    if (!created) return error(fmt::format("Failed to add chapter \"{}\": {}", name, created.error().display()));
    // The insert calls take only a name, so the summary needs a second write.
    if (const auto summary = trimmed(op, "summary"); !summary.empty()) {
        (void)manuscript::update_chapter_row(conn, created->chapter.id, name, summary);
    }
    added.insert(created->chapter.id);
    // Later operations in the same list may use either name. For a chapter given as "Chapter 4"
    // with the new name "The Storm", both lead to the new id.
    names[text::lower(name)] = created->chapter.id;
    if (text::lower(given) != text::lower(name)) names[text::lower(given)] = created->chapter.id;
    done(chapters_added, fmt::format("Added chapter \"{}\"", name));
}

// Changes name, summary or both; whatever is not given is written back with its present value.
void Batch::update_chapter(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    if (given.empty()) return error("Skipped update_chapter — no chapter_name");
    auto chapter = resolve(given);
    if (!chapter) return not_found(given);
    if (chapter->chapter_type == "front_matter") return error("Cannot rename Book Pages");
    const auto new_name = trimmed(op, "new_name");
    const auto name = new_name.empty() ? chapter->name : new_name;
    // An absent summary keeps the old one, while an empty one clears it.
    const auto summary = has_key(op, "summary") ? string_arg(op, "summary") : chapter->summary;
    if (auto updated = manuscript::update_chapter_row(conn, chapter->id, name, summary); !updated) {
        return error(fmt::format("Failed to update \"{}\": {}", given, updated.error().display()));
    }
    // The new name is entered so that later operations can use it at once. A change of letter case
    // alone also counts as a rename, because the names are compared as written.
    if (!new_name.empty() && new_name != chapter->name) {
        names[text::lower(new_name)] = chapter->id;
        return done(chapters_updated, fmt::format("Renamed \"{}\" → \"{}\"", chapter->name, new_name));
    }
    done(chapters_updated, fmt::format("Updated \"{}\"", chapter->name));
}

// A chapter goes only when none of its scenes holds prose, so a list of operations cannot delete
// written text.
void Batch::remove_chapter(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    if (given.empty()) return error("Skipped remove_chapter — no chapter_name");
    auto chapter = resolve(given);
    if (!chapter) return not_found(given);
    if (chapter->chapter_type == "front_matter") return error("Cannot remove Book Pages");
    std::vector<std::string> prose;
    const auto scenes = scenes_of(chapter->id);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        // All scenes with prose are collected before refusing, so the message names every obstacle
        // at once, such as "scene 2 (340 words)".
        if (scenes[i].word_count > 0) prose.push_back(fmt::format("scene {} ({} words)", i + 1, scenes[i].word_count));
    }
    if (!prose.empty()) {
        return error(
            fmt::format("Cannot remove chapter \"{}\" — has manuscript prose: {}. Delete content manually "
                        "first.",
                        chapter->name, text::join(prose, ", ")));
    }
    if (auto removed = manuscript::delete_chapter_row(conn, chapter->id, chapter->book_id); !removed) {
        return error(fmt::format("Failed to remove \"{}\": {}", chapter->name, removed.error().display()));
    }
    done(chapters_removed, fmt::format("Removed chapter \"{}\"", chapter->name));
}

// Moves a chapter among the regular ones by writing the whole order of the book anew. Positions
// count from one and leave out the front matter.
void Batch::reorder_chapter(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    const auto position = int_arg(op, "position");
    if (given.empty() || position < 1) return error("Skipped reorder_chapter — need chapter_name and position");
    auto chapter = resolve(given);
    if (!chapter) return not_found(given);
    if (chapter->chapter_type == "front_matter") return error("Cannot reorder Book Pages");
    auto all = manuscript::query_all_chapters(conn);
    if (!all) return error(fmt::format("DB error: {}", all.error().display()));
    std::vector<std::string> front, regular;
    for (const auto& c : *all) {
        // The two groups are kept apart so that the front matter can be put back ahead of
        // everything, whatever position was asked for.
        if (c.book_id != book_id) continue;
        (c.chapter_type == "front_matter" ? front : regular).push_back(c.id);
    }
    auto at = std::find(regular.begin(), regular.end(), chapter->id);
    // Erasing at the end iterator would be undefined behaviour, so a chapter missing from the
    // fresh list has to stop here.
    if (at == regular.end()) return error(fmt::format("Chapter \"{}\" not found in sort order", chapter->name));
    // The chapter is taken out before the index is used, so the position is the one it ends up
    // with. Moving A to 3 in A B C D leaves B C D, then inserts at index 2: B C A D.
    regular.erase(at);
    // A position past the end means the last place. The cast cannot wrap, because positions under
    // 1 were refused above.
    const auto index = std::min<std::uint64_t>(static_cast<std::uint64_t>(position - 1), regular.size());
    regular.insert(regular.begin() + static_cast<std::ptrdiff_t>(index), chapter->id);
    front.insert(front.end(), regular.begin(), regular.end());
    if (auto done_ = manuscript::reorder_chapter_rows(conn, front); !done_) {
        return error(fmt::format("Failed to reorder \"{}\": {}", chapter->name, done_.error().display()));
    }
    done(chapters_reordered, fmt::format("Moved \"{}\" to position {}", chapter->name, position));
}

// Fills the blank scene of a chapter made in this batch, or else creates a new one, and then
// writes the plan into it.
void Batch::add_scene(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    if (given.empty()) return error("Skipped add_scene — no chapter_name");
    auto chapter = resolve(given);
    if (!chapter) return not_found(given);
    const auto synopsis = scene_synopsis(op);
    auto type = trimmed(op, "scene_type");
    if (type.empty()) type = "none";
    const auto scenes = scenes_of(chapter->id);
    std::string scene_id;
    // A chapter made by add_chapter comes with a scene. The first add_scene takes that one over,
    // whatever position is given, or a blank scene would remain beside the planned ones. Once it
    // has a synopsis the test fails, and further scenes are created.
    if (added.contains(chapter->id) && scenes.size() == 1 && trim(scenes[0].synopsis).empty() &&
        scenes[0].word_count == 0) {
        scene_id = scenes[0].id;
    } else {
        Result<Scene> created = fail(AppError::invalid(""));
        if (auto position = integer_arg(op, "position")) {
            // A negative position means the end, and 0 and 1 both mean the first place. Position 2
            // gives slot 1, in front of the present second scene.
            const auto slot =
                *position < 0 ? scenes.size() : static_cast<std::uint64_t>(std::max<std::int64_t>(*position, 1) - 1);
            if (slot < scenes.size()) {
                // The slot is turned into the sort_order stored with the scene at that place,
                // because the stored values need not run from zero without gaps.
                created = manuscript::insert_scene_row_at(conn, chapter->id, scenes[slot].sort_order);
            } else {
                // Behind the last scene the next free value is one more than its sort_order; an
                // empty chapter starts at 0.
                created = manuscript::insert_scene_row_at(conn, chapter->id,
                                                          scenes.empty() ? 0 : scenes.back().sort_order + 1);
            }
        } else {
            created = manuscript::append_scene_row(conn, chapter->id);
        }
        if (!created) {
            return error(fmt::format("Failed to add scene to \"{}\": {}", chapter->name, created.error().display()));
        }
        scene_id = created->id;
    }
    // Both ways need this step, since neither the blank scene nor a created one has received the
    // synopsis or type yet.
    write_scene_plan(scene_id, synopsis, type);
    std::string label;
    if (synopsis.empty()) {
        label = "(no synopsis)";
    } else if (synopsis.size() <= 60) {
        label = synopsis;
    } else {
        // Only the report line is shortened, to 60 bytes at most before the dots. The scene keeps
        // the full synopsis.
        label = std::string(cut_utf8(synopsis, 60)) + "...";
    }
    done(scenes_added, fmt::format("Added scene to \"{}\": {}", chapter->name, label));
}

// Scenes are addressed by chapter name and a number from one, as the list stands when this
// operation runs.
void Batch::update_scene(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    const auto number = int_arg(op, "scene_number");
    if (given.empty() || number < 1) return error("Skipped update_scene — need chapter_name and scene_number");
    auto chapter = resolve(given);
    if (!chapter) return not_found(given);
    const auto scenes = scenes_of(chapter->id);
    // The number is at least 1 here, so the cast is harmless and this test alone makes the index
    // below valid.
    if (static_cast<std::uint64_t>(number) > scenes.size()) {
        return error(fmt::format("Scene {} not found in \"{}\" (has {} scenes)", number, chapter->name, scenes.size()));
    }
    const auto& scene = scenes[static_cast<std::size_t>(number - 1)];
    auto synopsis = scene_synopsis(op);
    auto type = trimmed(op, "scene_type");
    // An empty value means "leave as it is", so with both empty there is nothing to do. A synopsis
    // therefore cannot be cleared through this operation.
    if (synopsis.empty() && type.empty()) {
        return error(
            fmt::format("Skipped update_scene {} in \"{}\" — no synopsis or scene_type", number, chapter->name));
    }
    if (synopsis.empty()) synopsis = scene.synopsis;
    if (type.empty()) type = scene.scene_type;
    if (auto updated = conn.execute("UPDATE scenes SET synopsis = ?2, scene_type = ?3, synopsis_stale = 0, "
                                    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                                    scene.id, synopsis, type);
        !updated) {
        return error(
            fmt::format("Failed to update scene {} in \"{}\": {}", number, chapter->name, updated.error().display()));
    }
    done(scenes_updated, fmt::format("Updated scene {} in \"{}\"", number, chapter->name));
}

// There are two kinds of move: into a named chapter, or to another place within the scene's own
// chapter when no target is named.
void Batch::move_scene(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    const auto number = int_arg(op, "scene_number");
    if (given.empty() || number < 1) return error("Skipped move_scene — need chapter_name and scene_number");
    auto chapter = resolve(given);
    if (!chapter) return error(fmt::format("Source chapter \"{}\" not found", given));
    const auto scenes = scenes_of(chapter->id);
    if (static_cast<std::uint64_t>(number) > scenes.size()) {
        return error(fmt::format("Scene {} not found in \"{}\"", number, chapter->name));
    }
    const auto& scene = scenes[static_cast<std::size_t>(number - 1)];
    const auto target_position = int_arg(op, "target_position");
    if (const auto target_name = string_arg(op, "target_chapter"); !target_name.empty()) {
        auto target = resolve(target_name);
        if (!target) return error(fmt::format("Target chapter \"{}\" not found", target_name));
        // In a named chapter the position is optional: anything under 1 puts the scene first. The
        // row function is given the zero-based value.
        const auto position = std::max<std::int64_t>(target_position, 1);
        if (auto moved = manuscript::move_scene_row(conn, scene.id, target->id, clamp_int(position - 1)); !moved) {
            return error(fmt::format("Failed to move scene: {}", moved.error().display()));
        }
        return done(scenes_moved, fmt::format("Moved scene {} from \"{}\" to \"{}\" pos {}", number, chapter->name,
                                              target->name, position));
    }
    // Without a target chapter the position is the only instruction left, so here it is required.
    if (target_position < 1) return error("move_scene needs target_chapter and/or target_position");
    std::vector<std::string> ids;
    for (const auto& s : scenes) ids.push_back(s.id);
    // Taken out first and inserted afterwards, as in reorder_chapter. For scenes a b c, moving
    // scene 1 to position 9 leaves b c, the index is held at 2, and the order becomes b c a.
    ids.erase(ids.begin() + (number - 1));
    const auto index = std::min<std::uint64_t>(static_cast<std::uint64_t>(target_position - 1), ids.size());
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(index), scene.id);
    if (auto moved = manuscript::reorder_scene_rows(conn, ids); !moved) {
        return error(fmt::format("Failed to reorder: {}", moved.error().display()));
    }
    done(scenes_moved, fmt::format("Moved scene {} to position {} in \"{}\"", number, target_position, chapter->name));
}

void Batch::remove_scene(const json& op) {
    const auto given = string_arg(op, "chapter_name");
    const auto number = int_arg(op, "scene_number");
    if (given.empty() || number < 1) return error("Skipped remove_scene — need chapter_name and scene_number");
    auto chapter = resolve(given);
    if (!chapter) return not_found(given);
    const auto scenes = scenes_of(chapter->id);
    if (static_cast<std::uint64_t>(number) > scenes.size()) {
        return error(fmt::format("Scene {} not found in \"{}\"", number, chapter->name));
    }
    const auto& scene = scenes[static_cast<std::size_t>(number - 1)];
    // The same protection as in remove_chapter: a scene with even one word of prose has to be
    // emptied by hand first.
    if (scene.word_count >= 1) {
        return error(
            fmt::format("Cannot remove scene {} from \"{}\" — has {} words of prose. Delete content "
                        "manually first.",
                        number, chapter->name, scene.word_count));
    }
    if (auto removed = manuscript::soft_delete_scene_row(conn, scene.id, chapter->id); !removed) {
        return error(fmt::format("Failed to remove scene {}: {}", number, removed.error().display()));
    }
    done(scenes_removed, fmt::format("Removed scene {} from \"{}\"", number, chapter->name));
}

}  // namespace

// Runs the operations in order and reports on them. It opens no transaction, and an error neither
// stops the rest nor undoes what came before, so a caller that wants all or nothing must wrap the
// call, as execute_manage_outline does with its savepoint.
OutlineOperationsOutcome apply_outline_operations(Connection& conn, const std::string& book_id,
                                                  const json& operations) {
    // The counters are not listed and take their default of zero.
    Batch batch{conn, book_id, {}, {}, {}};
    if (operations.is_array()) {
        for (const auto& op : operations) {
            const auto action = string_arg(op, "action");
            if (action == "add_chapter") {
                batch.add_chapter(op);
            } else if (action == "update_chapter") {
                batch.update_chapter(op);
            } else if (action == "remove_chapter") {
                batch.remove_chapter(op);
            } else if (action == "reorder_chapter") {
                batch.reorder_chapter(op);
            } else if (action == "add_scene") {
                batch.add_scene(op);
            } else if (action == "update_scene") {
                batch.update_scene(op);
            } else if (action == "move_scene") {
                batch.move_scene(op);
            } else if (action == "remove_scene") {
                batch.remove_scene(op);
            } else {
                batch.error(fmt::format("Unknown action: {}", action));
            }
        }
    }
    // Errors must stay the last entry, because the loop below leaves the last one out of the
    // applied total. The braces in each form take the plural ending.
    const std::pair<std::uint32_t, std::string_view> tallies[] = {
        {batch.chapters_added, "chapter{} added"},
        {batch.chapters_updated, "chapter{} updated"},
        {batch.chapters_removed, "chapter{} removed"},
        {batch.chapters_reordered, "chapter{} reordered"},
        {batch.scenes_added, "scene{} added"},
        {batch.scenes_updated, "scene{} updated"},
        {batch.scenes_moved, "scene{} moved"},
        {batch.scenes_removed, "scene{} removed"},
        {batch.errors, "error{}"},
    };
    std::vector<std::string> parts;
    std::uint32_t applied = 0;
    for (std::size_t i = 0; i < std::size(tallies); ++i) {
        const auto [count, form] = tallies[i];
        if (i + 1 < std::size(tallies)) applied += count;
        if (count == 0) continue;
        // The form comes from the table at run time, so it cannot be checked as a constant format
        // string and needs fmt::runtime. A count of 2 turns "chapter{} added" into "2 chapters
        // added".
        parts.push_back(fmt::format("{} {}", count, fmt::format(fmt::runtime(form), plural(count))));
    }
    // Two added chapters and one failure give "2 outline operations: 2 chapters added, 1 error",
    // then a blank line and the line of each operation.
    const auto details = batch.lines.empty() ? std::string() : "\n\n" + text::join(batch.lines, "\n");
    return {fmt::format("{} outline operation{}: {}{}", applied, plural(applied), text::join(parts, ", "), details),
            applied, batch.errors};
}

namespace tools {

namespace {

// Called before and after the operations, so both states are filtered and sorted the same way. A
// failed read gives an empty list.
std::vector<Chapter> load_book_chapters(Connection& conn, const std::string& book_id) {
    std::vector<Chapter> out;
    if (auto all = manuscript::query_all_chapters(conn)) {
        for (auto& c : *all) {
            if (c.book_id == book_id) out.push_back(std::move(c));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Chapter& a, const Chapter& b) { return a.sort_order < b.sort_order; });
    return out;
}

// Scenes are read for the whole project and kept by chapter id. Sorting by chapter first only
// groups them; what the preview relies on is the sort_order within each chapter.
std::vector<Scene> snapshot_book_outline(Connection& conn, const std::vector<Chapter>& chapters) {
    std::set<std::string> ids;
    for (const auto& c : chapters) ids.insert(c.id);
    std::vector<Scene> out;
    if (auto all = manuscript::query_all_scenes(conn)) {
        for (auto& s : *all) {
            if (ids.contains(s.chapter_id)) out.push_back(std::move(s));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Scene& a, const Scene& b) {
        return a.chapter_id != b.chapter_id ? a.chapter_id < b.chapter_id : a.sort_order < b.sort_order;
    });
    return out;
}

json preview_scene(const Scene& s, std::string_view change) {
    return json{{"id", s.id}, {"synopsis", s.synopsis}, {"word_count", s.word_count}, {"change", change}};
}

json preview_chapter(const Chapter& c, std::string_view change, json scenes) {
    return json{{"id", c.id},           {"name", c.name},
                {"summary", c.summary}, {"chapter_type", c.chapter_type},
                {"change", change},     {"scenes", std::move(scenes)}};
}

// Compares the two states by id, so a renamed chapter or a moved scene is still recognised.
// Surviving and new chapters come first in their new order, and removed ones follow at the end.
json build_preview_chapters(const std::vector<Chapter>& before_chapters, const std::vector<Scene>& before_scenes,
                            const std::vector<Chapter>& after_chapters, const std::vector<Scene>& after_scenes) {
    // The maps hold pointers into the before lists, which stay unchanged during the call.
    std::map<std::string, const Chapter*> before_chapter;
    for (const auto& c : before_chapters) before_chapter[c.id] = &c;
    std::map<std::string, const Scene*> before_scene;
    for (const auto& s : before_scenes) before_scene[s.id] = &s;
    std::set<std::string> after_scene_ids, after_chapter_ids;
    for (const auto& s : after_scenes) after_scene_ids.insert(s.id);
    for (const auto& c : after_chapters) after_chapter_ids.insert(c.id);

    json chapters = json::array();
    for (const auto& c : after_chapters) {
        const auto was = before_chapter.find(c.id);
        std::string_view change = "unchanged";
        if (was == before_chapter.end()) {
            change = "added";
        } else if (was->second->name != c.name || was->second->summary != c.summary) {
            change = "updated";
        }
        json scenes = json::array();
        std::set<std::string> listed;
        for (const auto& s : after_scenes) {
            if (s.chapter_id != c.id) continue;
            listed.insert(s.id);
            const auto old = before_scene.find(s.id);
            if (old == before_scene.end()) {
                scenes.push_back(preview_scene(s, "added"));
            } else if (old->second->chapter_id == c.id) {
                if (old->second->synopsis != s.synopsis) {
                    auto entry = preview_scene(s, "updated");
                    // The earlier text is sent along so that both wordings can be shown.
                    entry["old_synopsis"] = old->second->synopsis;
                    scenes.push_back(std::move(entry));
                } else {
                    scenes.push_back(preview_scene(s, "unchanged"));
                }
            } else {
                // A scene that changed chapters appears twice: here as moved in, with the former
                // chapter's earlier name, and under that chapter as moved out if it still exists.
                auto entry = preview_scene(s, "moved_in");
                const auto from = before_chapter.find(old->second->chapter_id);
                entry["moved_from"] = from != before_chapter.end() ? from->second->name : std::string();
                scenes.push_back(std::move(entry));
            }
        }
        // Scenes that left this chapter but still exist in the book. They are taken from the
        // before state, since the after state lists them elsewhere.
        for (const auto& s : before_scenes) {
            if (s.chapter_id == c.id && !listed.contains(s.id) && after_scene_ids.contains(s.id)) {
                listed.insert(s.id);
                scenes.push_back(preview_scene(s, "moved_out"));
            }
        }
        // Scenes found nowhere in the book any more. They and the moved-out ones follow the
        // present scenes, so they do not disturb the new order.
        for (const auto& s : before_scenes) {
            if (s.chapter_id == c.id && !listed.contains(s.id) && !after_scene_ids.contains(s.id)) {
                listed.insert(s.id);
                scenes.push_back(preview_scene(s, "removed"));
            }
        }
        chapters.push_back(preview_chapter(c, change, std::move(scenes)));
    }
    // Chapters that no longer exist are shown with the name, summary and scenes they had before
    // the operations.
    for (const auto& c : before_chapters) {
        if (after_chapter_ids.contains(c.id)) continue;
        json scenes = json::array();
        for (const auto& s : before_scenes) {
            if (s.chapter_id == c.id) scenes.push_back(preview_scene(s, "removed"));
        }
        chapters.push_back(preview_chapter(c, "removed", std::move(scenes)));
    }
    return chapters;
}

}  // namespace

// The operations are really carried out, the result is read, and everything is undone again. The
// preview therefore follows the same rules as applying them would, without a separate simulation.
ToolResult execute_manage_outline(Connection& conn, const json& args, const std::optional<std::string>& current) {
    constexpr std::string_view tool = "manage_outline";
    const json* operations = nullptr;
    if (args.is_object()) {
        if (auto found = args.find("operations"); found != args.end() && found->is_array()) operations = &*found;
    }
    if (!operations) return tool_failure(tool, "Missing required field: operations");
    if (operations->empty()) return tool_failure(tool, "Operations array is empty");

    std::string book_id;
    // A named book comes first, then the current one, then the first in the project. A name that
    // is not found fails the call and does not fall back, since the operations would then hit the
    // wrong book.
    if (const auto book_name = string_arg(args, "book_name"); !book_name.empty()) {
        auto found = resolve_book(conn, book_name);
        if (!found) return tool_failure(tool, fmt::format("Book '{}' not found", book_name));
        book_id = *found;
    } else if (current) {
        book_id = *current;
    } else {
        auto books = manuscript::query_all_books(conn);
        if (!books || books->empty()) return tool_failure(tool, "No books found in project");
        book_id = books->front().id;
    }

    // The before state has to be read ahead of the operations, as they change the same tables.
    const auto before_chapters = load_book_chapters(conn, book_id);
    const auto before_scenes = snapshot_book_outline(conn, before_chapters);
    if (!conn.exec("SAVEPOINT outline_preview")) return tool_failure(tool, "Failed to create preview savepoint");
    const auto outcome = apply_outline_operations(conn, book_id, *operations);
    // This must happen before the rollback, which removes everything the operations wrote. The
    // lists and the preview built from them are plain copies and survive it.
    const auto after_chapters = load_book_chapters(conn, book_id);
    const auto after_scenes = snapshot_book_outline(conn, after_chapters);
    const auto preview_id = new_uuid();
    auto chapters = build_preview_chapters(before_chapters, before_scenes, after_chapters, after_scenes);

    // The preview must never leave its rows behind: when the savepoint cannot
    // be rolled back, the whole transaction is abandoned and the call fails.
    if (!conn.exec("ROLLBACK TO SAVEPOINT outline_preview")) {
        (void)conn.exec("ROLLBACK");
        return tool_failure(tool, "Failed to roll back the outline preview; nothing was changed");
    }
    // Rolling back to a savepoint undoes the changes but leaves the savepoint open, so it has to
    // be released as well. If that fails, the transaction is ended outright.
    if (!conn.exec("RELEASE SAVEPOINT outline_preview")) (void)conn.exec("ROLLBACK");

    // Failed operations do not fail the call: the preview shows what could be applied, and the
    // summary lists the errors.
    const auto message =
        outcome.errors == 0
            ? fmt::format(
                  "{}\n\nPreview shown on the workspace board. The user can accept, dismiss, or ask for "
                  "adjustments.",
                  outcome.summary)
            : fmt::format(
                  "{}\n\nPreview shown on the workspace board. The user can review and accept or dismiss the "
                  "changes, or ask you for tweaks.",
                  outcome.summary);
    auto result = success(tool, message, "outline_preview", preview_id);
    // The operations are returned as they came in, together with the book they were resolved to,
    // because the database keeps no trace of them after the rollback.
    result.data = json{{"preview_id", preview_id},
                       {"book_id", book_id},
                       {"operations", *operations},
                       {"summary", outcome.summary},
                       {"chapters", std::move(chapters)}};
    return result;
}

}  // namespace tools

}  // namespace tolvan::engine
