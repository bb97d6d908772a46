#pragma once
// The story world: characters, locations, items, world-building entries,
// knowledge entries, relationships with their phases and graph positions,
// timelines with events, event links and pinned entities, canon suggestions and
// entity images.
//
// The data functions take a connection the caller opened and owns; the AI
// subsystems call them on their own connections while the interface's commands
// run. Functions that write more than one statement make their writes atomic:
// in autocommit mode they take the write lock (BEGIN IMMEDIATE), inside a
// caller's transaction they use a savepoint.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.hpp"
#include "store/sqlite.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::world {

using store::Connection;

// ---- Records ----

struct Character {
    std::string id, name, aliases, role, description, appearance, personality, speaking_style, backstory, goals,
        strengths, weaknesses, arc_notes, featured_image;
};

struct Location {
    std::string id, name, aliases;
    std::optional<std::string> parent_id;
    std::string location_type, description, mood, sensory, history, featured_image;
};

struct Item {
    std::string id, name, item_type, created_date, description, provenance, significance;
    bool requires_resolution = false;
    std::optional<std::string> introduced_in_scene_id, resolved_in_scene_id;
    std::string featured_image;
};

struct WorldEntry {
    std::string id, name, category, content, featured_image;
};

struct KnowledgeEntry {
    std::string id, entity_type, entity_id, event_id;
    std::optional<std::string> event_name, timeline_id, timeline_name;
    std::string content;
};

struct Relationship {
    std::string id, character_a_id, character_b_id;
    std::optional<std::string> character_a_name, character_b_name;
    std::string type, label;
    bool bidirectional = true;
    std::optional<std::string> event_id;
};

struct RelationshipPhase {
    std::string id, relationship_id, type, label;
    std::optional<std::string> start_event_id, end_event_id, start_event_name, end_event_name;
    int sort_order = 0;
};

struct NodePosition {
    std::string character_id;
    double x = 0;
    double y = 0;
    bool pinned = false;
};

struct Timeline {
    std::string id, name;
    int sort_order = 0;
    std::optional<std::string> branch_from_event_id;
    std::string color;
};

struct TimelineEvent {
    std::string id, timeline_id, name, description;
    int sort_order = 0;
    bool is_shared = false;
    std::optional<std::string> event_date;
};

struct EventLink {
    std::string event_id_a, event_id_b;
};

struct TimelineEntity {
    std::string timeline_id, entity_type, entity_id;
    int sort_order = 0;
};

struct TimelineData {
    std::vector<Timeline> timelines;
    std::vector<TimelineEvent> events;
    std::vector<EventLink> event_links;
};

struct CanonEntitySuggestion {
    std::string id, name, subtitle, entity_type;
};

void to_json(json& j, const Character& r);
void to_json(json& j, const Location& r);
void to_json(json& j, const Item& r);
void to_json(json& j, const WorldEntry& r);
void to_json(json& j, const KnowledgeEntry& r);
void to_json(json& j, const Relationship& r);
void to_json(json& j, const RelationshipPhase& r);
void to_json(json& j, const NodePosition& r);
void from_json(const json& j, NodePosition& r);
void to_json(json& j, const Timeline& r);
void to_json(json& j, const TimelineEvent& r);
void to_json(json& j, const EventLink& r);
void to_json(json& j, const TimelineEntity& r);
void to_json(json& j, const TimelineData& r);
void to_json(json& j, const CanonEntitySuggestion& r);

// ---- Value sets ----

inline constexpr std::array<std::string_view, 6> CHARACTER_ROLES = {"protagonist", "antagonist", "foil",
                                                                    "supporting",  "minor",      "mentioned"};
inline constexpr std::array<std::string_view, 17> RELATIONSHIP_TYPES = {
    "sibling",     "romantic", "spouse", "mentor",  "rival",      "ally",     "friend", "parent", "child",
    "grandparent", "suspect",  "victim", "witness", "accomplice", "employer", "enemy",  "custom"};
