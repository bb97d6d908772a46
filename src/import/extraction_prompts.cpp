/*
 * Holds the fixed instructions sent to a language model for each extraction pass, and maps a pass
 * to its short name and its instruction text. Each prompt fixes the JSON shape of the reply, so
 * field names and word lists here are a contract with the code that reads and stores the answers.
 * The texts are string literals, so the returned views stay valid for the life of the program.
 */
#include "import/extraction.hpp"

namespace tolvan::importer {

namespace {

// The six roles are the same six that finalise.cpp accepts; a role added here alone would be
// stored as "supporting". Asking for [] keeps a chapter without names a valid JSON reply.
constexpr std::string_view kCharactersPrompt =
    R"(You are a literary analyst. Extract ALL named characters from the following text excerpt.

Return ONLY a JSON array. Each element must have these fields:
- "name": string (canonical full name)
- "aliases": string[] (nicknames, titles, shortened names)
- "role": string (one of: "protagonist", "antagonist", "foil", "supporting", "minor", "mentioned")
- "description": string (1-2 sentence summary of who they are)
- "personality": string (key personality traits, brief)
- "appearance": string (physical description if mentioned)

Do NOT include unnamed characters (e.g. "the waiter", "a guard") unless they play a significant role.
Do NOT include generic pronouns (he, she, they, him, her, them, it) or articles (the) as aliases.
Return [] if no named characters appear.
Respond with ONLY the JSON array, no other text.)";

constexpr std::string_view kWorldPrompt =
    R"(You are a literary analyst. Extract locations, plot-critical items, and key events from the following text excerpt.

Return ONLY a JSON object with three arrays:

{
  "locations": [{ "name": "...", "location_type": "...", "description": "..." }],
  "items": [{ "name": "...", "item_type": "...", "description": "...", "significance": "..." }],
  "events": [{ "name": "...", "description": "..." }]
}

LOCATIONS )"
    "\u2014"
    R"( named places and settings:
- "name": the place name
- "location_type": e.g. "city", "building", "room", "country", "forest", "river"
- "description": 1-2 sentence description
- Skip vague references ("home", "the street") unless specifically named. Return [] if none.

ITEMS )"
    "\u2014"
    R"( only plot-critical objects (clues, weapons, keys, letters, artifacts, evidence):
- "name": the item name
- "item_type": e.g. "weapon", "letter", "key", "artifact", "evidence"
- "description": brief description
- "significance": why it matters to the plot
- Be highly selective: 0-3 per excerpt. Skip generic clothing, food, furniture. Return [] if none.

EVENTS )"
    "\u2014"
    R"( only major plot turning points and milestones:
- "name": short title, 3-8 words
- "description": 1-2 sentence description
- Only include events that significantly change the story direction: major revelations, deaths, arrivals/departures of key characters, pivotal decisions, climactic confrontations. 0-3 per excerpt maximum. Skip minor incidents, conversations, and everyday actions. Return [] if none.

Respond with ONLY the JSON object, no other text.)";

// The thirteen types offered are a subset of kRelationshipTypes in finalise.cpp, which also takes
// suspect, victim, witness and accomplice. A type outside that list ends up as "custom" there.
constexpr std::string_view kRelationshipsPrompt =
    R"(Extract the key character relationships from this text as a JSON array.

Each element: {"character_a": "Name", "character_b": "Name", "relationship_type": "type", "label": "qualifier or empty", "description": "one sentence"}

Relationship types: sibling, romantic, spouse, mentor, rival, ally, friend, parent, child, grandparent, employer, enemy, custom
For "custom" types, set "label" to a phrase like "pet owner of" or "servant of".

Focus on meaningful relationships: family, close allies, rivals, mentors, employers, pets. Skip fleeting interactions and unnamed characters.
Each pair should appear only once.
Respond with ONLY the JSON array, no other text.)";

}  // namespace

std::string_view pass_name(ExtractionPass pass) {
    switch (pass) {
        case ExtractionPass::Characters: return "characters";
        case ExtractionPass::World: return "world";
        case ExtractionPass::Relationships: return "relationships";
    }
    // Reached only by a value outside the three cases. The switch has no default, so compilers can
    // warn when a new pass is not handled.
    return "characters";
}

std::string_view pass_prompt(ExtractionPass pass) {
    switch (pass) {
        case ExtractionPass::Characters: return kCharactersPrompt;
        case ExtractionPass::World: return kWorldPrompt;
        case ExtractionPass::Relationships: return kRelationshipsPrompt;
    }
    // Same fallback as in pass_name, so name and prompt agree even for an unexpected value.
    return kCharactersPrompt;
}

}  // namespace tolvan::importer
