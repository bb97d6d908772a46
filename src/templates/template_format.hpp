/*
 * Plain data holders that parse_template fills and the instantiation code takes by const
 * reference. Links between records are kept as the label text found in the document, so a filled
 * Template may still hold labels that match nothing; resolving them is a later step. A new member
 * is read from JSON only once it is also entered in the matching visit_fields list in
 * template_format.cpp.
 */
#pragma once
// The template document: a whole starting project (books, chapters, scenes,
// story bible, timelines) whose records name each other by `$ref` labels.
// One strict reader serves the built-in templates and the documents the
// brainstorm view composes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace tolvan::templates {

struct TemplateBook {
    std::string ref;
    std::string name;
    std::string synopsis;
    std::string concept_;  // "concept" (a keyword in C++)
    std::string blurb;
};

// book holds the label of the owning book, not its name; the key is required.
struct TemplateChapter {
    std::string ref;
    std::string book;
    std::string name;
    std::string summary;
};

struct TemplateScene {
    std::string ref;
    std::string chapter;
    std::string synopsis;
    std::string outline_notes;
    // nullopt stands for both null and a missing key, but an empty string in the document stays an
    // empty string.
    std::optional<std::string> pov_character;
    std::optional<std::string> location;
    std::optional<std::string> event;
    std::string scene_type;
    std::vector<std::string> characters;
    std::vector<std::string> items;
    std::string manuscript;
};

// Only ref and name must be given. The other members end up empty both when their key is missing
// and when it holds "".
struct TemplateCharacter {
    std::string ref;
    std::string name;
    std::string role;
    std::string description;
    std::string appearance;
    std::string personality;
    std::string speaking_style;
    std::string backstory;
    std::string goals;
    std::string strengths;
    std::string weaknesses;
    std::string arc_notes;
};

struct TemplateLocation {
    std::string ref;
    std::string name;
    std::string location_type;
    // The label of another location, or nullopt when none is given.
    std::optional<std::string> parent;
    std::string description;
    std::string mood;
    std::string sensory;
    std::string history;
};

struct TemplateItem {
    std::string ref;
    std::string name;
    std::string item_type;
    std::string description;
    std::string provenance;
    std::string significance;
    // Needs its initializer: the key is optional, and an absent one leaves the member untouched.
    bool requires_resolution = false;
};

struct TemplateRelationship {
    std::string character_a;
    std::string character_b;
    std::string type;
    std::string label;
};

struct TemplateTimeline {
    std::string ref;
    std::string name;
    std::string color;
    std::optional<std::string> branch_from_event;
};

struct TemplateEvent {
    std::string ref;
    std::string timeline;
    std::string name;
    std::string description;
    // Kept as the text written in the document; no date format is checked on reading.
    std::optional<std::string> event_date;
};

struct TemplateEventLink {
    std::string event_a;
    std::string event_b;
};

// Here entity_type and entity go together: a label alone does not say which kind of record it
// belongs to.
struct TemplateKnowledge {
    std::string entity_type;
    std::string entity;
    std::string event;
    std::string content;
};

struct TemplateWorldEntry {
    std::string ref;
    std::string name;
    std::string category;
    std::string content;
};

// Each vector keeps the order of its array in the document. An empty knowledge, world_building or
// event_links may mean an empty array or a missing key.
struct Template {
    std::vector<TemplateBook> books;
    std::vector<TemplateChapter> chapters;
    std::vector<TemplateScene> scenes;
    std::vector<TemplateCharacter> characters;
    std::vector<TemplateLocation> locations;
    std::vector<TemplateItem> items;
    std::vector<TemplateRelationship> relationships;
    std::vector<TemplateTimeline> timelines;
    std::vector<TemplateEvent> events;
    std::vector<TemplateKnowledge> knowledge;
    std::vector<TemplateWorldEntry> world_building;
    std::vector<TemplateEventLink> event_links;
};

// Reads one whole document. The failure text names the fault and ends with
// " at line {} column {}" (both from 1).
std::expected<Template, std::string> parse_template(std::string_view text);

}  // namespace tolvan::templates
