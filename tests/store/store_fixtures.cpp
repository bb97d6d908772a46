/*
 * Builds SQL scripts that recreate project databases as they stood at several schema versions, and
 * turns databases into text or maps that tests can compare. Each fixture function joins table
 * definitions, schema_meta and then rows, so the tables exist before anything is inserted;
 * write_database runs such a script, and write_project puts the project folder around it. Reading
 * goes through user_tables, which schema_shape, dump_database and ids_by_table share. The string
 * constants are initialized from top to bottom, so one derived from another must stay below it.
 */
#include "store_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tolvan::testing {
namespace fs = std::filesystem;
using store::Connection;
using store::Row;

namespace {

// Parenthesized, as SQLite demands for a DEFAULT that is an expression. Being a macro, it joins
// with the neighbouring string literals at compile time, which also lets it stand inside fmt
// format strings. It holds no braces, which fmt would take for fields.
#define NOW "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"
// Has no comma at either end, so the text around it supplies them. The row inserts below leave
// both columns to these defaults, so the same script loaded twice can give different stamps.
#define STAMPS "created_at TEXT NOT NULL DEFAULT " NOW ", updated_at TEXT NOT NULL DEFAULT " NOW

// ---- table definitions as the releases of each version wrote them ----

const std::string kBooksV1 =
    "CREATE TABLE books (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT 'Untitled Book', sort_order INTEGER NOT NULL "
    "DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', published INTEGER NOT NULL DEFAULT 0, synopsis TEXT NOT NULL "
    "DEFAULT '', word_count INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', " STAMPS ");\n";
// Rebuilt with concept at version 3, blurb added at version 4.
const std::string kBooksV4 =
    "CREATE TABLE \"books\" (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT 'Untitled Book', sort_order INTEGER NOT "
    "NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', published INTEGER NOT NULL DEFAULT 0, synopsis TEXT NOT "
    "NULL DEFAULT '', concept TEXT NOT NULL DEFAULT '', word_count INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL "
    "DEFAULT '{}', " STAMPS ", blurb TEXT NOT NULL DEFAULT '');\n";

const std::string kChaptersV1 =
    "CREATE TABLE chapters (id TEXT PRIMARY KEY, book_id TEXT NOT NULL REFERENCES books(id) ON DELETE CASCADE, name "
    "TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '', word_count "
    "INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\n"
    "CREATE INDEX idx_chapters_book ON chapters(book_id, sort_order);\n";
// chapter_type follows the timestamps, the place SQLite's ADD COLUMN gives a new column. The rows
// from chapter_rows(true) need it, so that call goes with this definition and not with
// kChaptersV1.
const std::string kChaptersV6 =
    "CREATE TABLE chapters (id TEXT PRIMARY KEY, book_id TEXT NOT NULL REFERENCES books(id) ON DELETE CASCADE, name "
    "TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '', word_count "
    "INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ", chapter_type TEXT NOT NULL DEFAULT 'regular');\n"
    "CREATE INDEX idx_chapters_book ON chapters(book_id, sort_order);\n";

// The parameter is the table that pov_character_id refers to. It is pasted in as it stands, so a
// name that needs quotes must bring them. SQLite accepts a reference to a table that does not
// exist yet, which is why scenes can be created before characters.
std::string scenes_v1(const std::string& characters) {
    return "CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE "
           "CASCADE, sort_order INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', synopsis TEXT NOT "
           "NULL DEFAULT '', outline_notes TEXT NOT NULL DEFAULT '', pov_character_id TEXT REFERENCES " +
           characters +
           "(id) ON DELETE SET NULL, location_id TEXT REFERENCES locations(id) ON DELETE SET NULL, word_count INTEGER "
           "NOT NULL DEFAULT 0, manuscript_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', " STAMPS
           ");\nCREATE INDEX idx_scenes_chapter ON scenes(chapter_id, sort_order);\n";
}
std::string scenes_v3(const std::string& characters) {
    return "CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE "
           "CASCADE, sort_order INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', synopsis TEXT NOT "
           "NULL DEFAULT '', outline_notes TEXT NOT NULL DEFAULT '', pov_character_id TEXT REFERENCES " +
           characters +
           "(id) ON DELETE SET NULL, location_id TEXT REFERENCES locations(id) ON DELETE SET NULL, word_count INTEGER "
           "NOT NULL DEFAULT 0, manuscript_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', " STAMPS
           ", event_id TEXT REFERENCES events(id) ON DELETE SET NULL, event_position TEXT NOT NULL DEFAULT 'during', "
           "scene_type TEXT NOT NULL DEFAULT 'none', character_ids TEXT NOT NULL DEFAULT '[]', item_ids TEXT NOT NULL "
           "DEFAULT '[]', tags TEXT NOT NULL DEFAULT '[]');\n"
           "CREATE INDEX idx_scenes_chapter ON scenes(chapter_id, sort_order);\n";
}
// As the version-8 rebuild made it.
const std::string kScenesV8 =
    "CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE, "
    "sort_order INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'draft', synopsis TEXT NOT NULL DEFAULT '', "
    "outline_notes TEXT NOT NULL DEFAULT '', pov_character_id TEXT REFERENCES characters(id) ON DELETE SET NULL, "
    "location_id TEXT REFERENCES locations(id) ON DELETE SET NULL, event_id TEXT REFERENCES events(id) ON DELETE SET "
    "NULL, event_position TEXT NOT NULL DEFAULT 'during', scene_type TEXT NOT NULL DEFAULT 'none', character_ids TEXT "
    "NOT NULL DEFAULT '[]', item_ids TEXT NOT NULL DEFAULT '[]', tags TEXT NOT NULL DEFAULT '[]', word_count INTEGER "
    "NOT NULL DEFAULT 0, manuscript_path TEXT NOT NULL DEFAULT '', synopsis_stale INTEGER NOT NULL DEFAULT 0, "
    "deleted_at TEXT DEFAULT NULL, extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\nCREATE INDEX idx_scenes_chapter ON scenes(chapter_id, sort_order);\n";

