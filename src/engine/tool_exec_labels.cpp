// The line the chat panel shows while a tool call runs; made from the call
// alone, so the same call always reads the same.

#include <fmt/format.h>

#include "engine/text_helpers.hpp"
#include "engine/tool_exec_internal.hpp"
#include "engine/tool_parts_internal.hpp"
#include "engine/tool_table.hpp"

namespace tolvan::engine {

namespace {

// Builds the short activity text for a tool call from its name and arguments. tool_activity_label
// looks the tool up in the table and calls the label function of its row, or falls back to a
// generic line with the tool's name. The label functions share a few small readers that put a
// neutral word in place of a missing argument, so incomplete arguments still give a readable line.
// Nothing here touches the database or keeps state.
std::string text_or(const json& args, std::string_view key, std::string_view fallback) {
    if (args.is_object()) {
        if (auto found = args.find(key); found != args.end() && found->is_string()) return found->get<std::string>();
    }
    return std::string(fallback);
}

// Tells an argument that was really sent from the fallback text_or would put in its place.
bool is_text(const json& args, std::string_view key) {
    if (!args.is_object()) return false;
    auto found = args.find(key);
    return found != args.end() && found->is_string();
}

// Anything but an array counts as 0, so a missing list and an empty one read alike.
std::size_t count_of(const json& args, std::string_view key) {
    if (!args.is_object()) return 0;
    auto found = args.find(key);
    return found != args.end() && found->is_array() ? found->size() : 0;
}

std::string read_manuscript_label(const json& args) {
    auto chapter = text_or(args, "chapter_name", "manuscript");
    if (is_text(args, "chapter_name") &&
        std::all_of(chapter.begin(), chapter.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        chapter = fmt::format("Chapter {}", chapter);
    }
    const auto scene = tools::integer_arg(args, "scene_number");
    const auto offset = tools::integer_arg(args, "offset");
    // The offset is shown only together with a scene and from 1 up. Scene 2 with offset 0 reads
    // "Reading Chapter 3 scene 2", and with offset 500 it adds "(continuing from offset 500)". An
    // offset without a scene is left out.
    if (scene && offset && *offset >= 1) {
        return fmt::format("Reading {} scene {} (continuing from offset {})", chapter, *scene, *offset);
    }
    if (scene) return fmt::format("Reading {} scene {}", chapter, *scene);
    return fmt::format("Reading {}", chapter);
}

// "<verb> \"<name>\"", for the tools that create or update a named record.
std::string named(const json& args, std::string_view verb, std::string_view fallback) {
    // The fallback stands in only when the name is missing or not a string; an empty name is shown
    // as empty quotes.
    return fmt::format("{} \"{}\"", verb, text_or(args, "name", fallback));
}

// "<verb> A ↔ B", for the tools that find a relationship by its two sides.
std::string between(const json& args, std::string_view verb) {
    return fmt::format("{} {} ↔ {}", verb, text_or(args, "character_a", "?"), text_or(args, "character_b", "?"));
}

// A form with the scene number and then the chapter.
std::string in_scene(const json& args, std::string_view form) {
    // fmt::runtime turns off the compile-time check of the form, so each caller must pass one with
    // no more than two placeholders, number first; a third would throw when the label is made. A
    // missing scene number shows as 0.
    return fmt::format(fmt::runtime(form), tools::int_arg(args, "scene_number"),
                       text_or(args, "chapter_name", "chapter"));
}

}  // namespace

namespace labels {

std::string read_entity(const json& a) {
    return fmt::format("Reading {} \"{}\"", text_or(a, "entity_type", "entity"), text_or(a, "name", "entity"));
}

std::string read_manuscript(const json& a) { return read_manuscript_label(a); }

std::string read_outline(const json&) { return "Reading project outline"; }

std::string read_world_building(const json& a) {
    // The name wins when both are sent, as it is the narrower request. The empty fallbacks are not
    // reached, since is_text has already found a string.
    if (is_text(a, "name")) return fmt::format("Reading world entry \"{}\"", text_or(a, "name", ""));
    if (is_text(a, "category")) return fmt::format("Reading {} world building", text_or(a, "category", ""));
    return "Reading world building";
}

std::string read_story_bible(const json& a) {
    // A missing or unknown scope ends at the general line below.
    const auto scope = text_or(a, "scope", "");
    if (scope == "items") return "Reading items and clues";
    if (scope == "timeline") return "Reading story timeline";
    if (scope == "knowledge") return "Reading character knowledge";
    if (scope == "characters") return "Reading character profiles";
    return "Reading story bible";
}

std::string list_entities(const json& a) {
    const auto type = text_or(a, "entity_type", "");
    // Only fixed words can appear in this label; an unknown type reads "entities" rather than
    // being echoed. The view points at string literals, so it stays valid after the conditional.
    const std::string_view label = type == "item"        ? "items"
                                   : type == "location"  ? "locations"
                                   : type == "character" ? "characters"
                                                         : "entities";
    return fmt::format("Listing all {}", label);
}

std::string search_manuscript(const json& a) {
    // The query is cut before it is put in quotes, so the closing quote is there even for a long
    // one.
    return fmt::format("Searching manuscript for \"{}\"", cut_utf8(text_or(a, "query", "..."), 40));
}

std::string create_character(const json& a) { return named(a, "Creating character", "character"); }
std::string update_character(const json& a) { return named(a, "Updating character", "character"); }
std::string create_location(const json& a) { return named(a, "Creating location", "location"); }
std::string update_location(const json& a) { return named(a, "Updating location", "location"); }
std::string create_item(const json& a) { return named(a, "Creating item", "item"); }
std::string update_item(const json& a) { return named(a, "Updating item", "item"); }
std::string create_world_entry(const json& a) { return named(a, "Creating world entry", "entry"); }
std::string update_world_entry(const json& a) { return named(a, "Updating world entry", "entry"); }
std::string create_timeline_event(const json& a) { return named(a, "Creating timeline event", "event"); }
std::string update_timeline_event(const json& a) { return named(a, "Updating timeline event", "event"); }

std::string patch_entity(const json& a) {
    // The field is shown as it was sent, without a check that the entity has such a field.
    return fmt::format("Patching {} \"{}\"", text_or(a, "field", "field"), text_or(a, "name", "entity"));
}

std::string add_knowledge_entry(const json& a) {
    // Reads "entity_name" and "event_name", not the "name" argument that the create and update
    // labels use.
    return fmt::format("Adding knowledge for \"{}\" at \"{}\"", text_or(a, "entity_name", "entity"),
                       text_or(a, "event_name", "event"));
}

std::string create_relationship(const json& a) {
    // Only an explicit false gives the one-way arrow. A missing flag, or the string "false", reads
    // as none, which is not equal to optional(false), so the label shows "↔".
    const bool one_way = tools::bool_arg(a, "bidirectional") == std::optional(false);
    return fmt::format("Creating relationship {} {} {}", text_or(a, "character_a", "?"), one_way ? "→" : "↔",
                       text_or(a, "character_b", "?"));
}
std::string update_relationship(const json& a) { return between(a, "Updating relationship"); }
std::string delete_relationship(const json& a) { return between(a, "Deleting relationship"); }
std::string add_relationship_phase(const json& a) { return between(a, "Adding relationship phase"); }

std::string write_scene(const json& a) {
    return fmt::format("Writing new scene in {}", text_or(a, "chapter_name", "chapter"));
}
// The forms differ only in wording and in the quotes around the chapter; in_scene fills the scene
// number and then the chapter into each.
std::string replace_scene_content(const json& a) { return in_scene(a, "Replacing scene {} in {}"); }
std::string insert_into_scene(const json& a) { return in_scene(a, "Inserting into scene {} in {}"); }
std::string delete_scene(const json& a) { return in_scene(a, "Deleting scene {} from \"{}\""); }
std::string reorder_scene(const json& a) { return in_scene(a, "Moving scene {} in \"{}\""); }
std::string link_entities_to_scene(const json& a) { return in_scene(a, "Linking entities to scene {} in \"{}\""); }

std::string manage_outline(const json& a) {
    const auto n = count_of(a, "operations");
    // No operations gives the plain line, one gives "Building outline (1 operation)" and three
    // give "Building outline (3 operations)".
    return n == 0 ? std::string("Updating outline...")
                  : fmt::format("Building outline ({} operation{})", n, n == 1 ? "" : "s");
}

std::string manage_memories(const json& a) {
    const auto n = count_of(a, "actions");
    // Zero has no line of its own here and reads "(0 changes)".
    return fmt::format("Updating project memories ({} change{})", n, n == 1 ? "" : "s");
}

}  // namespace labels

std::string tool_activity_label(std::string_view name, const json& arguments) {
    const auto* row = find_tool_spec(name);
    // Both the row and its label function are tested, since a row may have none. Unlike
    // dispatch_write, this doesn't ask for a write function, so read tools get their labels too.
    // An unknown name such as "foo" gives "Using tool: foo".
    if (row && row->label) return row->label(arguments);
    return fmt::format("Using tool: {}", name);
}

}  // namespace tolvan::engine
