// The definitions of the catalogue's tools: names, descriptions and
// parameter schemas. The tool table offers them, in its own order.

#include "engine/tool_parts_internal.hpp"
#include "engine/tool_schema_builders.hpp"

namespace tolvan::engine {

namespace {

// ---- parameters several tools share ----

ParamSpec entity_type_param(std::string_view description) {
    // `read_entity`, `patch_entity` and `add_knowledge_entry` share this list, so a value added or
    // renamed here changes what all three offer. The description is passed in because each tool
    // asks for the type for a different purpose.
    return enum_param("entity_type", {"character", "location", "item"}, description);
}

// Shared by `create_item` and `update_item`, so that an item can be changed to the same types it
// can be created with. `other` takes whatever fits none of the named types, which spares the model
// a wrong choice.
ParamSpec item_type_param(std::string_view description) {
    return enum_param(
        "item_type",
        {"clue", "weapon", "document", "key", "artifact", "red_herring", "mcguffin", "evidence", "token", "other"},
        description);
}

// A relationship's two sides where its direction matters.
ParamSpec from_character_param() {
    // The argument is still called `character_a`, as in the tools without a direction; only the
    // wording tells the model which side it is. Swapping the two names in a call therefore turns a
    // one-way relationship round.
    return param("character_a", "string",
                 "Name of the first character (the 'from' side for directional relationships)");
}
ParamSpec to_character_param() {
    return param("character_b", "string", "Name of the second character (the 'to' side for directional relationships)");
}
// The two sides where a phase or a deletion only finds the relationship.
ParamSpec first_character_param() { return param("character_a", "string", "Name of the first character"); }
// Uses the same argument names as the directional pair, so the model names the two characters
// alike in each relationship tool. The text leaves out the sides because here the pair serves to
// look up a relationship that already exists.
ParamSpec second_character_param() { return param("character_b", "string", "Name of the second character"); }

// Used where the base relationship is created or updated, with the description telling the two
// apart. `add_relationship_phase` writes out its own list, which also has `spouse` and
// `grandparent`, so an edit here does not reach the phases.
ParamSpec relationship_type_param(std::string_view description) {
    return enum_param("type",
                      {"sibling", "romantic", "mentor", "rival", "ally", "friend", "parent", "child", "suspect",
                       "victim", "witness", "accomplice", "employer", "enemy", "custom"},
                      description);
}

// Shared by `create_relationship` and `update_relationship`. The length limit is a request in the
// text, not a constraint in the schema. A neutral label matters for mutual relationships because
// one label is read from both ends: 'Close Friend' holds from either side, while 'Protector' fits
// just one.
ParamSpec relationship_label_param() {
    return param("label", "string",
                 "Brief label (1-3 words max, e.g. 'Protector', 'Close Friend', 'Unlikely Allies'). This appears in "
                 "compact UI spaces — keep it short. For bidirectional relationships, write a neutral label that "
                 "works from either side.");
}

// The scene a prose tool changes.
ParamSpec prose_chapter_param() { return param("chapter_name", "string", "Chapter name or number"); }
// Goes with `prose_chapter_param` in `replace_scene_content` and `insert_into_scene`: the number
// counts within one chapter, so it finds a scene only together with the chapter. Both tools list
// the two as required, since they change a scene that already exists.
ParamSpec prose_scene_param() { return param("scene_number", "integer", "Scene number within the chapter (1-based)"); }

}  // namespace

// ---- the tools ----

namespace catalogue {

// The type is required beside the name, so a character and a location that share a name can be
// told apart. Leaving `fields` out asks for every non-empty field, while a short list such as role
// and goals keeps the answer small.
ToolDefinition read_entity() {
    // `fields` is one plain list for all three entity types, because the schema does not tie its
    // values to `entity_type`. The description therefore carries the valid names for each type,
    // and it has to be kept in step when an entity gains or loses a field.
    return tool(
        "read_entity",
        "Read details about a character, location, or item in the project. Specify which fields you need to keep the "
        "response focused and save tokens.",
        {param("name", "string", "Entity name (case-insensitive)"), entity_type_param("Type of entity to look up"),
         string_array_param(
             "fields",
             "Optional — specific fields to return. If omitted, returns all non-empty fields. Character fields: role, "
             "description, appearance, personality, speaking_style, backstory, goals (motivations & beliefs), "
             "strengths, weaknesses, arc_notes, relationships. Location fields: location_type, description, mood, "
             "sensory, history. Item fields: item_type, description, provenance, significance, requires_resolution.")},
        {"name", "entity_type"});
}

// Reading works in steps: the model asks for a chapter, and if the answer says it was cut, it
// calls again with the same chapter and scene and the offset the answer gave. The offset starts
// from 0, unlike scene numbers, which start from 1.
ToolDefinition read_manuscript() {
    // Only the chapter is required. Chapter '1' with scene 2 asks for one scene, and chapter '1'
    // alone asks for all its scenes, which is the case most likely to be cut and need the offset.
    return tool("read_manuscript",
                "Read the prose content of a specific scene or all scenes in a chapter. Use when you need the actual "
                "written text. Long content may be truncated — if so, the response will tell you how to use the offset "
                "parameter to continue reading from where it left off.",
                {param("chapter_name", "string", "Chapter name or number (e.g. 'Chapter 1', '1', 'The Garden')"),
                 param("scene_number", "integer", "Scene number within the chapter (1-based). Omit to get all scenes."),
                 param("offset", "integer",
                       "Character offset to start reading from (default 0). Use when a previous read was truncated to "
                       "continue from where it left off.")},
                {"chapter_name"});
}

// Meant for passages whose place is unknown; `read_manuscript` needs a chapter to start from. The
// wording says semantic search so that the model sends a concept or theme and does not limit
// itself to exact words from the text.
ToolDefinition search_manuscript() {
    return tool("search_manuscript",
                "Semantic search across the manuscript for relevant passages. Returns the most relevant chunks. Use "
                "when looking for specific content, themes, or events.",
                {param("query", "string", "What to search for — a concept, event, theme, or passage")}, {"query"});
}

// The description sets this apart from the compact overview the prompt already holds, so that the
// model spends a call on it only when it needs the full synopses. If that overview ever carries
// more, this text has to change with it.
ToolDefinition read_outline() {
    // The required list is empty, so a call without arguments is valid and means the whole
    // outline. The scope is a plain string, not an enum, because it carries a number: 'book:2'
    // asks for the second book.
    return tool("read_outline",
                "Read the full structural outline with detailed chapter synopses and scene-level breakdowns. The "
                "system prompt only contains a compact overview (chapter titles + one-line summaries). Use this tool "
                "when you need full synopses for structural analysis, pacing review, or narrative arc understanding. "
                "Supports scoping to a specific book with 'book:N'.",
                {param("scope", "string",
                       "Optional: 'book:N' for a specific book (e.g. 'book:1'), or omit for the full outline")},
                {});
}

// Neither parameter is required, because either one is enough and a flat required list cannot say
// "one of these two". When both arrive the text gives the name priority: category 'magic' with the
// name of one entry asks for that entry, not the whole category.
ToolDefinition read_world_building() {
    // The description refers to the WORLD BUILDING INDEX by its heading, as that is where the
    // model learns which names and categories exist. Renaming the heading in the prompt without
    // changing it here would leave the model looking for a section it cannot find.
    return tool(
        "read_world_building",
        "Read world-building entries. Fetch by category (e.g. 'magic', 'religion', 'culture') to get all entries in "
        "that category, or by name to get a specific entry. The WORLD BUILDING INDEX in the system prompt lists "
        "available categories and entry names.",
        {param("category", "string",
               "Category to fetch all entries for (e.g. 'magic', 'religion', 'politics', 'culture', 'history', "
               "'geography', 'language', 'economy', 'technology', 'general')"),
         param("name", "string",
               "Specific entry name to look up (case-insensitive). Takes priority over category if both provided.")},
        {});
}

// Gives the links between things, where `read_entity` gives the profile of one thing. A narrower
// scope keeps the answer short: 'knowledge' with a character name asks what that one character
// knows at each event.
ToolDefinition read_story_bible() {
    // `character_name` is described as a filter on the knowledge section alone, so with scope
    // 'items' it has no stated effect, and with 'full' the other sections stay whole. Both
    // parameters are optional, and a call with no arguments stands for 'full'.
    return tool(
        "read_story_bible",
        "Read the project's story bible — a structural overview of characters (with relationships and scene "
        "appearances), items (with scene placement and resolution status), timelines (events linked to scenes), and "
        "knowledge entries (what each character knows at each story event). Use this when you need to understand the "
        "structural bones of the story rather than the prose itself — especially for questions about what characters "
        "know, how items and events connect, or the overall narrative logic. Use the scope parameter to request only "
        "the section you need.",
        {enum_param("scope", {"full", "characters", "items", "timeline", "knowledge"},
                    "Which section to return. 'full' returns everything (default). 'characters' = profiles, "
                    "relationships, scene appearances. 'items' = items with placement and status. 'timeline' = events "
                    "in order with scene links. 'knowledge' = what each character/item knows at each story event."),
         param("character_name", "string",
               "Optional — filter the knowledge section to a specific character (case-insensitive, partial match). "
               "Only affects the knowledge section.")},
        {});
}

// Only the name is required, so a character can be recorded before much is known about it, while
// the text urges the model to fill in what the conversation offers. Relationships have no
// parameter here; each one needs its own `create_relationship` call, which names both characters.
ToolDefinition create_character() {
    // The request for notes instead of prose and the limit of 300 words a field are instructions
    // to the model, not checks in the schema. The parameter names match the character fields
    // listed in `read_entity`, apart from `relationships`, so what is written here can be asked
    // for there by the same name.
    return tool("create_character",
                "Create a new character in the project with a full profile. Fill in as many fields as you can based on "
                "the conversation context. If the user mentions relationships with other characters (e.g. 'friends "
                "with X'), also call create_relationship for each one.\n"
                "\n"
                "IMPORTANT: All fields are structured reference material, NOT prose. Use bullet points, short phrases, "
                "and concise factual statements. Each field should be under 300 words. Think structured notes, not "
                "narrative paragraphs.",
                {param("name", "string", "The character's name"),
                 enum_param("role", {"protagonist", "antagonist", "foil", "supporting", "minor", "mentioned"},
                            "Character's role in the story (use 'foil' for characters who contrast/conflict with the "
                            "protagonist but aren't villains)"),
                 param("description", "string",
                       "Brief character overview — 2-4 sentences max. Identity, function, role in the story."),
                 param("appearance", "string", "Physical appearance — bullet points of distinguishing features"),
                 param("personality", "string", "Personality — bullet points of key traits, temperament, quirks"),
                 param("speaking_style", "string",
                       "How they speak — dialect, vocabulary, mannerisms. Include 2-3 example lines."),
                 param("backstory", "string", "Background — key facts and formative events as bullet points"),
                 param("goals", "string",
                       "Motivations & beliefs — what drives them, core desires, fears, worldview. Bullet points."),
                 param("strengths", "string", "Key strengths — bullet point list"),
                 param("weaknesses", "string", "Flaws and vulnerabilities — bullet point list"),
                 param("arc_notes", "string",
                       "Character arc — brief per-book trajectory. E.g. 'Book 1: discovers X → Book 2: confronts Y'")},
                {"name"});
}

// `name` finds the character and `new_name` changes it. Putting the new name in `name` would look
// for a character that does not exist yet. Fields left out of the call are to stay as they are,
// which is why nothing but `name` is required.
ToolDefinition update_character() {
    // The demand for the complete new value matters because a field is replaced whole. If a
    // backstory has five bullet points and the call sends one new point, the other four are lost;
    // adding a single point is work for `patch_entity` with `append`.
    return tool(
        "update_character",
        "Update one or more fields on an existing character. Only include fields you want to change. Use new_name to "
        "rename a character.\n"
        "\n"
        "IMPORTANT: All fields are structured reference notes, NOT prose. Use bullet points and concise factual "
        "statements. Each field should be under 300 words. If you are updating a field, write the COMPLETE new value "
        "for that field (it replaces the old value). For small targeted edits, prefer patch_entity instead.",
        {param("name", "string", "Character's current name (used to find them — required)"),
         param("new_name", "string", "New name for the character (only if renaming)"),
         param("role", "string", "New role"), param("description", "string", "New description — 2-4 sentences max"),
         param("appearance", "string", "New appearance — bullet points"),
         param("personality", "string", "New personality — bullet points"),
         param("speaking_style", "string", "New speaking style with example lines"),
         param("backstory", "string", "New backstory — key facts as bullet points"),
         param("goals", "string", "New motivations & beliefs — bullet points"),
         param("strengths", "string", "New strengths — bullet point list"),
         param("weaknesses", "string", "New weaknesses — bullet point list"),
         param("arc_notes", "string", "New arc notes — brief per-book trajectory")},
        {"name"});
}

// Type and label are required along with the pair, since the first phase is created from this one
// call. Later changes in the story go to `add_relationship_phase`, which keeps the earlier state,
// instead of a second relationship for the same pair.
ToolDefinition create_relationship() {
    // The text names the directional types twice, here and at `bidirectional`, because the default
    // of true is wrong for them. For a mentor, `character_a` is the mentor's side and
    // `character_b` the other, and the call has to send false; a change to the list of types
    // should be carried into both places.
    return tool(
        "create_relationship",
        "Create a relationship between two characters. An initial phase is created automatically. If the relationship "
        "evolves later in the story (e.g. allies become enemies), use add_relationship_phase to add further phases. "
        "Direction matters: character_a is the 'from' side. For directional types (suspect, victim, witness, parent, "
        "child, mentor), set bidirectional to false.",
        {from_character_param(), to_character_param(), relationship_type_param("Relationship type"),
         relationship_label_param(),
         param("bidirectional", "boolean",
               "Whether the relationship is mutual (true) or directional A→B (false). Defaults to true. Set to false "
               "for inherently directional types like suspect, victim, witness, parent, child, mentor.")},
        {"character_a", "character_b", "type", "label"});
}

// Corrects how the relationship is classed overall. A change that happens in the story belongs in
// `add_relationship_phase`, and the description draws this line because both tools take a pair, a
// type and a label and are easily confused.
ToolDefinition update_relationship() {
    // `current_type` selects and `type` is the new value. For a pair that is both 'rival' and
    // 'sibling', `current_type` 'rival' with `type` 'enemy' changes the first and leaves the
    // second. With one relationship between the pair the selector can be left out. `bidirectional`
    // has no default of true here: leaving it out keeps the present value.
    return tool(
        "update_relationship",
        "Update the base type/label of an existing relationship. This changes the relationship's overall "
        "classification. To record how a relationship evolves at a specific story event (e.g. 'they became enemies "
        "after the betrayal'), use add_relationship_phase instead. Finds the relationship by the character pair (and "
        "optionally the current type). Only include fields you want to change.",
        {from_character_param(), to_character_param(),
         param("current_type", "string",
               "Current relationship type — used to identify which relationship to update when multiple exist between "
               "the same pair. Optional if only one relationship exists between them."),
         relationship_type_param("New relationship type"), relationship_label_param(),
         param(
             "bidirectional", "boolean",
             "Whether the relationship is mutual (true) or directional A→B (false). Defaults to keeping current value. "
             "Set to false for inherently directional types: suspect, victim, witness, parent, child, mentor.")},
        {"character_a", "character_b"});
}

// Phases are appended, so they should be added in the order of the story; there is no position
// parameter to put one between two others. The relationship has to exist first, and
// `create_relationship` already gives it an opening phase.
ToolDefinition add_relationship_phase() {
    // `current_type` picks the relationship when the pair has several, while `type` belongs to the
    // new phase. The events are given by name and must already be on a timeline, so a new event
    // needs `create_timeline_event` before this call. A missing `end_event` marks the phase as
    // current or final.
    return tool(
        "add_relationship_phase",
        "Add a new phase to an existing relationship, representing how it changes over time. Use when a relationship "
        "evolves at a story event — e.g. allies become enemies, or friends become romantic partners. The new phase is "
        "appended after existing phases. The relationship must already exist (use create_relationship first if "
        "needed).",
        {first_character_param(), second_character_param(),
         param("current_type", "string",
               "Current relationship type — used to identify which relationship when multiple exist between the same "
               "pair. Optional if only one relationship exists."),
         enum_param("type",
                    {"sibling", "romantic", "spouse", "mentor", "rival", "ally", "friend", "parent", "child",
                     "grandparent", "suspect", "victim", "witness", "accomplice", "employer", "enemy", "custom"},
                    "The new relationship type for this phase"),
         param("label", "string", "Brief label for this phase (1-3 words, e.g. 'Bitter Enemies', 'Reluctant Allies')"),
         param("start_event", "string",
               "Name of the event where this phase begins (must match an existing timeline event)"),
         param("end_event", "string",
               "Name of the event where this phase ends (optional — omit if this is the current/final phase)")},
        {"character_a", "character_b", "type", "label"});
}

// `type` here names the relationship to remove, where in `update_relationship` and
// `add_relationship_phase` the same argument is the new value. It is needed only if the pair has
// several relationships; the required list cannot express that condition, so the description
// states it.
ToolDefinition delete_relationship() {
    return tool("delete_relationship",
                "Delete an existing relationship between two characters. Specify the type to delete a specific "
                "relationship when multiple exist between the same pair.",
                {first_character_param(), second_character_param(),
                 param("type", "string",
                       "Relationship type to delete. Required when multiple relationships exist between the pair.")},
                {"character_a", "character_b"});
}

// A place with many parts becomes a small tree: the parent comes first, then one call for each
// significant room with `parent_location` set to the parent's name. A hotel with two important
// rooms therefore takes three calls, and the hotel's own entry stays short.
ToolDefinition create_location() {
    // `aliases` is declared as a string that holds a JSON array, not as an array parameter like
    // `characters` in `write_scene`. The example shows the brackets and quotes for that reason; a
    // plain list with commas would not be the form asked for.
    return tool(
        "create_location",
        "Create a new location in the project.\n"
        "\n"
        "IMPORTANT: All fields are structured reference notes, NOT prose. Use bullet points, short phrases, and "
        "concise descriptions. Each field should be under 200 words.\n"
        "\n"
        "For complex locations (e.g. a house with many rooms, a ship with multiple decks): create one parent location "
        "with a brief overview and key features, then create SEPARATE child locations for significant rooms/areas "
        "using parent_location. This keeps each entry scannable and avoids bloated descriptions.",
        {param("name", "string", "The location's name"),
         param("aliases", "string", "JSON array of alternative names, e.g. [\"Room 214\", \"The corner suite\"]"),
         param("parent_location", "string",
               "Name of the parent location (e.g. 'The Grand Hotel'). Use this to create sub-locations."),
         param("description", "string",
               "Brief structured description — what it is, key features as bullet points. Under 200 words."),
         param("location_type", "string", "Type: city, building, room, landscape, realm, vehicle, etc."),
         param("mood", "string", "Atmosphere — bullet points of mood, feeling, tone"),
         param("sensory", "string", "Sensory details — bullet points: sights, sounds, smells, textures"),
         param("history", "string", "History and significance — key facts as bullet points")},
        {"name"});
}

// `requires_resolution` marks an item as an open thread of the plot, and the story bible's items
// section reports the status. The default is false, so a clue that must be followed up has to say
// true, while a piece of scenery can leave it out.
ToolDefinition create_item() {
    // The limit here is 150 words a field, against 200 for locations and 300 for characters. Each
    // limit stands in the text of both the create and the update tool of its entity, so a change
    // has to be made in both to keep them in agreement.
    return tool("create_item",
                "Create a new item in the project — a plot device, clue, weapon, or significant object. Set "
                "requires_resolution to true if this item represents a plot thread that needs to be closed later (e.g. "
                "a clue that must be investigated, a weapon that must be found, a key that must be used).\n"
                "\n"
                "IMPORTANT: All fields are structured reference notes, NOT prose. Use bullet points and concise "
                "statements. Each field should be under 150 words.",
                {param("name", "string", "The item's name"),
                 param("description", "string", "What it is — brief, factual, 1-3 sentences"),
                 item_type_param("Type of item"), param("provenance", "string", "Origin and history — bullet points"),
                 param("significance", "string", "Why it matters to the story — bullet points"),
                 param("requires_resolution", "boolean",
                       "Whether this item is a plot device that needs to be resolved/consumed later in the story. "
                       "Default false.")},
                {"name"});
}

// Works as `update_character` does: the current name finds the entry, `new_name` renames it, and a
// field that is sent replaces the old text whole. `parent_location` can also move an existing
// place under another one.
ToolDefinition update_location() {
    // The closing advice to create child locations repeats the rule of `create_location`, because
    // an entry mostly grows too large through updates. `aliases` again takes a JSON array inside a
    // string, and as a replaced field it should hold the old names that are to stay as well as the
    // new ones.
    return tool(
        "update_location",
        "Update one or more fields on an existing location. Only include fields you want to change. Use new_name to "
        "rename a location.\n"
        "\n"
        "IMPORTANT: All fields are structured reference notes, NOT prose. Use bullet points and concise factual "
        "statements. Each field should be under 200 words. If you are updating a field, write the COMPLETE new value "
        "for that field (it replaces the old value). For small targeted edits, prefer patch_entity instead.\n"
        "\n"
        "If the location has grown very complex, consider creating child locations instead of stuffing everything into "
        "one entry.",
        {param("name", "string", "Location's current name (used to find it — required)"),
         param("new_name", "string", "New name for the location (only if renaming)"),
         param("aliases", "string", "JSON array of alternative names, e.g. [\"Room 214\"]"),
         param("parent_location", "string", "Name of the parent location"),
         param("location_type", "string", "New type"),
         param("description", "string", "New description — bullet points, under 200 words"),
         param("mood", "string", "New mood/atmosphere — bullet points"),
         param("sensory", "string", "New sensory details — bullet points"),
         param("history", "string", "New history — key facts as bullet points")},
        {"name"});
}

// The type is an enum here as in `create_item`, whereas the update tools for characters and
// locations take the role and the location type as free text. Sending `requires_resolution` as
// false is the way to take the mark off an item whose thread is closed.
ToolDefinition update_item() {
    return tool(
        "update_item",
        "Update one or more fields on an existing item. Only include fields you want to change. Use new_name to rename "
        "an item.\n"
        "\n"
        "IMPORTANT: All fields are structured reference notes, NOT prose. Use bullet points and concise statements. "
        "Each field should be under 150 words. For small targeted edits, prefer patch_entity instead.",
        {param("name", "string", "Item's current name (used to find it — required)"),
         param("new_name", "string", "New name for the item (only if renaming)"), item_type_param("New type"),
         param("description", "string", "New description — brief, factual"),
         param("provenance", "string", "New origin/history — bullet points"),
         param("significance", "string", "New significance — bullet points"),
         param("requires_resolution", "boolean", "Whether this item needs to be resolved later in the story")},
        {"name"});
}

// Changes part of one field, so the model need not repeat the rest and cannot drop it by accident.
// One tool serves all three entity types, which is why it asks for the type and takes the field as
// a free string: the valid names depend on the type.
ToolDefinition patch_entity() {
    // `find` is needed by `replace_section` and `remove_section` alone, so it is left out of the
    // required list and the condition is put in words. `content` is required for every action.
    // Since the first occurrence is matched, a short `find` such as "the sword" may hit an earlier
    // sentence than the one meant; a longer passage avoids that.
    return tool(
        "patch_entity",
        "Make a targeted edit to a single field on an existing entity WITHOUT rewriting the entire field. Use this "
        "instead of update_character/update_location/update_item when you only need to add, remove, or modify a "
        "specific part of a field (e.g. add a bullet point to backstory, remove an outdated detail from description, "
        "correct a name in arc_notes). This is much more efficient than replacing an entire field value.",
        {entity_type_param("Type of entity to patch"), param("name", "string", "Name of the entity to patch"),
         param("field", "string",
               "Which field to patch (e.g. description, backstory, personality, mood, sensory, history, etc.)"),
         enum_param("action", {"append", "prepend", "replace_section", "remove_section"},
                    "How to apply the patch: append adds to end, prepend adds to start, replace_section finds and "
                    "replaces matching text, remove_section finds and removes matching text"),
         param("content", "string", "The content to add (for append/prepend) or the NEW text (for replace_section)"),
         param("find", "string",
               "Text to find in the field (required for replace_section and remove_section). Matches the first "
               "occurrence.")},
        {"entity_type", "name", "field", "action", "content"});
}

// Takes a title and nothing else; chapters follow through `create_chapter` or, in one batch,
// through `manage_outline`.
ToolDefinition create_book() {
    return tool("create_book", "Create a new book in the project.", {param("title", "string", "The book's title")},
                {"title"});
}

// The title is required but the book is not, so a call can leave the book open. Naming it, by
// title or number, settles the matter when a project has several. There is no position parameter
// here; placing a chapter is done through `manage_outline`.
ToolDefinition create_chapter() {
    return tool("create_chapter", "Create a new chapter in a book.",
                {param("book_name", "string", "Name or number of the book (e.g. 'Book 1')"),
                 param("title", "string", "The chapter's title")},
                {"title"});
}

// Adds a scene without prose, and its required list is empty because the title is optional and the
// chapter is not demanded by the schema. A scene that comes with its text, synopsis and links is
// created through `write_scene` instead.
ToolDefinition create_scene() {
    return tool("create_scene", "Create a new scene in a chapter.",
                {param("chapter_name", "string", "Name of the chapter to add the scene to"),
                 param("title", "string", "Optional scene title/label")},
                {});
}

// A scene can be named in two ways: by the id that `read_outline` gives, or by chapter and number
// together. The id still points to the same scene after a reorder, whereas a number such as 3 may
// by then belong to another one.
ToolDefinition update_scene_synopsis() {
    // Only the synopsis is required, because the flat list cannot express "the id, or both of the
    // others". The three descriptions carry that rule, each naming its alternative, and should be
    // changed together.
    return tool(
        "update_scene_synopsis",
        "Set or update a scene's synopsis. Identify the scene either by scene_id OR by chapter_name + scene_number.",
        {param("scene_id", "string",
               "The scene's UUID (from read_outline). Optional if chapter_name + scene_number are provided."),
         param("chapter_name", "string",
               "Chapter name or number (e.g. 'Chapter 3', '3', or the full title). Used with scene_number as an "
               "alternative to scene_id."),
         param("scene_number", "integer",
               "1-based scene number within the chapter. Used with chapter_name as an alternative to scene_id."),
         param("synopsis", "string", "The synopsis text")},
        {"synopsis"});
}

// Other tools refer to an event by its name: `add_relationship_phase` for the start and end of a
// phase, `add_knowledge_entry` and the scene tools for their links. The event therefore has to be
// created before the calls that mention it.
ToolDefinition create_timeline_event() {
    // The timeline must already exist and is required by name. Positions count from 1, so position
    // 1 puts the event before all the others, and leaving it out puts it at the end.
    return tool(
        "create_timeline_event",
        "Create a new event on an existing timeline. Events represent key story moments and can be linked to scenes "
        "and knowledge entries.",
        {param("timeline_name", "string", "Name of the timeline to add the event to (case-insensitive)"),
         param("name", "string", "Name of the event"), param("description", "string", "Description of what happens"),
         param("position", "integer", "Position to insert at (1-based). Omit to append at the end.")},
        {"timeline_name", "name"});
}

// Finds the event by its name alone, with no timeline parameter, so distinct event names make the
// lookup clear. The place of an event in the order cannot be changed here, as there is no position
// to send.
ToolDefinition update_timeline_event() {
    return tool(
        "update_timeline_event", "Update an existing timeline event's name or description.",
        {param("name", "string", "Current event name (used to find it — required)"),
         param("new_name", "string", "New name for the event"), param("description", "string", "New description")},
        {"name"});
}

// Both arguments are required, so a scene is not removed on a guess. Numbers count within the
// chapter: after scene 2 of four is deleted, the old scene 3 is the second one, so several
// deletions in one chapter are best made from the highest number down.
ToolDefinition delete_scene() {
    return tool("delete_scene", "Delete a scene from a chapter. Cannot delete the last scene in a chapter.",
                {param("chapter_name", "string", "Name of the chapter containing the scene"),
                 param("scene_number", "integer", "1-based scene number within the chapter")},
                {"chapter_name", "scene_number"});
}

// Covers a move inside a chapter and a move to another one. Chapter '3', scene 4 and target
// position 1 brings the fourth scene to the front of the same chapter; adding a target chapter of
// '5' puts it first there. The target position is required, so there is no default end position.
ToolDefinition reorder_scene() {
    return tool("reorder_scene",
                "Move a scene to a new position within its chapter, or to a different chapter entirely.",
                {param("chapter_name", "string", "Current chapter containing the scene"),
                 param("scene_number", "integer", "1-based scene number to move"),
                 param("target_chapter_name", "string", "Target chapter (omit to stay in same chapter)"),
                 param("target_position", "integer", "1-based position in the target chapter")},
                {"chapter_name", "scene_number", "target_position"});
}

// For a scene that already exists; `write_scene` takes the same five link parameters for a new
// one. The names should stay equal in both, so that the model can carry a link over from one tool
// to the other.
ToolDefinition link_entities_to_scene() {
    // All links are given by name, which saves the model from looking up ids first. Characters and
    // items are lists because a scene can hold several, while the location, the POV character and
    // the event are single values. Only the chapter and the scene number are required, and a link
    // left out is not set.
    return tool(
        "link_entities_to_scene",
        "Link characters, items, a location, a POV character, and/or a timeline event to a scene. Resolves all names "
        "to IDs. Only include the fields you want to set.",
        {param("chapter_name", "string", "Chapter containing the scene"),
         param("scene_number", "integer", "1-based scene number"),
         string_array_param("characters", "Character names to link"), string_array_param("items", "Item names to link"),
         param("location", "string", "Location name to set"), param("pov_character", "string", "POV character name"),
         param("event", "string", "Timeline event name to link")},
        {"chapter_name", "scene_number"});
}

// Ties a piece of knowledge to an event instead of to the entity as a whole, so the story bible's
// knowledge section can show who knows what at each point. A character who learns something in two
// steps gets two entries, one for each event.
ToolDefinition add_knowledge_entry() {
    // All four arguments are required, since an entry without its event would have no place in the
    // story. The entity goes in `entity_name`, not `name` as in `read_entity` and `patch_entity`,
    // which keeps it apart from `event_name` in the same call.
    return tool(
        "add_knowledge_entry",
        "Record what a character, location, or item knows or reveals at a specific story event. Use this to track "
        "information flow — e.g. 'Gerald learns about the sale' at event 'Lady Hargrove Arrives'.",
        {entity_type_param("Type of entity"),
         param("entity_name", "string", "Name of the character, location, or item (case-insensitive)"),
         param("event_name", "string", "Name of the timeline event this knowledge is tied to (case-insensitive)"),
         param("content", "string", "What the entity knows, reveals, or experiences at this event")},
        {"entity_type", "entity_name", "event_name", "content"});
}

// The category is free text, so a project can group its entries as it likes, and the examples
// merely suggest common ones. `read_world_building` fetches by category, so reusing an existing
// word keeps related entries together: 'magic' and 'magic systems' would be two groups.
ToolDefinition create_world_entry() {
    return tool(
        "create_world_entry",
        "Create a new world-building entry. World entries are reference material for the story's setting — magic "
        "systems, cultural norms, technology, geography, factions, etc. Content should be structured reference notes "
        "(bullet points, short sections), not prose.",
        {param("name", "string", "Name of the world entry (e.g. 'Construct Forms', 'The Sacrifice', 'Transit System')"),
         param("category", "string",
               "Category for grouping (e.g. 'culture', 'technology', 'geography', 'magic', 'politics', 'history')"),
         param("content", "string",
               "The entry content in markdown. Use headers, bullet points, and short paragraphs. Keep it concise and "
               "factual — this is reference material, not prose.")},
        {"name", "category", "content"});
}

// The content is replaced entirely, with no partial form: `patch_entity` does not list world
// entries among its types. That is why the text asks for a read first, so that the model can send
// the old parts that should stay along with the new.
ToolDefinition update_world_entry() {
    return tool("update_world_entry",
                "Update an existing world-building entry's content. Use read_world_building first to check the current "
                "content before updating.",
                {param("name", "string", "Name of the world entry to update (case-insensitive match)"),
                 param("content", "string", "The new content in markdown (replaces existing content entirely)"),
                 param("category", "string", "New category (optional — only set if changing category)")},
                {"name", "content"});
}

// Takes a list of operations so that one call can, for example, add a fact and delete the one it
// contradicts. The PROJECT MEMORY section is named by its heading, because that is where the model
// sees which entries exist and finds the text to match.
ToolDefinition manage_memories() {
    // `content` changes its meaning with the action: the new text for add, the new wording for
    // update, and enough of the old text to find the entry for delete. To change "Told in past
    // tense", an update sends `match_text` "past tense" and the full new sentence as `content`.
    // The category is needed for add alone, so the inner required list leaves it out and its
    // description states the rule.
    return tool(
        "manage_memories",
        "Add, update, or delete project memories. Project memories are persistent facts, decisions, and preferences "
        "that apply across ALL conversations. Use this proactively when:\n"
        "- The author tells you their name or personal details\n"
        "- The author makes a lasting decision about their book, characters, or process\n"
        "- The author states a preference (e.g. tone, style, themes they want to explore)\n"
        "- A previous decision has changed and the memory needs updating\n"
        "Check the PROJECT MEMORY section in your context — only add genuinely new facts, and update or delete entries "
        "that are now outdated or contradicted. Each memory should be a single concise sentence. IMPORTANT: Do NOT "
        "tell the user what memory changes you made. Memory management is silent background housekeeping — just make "
        "the changes and continue your response naturally.",
        {object_array_param("actions", "List of memory operations to perform",
                            {enum_param("action", {"add", "update", "delete"}, "What to do with this memory"),
                             param("content", "string",
                                   "The memory content (for add: the new memory; for update: the new wording; for "
                                   "delete: enough of the existing text to identify which memory to remove)"),
                             param("match_text", "string",
                                   "For update/delete: text from the EXISTING memory to identify which one to change "
                                   "(partial match is fine)"),
                             enum_param("category", {"decision", "definition", "constraint", "note"},
                                        "Memory category (required for add, optional for update)")},
                            {"action", "content"})},
        {"actions"});
}

// Creates a scene and fills it in one call, unlike `create_scene`, which has no parameter for
// prose. The text says that the user reviews the content before it is saved, so the model should
// not speak of the scene as already stored.
ToolDefinition write_scene() {
    // Chapter and content are required; the synopsis, links and type can be added later with other
    // tools. `scene_type` offers the same twelve values as in `manage_outline`, though in another
    // order. The lists are written separately, so a new type has to be added to both.
    return tool(
        "write_scene",
        "Create a new scene with prose content in a chapter. The content will be shown to the user for review before "
        "being saved. Use this when the user asks you to write a scene, develop a conversation into a scene, or create "
        "new manuscript content. You can optionally link characters, items, a location, and a POV character to the "
        "scene.",
        {param("chapter_name", "string", "Chapter name or number (e.g. 'Chapter 8', '8', 'The Discovery')"),
         param("synopsis", "string", "A brief synopsis for the scene"),
         param(
             "content", "string",
             "The full prose content in markdown format. Use paragraphs, dialogue, and standard markdown formatting."),
         param("position", "integer", "Position to insert the scene (1-based). Omit to append at the end."),
         string_array_param("characters", "Character names present in this scene"),
         string_array_param("items", "Item names featured in this scene"),
         param("location", "string", "Location name where the scene takes place"),
         param("pov_character", "string", "POV character name for this scene"),
         param("event", "string", "Timeline event name to link to this scene (case-insensitive)"),
         enum_param("scene_type",
                    {"action", "dialogue", "exposition", "flashback", "emotional", "interlude", "letter", "monologue",
                     "revelation", "dream", "montage", "none"},
                    "Scene type classification")},
        {"chapter_name", "content"});
}

// Replaces the whole text of the scene, so the content must hold the full new version, including
// passages that did not change. For an addition to a scene that otherwise stays,
// `insert_into_scene` asks for far less text.
ToolDefinition replace_scene_content() {
    // The synopsis is optional, as a rewrite in another style can leave the events alone. When the
    // events do change, the old synopsis would no longer describe the scene, and the outline that
    // shows it would mislead.
    return tool("replace_scene_content",
                "Replace the entire prose content of an existing scene. The new content will be shown to the user for "
                "review before being saved. Use this when the user asks you to rewrite, rework, or replace a scene. "
                "The scene will be marked as 'ai_draft' so the user can see it was AI-modified.",
                {prose_chapter_param(), prose_scene_param(),
                 param("content", "string", "The replacement prose content in markdown format"),
                 param("synopsis", "string",
                       "Optional updated synopsis for the scene. Provide this when rewriting changes what happens in "
                       "the scene.")},
                {"chapter_name", "scene_number", "content"});
}

// The place is given by a passage from the scene, not by an offset, because the model can quote
// text more reliably than it can count characters. With the anchor "She shut the door." the new
// prose starts right after that sentence, and what followed it comes after the insertion.
ToolDefinition insert_into_scene() {
    // All four arguments are required, the anchor among them, so there is no default place such as
    // the end; to add there, the anchor is the scene's last sentence. It should be long enough to
    // occur once, which is why one or two sentences are asked for.
    return tool("insert_into_scene",
                "Insert new prose content into an existing scene at a specific location. Provide an anchor — a short "
                "passage from the existing text — and the new content will be inserted immediately after that anchor. "
                "The result will be shown for review.",
                {prose_chapter_param(), prose_scene_param(),
                 param("insert_after", "string",
                       "A short passage (1-2 sentences) from the existing scene text to insert after. Must be an exact "
                       "or close match."),
                 param("content", "string", "New prose content to insert (markdown format)")},
                {"chapter_name", "scene_number", "insert_after", "content"});
}

// The operations are applied in order, so an `add_scene` may name a chapter that an earlier entry
// of the same list adds. Nothing is committed until the user accepts the preview. A second call
// replaces that preview instead of adding to it, so a small tweak still has to send the whole list
// again.
ToolDefinition manage_outline() {
    // The inner required list holds only `action`, because each action uses its own subset of the
    // shared fields; the descriptions name in brackets which actions use them. For a new eighth
    // chapter with three scenes the list has four entries: `add_chapter` with position 8 and
    // `new_name` 'The Fracture', then three `add_scene` that name 'The Fracture'. The first of
    // these fills the scene the chapter starts with, so the result is three scenes, not four.
    return tool(
        "manage_outline",
        "Batch tool for building and refining a book's chapter and scene outline. Send an array of operations to add, "
        "update, move, rename, reorder, or remove chapters and scenes in a single call. Changes are previewed on the "
        "workspace board for the user to accept or dismiss before being committed.\n"
        "\n"
        "This is for OUTLINING only — scene synopses should be 1-2 concise lines describing what happens, not prose. "
        "Cannot delete scenes that contain manuscript prose (word_count > 0); tell the user to handle those manually.\n"
        "\n"
        "Chapter numbering excludes the Book Pages section (front matter). Chapter 1 is the first regular chapter.\n"
        "\n"
        "EXISTING vs NEW: When restructuring, ALWAYS use update_chapter (with new_name/summary) to rename or repurpose "
        "existing chapters — even if they have prose. Only use add_chapter for genuinely new chapters that don't "
        "correspond to any existing one. Do NOT skip existing chapters or create duplicates. If an existing chapter "
        "with prose no longer fits the new structure, rename it to its new role or tell the user it needs manual "
        "deletion.\n"
        "\n"
        "CHAPTER POSITIONING: ALWAYS include position when using add_chapter so it inserts in the correct place. The "
        "position is 1-based among regular chapters (e.g. position:8 inserts as chapter 8). Without position, chapters "
        "append to the end.\n"
        "\n"
        "SCENE FLOW: When adding a chapter, the first add_scene for that chapter populates the chapter's initial scene "
        "— it does NOT create an extra scene. So a chapter with 3 scenes = add_chapter + 3 × add_scene.\n"
        "\n"
        "SCENE TYPES: Set scene_type when the scene has a clear type (action, dialogue, flashback, emotional, "
        "revelation, etc.). Omit for general narrative scenes.\n"
        "\n"
        "BATCH REFERENCING: When adding a chapter with add_chapter, you can include new_name to give it its final "
        "title directly (e.g. {action:'add_chapter', chapter_name:'Chapter 8', position:8, new_name:'The Fracture', "
        "summary:'...'}). Subsequent add_scene operations in the SAME batch can then reference it by new_name. This "
        "avoids needing a separate update_chapter call to rename.\n"
        "\n"
        "When a preview is already active on the board, calling this tool again replaces it — use this for iterative "
        "refinement when the user asks for tweaks.",
        {param("book_name", "string",
               "Target book name or number (e.g. 'Book 1', 'The Blackthorn Affair'). Omit to use the currently active "
               "book."),
         object_array_param(
             "operations", "List of outline operations to apply in order.",
             {enum_param("action",
                         {"add_chapter", "update_chapter", "remove_chapter", "reorder_chapter", "add_scene",
                          "update_scene", "move_scene", "remove_scene"},
                         "The operation to perform"),
              param("chapter_name", "string",
                    "Name or number of the target chapter (e.g. 'Chapter 3', '3', 'The Body'). For add_chapter this is "
                    "the new chapter's name."),
              param("new_name", "string",
                    "New name for the chapter (add_chapter: use to give the chapter its proper name; update_chapter: "
                    "rename an existing chapter)"),
              param("summary", "string", "Chapter summary text (add_chapter / update_chapter)"),
              param("synopsis", "string", "Scene synopsis — 1-2 concise lines (add_scene / update_scene)"),
              enum_param("scene_type",
                         {"none", "action", "dialogue", "exposition", "flashback", "emotional", "interlude", "letter",
                          "monologue", "revelation", "dream", "montage"},
                         "Scene type classification (add_scene / update_scene). Omit or 'none' if not applicable."),
              param("scene_number", "integer",
                    "1-based scene number within the chapter (update_scene / move_scene / remove_scene)"),
              param("position", "integer",
                    "1-based position to insert at (add_chapter / add_scene / reorder_chapter). Omit to append at the "
                    "end."),
              param("target_chapter", "string", "Target chapter name or number for move_scene"),
              param("target_position", "integer", "1-based target position for move_scene")},
             {"action"})},
        {"operations"});
}

}  // namespace catalogue

}  // namespace tolvan::engine