// The name goes in verbatim, inner quotes included. The role CHECK does not admit 'foil', which
// kCharactersV7 does, so rows meant for both keep to the other five roles. The text must stay one
// statement ending in ");", because characters_v2 edits it there.
std::string characters_v1(const std::string& name = "characters") {
    return "CREATE TABLE " + name +
           " (id TEXT PRIMARY KEY, name TEXT NOT NULL, aliases TEXT NOT NULL DEFAULT '[]', role TEXT NOT NULL DEFAULT "
           "'supporting' CHECK (role IN ('protagonist', 'antagonist', 'supporting', 'minor', 'mentioned')), "
           "description TEXT NOT NULL DEFAULT '', appearance TEXT NOT NULL DEFAULT '', personality TEXT NOT NULL "
           "DEFAULT '', speaking_style TEXT NOT NULL DEFAULT '', backstory TEXT NOT NULL DEFAULT '', goals TEXT NOT "
           "NULL DEFAULT '', arc_notes TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT "
           "NULL DEFAULT '{}', " STAMPS ");\n";
}
std::string characters_v2(const std::string& name = "characters") {
    std::string text = characters_v1(name);
    // rfind lands on the parenthesis that closes the table, since nothing follows this one
    // statement, and the new columns end up after updated_at. fixture_v7_interrupted copies rows
    // by position and depends on that order.
    text.insert(text.rfind(");"), ", strengths TEXT NOT NULL DEFAULT '', weaknesses TEXT NOT NULL DEFAULT ''");
    return text;
}
// As the version-7 rebuild made it.
const std::string kCharactersV7 =
    "CREATE TABLE characters (id TEXT PRIMARY KEY, name TEXT NOT NULL, aliases TEXT NOT NULL DEFAULT '[]', role TEXT "
    "NOT NULL DEFAULT 'supporting' CHECK (role IN ('protagonist', 'antagonist', 'foil', 'supporting', 'minor', "
    "'mentioned')), description TEXT NOT NULL DEFAULT '', appearance TEXT NOT NULL DEFAULT '', personality TEXT NOT "
    "NULL DEFAULT '', speaking_style TEXT NOT NULL DEFAULT '', backstory TEXT NOT NULL DEFAULT '', goals TEXT NOT NULL "
    "DEFAULT '', strengths TEXT NOT NULL DEFAULT '', weaknesses TEXT NOT NULL DEFAULT '', arc_notes TEXT NOT NULL "
    "DEFAULT '', featured_image TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL "
    "DEFAULT '{}', " STAMPS ");\n";

const std::string kLocationsV1 =
    "CREATE TABLE locations (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', mood TEXT "
    "NOT NULL DEFAULT '', sensory TEXT NOT NULL DEFAULT '', history TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL "
    "DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', " STAMPS ");\n";
const std::string kLocationsV2 = [] {
    std::string text = kLocationsV1;
    text.insert(text.rfind(");"), ", location_type TEXT NOT NULL DEFAULT ''");
    return text;
}();
// parent_id refers to the table's own id; with foreign keys enforced, deleting a parent location
// keeps its children and sets their parent to NULL.
const std::string kLocationsV8 = [] {
    std::string text = kLocationsV2;
    text.insert(text.rfind(");"),
                ", parent_id TEXT REFERENCES locations(id) ON DELETE SET NULL, aliases TEXT NOT NULL DEFAULT '[]', "
                "featured_image TEXT NOT NULL DEFAULT ''");
    return text;
}();

const std::string kItemsV1 =
    "CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', provenance "
    "TEXT NOT NULL DEFAULT '', significance TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT "
    "NOT NULL DEFAULT '{}', " STAMPS ");\n";
const std::string kItemsV2 = [] {
    std::string text = kItemsV1;
    text.insert(text.rfind(");"), ", item_type TEXT NOT NULL DEFAULT '', created_date TEXT NOT NULL DEFAULT ''");
    return text;
}();
std::string items_v8(const std::string& scenes) {
    std::string text = kItemsV2;
    text.insert(text.rfind(");"),
                ", requires_resolution INTEGER NOT NULL DEFAULT 0, introduced_in_scene_id TEXT "
                "REFERENCES " +
                    scenes + "(id) ON DELETE SET NULL, resolved_in_scene_id TEXT REFERENCES " + scenes +
                    "(id) ON DELETE SET NULL, featured_image TEXT NOT NULL DEFAULT ''");
    return text;
}

// Timelines and events refer to each other, so neither order of creation could satisfy both. It
// works because SQLite does not look for the parent table when a table is created.
const std::string kTimelines =
    "CREATE TABLE timelines (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT "
    "0, branch_from_event_id TEXT REFERENCES events(id) ON DELETE SET NULL, extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\n";
const std::string kEventsV1 =
    "CREATE TABLE events (id TEXT PRIMARY KEY, timeline_id TEXT NOT NULL REFERENCES timelines(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, is_shared "
    "INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\nCREATE INDEX idx_events_timeline ON events(timeline_id, sort_order);\n";
