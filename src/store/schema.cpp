#include "store/schema.hpp"

#include <array>
#include <stdexcept>

namespace tolvan::store::schema {
namespace {

// A macro rather than a constant, because adjacent string literals join at compile time and the
// bodies below are constexpr. SQLite wants the outer parentheses around a default that is an
// expression. The value is UTC with milliseconds, its time part like 09:05:07.250Z, and its fixed
// width makes text order the same as time order. The call's own parenthesis is also what
// filled_when_made in rows_written_since.cpp looks for to tell these columns from those with plain
// defaults.
#define TS_NOW "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"

// One entry of kTables, filled by position. All four fields have the same type, so two strings in
// the wrong order still compile and only show up as broken SQL. The views point at string
// literals, which live as long as the program, so an entry can be copied or referred to freely.
struct TableDef {
    // Both the key find_table compares and the name written into the SQL. It has to be unique in
    // the array, since the look-up stops at the first match and a second entry of the same name
    // could not be reached by it.
    std::string_view name;
    // Heading for a group of tables, written after "-- " in the initial script. It has to stay on
    // one line, as a line break would end the SQL comment and leave the rest to be parsed as a
    // statement. Tables that continue a group leave it empty: chapters and scenes stand under the
    // heading of books.
    std::string_view comment;
    // The last definition ends in a line break without a comma, because create_table puts the
    // closing bracket straight after it. References name their tables literally: parent_id of
    // locations points to locations(id) even when the table is created under another name.
    std::string_view body;     // column definitions; "{types}" stands for the relationship type list
    // Each statement ends in a semicolon and names its table literally, so it fits the table only
    // under its own name. Several are parted by line breaks, as the two of scenes are; the last
    // one has no line break after it.
    std::string_view indexes;  // CREATE INDEX statements, or empty
};

// In the order the initial script creates them.
constexpr std::array<TableDef, 29> kTables{{
    {"books", "Manuscript: books, chapters and scenes",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL DEFAULT 'Untitled Book',\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    status TEXT NOT NULL DEFAULT 'draft',\n"
     "    published INTEGER NOT NULL DEFAULT 0,\n"
     "    synopsis TEXT NOT NULL DEFAULT '',\n"
     "    concept TEXT NOT NULL DEFAULT '',\n"
     "    blurb TEXT NOT NULL DEFAULT '',\n"
     "    word_count INTEGER NOT NULL DEFAULT 0,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"chapters", "",
     "    id TEXT PRIMARY KEY,\n"
     "    book_id TEXT NOT NULL REFERENCES books(id) ON DELETE CASCADE,\n"
     "    name TEXT NOT NULL DEFAULT '',\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    chapter_type TEXT NOT NULL DEFAULT 'regular',\n"
     "    summary TEXT NOT NULL DEFAULT '',\n"
     "    word_count INTEGER NOT NULL DEFAULT 0,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_chapters_book ON chapters(book_id, sort_order);"},
    {"scenes", "",
     "    id TEXT PRIMARY KEY,\n"
     "    chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    status TEXT NOT NULL DEFAULT 'draft',\n"
     "    synopsis TEXT NOT NULL DEFAULT '',\n"
     "    outline_notes TEXT NOT NULL DEFAULT '',\n"
     "    pov_character_id TEXT REFERENCES characters(id) ON DELETE SET NULL,\n"
     "    location_id TEXT REFERENCES locations(id) ON DELETE SET NULL,\n"
     "    event_id TEXT REFERENCES events(id) ON DELETE SET NULL,\n"
     "    event_position TEXT NOT NULL DEFAULT 'during',\n"
     "    scene_type TEXT NOT NULL DEFAULT 'none',\n"
     "    character_ids TEXT NOT NULL DEFAULT '[]',\n"
     "    item_ids TEXT NOT NULL DEFAULT '[]',\n"
     "    tags TEXT NOT NULL DEFAULT '[]',\n"
     "    word_count INTEGER NOT NULL DEFAULT 0,\n"
     "    manuscript_path TEXT NOT NULL DEFAULT '',\n"
     "    synopsis_stale INTEGER NOT NULL DEFAULT 0,\n"
     "    deleted_at TEXT DEFAULT NULL,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_scenes_chapter ON scenes(chapter_id, sort_order);\n"
     "CREATE INDEX IF NOT EXISTS idx_scenes_manuscript_path ON scenes(manuscript_path);"},
    {"characters", "Story world: the story bible",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL,\n"
     "    aliases TEXT NOT NULL DEFAULT '[]',\n"
     "    role TEXT NOT NULL DEFAULT 'supporting' CHECK (role IN ('protagonist', 'antagonist', 'foil', "
     "'supporting', 'minor', 'mentioned')),\n"
     "    description TEXT NOT NULL DEFAULT '',\n"
     "    appearance TEXT NOT NULL DEFAULT '',\n"
     "    personality TEXT NOT NULL DEFAULT '',\n"
     "    speaking_style TEXT NOT NULL DEFAULT '',\n"
     "    backstory TEXT NOT NULL DEFAULT '',\n"
     "    goals TEXT NOT NULL DEFAULT '',\n"
     "    strengths TEXT NOT NULL DEFAULT '',\n"
     "    weaknesses TEXT NOT NULL DEFAULT '',\n"
     "    arc_notes TEXT NOT NULL DEFAULT '',\n"
     "    featured_image TEXT NOT NULL DEFAULT '',\n"
     "    canon_path TEXT NOT NULL DEFAULT '',\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"locations", "",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL,\n"
     "    aliases TEXT NOT NULL DEFAULT '[]',\n"
     "    parent_id TEXT REFERENCES locations(id) ON DELETE SET NULL,\n"
     "    location_type TEXT NOT NULL DEFAULT '',\n"
     "    description TEXT NOT NULL DEFAULT '',\n"
     "    mood TEXT NOT NULL DEFAULT '',\n"
     "    sensory TEXT NOT NULL DEFAULT '',\n"
     "    history TEXT NOT NULL DEFAULT '',\n"
     "    featured_image TEXT NOT NULL DEFAULT '',\n"
     "    canon_path TEXT NOT NULL DEFAULT '',\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"items", "",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL,\n"
     "    item_type TEXT NOT NULL DEFAULT '',\n"
     "    created_date TEXT NOT NULL DEFAULT '',\n"
     "    description TEXT NOT NULL DEFAULT '',\n"
     "    provenance TEXT NOT NULL DEFAULT '',\n"
     "    significance TEXT NOT NULL DEFAULT '',\n"
     "    requires_resolution INTEGER NOT NULL DEFAULT 0,\n"
     "    introduced_in_scene_id TEXT REFERENCES scenes(id) ON DELETE SET NULL,\n"
     "    resolved_in_scene_id TEXT REFERENCES scenes(id) ON DELETE SET NULL,\n"
     "    featured_image TEXT NOT NULL DEFAULT '',\n"
     "    canon_path TEXT NOT NULL DEFAULT '',\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"timelines", "Story world: timelines",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL DEFAULT '',\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    branch_from_event_id TEXT REFERENCES events(id) ON DELETE SET NULL,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"events", "",
     "    id TEXT PRIMARY KEY,\n"
     "    timeline_id TEXT NOT NULL REFERENCES timelines(id) ON DELETE CASCADE,\n"
     "    name TEXT NOT NULL,\n"
     "    description TEXT NOT NULL DEFAULT '',\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    is_shared INTEGER NOT NULL DEFAULT 0,\n"
     "    event_date TEXT DEFAULT NULL,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_events_timeline ON events(timeline_id, sort_order);"},
    {"event_links", "",
     "    event_id_a TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,\n"
     "    event_id_b TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,\n"
     "    PRIMARY KEY (event_id_a, event_id_b)\n",
     ""},
    {"relationships", "Story world: relationships",
     "    id TEXT PRIMARY KEY,\n"
     "    character_a_id TEXT NOT NULL REFERENCES characters(id) ON DELETE CASCADE,\n"
     "    character_b_id TEXT NOT NULL REFERENCES characters(id) ON DELETE CASCADE,\n"
     "    type TEXT NOT NULL DEFAULT 'custom' CHECK (type IN ({types})),\n"
     "    label TEXT NOT NULL DEFAULT '',\n"
     "    bidirectional INTEGER NOT NULL DEFAULT 1,\n"
     "    event_id TEXT REFERENCES events(id) ON DELETE SET NULL,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_rel_char_a ON relationships(character_a_id);\n"
     "CREATE INDEX IF NOT EXISTS idx_rel_char_b ON relationships(character_b_id);"},
    {"relationship_phases", "",
     "    id TEXT PRIMARY KEY,\n"
     "    relationship_id TEXT NOT NULL REFERENCES relationships(id) ON DELETE CASCADE,\n"
     "    type TEXT NOT NULL DEFAULT 'custom' CHECK (type IN ({types})),\n"
     "    label TEXT NOT NULL DEFAULT '',\n"
     "    start_event_id TEXT REFERENCES events(id) ON DELETE SET NULL,\n"
     "    end_event_id TEXT REFERENCES events(id) ON DELETE SET NULL,\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_rel_phases_relationship ON relationship_phases(relationship_id, sort_order);"},
    {"relationship_node_positions", "",
     "    character_id TEXT PRIMARY KEY REFERENCES characters(id) ON DELETE CASCADE,\n"
     "    x REAL NOT NULL DEFAULT 0,\n"
     "    y REAL NOT NULL DEFAULT 0,\n"
     "    pinned INTEGER NOT NULL DEFAULT 0\n",
     ""},
    {"plot_threads", "Story world: plot threads (kept for older projects; no command uses them)",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL,\n"
     "    description TEXT NOT NULL DEFAULT '',\n"
     "    status TEXT NOT NULL DEFAULT 'planted' CHECK (status IN ('planted', 'developing', 'resolved', "
     "'abandoned')),\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"knowledge_entries", "Story world: what an entity knows at an event",
     "    id TEXT PRIMARY KEY,\n"
     "    entity_type TEXT NOT NULL CHECK (entity_type IN ('character', 'location', 'item', 'world')),\n"
     "    entity_id TEXT NOT NULL,\n"
     "    event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,\n"
     "    content TEXT NOT NULL DEFAULT '',\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_knowledge_entity ON knowledge_entries(entity_type, entity_id);\n"
     "CREATE INDEX IF NOT EXISTS idx_knowledge_event ON knowledge_entries(event_id);"},
    {"scene_event_links", "Story world: link tables",
     "    scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE,\n"
     "    event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,\n"
     "    position TEXT NOT NULL DEFAULT 'during' CHECK (position IN ('before', 'during', 'after')),\n"
     "    PRIMARY KEY (scene_id, event_id)\n",
     ""},
    {"scene_characters", "",
     "    scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE,\n"
     "    character_id TEXT NOT NULL REFERENCES characters(id) ON DELETE CASCADE,\n"
     "    PRIMARY KEY (scene_id, character_id)\n",
     ""},
    {"plot_thread_scenes", "",
     "    plot_thread_id TEXT NOT NULL REFERENCES plot_threads(id) ON DELETE CASCADE,\n"
     "    scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE,\n"
     "    PRIMARY KEY (plot_thread_id, scene_id)\n",
     ""},
    {"plot_thread_dependencies", "",
     "    thread_id TEXT NOT NULL REFERENCES plot_threads(id) ON DELETE CASCADE,\n"
     "    depends_on_id TEXT NOT NULL REFERENCES plot_threads(id) ON DELETE CASCADE,\n"
     "    PRIMARY KEY (thread_id, depends_on_id)\n",
     ""},
    {"chat_groups", "Chat: conversations and their messages",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL DEFAULT '',\n"
     "    category TEXT NOT NULL DEFAULT 'brainstorm' CHECK (category IN ('chapter', 'scene', 'event', 'backstory', "
     "'brainstorm', 'research')),\n"
     "    event_id TEXT REFERENCES events(id) ON DELETE SET NULL,\n"
     "    system_prompt TEXT NOT NULL DEFAULT '',\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"chat_messages", "",
     "    id TEXT PRIMARY KEY,\n"
     "    group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,\n"
     "    role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),\n"
     "    content TEXT NOT NULL DEFAULT '',\n"
     "    token_count INTEGER,\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_messages_group ON chat_messages(group_id, created_at);"},
    {"chat_memories", "",
     "    id TEXT PRIMARY KEY,\n"
     "    group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,\n"
     "    summary TEXT NOT NULL DEFAULT '',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_memories_group ON chat_memories(group_id);"},
    {"book_notes", "Manuscript: the author's notes",
     "    id TEXT PRIMARY KEY,\n"
     "    title TEXT NOT NULL DEFAULT '',\n"
     "    content TEXT NOT NULL DEFAULT '',\n"
     "    tags TEXT NOT NULL DEFAULT '',\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    pinned INTEGER NOT NULL DEFAULT 0,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"world_entries", "Story world: world-building entries",
     "    id TEXT PRIMARY KEY,\n"
     "    name TEXT NOT NULL,\n"
     "    category TEXT NOT NULL DEFAULT 'general',\n"
     "    content TEXT NOT NULL DEFAULT '',\n"
     "    featured_image TEXT NOT NULL DEFAULT '',\n"
     "    canon_path TEXT NOT NULL DEFAULT '',\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"reader_notes", "Manuscript: reader notes anchored in scenes",
     "    id TEXT PRIMARY KEY,\n"
     "    scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE,\n"
     "    note_type TEXT NOT NULL DEFAULT 'general' CHECK (note_type IN ('structural', 'continuity', 'prose', "
     "'todo', 'general')),\n"
     "    color TEXT NOT NULL DEFAULT 'yellow' CHECK (color IN ('yellow', 'blue', 'red', 'green', 'purple')),\n"
     "    content TEXT NOT NULL DEFAULT '',\n"
     "    anchor_text TEXT NOT NULL DEFAULT '',\n"
     "    anchor_offset INTEGER NOT NULL DEFAULT 0,\n"
     "    anchor_length INTEGER NOT NULL DEFAULT 0,\n"
     "    extra TEXT NOT NULL DEFAULT '{}',\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW ",\n"
     "    updated_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_reader_notes_scene ON reader_notes(scene_id);"},
    {"project_memories", "Project memory: decisions the assistant keeps",
     "    id TEXT PRIMARY KEY,\n"
     "    category TEXT NOT NULL DEFAULT 'decision' CHECK (category IN ('decision', 'definition', 'constraint', "
     "'note')),\n"
     "    content TEXT NOT NULL,\n"
     "    source_group_id TEXT REFERENCES chat_groups(id) ON DELETE SET NULL,\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"chat_pinned_context", "Chat: thread facts and feedback",
     "    id TEXT PRIMARY KEY,\n"
     "    group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,\n"
     "    content TEXT NOT NULL,\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     "CREATE INDEX IF NOT EXISTS idx_pinned_context_group ON chat_pinned_context(group_id, created_at);"},
    {"message_feedback", "",
     "    id TEXT PRIMARY KEY,\n"
     "    message_id TEXT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,\n"
     "    rating TEXT NOT NULL CHECK (rating IN ('up', 'down')),\n"
     "    category TEXT,\n"
     "    route_type TEXT,\n"
     "    model TEXT,\n"
     "    provider TEXT,\n"
     "    tools_used TEXT,\n"
     "    had_selections INTEGER NOT NULL DEFAULT 0,\n"
     "    had_mentions INTEGER NOT NULL DEFAULT 0,\n"
     "    sent INTEGER NOT NULL DEFAULT 0,\n"
     "    created_at TEXT NOT NULL DEFAULT " TS_NOW "\n",
     ""},
    {"timeline_entity_order", "Story world: entities pinned to a timeline",
     "    timeline_id TEXT NOT NULL REFERENCES timelines(id) ON DELETE CASCADE,\n"
     "    entity_type TEXT NOT NULL CHECK (entity_type IN ('character', 'location', 'item', 'world')),\n"
     "    entity_id TEXT NOT NULL,\n"
     "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
     "    PRIMARY KEY (timeline_id, entity_type, entity_id)\n",
     "CREATE INDEX IF NOT EXISTS idx_teo_timeline ON timeline_entity_order(timeline_id, entity_type, sort_order);"},
    {"schema_meta", "Schema version and other project keys",
     "    key TEXT PRIMARY KEY,\n"
     "    value TEXT NOT NULL\n",
     ""},
}};

#undef TS_NOW

// Scans the array and returns a reference to a constant entry, which stays valid for the whole
// run. A name that is not there throws, so a misspelt constant fails at once instead of giving
// empty SQL. export_preset_overrides is not in the array and would throw here too.
const TableDef& find_table(std::string_view name) {
    for (const auto& table : kTables) {
        // The match is exact, including case. SQLite itself ignores case in table names, so
        // "Books" would work in a query but throws here.
        if (table.name == name) return table;
    }
    // Only the store's own constants reach here.
    throw std::logic_error("unknown table in schema: " + std::string(name));
}

// Returns a copy with the marker replaced, since the bodies are constants. A body without the
// marker comes back unchanged, which lets create_table send every table through here. Only
// relationships and relationship_phases carry it.
std::string with_types(std::string_view body, std::string_view types) {
    std::string text(body);
    constexpr std::string_view marker = "{types}";
    // With types 'ally', 'rival' the text "CHECK (type IN ({types}))" becomes "CHECK (type IN
    // ('ally', 'rival'))". The brackets come from the body, so the list has to bring its own
    // quotes and commas and goes in as it stands. Only the first marker is replaced: a body that
    // used it twice would keep the second one in its SQL, so each body may hold it once.
    if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), types);
    return text;
}

}  // namespace

