// Where each character's node stands on the relationship graph.

#include <fmt/format.h>

#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world::detail {
namespace {

// One row per character: the conflict clause relies on character_id being unique, so a second save
// for the same character overwrites x, y and pinned instead of adding a row.
constexpr std::string_view kUpsert =
    "INSERT INTO relationship_node_positions (character_id, x, y, pinned) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(character_id) DO UPDATE SET x = excluded.x, y = excluded.y, pinned = excluded.pinned";

Result<std::vector<NodePosition>> query_node_positions(Connection& conn) {
    // A coordinate must be a number; an integer reads as its double.
    return conn.query_all("SELECT character_id, x, y, pinned, typeof(x), typeof(y) FROM relationship_node_positions",
                          [](const store::Row& row) -> Result<NodePosition> {
                              // Columns 4 and 5 hold typeof(x) and typeof(y), so column - 3 names
                              // the coordinate itself in the message: 4 gives 1 for x, 5 gives 2
                              // for y. A NULL coordinate has the type "null" and is refused as
                              // well.
                              for (int column : {4, 5}) {
                                  const auto kind = row.text(column);
                                  if (kind != "real" && kind != "integer") {
                                      return fail(AppError::database(
                                          fmt::format("Invalid column type {} at index: {}", kind, column - 3)));
                                  }
                              }
                              RowReader r(row);
                              NodePosition p{r.text(0), row.real(1), row.real(2), r.flag(3)};
                              return r.finish(std::move(p));
                          });
}

// Earlier elements stay saved when a later one fails.
Result<void> save_batch(Connection& conn, const std::vector<NodePosition>& positions) {
    // An empty list succeeds without a write. When a character appears twice, its later element
    // wins, because each upsert overwrites the one before.
    for (const auto& p : positions) {
        auto saved = conn.execute(kUpsert, p.character_id, p.x, p.y, p.pinned);
        if (!saved) return fail(saved.error());
    }
    return {};
}

}  // namespace

// The strings after each lambda name its parameters in order, leaving out the context, so a
// parameter added or moved needs its name added or moved too.
void register_node_position_commands(CommandTable& table) {
    table.sync(
        "get_node_positions",
        [](const CommandContext&, std::string project_id) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(query_node_positions(c)); });
        },
        "projectId");
    table.sync(
        "save_node_position",
        [](const CommandContext&, std::string project_id, std::string character_id, double x, double y,
           bool pinned) -> Result<json> {
            return with_db(project_id, [&](Connection& c) {
                return answer(discard(c.execute(kUpsert, character_id, x, y, pinned)));
            });
        },
        "projectId", "characterId", "x", "y", "pinned");
    // Each element is read by from_json for NodePosition in records.cpp, which demands all four
    // keys.
    table.sync(
        "save_node_positions_batch",
        [](const CommandContext&, std::string project_id, std::vector<NodePosition> positions) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(save_batch(c, positions)); });
        },
        "projectId", "positions");
}

}  // namespace tolvan::world::detail