const std::string kEventsV10 = [] {
    std::string text = kEventsV1;
    // Uses find and not rfind: the text goes on with a CREATE INDEX that also ends in ");", and a
    // search from the end would put the column into the index. The first ");" is the table's own,
    // as the parentheses of the timestamp defaults are followed by a comma or another parenthesis.
    text.insert(text.find(");"), ", event_date TEXT DEFAULT NULL");
    return text;
}();

// Value lists pasted into CHECK (type IN (...)); this one has ten. The number in the two names
// below counts the values and is not a schema version: fixtures 8, 11 and 12 use kTypes15, and
// fixture 14 uses kTypes17.
constexpr const char* kTypesOld =
    "'sibling', 'romantic', 'mentor', 'rival', 'ally', 'friend', 'parent', 'child', 'enemy', 'custom'";
// Adds suspect, victim, witness, accomplice and employer to the ten. schema_shape keeps CHECK text
// as written, so the same values in another order would count as a different shape.
constexpr const char* kTypes15 =
    "'sibling', 'romantic', 'mentor', 'rival', 'ally', 'friend', 'parent', 'child', 'suspect', 'victim', 'witness', "
    "'accomplice', 'employer', 'enemy', 'custom'";
constexpr const char* kTypes17 =
    "'sibling', 'romantic', 'spouse', 'mentor', 'rival', 'ally', 'friend', 'parent', 'child', 'grandparent', "
    "'suspect', 'victim', 'witness', 'accomplice', 'employer', 'enemy', 'custom'";

// The oldest form has no extra column.
std::string relationships_old(const std::string& characters) {
    // {0} is used twice, so both ends of a relationship refer to the same table name, and {1}
    // takes the list of types.
    return fmt::format(
        "CREATE TABLE relationships (id TEXT PRIMARY KEY, character_a_id TEXT NOT NULL REFERENCES {0}(id) ON DELETE "
        "CASCADE, character_b_id TEXT NOT NULL REFERENCES {0}(id) ON DELETE CASCADE, type TEXT NOT NULL DEFAULT "
        "'custom' CHECK (type IN ({1})), label TEXT NOT NULL DEFAULT '', bidirectional INTEGER NOT NULL DEFAULT 1, "
        "event_id TEXT REFERENCES events(id) ON DELETE SET NULL, " STAMPS
        ");\nCREATE INDEX idx_rel_char_a ON relationships(character_a_id);\n"
        "CREATE INDEX idx_rel_char_b ON relationships(character_b_id);\n",
        characters, kTypesOld);
}
std::string relationships(const char* types) {
    // '{{}}' comes out as '{}' in the SQL, where single braces would be taken for a format field.
    // Unlike in the oldest form, the parent table is fixed as characters.
    return fmt::format(
        "CREATE TABLE relationships (id TEXT PRIMARY KEY, character_a_id TEXT NOT NULL REFERENCES characters(id) ON "
        "DELETE CASCADE, character_b_id TEXT NOT NULL REFERENCES characters(id) ON DELETE CASCADE, type TEXT NOT NULL "
        "DEFAULT 'custom' CHECK (type IN ({})), label TEXT NOT NULL DEFAULT '', bidirectional INTEGER NOT NULL DEFAULT "
        "1, event_id TEXT REFERENCES events(id) ON DELETE SET NULL, extra TEXT NOT NULL DEFAULT '{{}}', " STAMPS
        ");\nCREATE INDEX idx_rel_char_a ON relationships(character_a_id);\n"
        "CREATE INDEX idx_rel_char_b ON relationships(character_b_id);\n",
        types);
}
std::string relationship_phases(const char* types) {
    // Both tables come from one call, so a fixture with phases also has node positions. The
    // character is the primary key there, which allows one position per character.
    return fmt::format(
        "CREATE TABLE relationship_phases (id TEXT PRIMARY KEY, relationship_id TEXT NOT NULL REFERENCES "
        "relationships(id) ON DELETE CASCADE, type TEXT NOT NULL DEFAULT 'custom' CHECK (type IN ({})), label TEXT NOT "
        "NULL DEFAULT '', start_event_id TEXT REFERENCES events(id) ON DELETE SET NULL, end_event_id TEXT REFERENCES "
        "events(id) ON DELETE SET NULL, sort_order INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT "
        "'{{}}', " STAMPS
        ");\nCREATE INDEX idx_rel_phases_relationship ON relationship_phases(relationship_id, sort_order);\n"
        "CREATE TABLE relationship_node_positions (character_id TEXT PRIMARY KEY REFERENCES characters(id) ON DELETE "
        "CASCADE, x REAL NOT NULL DEFAULT 0, y REAL NOT NULL DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0);\n",
        types);
}

