/*
 * Turns the world's records into JSON objects for command answers, and reads node positions back
 * from JSON. Each record_json overload consumes its record: it starts an object with json_object
 * and appends the members through add_member, moving the texts out. The to_json beside it copies a
 * const record and passes the copy to that overload, so both routes give the same keys in the same
 * order. list_json builds arrays from the same overloads, and the TimelineData overload uses it to
 * nest three lists.
 */
#include <algorithm>

#include "world/record_json.hpp"
#include "world/world.hpp"

namespace tolvan::world {

namespace {
// An absent value becomes JSON null rather than a missing key, so a record's object has the same
// keys whether or not the value is there.
json optional_text(std::optional<std::string>&& value) { return value ? json(std::move(*value)) : json(nullptr); }

// Appends a field to a record's object. Each record writes each key once, so
// the key is not first compared with every member already there, as emplace
// does: in a list of thousands of records that search is a fifth of the
// list's building.
void add_member(json& object, std::string_view key, json value) {
    // get_ref throws unless the value already holds an object, so the caller must start from
    // json_object. Appending at the end also makes the order of the add_member calls the order of
    // the keys in the output.
    object.get_ref<json::object_t&>().emplace_back(std::string(key), std::move(value));
}
}  // namespace

// A type outside the list, unknown ones included, counts as undirected.
// sync_relationship_from_first_phase stores the negated result as the bidirectional flag, so such
// a type makes its relationship bidirectional.
bool is_directed_relationship_type(std::string_view type) {
    return std::ranges::find(DIRECTED_RELATIONSHIP_TYPES, type) != DIRECTED_RELATIONSHIP_TYPES.end();
}

// The number given to json_object equals the add_member calls below it, 14 here, and the same
// holds for the other overloads. A new field needs its own call and the number raised by one. The
// record's texts are moved from afterwards, so the caller must not read them again.
json record_json(Character&& r) {
    json j = json_object(14);
    add_member(j, "id", std::move(r.id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "aliases", std::move(r.aliases));
    add_member(j, "role", std::move(r.role));
    add_member(j, "description", std::move(r.description));
    add_member(j, "appearance", std::move(r.appearance));
    add_member(j, "personality", std::move(r.personality));
    add_member(j, "speaking_style", std::move(r.speaking_style));
    add_member(j, "backstory", std::move(r.backstory));
    add_member(j, "goals", std::move(r.goals));
    add_member(j, "strengths", std::move(r.strengths));
    add_member(j, "weaknesses", std::move(r.weaknesses));
    add_member(j, "arc_notes", std::move(r.arc_notes));
    add_member(j, "featured_image", std::move(r.featured_image));
    return j;
}

// The copy lets a const record pass through the moving overload while the caller's own record
// stays intact. Code that is done with its record saves that copy by calling record_json with
// std::move.
void to_json(json& j, const Character& r) { j = record_json(Character(r)); }

json record_json(Location&& r) {
    json j = json_object(10);
    add_member(j, "id", std::move(r.id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "aliases", std::move(r.aliases));
    // A location without a parent carries parent_id as null.
    add_member(j, "parent_id", optional_text(std::move(r.parent_id)));
    add_member(j, "location_type", std::move(r.location_type));
    add_member(j, "description", std::move(r.description));
    add_member(j, "mood", std::move(r.mood));
    add_member(j, "sensory", std::move(r.sensory));
    add_member(j, "history", std::move(r.history));
    add_member(j, "featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const Location& r) { j = record_json(Location(r)); }

json record_json(Item&& r) {
    json j = json_object(11);
    add_member(j, "id", std::move(r.id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "item_type", std::move(r.item_type));
    add_member(j, "created_date", std::move(r.created_date));
    add_member(j, "description", std::move(r.description));
    add_member(j, "provenance", std::move(r.provenance));
    add_member(j, "significance", std::move(r.significance));
    add_member(j, "requires_resolution", std::move(r.requires_resolution));
    // The two scene ids become null independently of each other, and neither is checked here
    // against requires_resolution.
    add_member(j, "introduced_in_scene_id", optional_text(std::move(r.introduced_in_scene_id)));
    add_member(j, "resolved_in_scene_id", optional_text(std::move(r.resolved_in_scene_id)));
    add_member(j, "featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const Item& r) { j = record_json(Item(r)); }

json record_json(WorldEntry&& r) {
    json j = json_object(5);
    add_member(j, "id", std::move(r.id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "category", std::move(r.category));
    add_member(j, "content", std::move(r.content));
    add_member(j, "featured_image", std::move(r.featured_image));
    return j;
}

void to_json(json& j, const WorldEntry& r) { j = record_json(WorldEntry(r)); }

json record_json(KnowledgeEntry&& r) {
    json j = json_object(8);
    add_member(j, "id", std::move(r.id));
    add_member(j, "entity_type", std::move(r.entity_type));
    add_member(j, "entity_id", std::move(r.entity_id));
    add_member(j, "event_id", std::move(r.event_id));
    // The event's name may be null while its id is still given, so a reader should identify the
    // event by event_id and not by the name. The timeline's id and name can be null too.
    add_member(j, "event_name", optional_text(std::move(r.event_name)));
    add_member(j, "timeline_id", optional_text(std::move(r.timeline_id)));
    add_member(j, "timeline_name", optional_text(std::move(r.timeline_name)));
    add_member(j, "content", std::move(r.content));
    return j;
}

void to_json(json& j, const KnowledgeEntry& r) { j = record_json(KnowledgeEntry(r)); }

json record_json(Relationship&& r) {
    json j = json_object(9);
    add_member(j, "id", std::move(r.id));
    add_member(j, "character_a_id", std::move(r.character_a_id));
    add_member(j, "character_b_id", std::move(r.character_b_id));
    // A name is null when the character it belongs to was not found. The ids are written all the
    // same, so the relationship can still be told apart.
    add_member(j, "character_a_name", optional_text(std::move(r.character_a_name)));
    add_member(j, "character_b_name", optional_text(std::move(r.character_b_name)));
    add_member(j, "type", std::move(r.type));
    add_member(j, "label", std::move(r.label));
    // Moving a bool or a number is just a copy; only the text members gain from std::move.
    add_member(j, "bidirectional", std::move(r.bidirectional));
    add_member(j, "event_id", optional_text(std::move(r.event_id)));
    return j;
}

void to_json(json& j, const Relationship& r) { j = record_json(Relationship(r)); }

json record_json(RelationshipPhase&& r) {
    json j = json_object(9);
    add_member(j, "id", std::move(r.id));
    add_member(j, "relationship_id", std::move(r.relationship_id));
    add_member(j, "type", std::move(r.type));
    add_member(j, "label", std::move(r.label));
    add_member(j, "start_event_id", optional_text(std::move(r.start_event_id)));
    add_member(j, "end_event_id", optional_text(std::move(r.end_event_id)));
    // A null name beside a given event id means that the event's name was not found, while a null
    // id means that the phase has no event at that end.
    add_member(j, "start_event_name", optional_text(std::move(r.start_event_name)));
    add_member(j, "end_event_name", optional_text(std::move(r.end_event_name)));
    add_member(j, "sort_order", std::move(r.sort_order));
    return j;
}

void to_json(json& j, const RelationshipPhase& r) { j = record_json(RelationshipPhase(r)); }

// The four keys are the ones from_json below requires, so a key renamed here must be renamed there
// too.
json record_json(NodePosition&& r) {
    json j = json_object(4);
    add_member(j, "character_id", std::move(r.character_id));
    add_member(j, "x", std::move(r.x));
    add_member(j, "y", std::move(r.y));
    add_member(j, "pinned", std::move(r.pinned));
    return j;
}

void to_json(json& j, const NodePosition& r) { j = record_json(NodePosition(r)); }

// Every key is required; the strict readers of the command layer turn a
// missing key or a wrong type into its refusal before anything is written.
void from_json(const json& j, NodePosition& r) {
    // All checks come before the first assignment, so a refused value leaves r as it was.
    if (!j.is_object()) throw json::type_error::create(302, "invalid type: expected struct NodePosition", &j);
    // The keys are tried in this order and the first one missing is reported: an object holding
    // only x is refused for `character_id`. Keys beyond these four are ignored. Testing here keeps
    // at() below from throwing its own message.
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
    // Integers pass as well as floating-point numbers, so 3 is read as 3.0, but the text "3" is
    // refused.
    if (!x.is_number() || !y.is_number()) throw json::type_error::create(302, "invalid type, expected f64", &j);
    // Only true and false pass; 0 and 1 are numbers in JSON and are refused.
    if (!pinned.is_boolean()) throw json::type_error::create(302, "invalid type for `pinned`, expected a boolean", &j);
    r.character_id = id.get<std::string>();
    r.x = x.get<double>();
    r.y = y.get<double>();
    r.pinned = pinned.get<bool>();
}

json record_json(Timeline&& r) {
    json j = json_object(5);
    add_member(j, "id", std::move(r.id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "sort_order", std::move(r.sort_order));
    // Null here means that the timeline does not branch from an event.
    add_member(j, "branch_from_event_id", optional_text(std::move(r.branch_from_event_id)));
    add_member(j, "color", std::move(r.color));
    return j;
}

void to_json(json& j, const Timeline& r) { j = record_json(Timeline(r)); }

json record_json(TimelineEvent&& r) {
    json j = json_object(7);
    add_member(j, "id", std::move(r.id));
    add_member(j, "timeline_id", std::move(r.timeline_id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "description", std::move(r.description));
    add_member(j, "sort_order", std::move(r.sort_order));
    add_member(j, "is_shared", std::move(r.is_shared));
    add_member(j, "event_date", optional_text(std::move(r.event_date)));
    return j;
}

void to_json(json& j, const TimelineEvent& r) { j = record_json(TimelineEvent(r)); }

// A link has no id of its own; the two event ids are all that identifies it.
json record_json(EventLink&& r) {
    json j = json_object(2);
    add_member(j, "event_id_a", std::move(r.event_id_a));
    add_member(j, "event_id_b", std::move(r.event_id_b));
    return j;
}

void to_json(json& j, const EventLink& r) { j = record_json(EventLink(r)); }

json record_json(TimelineEntity&& r) {
    json j = json_object(4);
    add_member(j, "timeline_id", std::move(r.timeline_id));
    add_member(j, "entity_type", std::move(r.entity_type));
    add_member(j, "entity_id", std::move(r.entity_id));
    add_member(j, "sort_order", std::move(r.sort_order));
    return j;
}

void to_json(json& j, const TimelineEntity& r) { j = record_json(TimelineEntity(r)); }

// Moving the three vectors hands each record on to its own moving overload. An empty vector gives
// an empty array and not null, because list_json starts from an array value.
json record_json(TimelineData&& r) {
    json j = json_object(3);
    add_member(j, "timelines", list_json(std::move(r.timelines)));
    add_member(j, "events", list_json(std::move(r.events)));
    add_member(j, "event_links", list_json(std::move(r.event_links)));
    return j;
}

// This copies every timeline, event and link before converting them, so for a large story the
// moving overload is much the cheaper route.
void to_json(json& j, const TimelineData& r) { j = record_json(TimelineData(r)); }

json record_json(CanonEntitySuggestion&& r) {
    json j = json_object(4);
    add_member(j, "id", std::move(r.id));
    add_member(j, "name", std::move(r.name));
    add_member(j, "subtitle", std::move(r.subtitle));
    add_member(j, "entity_type", std::move(r.entity_type));
    return j;
}

void to_json(json& j, const CanonEntitySuggestion& r) { j = record_json(CanonEntitySuggestion(r)); }

}  // namespace tolvan::world
