// The line the chat panel shows while a tool call runs; made from the call
// alone, so the same call always reads the same.

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/tool_exec_internal.hpp"

namespace tolvan::engine {

namespace {

std::string text_or(const json& args, std::string_view key, std::string_view fallback) {
    if (args.is_object()) {
        if (auto found = args.find(key); found != args.end() && found->is_string()) return found->get<std::string>();
    }
    return std::string(fallback);
}

bool is_text(const json& args, std::string_view key) {
    if (!args.is_object()) return false;
    auto found = args.find(key);
    return found != args.end() && found->is_string();
}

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
    if (scene && offset && *offset >= 1) {
        return fmt::format("Reading {} scene {} (continuing from offset {})", chapter, *scene, *offset);
    }
    if (scene) return fmt::format("Reading {} scene {}", chapter, *scene);
    return fmt::format("Reading {}", chapter);
}

}  // namespace

std::string tool_activity_label(std::string_view name, const json& args) {
    const auto scene = tools::int_arg(args, "scene_number");
    auto t = [&](std::string_view key, std::string_view fallback) { return text_or(args, key, fallback); };
    auto s = [](std::size_t n) { return n == 1 ? "" : "s"; };

    if (name == "read_entity") return fmt::format("Reading {} \"{}\"", t("entity_type", "entity"), t("name", "entity"));
    if (name == "read_manuscript") return read_manuscript_label(args);
    if (name == "read_outline") return "Reading project outline";
    if (name == "read_world_building") {
        if (is_text(args, "name")) return fmt::format("Reading world entry \"{}\"", t("name", ""));
        if (is_text(args, "category")) return fmt::format("Reading {} world building", t("category", ""));
        return "Reading world building";
    }
    if (name == "read_story_bible") {
        const auto scope = t("scope", "");
        if (scope == "items") return "Reading items and clues";
        if (scope == "timeline") return "Reading story timeline";
        if (scope == "knowledge") return "Reading character knowledge";
        if (scope == "characters") return "Reading character profiles";
        return "Reading story bible";
    }
    if (name == "list_entities") {
        const auto type = t("entity_type", "");
        const std::string_view label = type == "item"        ? "items"
                                       : type == "location"  ? "locations"
                                       : type == "character" ? "characters"
                                                             : "entities";
        return fmt::format("Listing all {}", label);
    }
    if (name == "search_manuscript") {
        return fmt::format("Searching manuscript for \"{}\"", cut_utf8(t("query", "..."), 40));
    }
    struct Named {
        std::string_view tool, form, fallback;
    };
    static constexpr Named kNamed[] = {
        {"create_character", "Creating character \"{}\"", "character"},
        {"update_character", "Updating character \"{}\"", "character"},
        {"create_location", "Creating location \"{}\"", "location"},
        {"update_location", "Updating location \"{}\"", "location"},
        {"create_item", "Creating item \"{}\"", "item"},
        {"update_item", "Updating item \"{}\"", "item"},
        {"create_world_entry", "Creating world entry \"{}\"", "entry"},
        {"update_world_entry", "Updating world entry \"{}\"", "entry"},
        {"create_timeline_event", "Creating timeline event \"{}\"", "event"},
        {"update_timeline_event", "Updating timeline event \"{}\"", "event"},
    };
    for (const auto& n : kNamed) {
        if (name == n.tool) return fmt::format(fmt::runtime(n.form), t("name", n.fallback));
    }
    if (name == "patch_entity") return fmt::format("Patching {} \"{}\"", t("field", "field"), t("name", "entity"));
    if (name == "add_knowledge_entry") {
        return fmt::format("Adding knowledge for \"{}\" at \"{}\"", t("entity_name", "entity"),
                           t("event_name", "event"));
    }
    const auto a = t("character_a", "?");
    const auto b = t("character_b", "?");
    if (name == "create_relationship") {
        const bool one_way = tools::bool_arg(args, "bidirectional") == std::optional(false);
        return fmt::format("Creating relationship {} {} {}", a, one_way ? "→" : "↔", b);
    }
    if (name == "update_relationship") return fmt::format("Updating relationship {} ↔ {}", a, b);
    if (name == "delete_relationship") return fmt::format("Deleting relationship {} ↔ {}", a, b);
    if (name == "add_relationship_phase") return fmt::format("Adding relationship phase {} ↔ {}", a, b);
    const auto chapter = t("chapter_name", "chapter");
    if (name == "write_scene") return fmt::format("Writing new scene in {}", chapter);
    if (name == "replace_scene_content") return fmt::format("Replacing scene {} in {}", scene, chapter);
    if (name == "insert_into_scene") return fmt::format("Inserting into scene {} in {}", scene, chapter);
    if (name == "delete_scene") return fmt::format("Deleting scene {} from \"{}\"", scene, chapter);
    if (name == "reorder_scene") return fmt::format("Moving scene {} in \"{}\"", scene, chapter);
    if (name == "link_entities_to_scene") return fmt::format("Linking entities to scene {} in \"{}\"", scene, chapter);
    if (name == "manage_outline") {
        const auto n = count_of(args, "operations");
        return n == 0 ? std::string("Updating outline...") : fmt::format("Building outline ({} operation{})", n, s(n));
    }
    if (name == "manage_memories") {
        const auto n = count_of(args, "actions");
        return fmt::format("Updating project memories ({} change{})", n, s(n));
    }
    return fmt::format("Using tool: {}", name);
}

}  // namespace tolvan::engine