// Tables no migration changes, with the references they had at each time.
std::string story_links(const std::string& characters, const std::string& scenes) {
    // The scene name reaches scene_event_links and plot_thread_scenes, while scene_characters
    // names scenes directly. Given "_scenes_v8", the first two therefore point to a different
    // parent than the third. knowledge_entries.entity_id has no foreign key, as entity_type
    // decides which kind of entry it means.
    return "CREATE TABLE plot_threads (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', "
           "status TEXT NOT NULL DEFAULT 'planted' CHECK (status IN ('planted', 'developing', 'resolved', "
           "'abandoned')), extra TEXT NOT NULL DEFAULT '{}', " STAMPS
           ");\n"
           "CREATE TABLE knowledge_entries (id TEXT PRIMARY KEY, entity_type TEXT NOT NULL CHECK (entity_type IN "
           "('character', 'location', 'item', 'world')), entity_id TEXT NOT NULL, event_id TEXT NOT NULL REFERENCES "
           "events(id) ON DELETE CASCADE, content TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', " STAMPS
           ");\n"
           "CREATE INDEX idx_knowledge_entity ON knowledge_entries(entity_type, entity_id);\n"
           "CREATE INDEX idx_knowledge_event ON knowledge_entries(event_id);\n"
           "CREATE TABLE scene_event_links (scene_id TEXT NOT NULL REFERENCES " +
           scenes +
           "(id) ON DELETE CASCADE, event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE, position TEXT NOT "
           "NULL DEFAULT 'during' CHECK (position IN ('before', 'during', 'after')), PRIMARY KEY (scene_id, "
           "event_id));\n"
           "CREATE TABLE scene_characters (scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, "
           "character_id TEXT NOT NULL REFERENCES " +
           characters +
           "(id) ON DELETE CASCADE, PRIMARY KEY (scene_id, character_id));\n"
           "CREATE TABLE plot_thread_scenes (plot_thread_id TEXT NOT NULL REFERENCES plot_threads(id) ON DELETE "
           "CASCADE, scene_id TEXT NOT NULL REFERENCES " +
           scenes +
           "(id) ON DELETE CASCADE, PRIMARY KEY (plot_thread_id, scene_id));\n"
           "CREATE TABLE plot_thread_dependencies (thread_id TEXT NOT NULL REFERENCES plot_threads(id) ON DELETE "
           "CASCADE, depends_on_id TEXT NOT NULL REFERENCES plot_threads(id) ON DELETE CASCADE, PRIMARY KEY "
           "(thread_id, depends_on_id));\n";
}

const std::string kChat =
    "CREATE TABLE chat_groups (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', category TEXT NOT NULL DEFAULT "
    "'brainstorm' CHECK (category IN ('chapter', 'scene', 'event', 'backstory', 'brainstorm', 'research')), event_id "
    "TEXT REFERENCES events(id) ON DELETE SET NULL, system_prompt TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL "
    "DEFAULT '{}', " STAMPS
    ");\n"
    "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE "
    "CASCADE, role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')), content TEXT NOT NULL DEFAULT '', "
    "token_count INTEGER, created_at TEXT NOT NULL DEFAULT " NOW
    ");\nCREATE INDEX idx_messages_group ON chat_messages(group_id, created_at);\n"
    "CREATE TABLE chat_memories (id TEXT PRIMARY KEY, group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE "
    "CASCADE, summary TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT " NOW
    ");\nCREATE INDEX idx_memories_group ON chat_memories(group_id);\n";

const std::string kWorldV1 =
    "CREATE TABLE world_entries (id TEXT PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'general', "
    "content TEXT NOT NULL DEFAULT '', canon_path TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\n";
const std::string kWorldV8 = [] {
    std::string text = kWorldV1;
    text.insert(text.rfind(");"), ", featured_image TEXT NOT NULL DEFAULT ''");
    return text;
}();

const std::string kReaderNotes =
    "CREATE TABLE reader_notes (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, "
    "note_type TEXT NOT NULL DEFAULT 'general' CHECK (note_type IN ('structural', 'continuity', 'prose', 'todo', "
    "'general')), color TEXT NOT NULL DEFAULT 'yellow' CHECK (color IN ('yellow', 'blue', 'red', 'green', 'purple')), "
    "content TEXT NOT NULL DEFAULT '', anchor_text TEXT NOT NULL DEFAULT '', anchor_offset INTEGER NOT NULL DEFAULT 0, "
    "anchor_length INTEGER NOT NULL DEFAULT 0, extra TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\nCREATE INDEX idx_reader_notes_scene ON reader_notes(scene_id);\n";

// The tables version 8 adds.
const std::string kV8Tables =
    "CREATE TABLE project_memories (id TEXT PRIMARY KEY, category TEXT NOT NULL DEFAULT 'decision' CHECK (category IN "
    "('decision', 'definition', 'constraint', 'note')), content TEXT NOT NULL, source_group_id TEXT REFERENCES "
    "chat_groups(id) ON DELETE SET NULL, created_at TEXT NOT NULL DEFAULT " NOW
    ");\n"
    "CREATE TABLE chat_pinned_context (id TEXT PRIMARY KEY, group_id TEXT NOT NULL REFERENCES chat_groups(id) ON "
    "DELETE CASCADE, content TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT " NOW
    ");\nCREATE INDEX idx_pinned_context_group ON chat_pinned_context(group_id, created_at);\n"
    "CREATE TABLE book_notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '', "
    "tags TEXT NOT NULL DEFAULT '', sort_order INTEGER NOT NULL DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0, extra "
    "TEXT NOT NULL DEFAULT '{}', " STAMPS
    ");\n"
    "CREATE TABLE message_feedback (id TEXT PRIMARY KEY, message_id TEXT NOT NULL REFERENCES chat_messages(id) ON "
    "DELETE CASCADE, rating TEXT NOT NULL CHECK (rating IN ('up', 'down')), category TEXT, route_type TEXT, model "
    "TEXT, provider TEXT, tools_used TEXT, had_selections INTEGER NOT NULL DEFAULT 0, had_mentions INTEGER NOT NULL "
    "DEFAULT 0, sent INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT " NOW
    ");\n"
    "CREATE TABLE event_links (event_id_a TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE, event_id_b TEXT NOT "
    "NULL REFERENCES events(id) ON DELETE CASCADE, PRIMARY KEY (event_id_a, event_id_b));\n";

const std::string kEntityOrder =
    "CREATE TABLE timeline_entity_order (timeline_id TEXT NOT NULL REFERENCES timelines(id) ON DELETE CASCADE, "
    "entity_type TEXT NOT NULL CHECK (entity_type IN ('character', 'location', 'item', 'world')), entity_id TEXT NOT "
    "NULL, sort_order INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (timeline_id, entity_type, entity_id));\n"
    "CREATE INDEX idx_teo_timeline ON timeline_entity_order(timeline_id, entity_type, sort_order);\n";

