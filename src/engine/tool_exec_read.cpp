// The read tools: profiles, outline, prose, world building, the story bible
// and name lists, as texts written for the model.

#include <fmt/format.h>

#include <charconv>

#include "engine/context.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "index/index.hpp"
#include "manuscript/scene_html.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

using namespace tools;

namespace {

// Measured in bytes of UTF-8, because it is compared with std::string sizes. It limits one window
// of a single scene, and also the total prose packed into a whole-chapter reply. Headings and
// notes come on top of it.
constexpr std::size_t kWindow = 12'000;

// A scene's prose as Markdown-like text; empty when there is no file, its
// path leaves the manuscripts folder or it cannot be read as UTF-8.
std::string read_manuscript_text(const std::optional<std::filesystem::path>& working_dir, const std::string& path) {
    // Callers see an empty string in each of these cases and treat it like a scene with no prose,
    // so a read problem never fails the whole tool call.
    if (!working_dir) return {};
    auto content = manuscript::read_scene_text(*working_dir, path).value_or(std::string());
    // The conversion happens before any measuring. Sizes and offsets in read_manuscript therefore
    // refer to the Markdown text, not to the bytes of the file on disk.
    if (manuscript::looks_like_scene_html(content)) {
        return index::html_to_markdown(content);
    }
    return content;
}

// Loads all books, chapters and scenes once, then nests them in memory by matching book_id and
// chapter_id. The order of the output is the order in which the three queries return their rows.
ToolResult read_outline(Connection& conn, const json& args) {
    constexpr std::string_view tool = "read_outline";
    auto books = manuscript::query_all_books(conn);
    if (!books) return tool_failure(tool, database_error(books.error()));
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return tool_failure(tool, database_error(chapters.error()));
    auto scenes = list_outline_scenes(conn);
    if (!scenes) return tool_failure(tool, database_error(scenes.error()));

    // Holds pointers into *books, so that vector must not be changed or moved before the output
    // loop has finished.
    std::vector<const manuscript::Book*> shown;
    for (const auto& b : *books) shown.push_back(&b);
    const auto scope = string_arg(args, "scope");
    // Only a scope starting with "book:" narrows the outline. What follows is read as a 1-based
    // number if it parses as one, otherwise as part of a book name.
    if (scope.size() >= 5 && scope.starts_with("book:")) {
        const auto rest = trim(std::string_view(scope).substr(5));
        const manuscript::Book* pick = nullptr;
        if (auto n = parse_unsigned(rest)) {
            // Raising the number to at least 1 before subtracting keeps the unsigned value from
            // wrapping. "book:2" gives index 1, while "book:0" and "book:1" both give index 0. A
            // number beyond the list leaves pick null.
            const auto index = std::max<std::uint64_t>(*n, 1) - 1;
            if (index < books->size()) pick = &(*books)[index];
        } else {
            // Both sides are lowercased, so the match ignores case. The first book whose name
            // contains the key wins, in query order.
            const auto key = text::lower(rest);
            for (const auto& b : *books) {
                if (text::contains(text::lower(b.name), key)) {
                    pick = &b;
                    break;
                }
            }
        }
        // A selector that matches nothing leaves the full list in place, so the model gets the
        // whole outline instead of an error.
        if (pick) shown = {pick};
    }
    std::string out;
    for (const auto* book : shown) {
        out += fmt::format("# {}\n", book->name);
        if (!book->synopsis.empty()) out += fmt::format("_{}_\n", book->synopsis);
        out += "\n";
        for (const auto& c : *chapters) {
            if (c.book_id != book->id) continue;
            out += fmt::format("## {}{}\n", c.name, c.chapter_type == "front_matter" ? " [Front Matter]" : "");
            if (!c.summary.empty()) out += fmt::format("_{}_\n", c.summary);
            // Counts each scene of the chapter, including those skipped below, so a printed number
            // is still the scene's position. With three scenes of which the second has neither
            // synopsis nor POV, the lines read Scene 1 and Scene 3.
            std::size_t number = 0;
            for (const auto& s : *scenes) {
                if (s.chapter_id != c.id) continue;
                ++number;
                // The POV name can be absent or present but empty. Both count as no POV, which
                // avoids printing empty brackets.
                const bool has_pov = s.pov_name && !s.pov_name->empty();
                if (s.synopsis.empty() && !has_pov) continue;
                out += fmt::format("  - Scene {}", number);
                if (has_pov) out += fmt::format(" (POV: {})", *s.pov_name);
                if (!s.synopsis.empty()) out += fmt::format(": {}", s.synopsis);
                // Tells the model not to rely on an old summary. update_scene_synopsis clears this
                // flag when it stores a new text.
                if (s.synopsis_stale) out += " [synopsis may be outdated — read_manuscript for current content]";
                out += "\n";
            }
            out += "\n";
        }
    }
    // Each shown book writes at least its "# " heading, so the text is blank only when the project
    // has no books.
    if (trim(out).empty()) return tool_failure(tool, "No project structure found");
    return success(tool, std::move(out));
}

ToolResult list_entities(Connection& conn, const json& args) {
    constexpr std::string_view tool = "list_entities";
    const auto type = string_arg(args, "entity_type");
    std::vector<std::string> names;
    // Plural noun used by both closing messages. Each branch that reaches them sets it, and the
    // unknown-type branch returns first.
    std::string_view label;
    if (type == "character") {
        label = "characters";
        if (auto all = world::query_all_characters(conn)) {
            for (auto& c : *all) names.push_back(std::move(c.name));
        }
    } else if (type == "location") {
        label = "locations";
        if (auto all = world::query_all_locations(conn)) {
            for (auto& c : *all) names.push_back(std::move(c.name));
        }
    } else if (type == "item") {
        label = "items";
        if (auto all = world::query_all_items(conn)) {
            for (auto& c : *all) names.push_back(std::move(c.name));
        }
    } else {
        return tool_failure(tool, fmt::format("Unknown entity type: '{}'. Use character, location, or item.", type));
    }
    // An empty list is reported as a success, since the question was valid and "none" is its
    // answer.
    if (names.empty()) return success(tool, fmt::format("No {} found in this project.", label));
    // With two characters named Ann and Bo this gives "2 characters found: Ann, Bo".
    return success(tool, fmt::format("{} {} found: {}", names.size(), label, text::join(names, ", ")));
}

// Works in two modes. With scene_number it returns one scene, a window at a time, starting at
// offset. Without it, it packs the chapter's scenes in order until kWindow is used up, and points
// the model to the first mode for the remainder.
ToolResult read_manuscript(Connection& conn, const std::optional<std::filesystem::path>& wd, const json& args,
                           const std::optional<std::string>& book) {
    constexpr std::string_view tool = "read_manuscript";
    const auto chapter_name = string_arg(args, "chapter_name");
    if (chapter_name.empty()) return tool_failure(tool, "Missing required field: chapter_name");
    auto chapters = manuscript::query_all_chapters(conn);
    if (!chapters) return tool_failure(tool, database_error(chapters.error()));
    // The result points into *chapters, so that list has to stay alive and unchanged until the
    // final message is built.
    const auto* chapter = resolve_chapter(*chapters, chapter_name, book);
    if (!chapter) return tool_failure(tool, fmt::format("Chapter '{}' not found", chapter_name));
    auto listed = list_chapter_scenes(conn, chapter->id);
    if (!listed) return tool_failure(tool, database_error(listed.error()));
    const auto& scenes = *listed;
    if (scenes.empty()) return tool_failure(tool, fmt::format("Chapter '{}' has no scenes", chapter_name));

    if (const auto number = integer_arg(args, "scene_number")) {
        const auto n = *number;
        // Testing for values below 1 first matters, because a negative number cast to unsigned
        // would become huge. After this check n - 1 is a valid index.
        if (n < 1 || static_cast<std::uint64_t>(n) > scenes.size()) {
            return tool_failure(
                tool, fmt::format("Scene {} not found in '{}' (has {} scenes)", n, chapter->name, scenes.size()));
        }
        const auto& scene = scenes[static_cast<std::size_t>(n - 1)];
        const auto prose = read_manuscript_text(wd, scene.manuscript_path);
        // A scene without prose is a success, not an error: it exists, and the reply names the
        // tools that can fill it. Returning here also means the prose is not empty in the offset
        // checks below.
        if (trim(prose).empty()) {
            return success(tool, fmt::format("## {} — Scene {}\n\n*This scene exists but has no content yet. Use "
                                             "write_scene or replace_scene_content to add prose.*",
                                             chapter->name, n));
        }
        const auto offset_arg = integer_arg(args, "offset");
        // A missing, zero or negative offset means the start of the scene. The sign is tested
        // before the cast to unsigned.
        const auto offset = offset_arg && *offset_arg > 0 ? static_cast<std::uint64_t>(*offset_arg) : 0;
        // An offset equal to the size is refused too, as nothing would be left to show. Offset 0
        // cannot fail here, because blank prose has already returned.
        if (offset >= prose.size()) {
            return tool_failure(tool, fmt::format("Offset {} is past the end of the scene ({} characters total)",
                                                  offset, prose.size()));
        }
        // The offset comes from the model and may fall inside a multi-byte character. Moving it to
        // a character boundary keeps the window valid UTF-8.
        const auto start = utf8_boundary_before(prose, offset);
        // The end is aligned in the same way unless the window reaches the end of the text. For
        // 30,000 bytes of ASCII, successive calls show 0 to 12000, 12000 to 24000 and 24000 to
        // 30000, and the last one carries no continuation note.
        const auto end = start + kWindow >= prose.size() ? prose.size() : utf8_boundary_before(prose, start + kWindow);
        const auto window = std::string_view(prose).substr(start, end - start);
        auto message = start > 0 ? fmt::format("## {} — Scene {} (continued from offset {})\n\n{}", chapter->name, n,
                                               start, window)
                                 : fmt::format("## {} — Scene {}\n\n{}", chapter->name, n, window);
        // The note hands back end as the next offset. The next window starts exactly where this
        // one stopped, so no text is lost or repeated.
        if (end < prose.size()) {
            message += fmt::format(
                "\n\n*(Content truncated at character {} of {}. Use read_manuscript with "
                "chapter_name: \"{}\", scene_number: {}, offset: {} to continue reading.)*",
                end, prose.size(), chapter->name, n, end);
        }
        return success(tool, std::move(message), "scene", scene.id);
    }

    std::vector<std::string> parts{fmt::format("## {}", chapter->name)};
    // Bytes of prose accepted so far. It grows only when a whole scene fits, so it never exceeds
    // kWindow and the subtraction kWindow - total below cannot wrap.
    std::size_t total = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto n = i + 1;
        const auto prose = read_manuscript_text(wd, scenes[i].manuscript_path);
        // Blank scenes are left out without a note, but the others keep their numbers because n
        // comes from the list index.
        if (trim(prose).empty()) continue;
        // With scenes of 5000, 6000 and 4000 bytes, the first two fit and bring total to 11000.
        // The third would make 15000, so it goes on to the cutting step.
        if (total + prose.size() <= kWindow) {
            parts.push_back(fmt::format("### Scene {}\n{}", n, prose));
            total += prose.size();
            continue;
        }
        // Only the space still free is given to this scene. In the example above that is 12000 -
        // 11000 = 1000 bytes, and the note then gives offset=1000. That offset works in the
        // single-scene mode because both modes measure the same converted text.
        const auto cut = utf8_boundary_before(prose, kWindow - total);
        if (cut > 200) {
            parts.push_back(
                fmt::format("### Scene {}\n{}...\n\n[Scene {} truncated at character {} of {}. Use "
                            "read_manuscript with chapter_name=\"{}\", scene_number={}, offset={} to "
                            "continue.]",
                            n, std::string_view(prose).substr(0, cut), n, cut, prose.size(), chapter->name, n, cut));
        }
        if (n < scenes.size()) {
            auto rest = fmt::format(
                "[CONTENT CONTINUES: Scenes {}-{} not included due to length. To read them, call "
                "read_manuscript with chapter_name=\"{}\" and scene_number for each.\n\nUnread "
                "scene summaries:",
                n + 1, scenes.size(), chapter->name);
            // m is a zero-based index and n a one-based number, so starting at m = n begins with
            // the scene after the current one. If scene 3 of 5 was cut, scenes 4 and 5 are listed.
            for (std::size_t m = n; m < scenes.size(); ++m) {
                rest += fmt::format("\n- Scene {}: {}", m + 1,
                                    scenes[m].synopsis.empty() ? std::string("No synopsis") : scenes[m].synopsis);
            }
            parts.push_back(rest + "]");
        }
        // Nothing after the first scene that did not fit is read, even if it is short enough, so
        // prose never continues past a gap.
        break;
    }
    // The reply is tied to the chapter as a whole, while the single-scene mode above names the
    // scene.
    return success(tool, text::join(parts, "\n\n"), "chapter", chapter->id, chapter->name);
}

