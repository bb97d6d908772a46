// The objects of the story bible, with the scenes that introduce and resolve them.

#include "util/uuid.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Keeps the items of a project: lists them, finds one by name, and adds, updates or deletes them.
// Full reads go through one column list and map_item, so they all give records of the same shape.
// Adding stores just an id and a name, and the remaining details arrive through a later update
// that writes them all at once. The commands open the project's database, call these functions and
// answer in JSON.
#define ITEM_COLUMNS                                                                                  \
    "id, name, item_type, created_date, description, provenance, significance, requires_resolution, " \
    "introduced_in_scene_id, resolved_in_scene_id, COALESCE(featured_image, '')"

Result<Item> map_item(const store::Row& row) {
    detail::RowReader r(row);
    // Each index is a place in ITEM_COLUMNS, and the values fill Item by position. The scene ids
    // at 8 and 9 may be NULL, meaning no such scene is set. The image at 10 can be read as plain
    // text because the query turns NULL into an empty string.
    Item i{r.text(0), r.text(1), r.text(2),          r.text(3),          r.text(4), r.text(5),
           r.text(6), r.flag(7), r.optional_text(8), r.optional_text(9), r.text(10)};
    return r.finish(std::move(i));
}

}  // namespace

Result<std::vector<Item>> query_all_items(Connection& conn) {
    return conn.query_all("SELECT " ITEM_COLUMNS " FROM items ORDER BY name", map_item);
}

Result<std::vector<std::string>> query_item_names(Connection& conn) {
    // Reads the one column needed instead of whole items; the order is the same as in
    // query_all_items.
    return conn.query_all("SELECT name FROM items ORDER BY name", detail::map_text);
}

Result<Item> insert_item(Connection& conn, const std::string& name) {
    Item i;
    i.id = new_uuid();
    i.name = name;
    // Columns not named here take the table's defaults, while the returned record keeps the
    // defaults of Item. The two should agree, since the row is not read back.
    auto done = conn.execute("INSERT INTO items (id, name) VALUES (?1, ?2)", i.id, name);
    if (!done) return fail(done.error());
    return i;
}

Result<void> update_item_row(Connection& conn, const std::string& id, const std::string& name,
                             const std::string& item_type, const std::string& created_date,
                             const std::string& description, const std::string& provenance,
                             const std::string& significance, bool requires_resolution,
                             const std::optional<std::string>& introduced_in_scene_id,
                             const std::optional<std::string>& resolved_in_scene_id) {
    // Every column listed is replaced, even when the caller changed only one, so the current
    // values of the rest must be sent along. The featured image is not in the list and survives an
    // update. The parameters are numbered, which lets id come first as ?1 although it is used
    // last.
    return detail::discard(conn.execute(
        "UPDATE items SET name = ?2, item_type = ?3, created_date = ?4, description = ?5, provenance = ?6, "
        "significance = ?7, requires_resolution = ?8, introduced_in_scene_id = ?9, resolved_in_scene_id = ?10, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1",
        id, name, item_type, created_date, description, provenance, significance, requires_resolution,
        introduced_in_scene_id, resolved_in_scene_id));
}

Result<std::optional<Item>> find_item_by_name(Connection& conn, const std::string& name) {
    // Case is ignored for ASCII letters only, so "Ring" also finds "RING". The name has to match
    // in full, and where several items share it, LIMIT 1 returns one of them in no promised order.
    return conn.query_optional("SELECT " ITEM_COLUMNS " FROM items WHERE name = ?1 COLLATE NOCASE LIMIT 1", map_item,
                               name);
}

namespace detail {

void register_item_commands(CommandTable& table) {
    table.sync(
        "get_all_items",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_all_items(c)); });
        },
        "projectId");
    table.sync(
        "add_item",
        [](const CommandContext&, std::string project_id, std::string name) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(insert_item(c, name)); });
        },
        "projectId", "name");
    table.sync(
        "update_item",
        [](const CommandContext&, std::string project_id, std::string id, std::string name, std::string item_type,
           std::string created_date, std::string description, std::string provenance, std::string significance,
           bool requires_resolution, std::optional<std::string> introduced_in_scene_id,
           std::optional<std::string> resolved_in_scene_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // Six strings follow one another here, so a swapped pair would still compile and
                // end up in the wrong columns. Keep this order equal to the signature of
                // update_item_row and to the names listed below.
                return answer(update_item_row(c, id, name, item_type, created_date, description, provenance,
                                              significance, requires_resolution, introduced_in_scene_id,
                                              resolved_in_scene_id));
            });
        },
        "projectId", "id", "name", "itemType", "createdDate", "description", "provenance", "significance",
        "requiresResolution", "introducedInSceneId", "resolvedInSceneId");
    table.sync(
        "delete_item",
        [](const CommandContext&, std::string project_id, std::string id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                // Deleting needs no scope of its own, since a single statement either takes effect
                // whole or not at all.
                return answer(discard(c.execute("DELETE FROM items WHERE id = ?1", id)));
            });
        },
        "projectId", "id");
}

}  // namespace detail
}  // namespace tolvan::world