// updated_at has no default, unlike the stamps of the other tables, so an insert must supply it,
// as fixture_v14 does.
const std::string kExportOverrides =
    "CREATE TABLE export_preset_overrides (preset_id TEXT PRIMARY KEY, format TEXT NOT NULL DEFAULT 'pdf', settings "
    "TEXT NOT NULL, updated_at TEXT NOT NULL);\n";

// The number is stored as text and has to match the tables and rows a fixture picks, as nothing
// here checks that. The table holds a second row, so a reader must select by key.
std::string schema_meta(int version) {
    return fmt::format(
        "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
        "INSERT INTO schema_meta (key, value) VALUES ('schema_version', '{}'), ('author_name', 'Jo Writer');\n",
        version);
}

// ---- rows, in columns every version has ----

const std::string kRows =
    "INSERT INTO books (id, name, sort_order, status, synopsis) VALUES ('b1', 'Book One', 0, 'draft', 'A voyage'), "
    "('b2', 'Book Two', 1, 'final', '');\n"
    "INSERT INTO characters (id, name, aliases, role, description) VALUES ('ch1', 'Ada', '[\"A\"]', 'protagonist', "
    "'sharp'), ('ch2', 'Bo', '[]', 'antagonist', ''), ('ch3', 'Cy', '[]', 'minor', ''), ('ch4', 'Di', '[]', "
    "'supporting', ''), ('ch5', 'Ed', '[]', 'mentioned', '');\n"
    "INSERT INTO locations (id, name, description) VALUES ('l1', 'Harbour', 'salt and tar');\n"
    "INSERT INTO timelines (id, name, sort_order, extra) VALUES ('t1', 'Main Timeline', 0, "
    "'{\"color\":\"#60a5fa\"}');\n"
    "INSERT INTO events (id, timeline_id, name, sort_order) VALUES ('e1', 't1', 'Start', 0), ('e2', 't1', 'End', 1);\n"
    "INSERT INTO items (id, name, description) VALUES ('i1', 'Key', 'brass');\n"
    "INSERT INTO knowledge_entries (id, entity_type, entity_id, event_id, content) VALUES ('k1', 'character', 'ch1', "
    "'e1', 'knows the way');\n"
    "INSERT INTO world_entries (id, name, category, content) VALUES ('w1', 'Tides', 'geography', 'twice a day');\n"
    "INSERT INTO plot_threads (id, name) VALUES ('p1', 'Heist');\n"
    "INSERT INTO chat_groups (id, name) VALUES ('g1', 'Talk');\n"
    "INSERT INTO chat_messages (id, group_id, role, content) VALUES ('m1', 'g1', 'user', 'hi'), ('m2', 'g1', "
    "'assistant', 'hello');\n"
    "INSERT INTO chat_memories (id, group_id, summary) VALUES ('cm1', 'g1', 'greetings');\n";

// Gives each chapter one scene. Front matter takes sort position 0 in both books and pushes the
// ordinary chapters back by one: without it c1, c2 and c3 sit at 0, 1 and 0, with it at 1, 2 and
// 1. c3 shares {0} with c1 because it is the first ordinary chapter of the second book. Passing
// true needs a chapters table with chapter_type.
std::string chapter_rows(bool front_matter, const char* front_name = "Front Matter") {
    std::string rows =
        "INSERT INTO chapters (id, book_id, name, sort_order) VALUES ('c1', 'b1', 'Chapter 1', {0}), ('c2', 'b1', "
        "'Chapter 2', {1}), ('c3', 'b2', 'Opening', {0});\n"
        "INSERT INTO scenes (id, chapter_id, sort_order, synopsis, pov_character_id, location_id, manuscript_path) "
        "VALUES ('s1', 'c1', 0, 'arrival', 'ch1', 'l1', 'manuscripts/s1.md'), ('s2', 'c2', 0, '', 'ch2', NULL, "
        "'manuscripts/s2.md'), ('s3', 'c3', 0, '', NULL, NULL, 'manuscripts/s3.md');\n";
    // The text sits in a variable, so fmt cannot check it at compile time and needs fmt::runtime.
    // This runs before the front-matter part is added, as that part is formatted with its own
    // arguments.
    rows = fmt::format(fmt::runtime(rows), front_matter ? 1 : 0, front_matter ? 2 : 1);
    if (front_matter) {
        rows += fmt::format(
            "INSERT INTO chapters (id, book_id, name, sort_order, chapter_type) VALUES ('fm1', 'b1', '{0}', 0, "
            "'front_matter'), ('fm2', 'b2', '{0}', 0, 'front_matter');\n"
            "INSERT INTO scenes (id, chapter_id, sort_order, manuscript_path) VALUES ('fs1', 'fm1', 0, "
            "'manuscripts/fs1.md'), ('fs2', 'fm2', 0, 'manuscripts/fs2.md');\n",
            front_name);
    }
    return rows;
}

// These rows refer to characters, scenes, events and threads, so they come after kRows and
// chapter_rows. 'rival' and 'parent' are in all three type lists, which lets the same rows load at
// each version. extra is not set because the oldest relationships table lacks it.
const std::string kLinkRows =
    "INSERT INTO relationships (id, character_a_id, character_b_id, type, label, bidirectional) VALUES ('r1', 'ch1', "
    "'ch2', 'rival', 'old foes', 1), ('r2', 'ch3', 'ch1', 'parent', '', 0);\n"
    "INSERT INTO scene_characters (scene_id, character_id) VALUES ('s1', 'ch1');\n"
    "INSERT INTO scene_event_links (scene_id, event_id) VALUES ('s1', 'e1');\n"
    "INSERT INTO plot_thread_scenes (plot_thread_id, scene_id) VALUES ('p1', 's1');\n";
