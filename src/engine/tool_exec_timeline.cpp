// Timeline events, knowledge entries and the links of a scene to the bible.

#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine::tools {

namespace {

// Turns the JSON text of a scene's id column into a list. Parsing runs with exceptions off, so
// malformed or empty text gives a discarded value, which is not an array and ends as an empty
// list, just like valid JSON of another type.
std::vector<std::string> parse_id_list(const std::string& text) {
    std::vector<std::string> ids;
    auto parsed = json::parse(text, nullptr, false);
    if (!parsed.is_array()) return ids;
    for (const auto& v : parsed) {
        // The list is taken whole or not at all: one element that is not a string drops the ids
        // gathered before it too, so ["a", 3] gives an empty list and not one holding "a".
        if (!v.is_string()) return {};
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

}  // namespace

// Finds the timeline by name without regard to ASCII case, then adds the event either at a given
// position or at the end. The description goes in through a second write, because neither insert
// function takes one.
ToolResult execute_create_timeline_event(Connection& conn, const json& args) {
    constexpr std::string_view tool = "create_timeline_event";
    const auto timeline_name = string_arg(args, "timeline_name");
    const auto name = string_arg(args, "name");
    if (timeline_name.empty() || name.empty()) {
        return tool_failure(tool, "Missing required fields: timeline_name, name");
    }
    auto timelines = world::query_all_timelines(conn);
    // A failed query is treated like a project with no timelines, so it ends in the "not found"
    // answer below with an empty list of names.
    std::vector<world::Timeline> list = timelines ? std::move(*timelines) : std::vector<world::Timeline>{};
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const world::Timeline& t) { return iequals_ascii(t.name, timeline_name); });
    if (found == list.end()) {
        std::vector<std::string> names;
        for (const auto& t : list) names.push_back(t.name);
        // The names that do exist go into the message, so the caller can repeat the call with a
        // correct one.
        return tool_failure(tool, fmt::format("Timeline '{}' not found. Available timelines: {}", timeline_name,
                                              text::join(names, ", ")));
    }
    const auto description = string_arg(args, "description");
    const auto position = integer_arg(args, "position");
    // Insert and description are two writes, hence the savepoint: a failed description should not
    // leave a bare event behind. Each failure is returned as a result from the lambda, which is
    // how in_savepoint learns of it.
    return in_savepoint(conn, tool, [&]() -> ToolResult {
        // The argument counts from 1 and the store from 0, so position 3 is passed on as 2.
        // Without a position the event is appended.
        auto event = position ? world::insert_event_at_position(
                                    conn, found->id, name, static_cast<int>(static_cast<std::int32_t>(*position)) - 1)
                              : world::append_event(conn, found->id, name);
        if (!event) return tool_failure(tool, database_error(event.error()));
        if (!description.empty()) {
            if (auto done = world::update_event_row(conn, event->id, name, description, std::nullopt); !done) {
                return tool_failure(tool, database_error(done.error()));
            }
        }
        return success(tool, fmt::format("Created event '{}' on timeline '{}'", name, found->name), "event", event->id,
                       name);
    });
}

// Changes the name, the description or both. The row update takes the full set of values, so
// whatever the call leaves out is filled from the stored event.
ToolResult execute_update_timeline_event(Connection& conn, const json& args) {
    constexpr std::string_view tool = "update_timeline_event";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, "Missing required field: name");
    auto found = world::find_event_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    // The lookup answers in two layers: the outer one fails on a database error, the inner one is
    // empty when no event has that name. Both must be checked before the double dereference below.
    if (!*found) return tool_failure(tool, fmt::format("Event '{}' not found", name));
    const auto& e = **found;
    const auto new_name = string_arg_or(args, "new_name", e.name);
    // No argument exists for the date, so the stored one is handed back; passing nullopt here, as
    // the create path does, would not carry it over.
    if (auto done = world::update_event_row(conn, e.id, new_name, string_arg_or(args, "description", e.description),
                                            e.event_date);
        !done) {
        return tool_failure(tool, database_error(done.error()));
    }
    return success(tool, fmt::format("Updated event '{}'", new_name), "event", e.id, new_name);
}

ToolResult execute_add_knowledge_entry(Connection& conn, const json& args) {
    constexpr std::string_view tool = "add_knowledge_entry";
    const auto type = string_arg(args, "entity_type");
    const auto entity_name = string_arg(args, "entity_name");
    const auto event_name = string_arg(args, "event_name");
    const auto content = string_arg(args, "content");
    if (type.empty() || entity_name.empty() || event_name.empty() || content.empty()) {
        return tool_failure(tool, "Missing required fields: entity_type, entity_name, event_name, content");
    }
    std::optional<std::string> entity_id;
    // The type selects the table to search. A lookup that fails and a name that matches nothing
    // both leave entity_id empty, and both are answered as "not found" further down.
    if (type == "item") {
        if (auto f = world::find_item_by_name(conn, entity_name); f && *f) entity_id = (*f)->id;
    } else if (type == "location") {
        if (auto f = world::find_location_by_name(conn, entity_name); f && *f) entity_id = (*f)->id;
    } else if (type == "character") {
        if (auto f = world::find_character_by_name(conn, entity_name); f && *f) entity_id = (*f)->id;
    } else {
        // The comparison is exact, so "Character" with a capital lands here too. Past this branch
        // type is one of three known words and can be stored as it is.
        return tool_failure(tool, fmt::format("Invalid entity_type: '{}'. Use character, location, or item.", type));
    }
    if (!entity_id) return tool_failure(tool, fmt::format("{} '{}' not found", type, entity_name));
    auto event = world::find_event_by_name(conn, event_name);
    if (!event) return tool_failure(tool, database_error(event.error()));
    if (!*event) return tool_failure(tool, fmt::format("Event '{}' not found", event_name));
    auto entry = world::insert_knowledge_entry(conn, type, *entity_id, (*event)->id, content);
    if (!entry) return tool_failure(tool, database_error(entry.error()));
    return success(tool, fmt::format("Added knowledge for {} '{}' at event '{}'", type, entity_name, event_name),
                   "knowledge_entry", entry->id);
}

