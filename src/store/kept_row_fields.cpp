#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "store/database.hpp"
#include "store/kept_aside.hpp"
#include "store/kept_internal.hpp"
#include "store/manifest.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"

// A kept row beside the project's row of the same id, field by field, and one
// field's kept value written back. Tables and columns are read from the live
// schemas of both databases and only names found in both are ever quoted
// into a statement.
namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

// Values the program keeps by itself, never the writer's to take back: the
// row's id and stamps and positions that moves compute; beside them the
// values the schema declares derived.
constexpr std::array<std::string_view, 7> kNotOffered{
    "id", "created_at", "updated_at", "word_count", "synopsis_stale", "token_count", "sort_order"};

const auto text_of = [](const Row& row) { return row.text(0); };

using kept::quoted_name;

// "arc_notes" -> "Arc notes", "pov_character_id" -> "Pov character".
std::string label_of(std::string_view column) {
    if (column.ends_with("_id")) column.remove_suffix(3);
    std::string out(column);
    std::replace(out.begin(), out.end(), '_', ' ');
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The project's database with the entry's attached as "kept" for the length of `body`.
template <class Body>
auto with_kept_beside(const std::string& project_id, const std::string& folder, Body&& body)
    -> decltype(body(std::declval<Connection&>(), std::declval<const fs::path&>())) {
    auto where = kept_aside_folder(folder);
    if (!where) return fail(where.error());
    const fs::path kept_db = *where / "database.sqlite";
    if (!fs::is_regular_file(fs::symlink_status(kept_db))) return fail(AppError::not_found(path_text(kept_db)));
    auto conn = open_project_db_for_command(project_id);
    if (!conn) return fail(conn.error());
    if (auto attached = conn->execute("ATTACH DATABASE ?1 AS kept", kept_db.string()); !attached) {
        return fail(attached.error());
    }
    auto result = body(*conn, *where);
    (void)conn->exec("DETACH DATABASE kept");
    return result;
}

Result<std::vector<std::string>> columns_of(Connection& conn, const std::string& table, std::string_view schema) {
    return conn.query_all("SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid", text_of, table,
                          std::string(schema));
}

// One table of both databases, with the columns a writer may take back.
struct RowTable {
    std::string name;
    std::vector<std::string> offered;
};

// The table `wanted` names, or where it names a kind the one holding `id` in
// the kept database; it must be in both schemas and have an id.
Result<RowTable> row_table(Connection& conn, const std::string& wanted, const std::string& id) {
    auto tables = conn.query_all(
        "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "INTERSECT SELECT name FROM kept.sqlite_master WHERE type = 'table' ORDER BY 1",
        text_of);
    if (!tables) return fail(tables.error());
    const auto table_of = [&](const std::string& name) -> Result<std::optional<RowTable>> {
        auto here = columns_of(conn, name, "main");
        if (!here) return fail(here.error());
        auto there = columns_of(conn, name, "kept");
        if (!there) return fail(there.error());
        const auto in_kept = [&](const std::string& c) { return std::ranges::find(*there, c) != there->end(); };
        if (std::ranges::find(*here, "id") == here->end() || !in_kept("id")) return std::nullopt;
        RowTable out{name, {}};
        for (const auto& column : *here) {
            if (in_kept(column) && std::ranges::find(kNotOffered, column) == kNotOffered.end() &&
                !schema::is_derived_column(name, column)) {
                out.offered.push_back(column);
            }
        }
        return out;
    };
    if (std::ranges::find(*tables, wanted) != tables->end()) {
        auto table = table_of(wanted);
        if (!table) return fail(table.error());
        if (*table) return std::move(**table);
        return fail(AppError::invalid(fmt::format("The table {} has no rows a kept entry can name.", wanted)));
    }
    // Not a table: a row's kind ("character"), as entries name rows, or nothing.
    const bool kind =
        !wanted.empty() && std::ranges::all_of(wanted, [](char c) { return c == '_' || (c >= 'a' && c <= 'z'); });
    for (const auto& name : kind ? *tables : std::vector<std::string>{}) {
        auto table = table_of(name);
        if (!table) return fail(table.error());
        if (!*table) continue;
        auto held =
            conn.query_optional(fmt::format("SELECT id FROM kept.{} WHERE id = ?1", quoted_name(name)), text_of, id);
        if (held && *held) return std::move(**table);
    }
    return fail(AppError::not_found(fmt::format("{} {}", wanted, id)));
}

// A value as the interface shows it; none for bytes, which are not offered.
std::optional<json> value_at(const Row& row, int i) {
    const std::string type = row.text(i);
    if (type == "null") return json(nullptr);
    if (type == "integer") return json(row.int64(i + 1));
    if (type == "real") return json(row.real(i + 1));
    if (type == "text") return json(row.text(i + 1));
    return std::nullopt;
}

// The row `id` of `table` in one schema, a value per offered column; none when it has no such row.
Result<std::optional<std::vector<std::optional<json>>>> row_values(Connection& conn, const RowTable& table,
                                                                   std::string_view schema, const std::string& id) {
    std::string select;
    for (const auto& column : table.offered) {
        select += fmt::format("{0}typeof({1}), {1}", select.empty() ? "" : ", ", quoted_name(column));
    }
    if (select.empty()) select = "NULL";
    return conn.query_optional(
        fmt::format("SELECT {} FROM {}.{} WHERE id = ?1", select, schema, quoted_name(table.name)),
        [&](const Row& row) {
            std::vector<std::optional<json>> out;
            for (std::size_t i = 0; i < table.offered.size(); ++i)
                out.push_back(value_at(row, static_cast<int>(2 * i)));
            return out;
        },
        id);
}

}  // namespace