// The anchor covers 4 characters from offset 0, the length of 'Once'.
const std::string kReaderNoteRows =
    "INSERT INTO reader_notes (id, scene_id, note_type, color, content, anchor_text, anchor_offset, anchor_length) "
    "VALUES ('rn1', 's1', 'prose', 'blue', 'tighten', 'Once', 0, 4);\n";
// Depends on earlier rows: g1, m2, e1 and e2 from kRows, and s1 from chapter_rows. The UPDATE has
// no WHERE and reaches every item, which here is just i1.
const std::string kV8Rows =
    "INSERT INTO book_notes (id, title, content) VALUES ('n1', 'Ideas', 'more storms');\n"
    "INSERT INTO project_memories (id, category, content, source_group_id) VALUES ('pm1', 'decision', 'Ada is left "
    "handed', 'g1');\n"
    "INSERT INTO chat_pinned_context (id, group_id, content) VALUES ('pc1', 'g1', 'fact');\n"
    "INSERT INTO message_feedback (id, message_id, rating) VALUES ('f1', 'm2', 'up');\n"
    "INSERT INTO event_links (event_id_a, event_id_b) VALUES ('e1', 'e2');\n"
    "UPDATE items SET requires_resolution = 1, introduced_in_scene_id = 's1';\n";
// Needs both timeline_entity_order and the event_date column, so it goes with kEntityOrder and
// kEventsV10. Only e1 gets a date, and e2 keeps NULL.
const std::string kV10Rows =
    "INSERT INTO timeline_entity_order (timeline_id, entity_type, entity_id, sort_order) VALUES ('t1', 'character', "
    "'ch1', 0);\nUPDATE events SET event_date = 'Year 1' WHERE id = 'e1';\n";
const std::string kV12Rows =
    "INSERT INTO relationship_phases (id, relationship_id, type, label, sort_order) VALUES ('ph1', 'r1', 'rival', "
    "'', 0), ('ph2', 'r2', 'parent', '', 0);\n"
    "INSERT INTO relationship_node_positions (character_id, x, y, pinned) VALUES ('ch1', 1.5, 2.5, 1);\n";

#undef STAMPS
#undef NOW

// Takes the parts by value, so sorting leaves the caller's list alone. The separator follows the
// last part too: with a comma, "b" and "a" would become "a,b,". An empty list gives an empty
// string.
std::string sorted_join(std::vector<std::string> parts, const char* separator = "\n") {
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const auto& part : parts) {
        text += part;
        text += separator;
    }
    return text;
}

std::vector<std::string> user_tables(Connection& conn) {
    auto names =
        // The change stamps are the store's own, no table owner's.
        conn.query_all(
            "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name != "
            "'table_changes' ORDER BY name",
            [](const Row& r) { return r.text(0); });
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that has a result. On failure the test is marked and callers loop over no tables.
    EXPECT_TRUE(names.has_value());
    return names ? *names : std::vector<std::string>{};
}

// The CHECK clauses of a CREATE statement, each up to its matching parenthesis.
std::vector<std::string> check_clauses(const std::string& sql) {
    std::vector<std::string> clauses;
    for (auto at = sql.find("CHECK"); at != std::string::npos; at = sql.find("CHECK", at + 5)) {
        auto open = sql.find('(', at);
        int depth = 0;
        auto end = open;
        // Counts nesting so that the inner list does not end the clause early. For "CHECK (role IN
        // ('a', 'b'))" the depth goes 1, 2, 1, 0, and the result is "check (role IN ('a', 'b'))".
        // Parentheses inside string literals count too; the CHECK lists here have none.
        for (; end < sql.size(); ++end) {
            if (sql[end] == '(') ++depth;
            if (sql[end] == ')' && --depth == 0) break;
        }
        clauses.push_back("check " + sql.substr(open, end - open + 1));
    }
    return clauses;
}

}  // namespace

// ASSERT returns from this function only, so a test goes on after a failed load unless it checks
// for fatal failures itself. conn is local and is destroyed before the caller can open the file.
void write_database(const fs::path& path, const std::string& script) {
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    auto done = conn->exec(script);
    ASSERT_TRUE(done.has_value()) << done.error().display();
}

// The last part of working_dir becomes the project id, so a path with a trailing slash would give
// an empty one. format_version goes only into workspace.json; the database carries its own number
// in schema_meta, and the two can differ. An empty script gives a project without a database file.
void write_project(const fs::path& working_dir, std::uint32_t format_version, const std::string& script) {
    fs::create_directories(working_dir / "backups");
    fs::create_directories(working_dir / "manuscripts");
    // The stream is a temporary that closes at the end of the statement, so the JSON is written
    // out before the database is made. Doubled braces give single ones in the output.
    std::ofstream(working_dir / "workspace.json") << fmt::format(R"({{
  "project_id": "{}",
  "name": "Old Project",
  "schema_version": {},
  "app_version": "0.9.0",
  "created": "2024-01-01T10:00:00Z",
  "last_modified": "2024-01-02T10:00:00Z"
}})",
                                                                 working_dir.filename().string(), format_version);
    if (!script.empty()) write_database(working_dir / "database.sqlite", script);
}