// Adds to a scene's links without removing existing ones: characters and items join the stored
// lists, while location, point of view and event replace the single value there. Names that
// resolve to nothing are skipped.
ToolResult execute_link_entities_to_scene(Connection& conn, const json& args, const std::optional<std::string>& book) {
    constexpr std::string_view tool = "link_entities_to_scene";
    const auto chapter_name = string_arg(args, "chapter_name");
    const auto number = int_arg(args, "scene_number");
    // Scenes count from 1. Refusing anything lower also keeps the unsigned cast and the index
    // below from going negative.
    if (chapter_name.empty() || number < 1) {
        return tool_failure(tool, "Missing required fields: chapter_name, scene_number");
    }
    auto chapters = manuscript::query_all_chapters(conn);
    const auto chapter_list = chapters ? std::move(*chapters) : std::vector<Chapter>{};
    const auto* chapter = resolve_chapter(chapter_list, chapter_name, book);
    if (!chapter) return tool_failure(tool, fmt::format("Chapter '{}' not found", chapter_name));
    auto listed = list_chapter_scenes(conn, chapter->id);
    const auto scenes = listed ? std::move(*listed) : std::vector<Scene>{};
    // With four scenes, number 4 passes and reads index 3, while 5 is refused. A failed listing
    // counts as zero scenes and is refused here as well.
    if (static_cast<std::uint64_t>(number) > scenes.size()) {
        return tool_failure(
            tool, fmt::format("Scene {} not found in '{}' (has {} scenes)", number, chapter->name, scenes.size()));
    }
    const auto& scene = scenes[static_cast<std::size_t>(number - 1)];
    auto character_ids = parse_id_list(scene.character_ids);
    auto item_ids = parse_id_list(scene.item_ids);
    auto pov = scene.pov_character_id;
    auto location = scene.location_id;
    auto event = scene.event_id;
    std::vector<std::string> linked;
    for (const auto& name : string_elements(args, "characters")) {
        if (auto f = world::find_character_by_name(conn, name); f && *f) {
            add_unique(character_ids, (*f)->id);
            linked.push_back(fmt::format("character '{}'", name));
        }
    }
    for (const auto& name : string_elements(args, "items")) {
        if (auto f = world::find_item_by_name(conn, name); f && *f) {
            add_unique(item_ids, (*f)->id);
            linked.push_back(fmt::format("item '{}'", name));
        }
    }
    if (auto name = string_arg(args, "location"); !name.empty()) {
        if (auto f = world::find_location_by_name(conn, name); f && *f) {
            location = (*f)->id;
            linked.push_back(fmt::format("location '{}'", name));
        }
    }
    if (auto name = string_arg(args, "pov_character"); !name.empty()) {
        if (auto f = world::find_character_by_name(conn, name); f && *f) {
            pov = (*f)->id;
            // The point-of-view character also joins the scene's characters, so naming one under
            // pov_character alone is enough; add_unique covers a name given in both places.
            add_unique(character_ids, (*f)->id);
            linked.push_back(fmt::format("POV '{}'", name));
        }
    }
    if (auto name = string_arg(args, "event"); !name.empty()) {
        if (auto f = world::find_event_by_name(conn, name); f && *f) {
            event = (*f)->id;
            linked.push_back(fmt::format("event '{}'", name));
        }
    }
    // This counts names that resolved, not links that changed: naming an already linked character
    // still succeeds, but a call of unknown names stops before any write.
    if (linked.empty()) {
        return tool_failure(tool,
                            "No valid entities to link. Provide at least one of: characters, items, location, "
                            "pov_character, event.");
    }
    // The update takes all planning fields, so those this tool does not touch are copied from the
    // scene. The id lists go back to the JSON array text that parse_id_list reads.
    manuscript::ScenePlanning fields{scene.synopsis,
                                     scene.outline_notes,
                                     pov,
                                     location,
                                     event,
                                     scene.event_position,
                                     scene.scene_type,
                                     json(character_ids).dump(),
                                     json(item_ids).dump(),
                                     scene.tags};
    if (auto done = manuscript::update_scene_row(conn, scene.id, fields); !done) {
        return tool_failure(tool, database_error(done.error()));
    }
    return success(tool, fmt::format("Linked {} to scene {} in '{}'", text::join(linked, ", "), number, chapter->name),
                   "scene", scene.id);
}

}  // namespace tolvan::engine::tools