// Builds the statement for one table, optionally under another name and with another list of
// relationship types. For example, event_links with as_name event_links_copy gives "CREATE TABLE
// IF NOT EXISTS event_links_copy (", the unchanged columns and ");". Indexes are not part of it
// and have to be asked for through create_indexes. An unknown table throws before any text is
// built.
std::string create_table(std::string_view table, std::string_view as_name, std::string_view type_list) {
    const auto& def = find_table(table);
    // A table that already exists is left as it is, even when its columns differ from the body, so
    // running this again is harmless but does not upgrade an older table.
    std::string text = "CREATE TABLE IF NOT EXISTS ";
    // The name goes in without quotes, so as_name has to be a plain identifier: no spaces, no
    // punctuation and no SQL keyword.
    text += as_name.empty() ? def.name : as_name;
    text += " (\n";
    // An empty list means the default one. Passed on as it is, it would give "IN ()", which SQLite
    // accepts and which is false for every value, so each insert into the table would fail its
    // CHECK. For a table without the marker the list has no effect.
    text += with_types(def.body, type_list.empty() ? kRelationshipTypes17 : type_list);
    text += ");";
    return text;
}

// Gives an empty string for a table without indexes, so a caller has to expect having nothing to
// run. There is no as_name here: the statements name the table itself. SQLite removes a table's
// indexes when the table is dropped, so after a table is replaced they are made again once the new
// one bears the final name.
std::string create_indexes(std::string_view table) { return std::string(find_table(table).indexes); }

