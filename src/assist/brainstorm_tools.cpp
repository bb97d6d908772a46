/*
 * Builds the definitions of the two tools offered to the model in a brainstorm: one records what
 * the talk has yielded so far, the other hands over the finished plan. Small helpers each return
 * one JSON Schema fragment, and the two schema functions nest these into a whole. Every JSON
 * object here is made by object(), which fixes its key order, while arrays keep the order they are
 * written in. The schemas only describe the input; nothing in these functions checks what the
 * model sends back.
 */
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "assist/assist.hpp"

namespace tolvan::assist {

namespace {

using Pair = std::pair<const char*, json>;

// Keys inserted in ascending byte order, so the schema reads the same on the
// wire whatever order the JSON type keeps.
json object(std::initializer_list<Pair> pairs) {
    // An initializer_list hands out its elements as const, so they are copied into a vector that
    // can be sorted and moved from.
    std::vector<Pair> sorted(pairs);
    // The string_view makes this compare characters; two bare const char* would be ordered by
    // address. So {"type", "description"} comes out as description, type. The sort is not stable,
    // so with a key given twice it would be open which value wins below; keep keys unique.
    std::ranges::sort(sorted, [](const Pair& a, const Pair& b) { return std::string_view(a.first) < b.first; });
    json out = json::object();
    for (auto& [key, value] : sorted) out[key] = std::move(value);
    return out;
}

json text(const char* description) { return object({{"type", "string"}, {"description", description}}); }

// No bounds are stated, so 0 or a negative number fits the schema too.
json integer(const char* description) { return object({{"type", "integer"}, {"description", description}}); }

// The values go into enum in the order given: add, replace, refine becomes "enum": ["add",
// "replace", "refine"].
json choice(std::initializer_list<const char*> values, const char* description) {
    json list = json::array();
    for (const char* v : values) list.push_back(v);
    return object({{"type", "string"}, {"enum", std::move(list)}, {"description", description}});
}

// Describes a field that holds a list of strings, whereas strings() below builds such a list
// itself, for the required keyword.
json texts(const char* description) {
    return object({{"type", "array"}, {"items", object({{"type", "string"}})}, {"description", description}});
}

json strings(std::initializer_list<const char*> values) {
    json list = json::array();
    for (const char* v : values) list.push_back(v);
    return list;
}

// The names in required have to match keys of properties letter for letter. Nothing here checks
// that, and a misspelt one would demand a field the schema does not describe. Properties not named
// there stay optional.
json records(json properties, std::initializer_list<const char*> required, const char* description) {
    return object(
        {{"type", "array"},
         {"items",
          object({{"type", "object"}, {"properties", std::move(properties)}, {"required", strings(required)}})},
         {"description", description}});
}

// Both tools draw on this one list, so a role accepted while gathering is accepted in the final
// plan too. At namespace scope the array behind the initializer_list lasts for the whole run, so
// it can be passed by value without copying the strings.
constexpr std::initializer_list<const char*> kRoles = {"protagonist", "antagonist", "foil", "love_interest",
                                                       "mentor",      "supporting", "minor"};

// Gives both tools the same character fields, so gathered characters can be handed over again in
// the same shape; only the wording for name and role differs. Both callers require just those two
// and leave the other four optional.
json character_properties(const char* name, const char* role) {
    return object({{"name", text(name)},
                   {"role", choice(kRoles, role)},
                   {"description", text("Brief character description")},
                   {"goals", text("What this character wants")},
                   {"personality", text("Key personality traits")},
                   {"arc_notes", text("Character arc or development notes")}});
}

// Shared by both tools in the same way. Both callers require name and location_type, so a place
// may come without a description.
json location_properties(const char* description) {
    return object({{"name", text("Location name (e.g. 'The Lighthouse', 'Blackwater Harbour')")},
                   {"location_type", text("Type (e.g. 'building', 'town', 'island', 'ship', 'room', 'landscape')")},
                   {"description", text(description)}});
}

json book_concept_schema() {
    // The fields can be listed in any order that reads well, as object() sorts them: book_count
    // leads the result and world_details ends it.
    json properties = object({
        {"update_mode", choice({"add", "replace", "refine"},
                               "How to handle the update: 'add' for new information, 'replace' for "
                               "corrections/changes, 'refine' for clarifications")},
        {"genre", text("Primary genre (e.g. mystery, romance, sci-fi, fantasy, literary fiction, thriller, memoir, "
                       "horror, historical fiction)")},
        {"subgenre",
         text("Subgenre if mentioned (e.g. cozy mystery, space opera, dark fantasy, romantic comedy, dystopian)")},
        {"working_title", text("Working title if the user mentions one")},
        {"premise", text("The core story premise \u2014 a short description of what the book is about")},
        {"setting_location", text("Where the story takes place (city, country, world, planet, etc.)")},
        {"setting_time_period", text("When the story takes place (modern day, 1920s, medieval, far future, etc.)")},
        {"tone", texts("Tone/mood descriptors (e.g. dark, humorous, literary, fast-paced, epic, intimate, "
                       "suspenseful)")},
        {"themes", texts("Central themes (e.g. revenge, redemption, coming-of-age, identity, power, love, loss)")},
        {"target_audience", text("Target audience if mentioned (e.g. YA, adult, middle-grade, new adult)")},
        {"book_count", integer("Number of books if series/trilogy mentioned")},
        {"estimated_chapters", integer("Estimated chapter count if discussed")},
        {"characters",
         records(character_properties("A single character name (e.g. 'Willow', 'Detective Morgan'). Must be ONE "
                                      "name, not a list of options.",
                                      "Story role \u2014 use 'foil' for characters who contrast/conflict with the "
                                      "protagonist but aren't villains (e.g. a suspicious investigator, a sceptical "
                                      "authority figure)"),
                 {"name", "role"}, "Characters mentioned or implied")},
        {"items",
         records(object({{"name", text("Item name (e.g. 'The Magic Glasses', 'The Ancient Map')")},
                         {"item_type", text("Type of item (e.g. 'magical object', 'weapon', 'clue', 'artifact', "
                                            "'document')")},
                         {"description", text("What the item is and why it matters to the story")},
                         {"significance", text("How this item drives or affects the plot")}}),
                 {"name", "item_type", "description"},
                 "Important objects, artifacts, or props that are central to the story")},
        {"locations", records(location_properties("Brief description of the location and its significance"),
                              {"name", "location_type"},
                              "Specific named locations where the story takes place (distinct places, not the "
                              "general setting)")},
        {"key_plot_points", texts("Major plot events or story beats the user envisions")},
        {"world_details", text("World-building details \u2014 magic systems, technology, rules, history, etc.")},
        {"narrative_pov", text("Narrative point of view if mentioned (first person, third limited, third omniscient, "
                               "multiple POV)")},
        {"inspirations", texts("Books, films, or other works the user references as inspiration")},
    });
    // There is no required list at this level, so a message that yields one fact can be sent as
    // {"genre": "mystery"} alone, and even update_mode may be absent. The requirements inside
    // characters, items and locations apply only to entries that are given: an item needs name,
    // item_type and description, but not significance.
    return object({{"type", "object"}, {"properties", std::move(properties)}});
}

json ready_to_create_schema() {
    // Inside properties a key names a field of the model's input, even where it looks like a
    // schema keyword: "type" in relationships is a field with its own list of values.
    // Relationships point to characters by name, not by id, and the schema cannot enforce that
    // character_a and character_b occur in the characters array.
    json properties = object({
        {"suggested_title", text("A suggested project/book title based on the conversation")},
        {"suggested_structure", text("Recommended story structure (e.g. 'three-act', 'heros-journey', 'five-act', "
                                     "'episodic', 'nonlinear')")},
        {"chapter_count", integer("Total number of chapters")},
        {"summary", text("A concise 2-4 sentence summary of the book concept (not a full synopsis \u2014 it will be "
                         "displayed in a small UI panel)")},
        {"characters",
         records(character_properties("Character name",
                                      "Story role \u2014 use 'foil' for characters who contrast/conflict with the "
                                      "protagonist but aren't villains"),
                 {"name", "role"},
                 "COMPLETE list of ALL characters discussed in the conversation. Include every named character "
                 "\u2014 protagonist, antagonist, foil, supporting, minor. This is the final definitive list.")},
        {"chapters",
         records(object({{"name", text("Chapter title (e.g. 'The Keeper's Vigil', 'Echoes in the Dark')")},
                         {"summary", text("Short bullet-point summary (2-4 bullets) of the key beats in this "
                                          "chapter. Use '- ' as bullet prefix. Keep each bullet to one short "
                                          "sentence.")}}),
                 {"name", "summary"},
                 "Full chapter-by-chapter outline tailored to this story. Each chapter should have a unique, "
                 "evocative title and a SHORT bullet-point summary (not prose paragraphs). Do NOT use generic titles "
                 "like 'The Opening' or 'The Climax'.")},
        {"timeline_events",
         records(object({{"name", text("Short event name (e.g. 'The Murder', 'First Contact', 'The Betrayal')")},
                         {"description", text("One SHORT sentence describing what happens (max 10-15 words)")},
                         {"date", text("Optional date or time marker (e.g. '1847', 'Day 3', 'March 15th', 'Three "
                                       "years earlier')")}}),
                 {"name", "description"},
                 "Key story events for the timeline. These are INDEPENDENT from chapters \u2014 they represent the "
                 "chronological sequence of major plot events. You do NOT need one per chapter. Typically 5-8 events "
                 "covering the major turning points. Keep descriptions very short.")},
        {"locations", records(location_properties("Brief description of the location and its role in the story"),
                              {"name", "location_type"}, "Key locations where the story takes place")},
        {"relationships",
         records(object({{"character_a", text("Name of the first character")},
                         {"character_b", text("Name of the second character")},
                         {"type", choice({"ally", "enemy", "romantic", "rival", "mentor", "friend", "sibling", "parent",
                                          "child", "suspect", "victim", "witness", "accomplice", "employer", "custom"},
                                         "Relationship type")},
                         {"label", text("A SHORT label for this relationship (3-6 words max, e.g. 'Former "
                                        "colleagues, deep distrust', 'Reluctant allies', 'Bitter rivals')")}}),
                 {"character_a", "character_b", "type", "label"}, "Key relationships between characters")},
    });
    // These five must be present; the other fields may be left out, so code that reads the plan
    // has to cope without them. The keyword tests for presence alone: an empty characters array
    // still fits, and so does a chapter_count of 12 beside 10 chapters.
    return object({{"type", "object"},
                   {"properties", std::move(properties)},
                   {"required", strings({"suggested_title", "chapter_count", "summary", "characters", "chapters"})}});
}

}  // namespace

std::vector<providers::ToolDefinition> brainstorm_tools() {
    // Each entry gives name, description and schema, in that order. The rule to end on a question
    // and the list of what is needed before creating stand both in these descriptions and in the
    // system prompt, so a change to either belongs in both places.
    return {
        {"update_book_concept",
         "Extract and update ALL book concept information mentioned in the user's message. Always extract every "
         "piece of relevant information in a single call \u2014 genre, characters, setting, plot points, themes, "
         "etc. Do not leave any information for later extraction. IMPORTANT: When you call this tool, your response "
         "text MUST end with a follow-up question. Never call this tool and end with a statement.",
         book_concept_schema()},
        {"ready_to_create",
         "Call this when you have gathered enough information to generate a good book structure AND the user has "
         "signalled they want to proceed (e.g. 'build it out', 'let's go', 'that's enough'). For fiction you need at "
         "minimum: genre, premise, at least 2 named characters, the central conflict, and a sense of chapter count "
         "(either the user's preference or your recommendation). For non-fiction: subject, premise, scope, and "
         "chapter count. IMPORTANT: You must provide a complete characters array with EVERY character discussed in "
         "the conversation, a full chapter-by-chapter outline tailored to this specific story, and all key "
         "locations. Do not omit characters or locations that were mentioned earlier.",
         ready_to_create_schema()},
    };
}

}  // namespace tolvan::assist