inline constexpr std::array<std::string_view, 8> DIRECTED_RELATIONSHIP_TYPES = {
    "parent", "child", "grandparent", "mentor", "victim", "suspect", "witness", "employer"};
inline constexpr std::array<std::string_view, 4> KNOWLEDGE_ENTITY_TYPES = {"character", "location", "item", "world"};
inline constexpr std::array<std::string_view, 6> TIMELINE_PALETTE = {"#60a5fa", "#f472b6", "#34d399",
                                                                     "#fbbf24", "#a78bfa", "#fb923c"};
inline constexpr std::uint64_t MAX_ENTITY_IMAGE_BYTES = 2'097'152;

bool is_directed_relationship_type(std::string_view type);

// ---- Characters, locations, items, world entries ----

Result<std::vector<Character>> query_all_characters(Connection& conn);
Result<Character> insert_character(Connection& conn, const std::string& name, const std::string& role);
Result<void> update_character_row(Connection& conn, const std::string& id, const std::string& name,
                                  const std::string& aliases, const std::string& role, const std::string& description,
                                  const std::string& appearance, const std::string& personality,
                                  const std::string& speaking_style, const std::string& backstory,
                                  const std::string& goals, const std::string& strengths, const std::string& weaknesses,
                                  const std::string& arc_notes);

Result<std::vector<Location>> query_all_locations(Connection& conn);
Result<Location> insert_location(Connection& conn, const std::string& name);
Result<void> update_location_row(Connection& conn, const std::string& id, const std::string& name,
                                 const std::string& aliases, const std::optional<std::string>& parent_id,
                                 const std::string& location_type, const std::string& description,
                                 const std::string& mood, const std::string& sensory, const std::string& history);

Result<std::vector<Item>> query_all_items(Connection& conn);
Result<Item> insert_item(Connection& conn, const std::string& name);
Result<void> update_item_row(Connection& conn, const std::string& id, const std::string& name,
                             const std::string& item_type, const std::string& created_date,
                             const std::string& description, const std::string& provenance,
                             const std::string& significance, bool requires_resolution,
                             const std::optional<std::string>& introduced_in_scene_id,
                             const std::optional<std::string>& resolved_in_scene_id);

Result<std::vector<WorldEntry>> query_all_world_entries(Connection& conn);

// Listings by name that read only the short fields, in the order of the full
// listings above: a context for the assistant lists every entity on each turn,
// and the long texts would cost more than the rest of the turn.
struct CharacterListing {
    std::string id, name, role, description;
};
Result<std::vector<CharacterListing>> query_character_listing(Connection& conn);
Result<std::vector<std::string>> query_location_names(Connection& conn);
Result<std::vector<std::string>> query_item_names(Connection& conn);
Result<WorldEntry> insert_world_entry(Connection& conn, const std::string& name, const std::string& category);
Result<void> update_world_entry_row(Connection& conn, const std::string& id, const std::string& name,
                                    const std::string& category, const std::string& content,
                                    const std::string& featured_image);

// ---- Name lookups ----
// Name equal ignoring ASCII case; characters and locations also by an alias
// that begins with the name. The name is matched literally (LIKE wildcards in
// it are escaped). At most one record; none when nothing matches.

Result<std::optional<Character>> find_character_by_name(Connection& conn, const std::string& name);
Result<std::optional<Location>> find_location_by_name(Connection& conn, const std::string& name);
Result<std::optional<Item>> find_item_by_name(Connection& conn, const std::string& name);
Result<std::optional<TimelineEvent>> find_event_by_name(Connection& conn, const std::string& name);
Result<std::optional<WorldEntry>> find_world_entry_by_name(Connection& conn, const std::string& name);

// ---- Counts ----

