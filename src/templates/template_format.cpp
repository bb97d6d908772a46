/*
 * Maps the JSON keys of a template document to struct members and runs the reading. Each
 * visit_fields overload lists a record's keys, members and whether the key must be present;
 * read_value in json_cursor.hpp uses those lists to place values and to find repeated or missing
 * keys. Starting from Template, it descends through the vectors into each record. The member's
 * type selects the reader, so changing a type also changes what JSON is accepted. Labels are read
 * as plain text and are not matched against each other here.
 */
#include "templates/template_format.hpp"

#include "templates/json_cursor.hpp"

namespace tolvan::templates {

using detail::Presence;
// An absent optional key leaves its member at the default. That does not make null acceptable: a
// plain string member still refuses null, and only std::optional members take it.
constexpr Presence required = Presence::Required;
constexpr Presence optional = Presence::Optional;

// One field list per record: the order is the order in which missing keys are reported.

template <class V>
void visit_fields(TemplateBook& r, V&& v) {
    // read_value records the keys it has seen in a bitset of 32, so a record's list must not grow
    // past 32 entries.
    v("$ref", r.ref, required);
    v("name", r.name, required);
    v("synopsis", r.synopsis, optional);
    v("concept", r.concept_, optional);
    v("blurb", r.blurb, optional);
}

template <class V>
void visit_fields(TemplateChapter& r, V&& v) {
    v("$ref", r.ref, required);
    v("book", r.book, required);
    v("name", r.name, required);
    v("summary", r.summary, optional);
}

// The point of view, location and event may each be null or left out, with the same result. The
// two lists must be arrays of strings when present; null is refused for them.
template <class V>
void visit_fields(TemplateScene& r, V&& v) {
    v("$ref", r.ref, required);
    v("chapter", r.chapter, required);
    v("synopsis", r.synopsis, optional);
    v("outline_notes", r.outline_notes, optional);
    v("pov_character", r.pov_character, optional);
    v("location", r.location, optional);
    v("event", r.event, optional);
    v("scene_type", r.scene_type, optional);
    v("characters", r.characters, optional);
    v("items", r.items, optional);
    v("manuscript", r.manuscript, optional);
}

template <class V>
void visit_fields(TemplateCharacter& r, V&& v) {
    v("$ref", r.ref, required);
    v("name", r.name, required);
    v("role", r.role, optional);
    v("description", r.description, optional);
    v("appearance", r.appearance, optional);
    v("personality", r.personality, optional);
    v("speaking_style", r.speaking_style, optional);
    v("backstory", r.backstory, optional);
    v("goals", r.goals, optional);
    v("strengths", r.strengths, optional);
    v("weaknesses", r.weaknesses, optional);
    v("arc_notes", r.arc_notes, optional);
}

// A location without a parent may say null or omit the key.
template <class V>
void visit_fields(TemplateLocation& r, V&& v) {
    v("$ref", r.ref, required);
    v("name", r.name, required);
    v("location_type", r.location_type, optional);
    v("parent", r.parent, optional);
    v("description", r.description, optional);
    v("mood", r.mood, optional);
    v("sensory", r.sensory, optional);
    v("history", r.history, optional);
}

// requires_resolution takes only the bare words true and false; a quoted "true" is a type fault.
template <class V>
void visit_fields(TemplateItem& r, V&& v) {
    v("$ref", r.ref, required);
    v("name", r.name, required);
    v("item_type", r.item_type, optional);
    v("description", r.description, optional);
    v("provenance", r.provenance, optional);
    v("significance", r.significance, optional);
    v("requires_resolution", r.requires_resolution, optional);
}

// Has no `$ref` key, so no other record can name a relationship by label.
template <class V>
void visit_fields(TemplateRelationship& r, V&& v) {
    v("character_a", r.character_a, required);
    v("character_b", r.character_b, required);
    v("type", r.type, required);
    v("label", r.label, optional);
}

template <class V>
void visit_fields(TemplateTimeline& r, V&& v) {
    v("$ref", r.ref, required);
    v("name", r.name, required);
    v("color", r.color, optional);
    v("branch_from_event", r.branch_from_event, optional);
}

template <class V>
void visit_fields(TemplateEvent& r, V&& v) {
    v("$ref", r.ref, required);
    v("timeline", r.timeline, required);
    v("name", r.name, required);
    v("description", r.description, optional);
    v("event_date", r.event_date, optional);
}

template <class V>
void visit_fields(TemplateEventLink& r, V&& v) {
    v("event_a", r.event_a, required);
    v("event_b", r.event_b, required);
}

// entity_type is accepted as any string; no set of allowed values is checked while reading.
template <class V>
void visit_fields(TemplateKnowledge& r, V&& v) {
    v("entity_type", r.entity_type, required);
    v("entity", r.entity, required);
    v("event", r.event, required);
    v("content", r.content, optional);
}

template <class V>
void visit_fields(TemplateWorldEntry& r, V&& v) {
    v("$ref", r.ref, required);
    v("name", r.name, required);
    v("category", r.category, optional);
    v("content", r.content, optional);
}

template <class V>
void visit_fields(Template& t, V&& v) {
    v("books", t.books, required);
    v("chapters", t.chapters, required);
    v("scenes", t.scenes, required);
    v("characters", t.characters, required);
    v("locations", t.locations, required);
    v("items", t.items, required);
    v("relationships", t.relationships, required);
    v("timelines", t.timelines, required);
    v("events", t.events, required);
    v("knowledge", t.knowledge, optional);
    v("world_building", t.world_building, optional);
    v("event_links", t.event_links, optional);
}

std::expected<Template, std::string> parse_template(std::string_view text) {
    // Declared outside the try block because the handler needs its text to work out the line and
    // column.
    detail::JsonCursor cursor(text);
    try {
        Template document;
        detail::read_value(cursor, document);
        // Without this, text after the closing brace would go unnoticed, since reading the record
        // stops there.
        cursor.expect_end();
        return document;
    } catch (const detail::ReadFault& fault) {
        return std::unexpected(cursor.describe(fault));
    }
}

}  // namespace tolvan::templates
