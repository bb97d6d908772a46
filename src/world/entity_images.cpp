// The featured image of a character, location, item or world entry: one file
// per entity under assets/entities, named by the entity id.

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "shell/paths.hpp"
#include "util/image_file.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world::detail {
namespace fs = std::filesystem;
namespace {

// Relative to the project folder. It is joined to that folder for disk access and written without
// it into featured_image, so the stored value does not depend on where the project lies.
constexpr std::string_view kImagesFolder = "assets/entities";

// Both the check for a known entity type and the source of the table name in the UPDATE. A new
// type with an image needs a line here, and its table needs the id, featured_image and updated_at
// columns.
std::optional<std::string_view> table_of(std::string_view entity_type) {
    if (entity_type == "character") return "characters";
    if (entity_type == "location") return "locations";
    if (entity_type == "item") return "items";
    if (entity_type == "world_entry") return "world_entries";
    return std::nullopt;
}

AppError unknown_type(std::string_view entity_type) {
    return AppError::invalid(fmt::format("Unknown entity type: {}", entity_type));
}

// The id becomes a file name, so only the UUID text form may pass.
Result<void> check_entity_id(std::string_view entity_id) {
    if (!is_project_id(entity_id)) return fail(AppError::invalid(fmt::format("Invalid entity id: {}", entity_id)));
    return {};
}

// Writes the path, or an empty text to clear it. SQL cannot bind a table name as a parameter, so
// it is formatted into the statement, while the id and value stay bound.
Result<void> set_entity_featured_image(Connection& conn, std::string_view entity_type, const std::string& entity_id,
                                       const std::string& value) {
    auto table = table_of(entity_type);
    if (!table) return fail(unknown_type(entity_type));
    // The table name comes from the fixed list above, never from the caller.
    const std::string sql = fmt::format(
        "UPDATE {} SET featured_image = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", *table);
    return discard(conn.execute(sql, entity_id, value));
}

// The source file, entity type and id are all checked before store_image is called, so a refused
// request leaves the stored image and the row as they were. The answer is the same relative path
// that goes into the row.
Result<json> upload_entity_image(const std::string& project_id, const std::string& entity_type,
                                 const std::string& entity_id, const std::string& source_path) {
    const fs::path source(source_path);
    auto ext = check_image_source(source, MAX_ENTITY_IMAGE_BYTES);
    if (!ext) return fail(ext.error());
    // Only tested here; set_entity_featured_image looks the table up again. Without this test an
    // unknown type would show up only once store_image had begun its work.
    if (!table_of(entity_type)) return fail(unknown_type(entity_type));
    if (auto checked = check_entity_id(entity_id); !checked) return fail(checked.error());

    auto root = project_dir(project_id);
    if (!root) return fail(root.error());
    // The callback receives the stored file's name and records it in the row, opening the database
    // only at that point. A failure to open or update is returned to store_image, not straight to
    // the caller.
    auto stored = store_image(*root / kImagesFolder, entity_id, source, *ext, MAX_ENTITY_IMAGE_BYTES,
                              [&](const std::string& file_name) -> Result<void> {
                                  auto conn = open_db(project_id);
                                  if (!conn) return fail(conn.error());
                                  return set_entity_featured_image(*conn, entity_type, entity_id,
                                                                   fmt::format("{}/{}", kImagesFolder, file_name));
                              });
    if (!stored) return fail(stored.error());
    return json(fmt::format("{}/{}", kImagesFolder, *stored));
}

// The id must pass its check first, since it picks which files are removed.
Result<json> delete_entity_image(const std::string& project_id, const std::string& entity_type,
                                 const std::string& entity_id) {
    if (auto checked = check_entity_id(entity_id); !checked) return fail(checked.error());
    auto root = project_dir(project_id);
    if (!root) return fail(root.error());
    remove_images_of(*root / kImagesFolder, entity_id);
    auto conn = open_db(project_id);
    if (!conn) return fail(conn.error());
    // The column is cleared with an empty text rather than NULL, in keeping with map_character,
    // which reads featured_image as a plain text column.
    return answer(set_entity_featured_image(*conn, entity_type, entity_id, ""));
}

}  // namespace

// As in the other command tables, the argument names follow the order of the handler's parameters.
void register_image_commands(CommandTable& table) {
    table.sync(
        "upload_entity_image",
        [](const CommandContext&, std::string project_id, std::string entity_type, std::string entity_id,
           std::string source_path) -> Result<json> {
            return upload_entity_image(project_id, entity_type, entity_id, source_path);
        },
        "projectId", "entityType", "entityId", "sourcePath");
    table.sync(
        "delete_entity_image",
        [](const CommandContext&, std::string project_id, std::string entity_type,
           std::string entity_id) -> Result<json> { return delete_entity_image(project_id, entity_type, entity_id); },
        "projectId", "entityType", "entityId");
}

}  // namespace tolvan::world::detail
