#include <algorithm>

#include "world/world.hpp"

namespace tolvan::world {

using nlohmann::json;

namespace {
json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
}  // namespace

bool is_directed_relationship_type(std::string_view type) {
    return std::ranges::find(DIRECTED_RELATIONSHIP_TYPES, type) != DIRECTED_RELATIONSHIP_TYPES.end();
}

void to_json(json& j, const Character& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"aliases", r.aliases},
             {"role", r.role},
             {"description", r.description},
             {"appearance", r.appearance},
             {"personality", r.personality},
             {"speaking_style", r.speaking_style},
             {"backstory", r.backstory},
             {"goals", r.goals},
             {"strengths", r.strengths},
             {"weaknesses", r.weaknesses},
             {"arc_notes", r.arc_notes},
             {"featured_image", r.featured_image}};
}

void to_json(json& j, const Location& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"aliases", r.aliases},
             {"parent_id", optional_text(r.parent_id)},
             {"location_type", r.location_type},
             {"description", r.description},
             {"mood", r.mood},
             {"sensory", r.sensory},
             {"history", r.history},
             {"featured_image", r.featured_image}};
}

void to_json(json& j, const Item& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"item_type", r.item_type},
             {"created_date", r.created_date},
             {"description", r.description},
             {"provenance", r.provenance},
             {"significance", r.significance},
             {"requires_resolution", r.requires_resolution},
             {"introduced_in_scene_id", optional_text(r.introduced_in_scene_id)},
             {"resolved_in_scene_id", optional_text(r.resolved_in_scene_id)},
             {"featured_image", r.featured_image}};
}

void to_json(json& j, const WorldEntry& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"category", r.category},
             {"content", r.content},
             {"featured_image", r.featured_image}};
}

void to_json(json& j, const KnowledgeEntry& r) {
    j = json{{"id", r.id},
             {"entity_type", r.entity_type},
             {"entity_id", r.entity_id},
             {"event_id", r.event_id},
             {"event_name", optional_text(r.event_name)},
             {"timeline_id", optional_text(r.timeline_id)},
             {"timeline_name", optional_text(r.timeline_name)},
             {"content", r.content}};
}

void to_json(json& j, const Relationship& r) {
    j = json{{"id", r.id},
             {"character_a_id", r.character_a_id},
             {"character_b_id", r.character_b_id},
             {"character_a_name", optional_text(r.character_a_name)},
             {"character_b_name", optional_text(r.character_b_name)},
             {"type", r.type},
             {"label", r.label},
             {"bidirectional", r.bidirectional},
             {"event_id", optional_text(r.event_id)}};
}

void to_json(json& j, const RelationshipPhase& r) {
    j = json{{"id", r.id},
             {"relationship_id", r.relationship_id},
             {"type", r.type},
             {"label", r.label},
             {"start_event_id", optional_text(r.start_event_id)},
             {"end_event_id", optional_text(r.end_event_id)},
             {"start_event_name", optional_text(r.start_event_name)},
             {"end_event_name", optional_text(r.end_event_name)},
             {"sort_order", r.sort_order}};
}

void to_json(json& j, const NodePosition& r) {
    j = json{{"character_id", r.character_id}, {"x", r.x}, {"y", r.y}, {"pinned", r.pinned}};
}

// Every key is required; the strict readers of the command layer turn a
// missing key or a wrong type into its refusal before anything is written.
void from_json(const json& j, NodePosition& r) {
    if (!j.is_object()) throw json::type_error::create(302, "invalid type: expected struct NodePosition", &j);
    for (const char* key : {"character_id", "x", "y", "pinned"}) {
        if (!j.contains(key)) {
            throw json::out_of_range::create(403, std::string("missing field `") + key + "`", &j);
        }
    }
    const auto& id = j.at("character_id");
    const auto& x = j.at("x");
    const auto& y = j.at("y");
    const auto& pinned = j.at("pinned");
    if (!id.is_string()) throw json::type_error::create(302, "invalid type for `character_id`, expected a string", &j);
    if (!x.is_number() || !y.is_number()) throw json::type_error::create(302, "invalid type, expected f64", &j);
    if (!pinned.is_boolean()) throw json::type_error::create(302, "invalid type for `pinned`, expected a boolean", &j);
    r.character_id = id.get<std::string>();
    r.x = x.get<double>();
    r.y = y.get<double>();
    r.pinned = pinned.get<bool>();
}

void to_json(json& j, const Timeline& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"sort_order", r.sort_order},
             {"branch_from_event_id", optional_text(r.branch_from_event_id)},
             {"color", r.color}};
}

void to_json(json& j, const TimelineEvent& r) {
    j = json{{"id", r.id},
             {"timeline_id", r.timeline_id},
             {"name", r.name},
             {"description", r.description},
             {"sort_order", r.sort_order},
             {"is_shared", r.is_shared},
             {"event_date", optional_text(r.event_date)}};
}

void to_json(json& j, const EventLink& r) { j = json{{"event_id_a", r.event_id_a}, {"event_id_b", r.event_id_b}}; }

void to_json(json& j, const TimelineEntity& r) {
    j = json{{"timeline_id", r.timeline_id},
             {"entity_type", r.entity_type},
             {"entity_id", r.entity_id},
             {"sort_order", r.sort_order}};
}

void to_json(json& j, const TimelineData& r) {
    j = json{{"timelines", r.timelines}, {"events", r.events}, {"event_links", r.event_links}};
}

void to_json(json& j, const CanonEntitySuggestion& r) {
    j = json{{"id", r.id}, {"name", r.name}, {"subtitle", r.subtitle}, {"entity_type", r.entity_type}};
}

}  // namespace tolvan::world