ToolResult read_story_bible(Connection& conn, const json& args) {
    constexpr std::string_view tool = "read_story_bible";
    const auto name = string_arg(args, "character_name");
    // An empty name becomes nullopt, so the builder is told that no character was asked for rather
    // than given an empty name to look up. The scope falls back to "full".
    auto bible = build_bible_context(conn, string_arg_or(args, "scope", "full"),
                                     name.empty() ? std::nullopt : std::optional(name));
    if (!bible) return tool_failure(tool, "No structural data found in this project.");
    return success(tool, std::move(*bible));
}

// A name takes precedence: if both arguments are given, the category is not looked at, even when
// the name is not found.
ToolResult read_world_building(Connection& conn, const json& args) {
    constexpr std::string_view tool = "read_world_building";
    // Stands in for empty content so that a heading is not followed by nothing. Both the single
    // entry and the category list use it.
    auto body = [](const std::string& content) { return content.empty() ? std::string("*No content yet.*") : content; };
    if (const auto name = string_arg(args, "name"); !name.empty()) {
        auto found = world::find_world_entry_by_name(conn, name);
        // The lookup has two layers: the outer one holds a database error, the inner one is empty
        // when no entry has that name. Both must be checked before the double dereference below.
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return tool_failure(tool, fmt::format("World entry '{}' not found", name));
        const auto& e = **found;
        return success(tool, fmt::format("# {} ({})\n\n{}", e.name, e.category, body(e.content)), "world_entry", e.id,
                       e.name);
    }
    if (const auto category = string_arg(args, "category"); !category.empty()) {
        auto entries = conn.query_all(
            "SELECT id, name, category, content, COALESCE(featured_image, '') FROM world_entries "
            "WHERE LOWER(category) = LOWER(?1) ORDER BY name",
            [](const store::Row& r) { return std::pair(r.text(1), r.text(3)); }, category);
        if (!entries) return tool_failure(tool, database_error(entries.error()));
        if (entries->empty())
            return tool_failure(tool, fmt::format("No world entries found in category '{}'", category));
        std::vector<std::string> parts{fmt::format("## World Building: {}", category)};
        for (const auto& [name, content] : *entries) parts.push_back(fmt::format("### {}\n{}", name, body(content)));
        auto result = success(tool, text::join(parts, "\n\n"));
        // Several entries are returned at once, so only the type is set and no single id is given.
        result.entity_type = "world_entry";
        return result;
    }
    return tool_failure(tool, "Provide either a 'name' or 'category' parameter.");
}

