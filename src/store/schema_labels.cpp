// The writer's names for the tables of the schema and the values in them the
// program derives: what keeping work aside compares, lists and brings back.

#include <algorithm>

#include "store/schema.hpp"

namespace tolvan::store::schema {
namespace {

// A chapter's position among the chapters of its kind in its book.
#define CHAPTER_NUMBER                                                                                      \
    "(SELECT count(*) FROM chapters p WHERE p.book_id = m.book_id AND p.chapter_type = m.chapter_type AND " \
    "(p.sort_order < m.sort_order OR (p.sort_order = m.sort_order AND p.id <= m.id)))"
// The argument has to be a string literal, because the text is joined by literal concatenation.
// Inside the subquery the bare id and name belong to characters, while m is the row being named.
// The result is NULL when no character matches, and || passes a NULL on to the whole name, which
// is why the relationships entry wraps its joined names in COALESCE.
#define CHARACTER_NAME(column) "(SELECT name FROM characters WHERE id = m." column ")"
#define EVENT_NAME(column) "(SELECT name FROM events WHERE id = m." column ")"
// On text, substr counts characters rather than bytes, so the cut never splits a UTF-8 sequence.
#define EXCERPT(column) "substr(m." column ", 1, 60)"

// Each name expression is evaluated with the row aliased as m, so a new entry must use that alias.
// Unnamed chapters and scenes are numbered by counting the rows up to and including their own,
// with ties on sort_order broken by id: sort_order 1, 1, 2 gives 1, 2 and 3. Scenes with
// deleted_at set are not counted. An entry that leaves out its kind gets the table's name from
// row_label. The array size must grow with the list, since a size too large would leave blank
// entries at the end.
constexpr std::array<TableLabel, 30> kLabels{{
    {"books", "book", "books", "m.name", "name"},
    {"chapters", "chapter", "chapters",
     "COALESCE(NULLIF(m.name, ''), CASE WHEN m.chapter_type = 'regular' THEN 'Chapter ' || " CHAPTER_NUMBER
     " ELSE 'Book Pages' END)",
     "name"},
    {"scenes", "scene", "scenes",
     "'Scene ' || (SELECT count(*) FROM scenes o WHERE o.chapter_id = m.chapter_id AND o.deleted_at IS NULL AND "
     "(o.sort_order < m.sort_order OR (o.sort_order = m.sort_order AND o.id <= m.id))) || "
     "CASE WHEN m.synopsis <> '' THEN ': ' || " EXCERPT("synopsis") " ELSE '' END",
     ""},
    {"characters", "character", "characters", "m.name", "name", false, "character"},
    {"locations", "location", "locations", "m.name", "name", false, "location"},
    {"items", "item", "items", "m.name", "name", false, "item"},
    {"world_entries", "world entry", "world entries", "m.name", "name", false, "world_entry"},
    {"relationships", "relationship", "relationships",
     "COALESCE(NULLIF(m.label, ''), " CHARACTER_NAME("character_a_id") " || ' & ' || " CHARACTER_NAME(
         "character_b_id") ", '')",
     "label", false, "relationship"},
    {"relationship_phases", "relationship phase", "relationship phases",
     "COALESCE(NULLIF(m.label, ''), (SELECT NULLIF(r.label, '') FROM relationships r WHERE r.id = "
     "m.relationship_id), m.type)",
     "label"},
    {"relationship_node_positions", "character position", "character positions", CHARACTER_NAME("character_id"), ""},
    {"timelines", "timeline", "timelines", "m.name", "name"},
    {"events", "event", "events", "m.name", "name", false, "event"},
    {"event_links", "event link", "event links", EVENT_NAME("event_id_a") " || ' and ' || " EVENT_NAME("event_id_b"),
     ""},
    {"knowledge_entries", "knowledge entry", "knowledge entries", EXCERPT("content"), "", true, "knowledge_entry"},
    {"timeline_entity_order", "timeline placement", "timeline placements",
     "(SELECT name FROM timelines WHERE id = m.timeline_id) || ': ' || m.entity_type", ""},
    {"scene_event_links", "scene's event", "scenes' events", EVENT_NAME("event_id"), ""},
    {"scene_characters", "scene's character", "scenes' characters", CHARACTER_NAME("character_id"), ""},
    {"plot_threads", "plot thread", "plot threads", "m.name", "name"},
    {"plot_thread_scenes", "plot thread scene", "plot thread scenes",
     "(SELECT name FROM plot_threads WHERE id = m.plot_thread_id)", ""},
    {"plot_thread_dependencies", "plot thread dependency", "plot thread dependencies",
     "(SELECT name FROM plot_threads WHERE id = m.thread_id)", ""},
    {"book_notes", "note", "notes", "m.title", "title", false, "note"},
    {"reader_notes", "reader note", "reader notes", EXCERPT("content"), "", true, "note"},
    {"project_memories", "memory", "memories", EXCERPT("content"), "", true, "memory"},
    {"chat_groups", "conversation", "conversations",
     "COALESCE(NULLIF(m.name, ''), (SELECT substr(content, 1, 60) FROM chat_messages WHERE group_id = m.id "
     "ORDER BY created_at LIMIT 1), '')",
     "name", true},
    {"chat_messages", "chat message", "chat messages", EXCERPT("content"), "", true},
    {"chat_memories", "conversation summary", "conversation summaries", EXCERPT("summary"), "", true},
    {"chat_pinned_context", "pinned fact", "pinned facts", EXCERPT("content"), "", true},
    {"message_feedback", "message rating", "message ratings",
     "m.rating || ': ' || COALESCE((SELECT substr(content, 1, 40) FROM chat_messages WHERE id = m.message_id), '')",
     ""},
    {"export_preset_overrides", "export preset", "export presets", "m.preset_id", ""},
    {"schema_meta", "project setting", "project settings", "m.key", ""},
}};

#undef CHAPTER_NUMBER
#undef CHARACTER_NAME
#undef EVENT_NAME
#undef EXCERPT

// Entries are matched on table and column together, so the synopsis of a book and that of a scene
// get different labels. column_label hands out pointers into this array, which stay valid for the
// life of the program.
constexpr std::array<ColumnLabel, 7> kColumnLabels{{
    {"books", "synopsis", "book synopsis", "book synopses"},
    {"books", "concept", "book concept", "book concepts"},
    {"books", "blurb", "book blurb", "book blurbs"},
    {"chapters", "name", "chapter name", "chapter names"},
    {"chapters", "summary", "chapter summary", "chapter summaries"},
    {"scenes", "synopsis", "scene synopsis", "scene synopses"},
    {"scenes", "outline_notes", "scene's outline notes", "scenes' outline notes"},
}};

}  // namespace

// Both column and rows must be empty for a match. That makes chunks derived as a whole, but not
// schema_meta, where a condition picks out only some of the rows.
bool is_derived_table(std::string_view table) {
    return std::any_of(kDerivedColumns.begin(), kDerivedColumns.end(),
                       [&](const DerivedValue& d) { return d.table == table && d.column.empty() && d.rows.empty(); });
}

// An entry without a table applies to all tables, so updated_at is derived everywhere. Entries
// with a row condition do not count: x of relationship_node_positions gives false, because a
// pinned row's x is the writer's own. A caller that needs those cases has to apply the condition
// from kDerivedColumns itself.
bool is_derived_column(std::string_view table, std::string_view column) {
    return is_derived_table(table) ||
           std::any_of(kDerivedColumns.begin(), kDerivedColumns.end(), [&](const DerivedValue& d) {
               return (d.table.empty() || d.table == table) && d.column == column && d.rows.empty();
           });
}

std::span<const TableLabel> table_labels() { return kLabels; }
std::span<const ColumnLabel> column_labels() { return kColumnLabels; }

// The result owns its strings, so it can outlive the view passed in. Table names are compared
// exactly, including case.
RowLabel row_label(std::string_view table) {
    for (const TableLabel& l : kLabels) {
        if (l.table == table) {
            return {std::string(l.table),
                    std::string(l.label),
                    std::string(l.plural),
                    std::string(l.name_sql),
                    std::string(l.name_column),
                    l.quoted,
                    std::string(l.kind.empty() ? l.table : l.kind)};
        }
    }
    std::string one(table);
    std::replace(one.begin(), one.end(), '_', ' ');
    // The plural is copied before the singular is cut down, so a name already in the plural keeps
    // its spelling.
    std::string many = one;
    // The "ies" test has to come before the plain "s" test, which would also match and turn "side
    // stories" into "side storie" instead of "side story". A name without a final s is taken as
    // the singular, so "draft" gets the plural "drafts".
    if (one.ends_with("ies")) {
        one = one.substr(0, one.size() - 3) + "y";
    } else if (one.ends_with("s")) {
        one.pop_back();
    } else {
        many += "s";
    }
    return {std::string(table), one, many, "", "", false, std::string(table)};
}

// Returns null unless exactly one column changed and it has a label. A chapter with only its
// summary changed gives "chapter summary"; with name and summary both changed it gives null.
const ColumnLabel* column_label(std::string_view table, std::span<const std::string> changed) {
    // This check also keeps front() from being called on an empty span.
    if (changed.size() != 1) return nullptr;
    for (const ColumnLabel& l : kColumnLabels) {
        if (l.table == table && l.column == changed.front()) return &l;
    }
    return nullptr;
}

}  // namespace tolvan::store::schema