// The order is the same in each fixture: tables, schema_meta, kRows, chapters with scenes, links,
// then rows for tables of later versions. Chapters refer to books, and scenes to characters and
// locations, so kRows comes before them.
std::string fixture_v1() {
    return kBooksV1 + kChaptersV1 + scenes_v1("characters") + characters_v1() + kLocationsV1 + kItemsV1 + kTimelines +
           kEventsV1 + relationships_old("characters") + story_links("characters", "scenes") + kChat + kWorldV1 +
           schema_meta(1) + kRows + chapter_rows(false) + kLinkRows;
}

std::string fixture_v5() {
    return kBooksV4 + kChaptersV1 + scenes_v3("characters") + characters_v2() + kLocationsV2 + kItemsV2 + kTimelines +
           kEventsV1 + relationships_old("characters") + story_links("characters", "scenes") + kChat + kWorldV1 +
           kReaderNotes + schema_meta(5) + kRows + chapter_rows(false) + kLinkRows + kReaderNoteRows;
}

// characters is in its rebuilt form, yet scenes, relationships and scene_characters refer to
// "_characters_old", which this script does not create. With foreign keys enforced, SQLite would
// reject inserts into those tables, so the script loads only with enforcement off.
std::string fixture_v7() {
    return kBooksV4 + kChaptersV6 + scenes_v3("\"_characters_old\"") + kCharactersV7 + kLocationsV2 + kItemsV2 +
           kTimelines + kEventsV1 + relationships_old("\"_characters_old\"") +
           story_links("\"_characters_old\"", "scenes") + kChat + kWorldV1 + kReaderNotes + schema_meta(7) + kRows +
           chapter_rows(true) + kLinkRows + kReaderNoteRows;
}

std::string fixture_v7_interrupted() {
    // The copy of the version-7 rebuild never ran: the rows stayed in the old table.
    std::string script = fixture_v7();
    const std::string old_table = characters_v2("\"_characters_old\"");
    script.insert(script.find("CREATE TABLE characters"), old_table);
    // With no column list the INSERT works by position, so the SELECT follows the old table, with
    // strengths and weaknesses after the stamps. featured_image is left out because the old table
    // has no such column. The copy has to run before the DELETE; afterwards characters is empty
    // and its five rows are in "_characters_old".
    script +=
        "INSERT INTO \"_characters_old\" SELECT id, name, aliases, role, description, appearance, personality, "
        "speaking_style, backstory, goals, arc_notes, canon_path, extra, created_at, updated_at, strengths, "
        "weaknesses FROM characters;\nDELETE FROM characters;\n";
    return script;
}

// items, scene_event_links and plot_thread_scenes refer to "_scenes_v8", a table that is not
// created, while scene_characters and reader_notes point to scenes. The scene rows are all in
// scenes, so only the references are out of date.
std::string fixture_v8_stale_scenes() {
    return kBooksV4 + kChaptersV6 + kScenesV8 + kCharactersV7 + kLocationsV8 + items_v8("\"_scenes_v8\"") + kTimelines +
           kEventsV1 + relationships(kTypes15) + story_links("characters", "\"_scenes_v8\"") + kChat + kWorldV8 +
           kReaderNotes + kV8Tables + schema_meta(8) + kRows + chapter_rows(true) + kLinkRows + kReaderNoteRows +
           kV8Rows;
}

// Keeps the outdated scene references of the version 8 fixture and adds event dates and entity
// order. The front-matter chapters are called Book Pages from here on, where fixtures 7 and 8 have
// Front Matter.
std::string fixture_v11() {
    return kBooksV4 + kChaptersV6 + kScenesV8 + kCharactersV7 + kLocationsV8 + items_v8("\"_scenes_v8\"") + kTimelines +
           kEventsV10 + relationships(kTypes15) + story_links("characters", "\"_scenes_v8\"") + kChat + kWorldV8 +
           kReaderNotes + kV8Tables + kEntityOrder + schema_meta(11) + kRows + chapter_rows(true, "Book Pages") +
           kLinkRows + kReaderNoteRows + kV8Rows + kV10Rows;
}

// Here the scene references name scenes, so each foreign key in the script has a parent table.
std::string fixture_v12() {
    return kBooksV4 + kChaptersV6 + kScenesV8 + kCharactersV7 + kLocationsV8 + items_v8("scenes") + kTimelines +
           kEventsV10 + relationships(kTypes15) + relationship_phases(kTypes15) + story_links("characters", "scenes") +
           kChat + kWorldV8 + kReaderNotes + kV8Tables + kEntityOrder + schema_meta(12) + kRows +
           chapter_rows(true, "Book Pages") + kLinkRows + kReaderNoteRows + kV8Rows + kV10Rows + kV12Rows;
}

// r3 uses 'spouse', which the CHECK from kTypes17 admits and the one from kTypes15 would reject.
// It has no phase, unlike r1 and r2. The '{}' in settings is appended without fmt, so its braces
// are not doubled.
std::string fixture_v14() {
    return kBooksV4 + kChaptersV6 + kScenesV8 + kCharactersV7 + kLocationsV8 + items_v8("scenes") + kTimelines +
           kEventsV10 + relationships(kTypes17) + relationship_phases(kTypes17) + story_links("characters", "scenes") +
           kChat + kWorldV8 + kReaderNotes + kV8Tables + kEntityOrder + kExportOverrides + schema_meta(14) + kRows +
           chapter_rows(true, "Book Pages") + kLinkRows + kReaderNoteRows + kV8Rows + kV10Rows + kV12Rows +
           "INSERT INTO relationships (id, character_a_id, character_b_id, type) VALUES ('r3', 'ch1', 'ch4', "
           "'spouse');\n"
           "INSERT INTO export_preset_overrides (preset_id, settings, updated_at) VALUES ('print-book-trade', '{}', "
           "'2024-01-01T00:00:00Z');\n";
}

