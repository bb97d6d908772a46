// The pick list behind an @-mention: entities of five kinds whose names match
// what the author typed.

#include <algorithm>

#include "util/unicode.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

constexpr std::size_t kMaxSuggestions = 20;

// Per kind: the query and the entity type it answers. Each takes ten rows in
// byte order of the name before the merge.
struct KindQuery {
    std::string_view sql;
    std::string_view entity_type;
    bool subtitle_may_be_null;
};
constexpr KindQuery kKinds[] = {
    {"SELECT id, name, role FROM characters WHERE name LIKE ?1 COLLATE NOCASE OR aliases LIKE ?1 COLLATE NOCASE "
     "ORDER BY name LIMIT 10",
     "character", false},
    {"SELECT id, name, location_type FROM locations WHERE name LIKE ?1 COLLATE NOCASE ORDER BY name LIMIT 10",
     "location", false},
    {"SELECT id, name, item_type FROM items WHERE name LIKE ?1 COLLATE NOCASE ORDER BY name LIMIT 10", "item", false},
    {"SELECT e.id, e.name, t.name FROM events e LEFT JOIN timelines t ON t.id = e.timeline_id "
     "WHERE e.name LIKE ?1 COLLATE NOCASE ORDER BY e.name LIMIT 10",
     "event", true},
    {"SELECT id, name, category FROM world_entries WHERE name LIKE ?1 COLLATE NOCASE ORDER BY name LIMIT 10",
     "world_entry", false},
};

}  // namespace

std::string unicode_lower(std::string_view text) { return to_lower_full(text); }

Result<std::vector<CanonEntitySuggestion>> suggest_canon_entities(Connection& conn, const std::string& query) {
    // The typed text keeps its LIKE meaning ("%" and "_" are wildcards); it is a
    // bound parameter, never part of the statement.
    const std::string pattern = "%" + query + "%";
    std::vector<CanonEntitySuggestion> all;
    for (const auto& kind : kKinds) {
        auto rows = conn.query_all(
            kind.sql,
            [&kind](const store::Row& row) -> Result<CanonEntitySuggestion> {
                detail::RowReader r(row);
                CanonEntitySuggestion s{r.text(0), r.text(1), kind.subtitle_may_be_null ? r.text_or(2, "") : r.text(2),
                                        std::string(kind.entity_type)};
                return r.finish(std::move(s));
            },
            pattern);
        if (!rows) return fail(rows.error());
        std::ranges::move(*rows, std::back_inserter(all));
    }

    // Stable: equal lower-cased names keep the kind order above.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) keys.emplace_back(unicode_lower(all[i].name), i);
    std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<CanonEntitySuggestion> out;
    for (std::size_t i = 0; i < keys.size() && i < kMaxSuggestions; ++i) out.push_back(std::move(all[keys[i].second]));
    return out;
}

namespace detail {

void register_suggestion_commands(CommandTable& table) {
    table.sync(
        "suggest_canon_entities",
        [](const CommandContext&, std::string project_id, std::string query) -> Result<json> {
            return with_db(project_id, [&](Connection& c) { return answer(suggest_canon_entities(c, query)); });
        },
        "projectId", "query");
}

}  // namespace detail
}  // namespace tolvan::world
