#include <algorithm>

#include "world/record_json.hpp"
#include "world/world.hpp"

namespace tolvan::world {

namespace {
json optional_text(std::optional<std::string>&& value) { return value ? json(std::move(*value)) : json(nullptr); }
}  // namespace

bool is_directed_relationship_type(std::string_view type) {
    return std::ranges::find(DIRECTED_RELATIONSHIP_TYPES, type) != DIRECTED_RELATIONSHIP_TYPES.end();
}

json record_json(Character&& r) {
    json j = json_object(14);
    j.emplace("id", std::move(r.id));
    j.emplace("name", std::move(r.name));
    j.emplace("aliases", std::move(r.aliases));
    j.emplace("role", std::move(r.role));
    j.emplace("description", std::move(r.description));
    j.emplace("appearance", std::move(r.appearance));
    j.emplace("personality", std::move(r.personality));
    j.emplace("speaking_style", std::move(r.speaking_style));
    j.emplace("backstory", std::move(r.backstory));
    j.emplace("goals", std::move(r.goals));
    j.emplace("strengths", std::move(r.strengths));
    j.emplace("weaknesses", std::move(r.weaknesses));
    j.emplace("arc_notes", std::move(r.arc_notes));
    j.emplace("featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const Character& r) { j = record_json(Character(r)); }

json record_json(Location&& r) {
    json j = json_object(10);
    j.emplace("id", std::move(r.id));
    j.emplace("name", std::move(r.name));
    j.emplace("aliases", std::move(r.aliases));
    j.emplace("parent_id", optional_text(std::move(r.parent_id)));
    j.emplace("location_type", std::move(r.location_type));
    j.emplace("description", std::move(r.description));
    j.emplace("mood", std::move(r.mood));
    j.emplace("sensory", std::move(r.sensory));
    j.emplace("history", std::move(r.history));
    j.emplace("featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const Location& r) { j = record_json(Location(r)); }

json record_json(Item&& r) {
    json j = json_object(11);
    j.emplace("id", std::move(r.id));
    j.emplace("name", std::move(r.name));
    j.emplace("item_type", std::move(r.item_type));
    j.emplace("created_date", std::move(r.created_date));
    j.emplace("description", std::move(r.description));
    j.emplace("provenance", std::move(r.provenance));
    j.emplace("significance", std::move(r.significance));
    j.emplace("requires_resolution", std::move(r.requires_resolution));
    j.emplace("introduced_in_scene_id", optional_text(std::move(r.introduced_in_scene_id)));
    j.emplace("resolved_in_scene_id", optional_text(std::move(r.resolved_in_scene_id)));
    j.emplace("featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const Item& r) { j = record_json(Item(r)); }

json record_json(WorldEntry&& r) {
    json j = json_object(5);
    j.emplace("id", std::move(r.id));
    j.emplace("name", std::move(r.name));
    j.emplace("category", std::move(r.category));
    j.emplace("content", std::move(r.content));
    j.emplace("featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const WorldEntry& r) { j = record_json(WorldEntry(r)); }

json record_json(KnowledgeEntry&& r) {
    json j = json_object(8);
    j.emplace("id", std::move(r.id));
    j.emplace("entity_type", std::move(r.entity_type));
    j.emplace("entity_id", std::move(r.entity_id));
    j.emplace("event_id", std::move(r.event_id));
    j.emplace("event_name", optional_text(std::move(r.event_name)));
    j.emplace("timeline_id", optional_text(std::move(r.timeline_id)));
    j.emplace("timeline_name", optional_text(std::move(r.timeline_name)));
    j.emplace("content", std::move(r.content));
    return j;
}

void to_json(json& j, const KnowledgeEntry& r) { j = record_json(KnowledgeEntry(r)); }

json record_json(Relationship&& r) {
    json j = json_object(9);
    j.emplace("id", std::move(r.id));
    j.emplace("character_a_id", std::move(r.character_a_id));
    j.emplace("character_b_id", std::move(r.character_b_id));
    j.emplace("character_a_name", optional_text(std::move(r.character_a_name)));
    j.emplace("character_b_name", optional_text(std::move(r.character_b_name)));
    j.emplace("type", std::move(r.type));
    j.emplace("label", std::move(r.label));
    j.emplace("bidirectional", std::move(r.bidirectional));
    j.emplace("event_id", optional_text(std::move(r.event_id)));
    return j;
}

void to_json(json& j, const Relationship& r) { j = record_json(Relationship(r)); }

json record_json(RelationshipPhase&& r) {
    json j = json_object(9);
    j.emplace("id", std::move(r.id));
    j.emplace("relationship_id", std::move(r.relationship_id));
    j.emplace("type", std::move(r.type));
    j.emplace("label", std::move(r.label));
    j.emplace("start_event_id", optional_text(std::move(r.start_event_id)));
    j.emplace("end_event_id", optional_text(std::move(r.end_event_id)));
    j.emplace("start_event_name", optional_text(std::move(r.start_event_name)));
    j.emplace("end_event_name", optional_text(std::move(r.end_event_name)));
    j.emplace("sort_order", std::move(r.sort_order));
    return j;
}

void to_json(json& j, const RelationshipPhase& r) { j = record_json(RelationshipPhase(r)); }

json record_json(NodePosition&& r) {
    json j = json_object(4);
    j.emplace("character_id", std::move(r.character_id));
    j.emplace("x", std::move(r.x));
    j.emplace("y", std::move(r.y));
    j.emplace("pinned", std::move(r.pinned));
    return j;
}

void to_json(json& j, const NodePosition& r) { j = record_json(NodePosition(r)); }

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

json record_json(Timeline&& r) {
    json j = json_object(5);
    j.emplace("id", std::move(r.id));
    j.emplace("name", std::move(r.name));
    j.emplace("sort_order", std::move(r.sort_order));
    j.emplace("branch_from_event_id", optional_text(std::move(r.branch_from_event_id)));
    j.emplace("color", std::move(r.color));
    return j;
}

void to_json(json& j, const Timeline& r) { j = record_json(Timeline(r)); }

json record_json(TimelineEvent&& r) {
    json j = json_object(7);
    j.emplace("id", std::move(r.id));
    j.emplace("timeline_id", std::move(r.timeline_id));
    j.emplace("name", std::move(r.name));
    j.emplace("description", std::move(r.description));
    j.emplace("sort_order", std::move(r.sort_order));
    j.emplace("is_shared", std::move(r.is_shared));
    j.emplace("event_date", optional_text(std::move(r.event_date)));
    return j;
}

void to_json(json& j, const TimelineEvent& r) { j = record_json(TimelineEvent(r)); }

json record_json(EventLink&& r) {
    json j = json_object(2);
    j.emplace("event_id_a", std::move(r.event_id_a));
    j.emplace("event_id_b", std::move(r.event_id_b));
    return j;
}

void to_json(json& j, const EventLink& r) { j = record_json(EventLink(r)); }

json record_json(TimelineEntity&& r) {
    json j = json_object(4);
    j.emplace("timeline_id", std::move(r.timeline_id));
    j.emplace("entity_type", std::move(r.entity_type));
    j.emplace("entity_id", std::move(r.entity_id));
    j.emplace("sort_order", std::move(r.sort_order));
    return j;
}

void to_json(json& j, const TimelineEntity& r) { j = record_json(TimelineEntity(r)); }

json record_json(TimelineData&& r) {
    json j = json_object(3);
    j.emplace("timelines", list_json(std::move(r.timelines)));
    j.emplace("events", list_json(std::move(r.events)));
    j.emplace("event_links", list_json(std::move(r.event_links)));
    return j;
}

void to_json(json& j, const TimelineData& r) { j = record_json(TimelineData(r)); }

json record_json(CanonEntitySuggestion&& r) {
    json j = json_object(4);
    j.emplace("id", std::move(r.id));
    j.emplace("name", std::move(r.name));
    j.emplace("subtitle", std::move(r.subtitle));
    j.emplace("entity_type", std::move(r.entity_type));
    return j;
}

void to_json(json& j, const CanonEntitySuggestion& r) { j = record_json(CanonEntitySuggestion(r)); }

}  // namespace tolvan::world