// Describes each table as sorted lines for columns, foreign keys, indexes and CHECK clauses.
// Because of the sorting, a column added at the end and one declared in the middle give the same
// shape, so a migrated database can be compared with one created in another column order.
std::map<std::string, std::string> schema_shape(Connection& conn) {
    std::map<std::string, std::string> shape;
    for (const auto& table : user_tables(conn)) {
        std::vector<std::string> parts;
        auto columns = conn.query_all(
            fmt::format("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('{}')", table),
            [](const Row& r) {
                // pk is 0 for ordinary columns and otherwise the 1-based place in the primary key,
                // so scene_characters yields KEY1 and KEY2. The name column of books reads: col
                // name TEXT NOT NULL DEFAULT 'Untitled Book'.
                return fmt::format("col {} {}{}{}{}", r.text(0), r.text(1), r.int64(2) ? " NOT NULL" : "",
                                   r.is_null(3) ? "" : " DEFAULT " + r.text(3),
                                   r.int64(4) ? fmt::format(" KEY{}", r.int64(4)) : "");
            });
        auto keys = conn.query_all(
            fmt::format("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('{}')", table),
            [](const Row& r) {
                // The parent is printed by name, so a reference to "_scenes_v8" differs from one
                // to scenes; whether the parent exists is not looked up.
                return fmt::format("fk {} -> {}({}) ON DELETE {}", r.text(0), r.text(1), r.text(2), r.text(3));
            });
        // origin 'c' selects indexes made by CREATE INDEX and leaves out those SQLite makes itself
        // for PRIMARY KEY and UNIQUE. A line reads: index idx_chapters_book(book_id,sort_order).
        // Whether an index is unique is not recorded.
        auto indexes = conn.query_all(
            fmt::format("SELECT il.name, (SELECT group_concat(name, ',') FROM pragma_index_info(il.name)) FROM "
                        "pragma_index_list('{}') il WHERE il.origin = 'c'",
                        table),
            [](const Row& r) { return fmt::format("index {}({})", r.text(0), r.text(1)); });
        EXPECT_TRUE(columns && keys && indexes);
        parts.insert(parts.end(), columns->begin(), columns->end());
        parts.insert(parts.end(), keys->begin(), keys->end());
        parts.insert(parts.end(), indexes->begin(), indexes->end());
        auto sql =
            query_text(conn, fmt::format("SELECT sql FROM sqlite_master WHERE type='table' AND name='{}'", table));
        for (auto& clause : check_clauses(sql)) parts.push_back(std::move(clause));
        shape[table] = sorted_join(std::move(parts));
    }
    return shape;
}

// A stricter picture than schema_shape: the stored SQL and the order of columns count, along with
// the values. Rows are sorted, so their storage order does not matter. Timestamps are included, so
// it suits comparing one database before and after a step, not two loads of the same script.
std::string dump_database(Connection& conn) {
    std::string text;
    // Has no filter, so a table_changes table still shows up in this part, though user_tables
    // keeps its rows out of the next.
    auto sql = conn.query_all("SELECT type, name, sql FROM sqlite_master ORDER BY type, name",
                              [](const Row& r) { return r.text(0) + " " + r.text(1) + ": " + r.text(2); });
    EXPECT_TRUE(sql.has_value());
    for (const auto& line : *sql) text += line + "\n";
    for (const auto& table : user_tables(conn)) {
        auto rows = conn.query_all(fmt::format("SELECT * FROM \"{}\"", table), [](const Row& r) {
            std::string line;
            // A bar follows each cell, the last included: the scene_characters row reads s1|ch1|.
            for (int i = 0; i < r.column_count(); ++i) line += (r.is_null(i) ? "NULL" : r.text(i)) + "|";
            return line;
        });
        EXPECT_TRUE(rows.has_value());
        text += "== " + table + "\n" + sorted_join(*rows);
    }
    return text;
}

// A table that exists but is empty gets an entry with an empty list, so lost rows and a lost table
// can be told apart. Tables without an id column, such as schema_meta and scene_characters, are
// absent.
std::map<std::string, std::vector<std::string>> ids_by_table(Connection& conn) {
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto& table : user_tables(conn)) {
        // query_int gives -1 on failure, which is not 0, so a failed lookup goes on to the SELECT
        // instead of passing for a table without ids.
        if (query_int(conn, fmt::format("SELECT count(*) FROM pragma_table_info('{}') WHERE name = 'id'", table)) == 0)
            continue;
        auto rows = conn.query_all(fmt::format("SELECT id FROM \"{}\" ORDER BY id", table),
                                   [](const Row& r) { return r.text(0); });
        EXPECT_TRUE(rows.has_value());
        ids[table] = *rows;
    }
    return ids;
}

// On failure it marks the test with the SQL and the error and returns an empty string, in which
// schema_shape would find no CHECK clauses.
std::string query_text(Connection& conn, const std::string& sql) {
    auto value = conn.query_value<std::string>(sql);
    EXPECT_TRUE(value.has_value()) << sql << ": " << (value ? "" : value.error().display());
    return value ? *value : std::string{};
}

// The -1 returned on failure cannot be mistaken for a count, which is never negative; for other
// queries, the recorded test failure tells the two apart.
std::int64_t query_int(Connection& conn, const std::string& sql) {
    auto value = conn.query_value<std::int64_t>(sql);
    EXPECT_TRUE(value.has_value()) << sql << ": " << (value ? "" : value.error().display());
    return value ? *value : -1;
}

}  // namespace tolvan::testing