// Stands apart from kTables, so the initial script does not create this table, and create_table
// and create_indexes do not know it. Whoever needs it has to run this statement, which does
// nothing when the table is already there.
std::string create_export_preset_overrides() {
    // settings and updated_at are NOT NULL without a default, so every insert has to supply both;
    // in kTables, by contrast, updated_at fills itself in. Only format may be left out, and then
    // becomes 'pdf'. The primary key allows one row for each preset_id.
    return "CREATE TABLE IF NOT EXISTS export_preset_overrides (\n"
           "    preset_id TEXT PRIMARY KEY,\n"
           "    format TEXT NOT NULL DEFAULT 'pdf',\n"
           "    settings TEXT NOT NULL,\n"
           "    updated_at TEXT NOT NULL\n"
           ");";
}

const std::string& initial_script() {
    // The lambda runs on the first call only. The language makes other threads that arrive
    // meanwhile wait for it, so no lock is needed, and the text never changes afterwards.
    static const std::string script = [] {
        std::string text = "PRAGMA journal_mode = WAL;\nPRAGMA foreign_keys = ON;\n";
        // A table may refer to one that comes later, as scenes does to characters, locations and
        // events: SQLite looks for the parent table when rows are written, not when the child is
        // created. An entry added to the array joins the script without a change here.
        for (const auto& table : kTables) {
            text += "\n";
            if (!table.comment.empty()) {
                text += "-- ";
                text += table.comment;
                text += "\n";
            }
            text += create_table(table.name);
            text += "\n";
            // Indexes follow straight after their own table, which has to exist by then. The line
            // break added here is the one the stored text leaves out; for a table without indexes
            // it would only add an empty line.
            if (!table.indexes.empty()) {
                text += table.indexes;
                text += "\n";
            }
        }
        // Comes last because it needs schema_meta, which the loop has just created. A new database
        // starts at version 12, stored as text like the rest of that table's values. OR IGNORE
        // leaves an existing schema_version row alone, so running the script on an older database
        // does not mark it as up to date when its tables are not.
        text += "\nINSERT OR IGNORE INTO schema_meta (key, value) VALUES ('schema_version', '12');\n";
        return text;
    }();
    return script;
}

}  // namespace tolvan::store::schema