Result<KeptRowFields> get_kept_aside_row(const std::string& project_id, const std::string& folder,
                                         const std::string& table, const std::string& id) {
    return with_kept_beside(project_id, folder, [&](Connection& conn, const fs::path&) -> Result<KeptRowFields> {
        auto found = row_table(conn, table, id);
        if (!found) return fail(found.error());
        auto kept = row_values(conn, *found, "kept", id);
        if (!kept) return fail(kept.error());
        if (!*kept) return fail(AppError::not_found(fmt::format("{} {}", found->name, id)));
        auto current = row_values(conn, *found, "main", id);
        if (!current) return fail(current.error());
        KeptRowFields out{found->name, current->has_value(), {}};
        if (!*current) return out;
        for (std::size_t i = 0; i < found->offered.size(); ++i) {
            const auto& was = (**kept)[i];
            const auto& now = (**current)[i];
            if (!was || !now || *was == *now) continue;
            out.fields.push_back({found->offered[i], label_of(found->offered[i]), *was, *now});
        }
        return out;
    });
}

Result<void> use_kept_value(const std::string& project_id, const std::string& folder, const std::string& table,
                            const std::string& id, const std::string& field, const json& current) {
    return with_kept_beside(project_id, folder, [&](Connection& conn, const fs::path& where) -> Result<void> {
        auto found = row_table(conn, table, id);
        if (!found) return fail(found.error());
        if (std::ranges::find(found->offered, field) == found->offered.end()) {
            return fail(
                AppError::invalid(fmt::format("{} is not a field a kept {} row can take back.", field, found->name)));
        }
        const std::string label = label_of(field);
        auto savepoint = conn.savepoint("use_kept_value");
        if (!savepoint) return fail(savepoint.error());
        const RowTable one{found->name, {field}};
        auto now = row_values(conn, one, "main", id);
        if (!now) return fail(now.error());
        if (!*now) return fail(AppError::not_found(fmt::format("{} {}", found->name, id)));
        // Only over the value the writer compared: a change made since is not written over unseen.
        if (!(**now)[0] || *(**now)[0] != current) {
            return fail(AppError::refused(fmt::format(
                "\u201c{}\u201d was changed in the project since it was compared. Compare again to see it now.",
                label)));
        }
        auto columns = columns_of(conn, found->name, "main");
        if (!columns) return fail(columns.error());
        const bool stamped = std::ranges::find(*columns, "updated_at") != columns->end();
        const std::string name = quoted_name(found->name);
        const std::string column = quoted_name(field);
        auto written = conn.execute(
            fmt::format("UPDATE main.{0} SET {1} = (SELECT {1} FROM kept.{0} WHERE id = ?1){2} WHERE id = ?1", name,
                        column, stamped ? ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')" : ""),
            id);
        if (!written) {
            if (written.error().display().find("constraint") != std::string::npos) {
                return fail(AppError::refused(fmt::format(
                    "The kept value of \u201c{}\u201d cannot go back: it names something the project no longer "
                    "has, or a value the project no longer takes.",
                    label)));
            }
            return fail(written.error());
        }
        if (auto done = savepoint->release(); !done) return fail(done.error());
        record_kept_restore(where, {{"table", found->name}, {"id", id}, {"field", field}});
        return {};
    });
}

}  // namespace tolvan::store
