// The lore of the story bible: named entries of free text in categories.

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Shared by both SELECTs so that their columns stay in the order map_world_entry reads. It is a
// macro because adjacent string literals join at compile time, which a constant would not do.
// COALESCE is needed since the mapper reads column 4 with text(), which rejects NULL.
#define WORLD_ENTRY_COLUMNS "id, name, category, content, COALESCE(featured_image, '')"

Result<WorldEntry> map_world_entry(const store::Row& row) {
    detail::RowReader r(row);
    WorldEntry w{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
    return r.finish(std::move(w));
}

}  // namespace

Result<std::vector<WorldEntry>> query_all_world_entries(Connection& conn) {
    return conn.query_all("SELECT " WORLD_ENTRY_COLUMNS " FROM world_entries ORDER BY category, name", map_world_entry);
}

// Only three columns are written; the others take the table's defaults. The returned record is
// built here and not read back, so its content and featured_image are simply empty.
Result<WorldEntry> insert_world_entry(Connection& conn, const std::string& name, const std::string& category) {
    WorldEntry w;
    w.id = new_uuid();
    w.name = name;
    w.category = category;
    auto done =
        conn.execute("INSERT INTO world_entries (id, name, category) VALUES (?1, ?2, ?3)", w.id, name, category);
    if (!done) return fail(done.error());
    return w;
}

// Overwrites every editable column, so a caller changing one field must pass the current values of
// the rest. An empty featured_image is stored as '' and reads back the same as NULL.
Result<void> update_world_entry_row(Connection& conn, const std::string& id, const std::string& name,
                                    const std::string& category, const std::string& content,
                                    const std::string& featured_image) {
    return detail::discard(
        conn.execute("UPDATE world_entries SET name = ?2, category = ?3, content = ?4, featured_image = ?5, "
                     "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
                     id, name, category, content, featured_image));
}

Result<std::optional<WorldEntry>> find_world_entry_by_name(Connection& conn, const std::string& name) {
    // An equality test, so % or _ in the name needs no escaping here. NOCASE folds only A to Z:
    // "elves" finds "Elves", but "élan" does not find "Élan".
    return conn.query_optional("SELECT " WORLD_ENTRY_COLUMNS
                               " FROM world_entries WHERE name = ?1 COLLATE NOCASE LIMIT 1",
                               map_world_entry, name);
}

namespace detail {

void register_world_entry_commands(CommandTable& table) {
    table.sync(
        "get_all_world_entries",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_all_world_entries(c)); });
        },
        "projectId");
    table.sync(
        "add_world_entry",
        [](const CommandContext&, std::string project_id, std::string name, std::string category) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(insert_world_entry(c, name, category)); });
        },
        "projectId", "name", "category");
    table.sync(
        "update_world_entry",
        [](const CommandContext&, std::string project_id, std::string id, std::string name, std::string category,
           std::string content, std::string featured_image) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // All six values are strings, so a swapped pair would compile and store text in
                // the wrong column. Keep this order equal to that of update_world_entry_row.
                return answer(update_world_entry_row(c, id, name, category, content, featured_image));
            });
        },
        "projectId", "id", "name", "category", "content", "featuredImage");
    table.sync(
        "delete_world_entry",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // Deleting an id that is already gone matches no row and is not an SQL error, so
                // repeating the command does no harm.
                return answer(discard(c.execute("DELETE FROM world_entries WHERE id = ?1", id)));
            });
        },
        "projectId", "id");
}

}  // namespace detail
}  // namespace tolvan::world