// Writes one phase as its type, an optional label and its span. A phase of type "rivals" with
// label "at court", a start event "The Duel" and no end event becomes "rivals: at court (The Duel
// → end)".
std::string format_phase_line(const world::RelationshipPhase& phase) {
    const auto label = phase.label.empty() ? phase.type : fmt::format("{}: {}", phase.type, phase.label);
    return fmt::format("{} ({} → {})", label, phase.start_event_name.value_or("start"),
                       phase.end_event_name.value_or("end"));
}

ToolResult read_entity(Connection& conn, const json& args) {
    constexpr std::string_view tool = "read_entity";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, "Missing required field: name");
    const auto type = string_arg(args, "entity_type");
    // Checked before any query. The code after the item and location branches relies on this and
    // takes the type to be character.
    if (type != "item" && type != "location" && type != "character") {
        return tool_failure(tool, fmt::format("Unknown entity type: '{}'. Use character, location, or item.", type));
    }
    // No value means all fields are wanted; an empty list means none of them. A "fields" argument
    // that is not an array leaves it unset, and array elements that are not strings are ignored.
    std::optional<std::vector<std::string>> filter;
    if (args.is_object()) {
        if (auto found = args.find("fields"); found != args.end() && found->is_array()) {
            filter.emplace();
            for (const auto& v : *found) {
                if (v.is_string()) filter->push_back(v.get<std::string>());
            }
        }
    }
    auto wanted = [&](std::string_view key) {
        return !filter || std::find(filter->begin(), filter->end(), key) != filter->end();
    };
    std::vector<std::string> lines;
    // Adds a line only if the field is wanted and has a value. The filter compares the key, not
    // the printed label, so the line "Motivations & Beliefs" is requested as "goals".
    auto field = [&](std::string_view key, std::string_view label, const std::string& value) {
        if (wanted(key) && !value.empty()) lines.push_back(fmt::format("**{}:** {}", label, value));
    };
    // Returned as a success so that the model reads it as an answer and carries on, with
    // instructions on how to proceed. Database errors still go through tool_failure.
    auto missing = [&](std::string_view kind) {
        return success(tool, fmt::format("{} '{}' does not exist in this project. Do NOT mention this lookup to the "
                                         "user — just answer based on what you know or use list_entities to see what "
                                         "exists.",
                                         kind, name));
    };

    if (type == "item") {
        auto found = world::find_item_by_name(conn, name);
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return missing("Item");
        const auto& i = **found;
        lines.push_back(fmt::format("# {}", i.name));
        field("item_type", "Type", i.item_type);
        field("description", "Description", i.description);
        field("provenance", "Provenance", i.provenance);
        field("significance", "Significance", i.significance);
        // This line does not pass through the filter, so an open item is reported whichever fields
        // were asked for. The presence of a resolving scene id is what makes it "Resolved".
        if (i.requires_resolution) {
            lines.push_back(fmt::format("**Resolution:** {} (requires resolution)",
                                        i.resolved_in_scene_id ? "Resolved" : "UNRESOLVED"));
        }
        return success(tool, text::join(lines, "\n"), "item", i.id, i.name);
    }
    if (type == "location") {
        auto found = world::find_location_by_name(conn, name);
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return missing("Location");
        const auto& l = **found;
        lines.push_back(fmt::format("# {}", l.name));
        field("location_type", "Type", l.location_type);
        field("description", "Description", l.description);
        field("mood", "Mood", l.mood);
        field("sensory", "Sensory", l.sensory);
        field("history", "History", l.history);
        return success(tool, text::join(lines, "\n"), "location", l.id, l.name);
    }
    auto found = world::find_character_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    if (!*found) return missing("Character");
    const auto& c = **found;
    lines.push_back(fmt::format("# {}", c.name));
    field("role", "Role", c.role);
    field("description", "Description", c.description);
    field("appearance", "Appearance", c.appearance);
    field("personality", "Personality", c.personality);
    field("speaking_style", "Speaking style", c.speaking_style);
    field("backstory", "Backstory", c.backstory);
    field("goals", "Motivations & Beliefs", c.goals);
    field("strengths", "Strengths", c.strengths);
    field("weaknesses", "Weaknesses", c.weaknesses);
    field("arc_notes", "Arc notes", c.arc_notes);
    // The queries run only when relationships are wanted: one for the character, then one more per
    // relationship for its phases.
    if (wanted("relationships")) {
        auto relationships = world::query_relationships_for_character(conn, c.id);
        if (relationships && !relationships->empty()) {
            lines.emplace_back("**Relationships:**");
            for (const auto& r : *relationships) {
                // The character may be stored at either end of the row, so the name is taken from
                // the opposite end. If c is character_b, the line shows character_a's name.
                const auto& other = r.character_a_id == c.id ? r.character_b_name : r.character_a_name;
                const auto other_name = other.value_or("?");
                auto phases = world::query_phases_for_relationship(conn, r.id);
                // Only two or more phases are written as a history joined by ", then ". Otherwise
                // the type and label of the relationship row itself are enough.
                if (phases && phases->size() > 1) {
                    std::vector<std::string> texts;
                    for (const auto& p : *phases) texts.push_back(format_phase_line(p));
                    lines.push_back(fmt::format("- {} — {}", other_name, text::join(texts, ", then ")));
                } else {
                    lines.push_back(fmt::format("- {} ({}: {})", other_name, r.type, r.label));
                }
            }
        }
    }
    return success(tool, text::join(lines, "\n"), "character", c.id, c.name);
}

}  // namespace

// Chooses the handler by tool name. Only read_manuscript needs the folder and the current book;
// the others work from the database and the arguments alone.
ToolResult execute_read_tool(Connection& conn, const std::optional<std::filesystem::path>& working_dir,
                             const providers::ToolCall& call, const std::optional<std::string>& book_id) {
    const auto& args = call.arguments;
    if (call.name == "read_entity") return read_entity(conn, args);
    if (call.name == "read_outline") return read_outline(conn, args);
    if (call.name == "list_entities") return list_entities(conn, args);
    if (call.name == "read_manuscript") return read_manuscript(conn, working_dir, args, book_id);
    if (call.name == "read_story_bible") return read_story_bible(conn, args);
    if (call.name == "read_world_building") return read_world_building(conn, args);
    return tool_failure(call.name, fmt::format("Unknown read tool: {}", call.name));
}

}  // namespace tolvan::engine