// The story-bible totals the project context reports, each one COUNT(*).
struct StoryBibleCounts {
    std::int64_t characters = 0;
    std::int64_t relationships = 0;
    std::int64_t relationship_phases = 0;
    std::int64_t items = 0;
    std::int64_t unresolved_items = 0;  // requires_resolution = 1 and no resolving scene
    std::int64_t timelines = 0;
    std::int64_t events = 0;
    std::int64_t knowledge_entries = 0;
};
Result<StoryBibleCounts> count_story_bible(Connection& conn);

// One-row helpers: bind the texts as ?1 (and ?2), require exactly that many
// parameters, read column 0 of the first row. A missing row is a failure.
Result<int> query_count_by_text(Connection& conn, std::string_view sql, const std::string& param);
Result<bool> query_flag_by_text(Connection& conn, std::string_view sql, const std::string& param);
Result<int> query_int_by_two_texts(Connection& conn, std::string_view sql, const std::string& first,
                                   const std::string& second);

// ---- Knowledge ----

Result<KnowledgeEntry> insert_knowledge_entry(Connection& conn, const std::string& entity_type,
                                              const std::string& entity_id, const std::string& event_id,
                                              const std::string& content);
// In story order: timeline order, then event order; a missing event last.
Result<std::vector<KnowledgeEntry>> query_knowledge_for_entity(Connection& conn, const std::string& entity_type,
                                                               const std::string& entity_id);
Result<std::vector<KnowledgeEntry>> query_knowledge_for_timeline(Connection& conn, const std::string& timeline_id);
// Every entry, grouped by entity (type, then id) and in story order within each.
Result<std::vector<KnowledgeEntry>> query_all_knowledge(Connection& conn);

// ---- Relationships and phases ----

Result<std::vector<Relationship>> query_all_relationships(Connection& conn);
Result<std::vector<Relationship>> query_relationships_for_character(Connection& conn, const std::string& character_id);
// Refuses a second relationship of the same type between the same pair (either
// order); the check and both inserts are one write transaction.
Result<Relationship> insert_relationship(Connection& conn, const std::string& character_a_id,
                                         const std::string& character_b_id, const std::string& type,
                                         const std::string& label, std::optional<bool> bidirectional);
Result<void> update_relationship_row(Connection& conn, const std::string& id, const std::string& type,
                                     const std::string& label, std::optional<bool> bidirectional);
Result<void> delete_relationship_row(Connection& conn, const std::string& id);

Result<std::vector<RelationshipPhase>> query_phases_for_relationship(Connection& conn,
                                                                     const std::string& relationship_id);
Result<std::vector<RelationshipPhase>> query_all_relationship_phases(Connection& conn);
Result<RelationshipPhase> append_relationship_phase(Connection& conn, const std::string& relationship_id,
                                                    const std::string& type, const std::string& label,
                                                    const std::optional<std::string>& start_event_id,
                                                    const std::optional<std::string>& end_event_id);
Result<void> sync_relationship_from_first_phase(Connection& conn, const std::string& relationship_id);

// ---- Timelines and events ----

Result<std::vector<Timeline>> query_all_timelines(Connection& conn);
Result<std::vector<TimelineEvent>> query_all_events(Connection& conn);
Result<TimelineEvent> append_event(Connection& conn, const std::string& timeline_id, const std::string& name);
Result<TimelineEvent> insert_event_at_position(Connection& conn, const std::string& timeline_id,
                                               const std::string& name, int position);
Result<void> update_event_row(Connection& conn, const std::string& id, const std::string& name,
                              const std::string& description, const std::optional<std::string>& event_date);
Result<std::vector<EventLink>> query_all_event_links(Connection& conn);
Result<TimelineData> query_timeline_data(Connection& conn);

// ---- Canon suggestions ----

Result<std::vector<CanonEntitySuggestion>> suggest_canon_entities(Connection& conn, const std::string& query);

// Full Unicode lower-case mapping of UTF-8 text (no locale tailoring).
std::string unicode_lower(std::string_view text);

// ---- Commands ----

void register_commands(CommandTable& table);

}  // namespace tolvan::world
