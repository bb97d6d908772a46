// The places of the story bible; a location may sit inside another.

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Keeps the places of a project, with their aliases and an optional parent, and offers commands to
// list, add, update and delete them. Aliases travel as one JSON text that is stored and returned
// without being parsed here. Reads share one column list and mapper, which fill in an empty list
// or empty text where the aliases or image are NULL. Lookup by name also searches inside the alias
// text.
#define LOCATION_COLUMNS                                                                                 \
    "id, name, COALESCE(aliases, '[]'), parent_id, location_type, description, mood, sensory, history, " \
    "COALESCE(featured_image, '')"

Result<Location> map_location(const store::Row& row) {
    detail::RowReader r(row);
    // The order must stay that of LOCATION_COLUMNS, because Location is filled by position.
    // parent_id at index 3 is the one optional value; it is unset for a place that lies in no
    // other.
    Location l{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4),
               r.text(5), r.text(6), r.text(7), r.text(8),          r.text(9)};
    return r.finish(std::move(l));
}

}  // namespace

Result<std::vector<Location>> query_all_locations(Connection& conn) {
    return conn.query_all("SELECT " LOCATION_COLUMNS " FROM locations ORDER BY name", map_location);
}

Result<std::vector<std::string>> query_location_names(Connection& conn) {
    return conn.query_all("SELECT name FROM locations ORDER BY name", detail::map_text);
}

Result<Location> insert_location(Connection& conn, const std::string& name) {
    Location l;
    l.id = new_uuid();
    l.name = name;
    // Matches what a read gives for a row whose aliases are NULL, so the caller gets a valid empty
    // JSON list at once and not an empty string.
    l.aliases = "[]";
    auto done = conn.execute("INSERT INTO locations (id, name) VALUES (?1, ?2)", l.id, name);
    if (!done) return fail(done.error());
    return l;
}

Result<void> update_location_row(Connection& conn, const std::string& id, const std::string& name,
                                 const std::string& aliases, const std::optional<std::string>& parent_id,
                                 const std::string& location_type, const std::string& description,
                                 const std::string& mood, const std::string& sensory, const std::string& history) {
    // All eight editable columns are replaced together, so a caller must send the unchanged ones
    // too; leaving out the parent takes the place out of its former one. The featured image is not
    // touched.
    return detail::discard(conn.execute(
        "UPDATE locations SET name = ?2, aliases = ?3, parent_id = ?4, location_type = ?5, description = ?6, "
        "mood = ?7, sensory = ?8, history = ?9, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
        id, name, aliases, parent_id, location_type, description, mood, sensory, history));
}

Result<std::optional<Location>> find_location_by_name(Connection& conn, const std::string& name) {
    // The quote ties the name to the start of an alias within the JSON text: for "Mill" the
    // pattern %"Mill% finds ["Old House","Mill"] but not ["Old Mill"]. There is no closing quote,
    // so "Mill" also finds ["Mill Lane"]. Escaping makes a % or _ in the name stand for itself.
    const std::string pattern = "%\"" + store::escape_like(name) + "%";
    // The ESCAPE character must be the one escape_like puts in, a backslash, doubled here for C++.
    // A match by name has no precedence over a match by alias: LIMIT 1 takes whichever row SQLite
    // reaches first.
    return conn.query_optional("SELECT " LOCATION_COLUMNS
                               " FROM locations WHERE name = ?1 COLLATE NOCASE OR aliases LIKE ?2 ESCAPE '\\' "
                               "LIMIT 1",
                               map_location, name, pattern);
}

namespace detail {

void register_location_commands(CommandTable& table) {
    table.sync(
        "get_all_locations",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_all_locations(c)); });
        },
        "projectId");
    table.sync(
        "add_location",
        [](const CommandContext&, std::string project_id, std::string name) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(insert_location(c, name)); });
        },
        "projectId", "name");
    table.sync(
        "update_location",
        [](const CommandContext&, std::string project_id, std::string id, std::string name, std::string aliases,
           std::optional<std::string> parent_id, std::string location_type, std::string description, std::string mood,
           std::string sensory, std::string history) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // Apart from the parent these are all strings, so the compiler won't notice two
                // that change places; the order has to follow update_location_row.
                return answer(update_location_row(c, id, name, aliases, parent_id, location_type, description, mood,
                                                  sensory, history));
            });
        },
        "projectId", "id", "name", "aliases", "parentId", "locationType", "description", "mood", "sensory", "history");
    table.sync(
        "delete_location",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // The statement names only the place itself; what becomes of places that have it
                // as their parent is up to the table's own rules.
                return answer(discard(c.execute("DELETE FROM locations WHERE id = ?1", id)));
            });
        },
        "projectId", "id");
}

}  // namespace detail
}  // namespace tolvan::world
