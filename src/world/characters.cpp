// The characters of the story bible.

#include <algorithm>

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// One column list and one mapping for the listing and the name lookup.
#define CHARACTER_COLUMNS                                                                                          \
    "id, name, aliases, role, description, appearance, personality, speaking_style, backstory, goals, strengths, " \
    "weaknesses, arc_notes, featured_image"

// Columns are taken by position, so the order of CHARACTER_COLUMNS, the indices 0 to 13 here and
// the field order of Character must change together. Every field is read as text, so a swapped
// pair would still compile and put, say, goals (9) into strengths (10).
Result<Character> map_character(const store::Row& row) {
    detail::RowReader r(row);
    Character c{r.text(0), r.text(1), r.text(2), r.text(3),  r.text(4),  r.text(5),  r.text(6),
                r.text(7), r.text(8), r.text(9), r.text(10), r.text(11), r.text(12), r.text(13)};
    // The text calls above hand back plain values, so this is where the mapping's Result, success
    // or failure, is made.
    return r.finish(std::move(c));
}

}  // namespace

// Loads all fourteen columns and lets SQLite sort; the listing below is the narrower read, with
// four columns and its own sort.
Result<std::vector<Character>> query_all_characters(Connection& conn) {
    return conn.query_all("SELECT " CHARACTER_COLUMNS " FROM characters ORDER BY name", map_character);
}

Result<std::vector<CharacterListing>> query_character_listing(Connection& conn) {
    // Read in table order and sorted here: SQLite's sorter would copy every
    // description through its own buffers. Names compare by bytes and equal
    // names keep the table order, as in ORDER BY name.
    auto rows = conn.query_all("SELECT id, name, role, description FROM characters ORDER BY rowid",
                               [](const store::Row& row) -> Result<CharacterListing> {
                                   // These indices belong to the four-column SELECT above, not to
                                   // CHARACTER_COLUMNS: description is 3 here but 4 in
                                   // map_character.
                                   detail::RowReader r(row);
                                   CharacterListing c{r.text(0), r.text(1), r.text(2), r.text(3)};
                                   return r.finish(std::move(c));
                               });
    // A failed query skips the sort and is returned as it came. The sort must stay stable to keep
    // the rowid order among equal names: rows Bob (1), Ann (2), Bob (3) come out as Ann, Bob (1),
    // Bob (3). Byte order puts "Zoe" before "anna", as capitals have lower codes.
    if (rows) std::ranges::stable_sort(*rows, {}, &CharacterListing::name);
    return rows;
}

// The id is made here, before the INSERT, so the new character can be returned without reading the
// row back. The fields not set here stay as Character's own defaults leave them.
Result<Character> insert_character(Connection& conn, const std::string& name, const std::string& role) {
    Character c;
    c.id = new_uuid();
    c.name = name;
    c.role = role;
    // Set on the returned object only: the INSERT below does not name the aliases column, so the
    // row gets the table's default for it.
    c.aliases = "[]";
    auto done = conn.execute("INSERT INTO characters (id, name, role) VALUES (?1, ?2, ?3)", c.id, name, role);
    if (!done) return fail(done.error());
    return c;
}

// Overwrites all twelve editable columns at once, so a caller changing one field must pass the
// current text of the others too. The featured_image column is left alone; the image commands
// write it.
Result<void> update_character_row(Connection& conn, const std::string& id, const std::string& name,
                                  const std::string& aliases, const std::string& role, const std::string& description,
                                  const std::string& appearance, const std::string& personality,
                                  const std::string& speaking_style, const std::string& backstory,
                                  const std::string& goals, const std::string& strengths, const std::string& weaknesses,
                                  const std::string& arc_notes) {
    // Values bind in argument order, which is why id comes first although its ?1 stands last in
    // the statement. An id that matches no row changes nothing, and SQLite does not count that as
    // an error. The time is UTC with milliseconds, in the form 12:30:05.250Z after the date, so
    // these stamps sort correctly as text.
    auto done = conn.execute(
        "UPDATE characters SET name = ?2, aliases = ?3, role = ?4, description = ?5, appearance = ?6, "
        "personality = ?7, speaking_style = ?8, backstory = ?9, goals = ?10, strengths = ?11, weaknesses = ?12, "
        "arc_notes = ?13, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
        id, name, aliases, role, description, appearance, personality, speaking_style, backstory, goals, strengths,
        weaknesses, arc_notes);
    if (!done) return fail(done.error());
    return {};
}

// Finds a character by its whole name or by the start of an alias. For "Ann" the alias pattern is
// %"Ann%, which matches ["Annie"] but not ["Joanne"], because the quote must stand right before
// the name.
Result<std::optional<Character>> find_character_by_name(Connection& conn, const std::string& name) {
    // The alias pattern is an opening quote then the name, so it matches an
    // alias that begins with the name.
    const std::string pattern = "%\"" + store::escape_like(name) + "%";
    // The name is bound twice: raw for the = comparison and escaped for LIKE. SQLite's LIKE has no
    // escape character unless the ESCAPE clause names one, so the clause and escape_like belong
    // together. NOCASE folds ASCII letters only. No ORDER BY ranks a name match above an alias
    // match; LIMIT 1 keeps a single row.
    return conn.query_optional("SELECT " CHARACTER_COLUMNS
                               " FROM characters WHERE name = ?1 COLLATE NOCASE OR aliases LIKE ?2 ESCAPE '\\' "
                               "LIMIT 1",
                               map_character, name, pattern);
}

namespace detail {

// The strings after each handler name its arguments in the order of its parameters, the context
// left out. The parameters are all std::string, so the compiler does not notice two names in the
// wrong order.
void register_character_commands(CommandTable& table) {
    table.sync(
        "get_all_characters",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_all_characters(c)); });
        },
        "projectId");
    table.sync(
        "add_character",
        [](const CommandContext&, std::string project_id, std::string name, std::string role) -> Result<json> {
            // The answer carries the generated id, which update_character and delete_character
            // take to find the row.
            return with_db(project_id, [&](Connection& c) { return answer(insert_character(c, name, role)); });
        },
        "projectId", "name", "role");
    table.sync(
        "update_character",
        [](const CommandContext&, std::string project_id, std::string id, std::string name, std::string aliases,
           std::string role, std::string description, std::string appearance, std::string personality,
           std::string speaking_style, std::string backstory, std::string goals, std::string strengths,
           std::string weaknesses, std::string arc_notes) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(update_character_row(c, id, name, aliases, role, description, appearance, personality,
                                                   speaking_style, backstory, goals, strengths, weaknesses, arc_notes));
            });
        },
        "projectId", "id", "name", "aliases", "role", "description", "appearance", "personality", "speakingStyle",
        "backstory", "goals", "strengths", "weaknesses", "arcNotes");
    table.sync(
        "delete_character",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // The value execute returns is dropped, so the caller learns only whether the
                // statement failed. The image file has a command of its own, delete_entity_image.
                return answer(discard(c.execute("DELETE FROM characters WHERE id = ?1", id)));
            });
        },
        "projectId", "id");
}

}  // namespace detail
}  // namespace tolvan::world
