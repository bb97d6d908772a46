// Small counting reads: the story-bible totals and the one-row helpers.

#include <fmt/format.h>
#include <sqlite3.h>

#include "world/world.hpp"
#include "world/world_db.hpp"

namespace tolvan::world {
namespace {

// Binds the texts as ?1.. and steps to the first row; the statement must take
// exactly as many parameters as given.
template <class T, class Read>
Result<T> one_row(Connection& conn, std::string_view sql, std::initializer_list<const std::string*> params, Read read) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    const int expected = static_cast<int>(params.size());
    // SQLite reads an unbound parameter as NULL, so a mismatch is refused before anything runs. A
    // statement using ?1 and ?2 with one text given reports "Got 1, needed 2".
    if (const int count = sqlite3_bind_parameter_count(stmt->handle()); count != expected) {
        return fail(AppError::database(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", expected, count)));
    }
    // SQLite numbers parameters from 1, hence the increment before each bind.
    int index = 0;
    for (const auto* p : params) {
        if (auto bound = stmt->bind(++index, *p); !bound) return fail(bound.error());
    }
    // A step has three outcomes: an error, no row, which becomes the no_rows failure, or a row.
    // Rows after the first are never read.
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return fail(conn.no_rows());
    // The row belongs to the statement, so read must take its value out before stmt goes out of
    // scope here.
    return read(stmt->row());
}

}  // namespace

Result<int> query_count_by_text(Connection& conn, std::string_view sql, const std::string& param) {
    return one_row<int>(conn, sql, {&param}, [](const store::Row& row) { return row.required_int32(0); });
}

// Any non-zero integer counts as true, so the query may select a COUNT(*) as well as a 0/1 column.
Result<bool> query_flag_by_text(Connection& conn, std::string_view sql, const std::string& param) {
    return one_row<bool>(conn, sql, {&param}, [](const store::Row& row) -> Result<bool> {
        auto value = row.required_int32(0);
        if (!value) return fail(value.error());
        return *value != 0;
    });
}

// The order matters: first is bound to ?1 and second to ?2.
Result<int> query_int_by_two_texts(Connection& conn, std::string_view sql, const std::string& first,
                                   const std::string& second) {
    return one_row<int>(conn, sql, {&first, &second}, [](const store::Row& row) { return row.required_int32(0); });
}

Result<StoryBibleCounts> count_story_bible(Connection& conn) {
    StoryBibleCounts counts;
    // Each query is paired with the field it fills. The pointers refer to the local counts, so the
    // list must not outlive this function. COUNT(*) gives one row even for an empty table, so an
    // empty story bible yields zeros, not a failure.
    const std::pair<std::string_view, std::int64_t*> queries[] = {
        {"SELECT COUNT(*) FROM characters", &counts.characters},
        {"SELECT COUNT(*) FROM relationships", &counts.relationships},
        {"SELECT COUNT(*) FROM relationship_phases", &counts.relationship_phases},
        {"SELECT COUNT(*) FROM items", &counts.items},
        {"SELECT COUNT(*) FROM items WHERE requires_resolution = 1 AND resolved_in_scene_id IS NULL",
         &counts.unresolved_items},
        {"SELECT COUNT(*) FROM timelines", &counts.timelines},
        {"SELECT COUNT(*) FROM events", &counts.events},
        {"SELECT COUNT(*) FROM knowledge_entries", &counts.knowledge_entries},
    };
    // The first failing query ends the loop with its error; partly filled counts are not returned.
    for (const auto& [sql, target] : queries) {
        auto value = conn.query_value<std::int64_t>(sql);
        if (!value) return fail(value.error());
        *target = *value;
    }
    return counts;
}

}  // namespace tolvan::world
