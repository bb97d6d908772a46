// A kept row back into its project with what it needs: the rows its foreign
// keys name that the project lacks come from the kept database first, all in
// one transaction, so no add-back is half made and none meets a dangling key.

#include <fmt/format.h>

#include <set>

#include "store/archive.hpp"
#include "store/database.hpp"
#include "store/kept_internal.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/schema.hpp"
#include "store/sync_record.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;
using namespace lifecycle_steps;

namespace kept {

// Makes the kept database readable as schema `kept` beside the project's `main`, so one statement
// can copy rows from one to the other. The returned object holds only a pointer to `conn`: it must
// be destroyed before the connection, and stay alive as long as any statement names `kept`.
Result<AttachedKept> AttachedKept::attach(Connection& conn, const fs::path& kept_folder) {
    const fs::path database = kept_folder / kDatabaseEntry;
    // symlink_status does not follow links, so a link in the database's place counts as not found.
    // The check comes before ATTACH because SQLite can create an empty database at a path where
    // there is none.
    if (!fs::is_regular_file(fs::symlink_status(database))) return fail(AppError::not_found(path_text(database)));
    if (auto attached = conn.execute("ATTACH DATABASE ?1 AS kept", database.string()); !attached) {
        return fail(attached.error());
    }
    return AttachedKept(&conn);
}

AttachedKept::~AttachedKept() {
    // A null `conn_` means there is nothing to detach. A failed detach is dropped, as a destructor
    // has nobody to report it to.
    if (conn_ != nullptr) (void)conn_->exec("DETACH DATABASE kept");
}

namespace {

// "c1 = ?1 AND c2 = ?2" over `alias`.
std::string matching(const std::vector<std::string>& columns, std::string_view alias = {}) {
    std::string out;
    // Placeholders are numbered from ?1 in column order, so the values must be bound in that same
    // order; write() relies on this and puts its extra value one past the last. `rowid` is
    // SQLite's implicit column and goes in unquoted.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string column = columns[i] == "rowid" ? columns[i] : quoted_name(columns[i]);
        out += fmt::format("{}{}{}{} = ?{}", i == 0 ? "" : " AND ", alias, alias.empty() ? "" : ".", column, i + 1);
    }
    return out;
}

// The first row `sql` answers with `values` bound, as texts; none when it answers none.
Result<std::optional<std::vector<std::string>>> first_row(Connection& conn, const std::string& sql,
                                                          const std::vector<std::string>& values) {
    auto statement = conn.prepare(sql);
    if (!statement) return fail(statement.error());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Keys are bound as text even for integer columns. SQLite converts text to a number when
        // it is compared with a column of INTEGER affinity, so "12" still finds row 12.
        if (auto bound = statement->bind(static_cast<int>(i) + 1, values[i]); !bound) return fail(bound.error());
    }
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) return std::optional<std::vector<std::string>>();
    const Row row = statement->row();
    std::vector<std::string> out;
    // NULL becomes a marker text that starts with a control byte, so it stays apart from an empty
    // string; is_null_text tests for the same marker.
    for (int i = 0; i < row.column_count(); ++i) out.push_back(row.is_null(i) ? std::string("\x01null") : row.text(i));
    return std::optional<std::vector<std::string>>(std::move(out));
}

bool is_null_text(const std::string& value) { return value == "\x01null"; }

// The refusal a writer reads instead of the database's words.
AppError cannot_add_back(const schema::RowLabel& label) {
    return AppError::invalid(
        fmt::format("The kept {} could not be added back: the project cannot take it as it was kept.", label.label));
}

// One row to write, found by its key in the kept database.
struct Wanted {
    std::string table;
    std::vector<std::string> key_columns;
    std::vector<std::string> key;
    std::set<std::string> cleared;  // references to rows neither database holds
};

// Works in two passes over one connection that has `kept` attached. need() walks the foreign keys
// depth first and only plans; write() then inserts in plan order. The row asked for is planned
// last, and write() recognises it by that place, so one object serves one requested row.
class BringBack {
public:
    explicit BringBack(Connection& conn) : conn_(conn) {}

    // Plans `table`'s row `key` after the rows it needs that the project lacks.
    Result<void> need(const std::string& table, const std::vector<std::string>& key_columns,
                      const std::vector<std::string>& key) {
        // The row is marked as seen before its references are followed, so a cycle ends: with A
        // needing B and B needing A, the second visit to A returns at once and the plan is B, A. A
        // parent shared by two rows is planned once too.
        if (!seen_.insert(table + '\n' + key_text(key)).second) return {};
        Wanted wanted{table, key_columns, key, {}};
        struct Reference {
            std::int64_t id = 0;
            std::string parent;
            std::string from;
            std::optional<std::string> to;
        };
        auto references = conn_.query_all(
            "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1, 'main') ORDER BY id, seq",
            [](const Row& row) {
                return Reference{row.get<std::int64_t>(0), row.text(1), row.text(2), row.optional_text(3)};
            },
            table);
        if (!references) return fail(references.error());
        const TableColumns columns = columns_of(conn_, "main", table);
        // The inner loop moves `at` on, taking all the rows of one id together: ids 0, 0, 1 make a
        // first reference of two columns and a second of one.
        for (std::size_t at = 0; at < references->size();) {
            std::vector<std::string> from;
            std::vector<std::string> to;
            const Reference& first = (*references)[at];
            for (; at < references->size() && (*references)[at].id == first.id; ++at) {
                from.push_back((*references)[at].from);
                if ((*references)[at].to) to.push_back(*(*references)[at].to);
            }
            // A reference declared without parent columns has NULL there and means the parent's
            // primary key.
            if (to.empty()) to = columns_of(conn_, "main", first.parent).key;
            if (auto met = needs(wanted, columns, first.parent, from, to); !met) return met;
        }
        // Comes after the recursion, so parents stand before the rows that need them.
        plan_.push_back(std::move(wanted));
        return {};
    }

    // Writes the planned rows; the first asked for comes back under `new_key`
    // when given, named in `rename` with " (kept)".
    Result<void> write(const std::optional<std::string>& new_key, const std::string& rename) {
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            const Wanted& row = plan_[i];
            const bool top = i + 1 == plan_.size();
            const TableColumns kept = columns_of(conn_, "kept", row.table);
            const TableColumns mine = columns_of(conn_, "main", row.table);
            std::string names;
            std::string values;
            for (const auto& column : kept.all) {
                // Copies only the columns both databases have. One the kept schema lacks takes the
                // project's default, and one the project no longer has is left behind.
                if (std::find(mine.all.begin(), mine.all.end(), column) == mine.all.end()) continue;
                const std::string quoted = quoted_name(column);
                std::string value = quoted;
                if (row.cleared.contains(column)) {
                    value = "NULL";
                } else if (top && new_key && column == row.key_columns.front()) {
                    // The WHERE clause already uses ?1 up to the key's size, so the new key takes
                    // the next number: ?2 for a key of one column. bring_back_row gives a new key
                    // only for such tables, so the first key column is the whole key.
                    value = fmt::format("?{}", row.key.size() + 1);
                } else if (top && new_key && column == rename) {
                    // The text is joined on in SQL, so "Anna" comes back as "Anna (kept)".
                    value = quoted + " || ' (kept)'";
                }
                names += (names.empty() ? "" : ", ") + quoted;
                values += (values.empty() ? "" : ", ") + value;
            }
            // The row is copied inside SQLite, so numbers, blobs and NULLs keep their types
            // instead of passing through text. `names` and `values` were built side by side and
            // must keep the same order.
            auto statement =
                conn_.prepare(fmt::format("INSERT INTO main.{0} ({1}) SELECT {2} FROM kept.{0} WHERE {3}",
                                          quoted_name(row.table), names, values, matching(row.key_columns)));
            if (!statement) return fail(statement.error());
            for (std::size_t k = 0; k < row.key.size(); ++k) (void)statement->bind(static_cast<int>(k) + 1, row.key[k]);
            if (top && new_key) (void)statement->bind(static_cast<int>(row.key.size()) + 1, *new_key);
            auto stepped = statement->step();
            if (!stepped) return fail(stepped.error());
        }
        return {};
    }

    const std::vector<Wanted>& plan() const { return plan_; }

private:
    // The row `wanted` refers to in `parent` by `from` = `to`: there already,
    // planned from the kept database, or, where the reference may be empty,
    // cleared. A row that must have it and finds it nowhere cannot come back.
    Result<void> needs(Wanted& wanted, const TableColumns& columns, const std::string& parent,
                       const std::vector<std::string>& from, const std::vector<std::string>& to) {
        // The columns of the two sides are paired by position, so a reference with unequal sides
        // is not followed.
        if (from.size() != to.size()) return {};
        std::string picked;
        for (const auto& column : from) picked += (picked.empty() ? "" : ", ") + quoted_name(column);
        auto values = first_row(conn_,
                                fmt::format("SELECT {} FROM kept.{} WHERE {}", picked, quoted_name(wanted.table),
                                            matching(wanted.key_columns)),
                                wanted.key);
        if (!values) return fail(values.error());
        // SQL takes a reference with any NULL column as met, so there is no parent to look for.
        if (!*values || std::any_of((*values)->begin(), (*values)->end(), is_null_text)) return {};
        const std::string where = matching(to);
        auto here =
            first_row(conn_, fmt::format("SELECT 1 FROM main.{} WHERE {}", quoted_name(parent), where), **values);
        if (here && *here) return {};
        const TableColumns parent_columns = columns_of(conn_, "kept", parent);
        // The parent is searched by the referenced columns but planned under its own key, which
        // may be other columns. That way seen_ knows the same row again when another reference
        // leads to it.
        const std::vector<std::string> parent_key = key_or_rowid(parent_columns);
        std::string key_list;
        for (const auto& column : parent_key)
            key_list += (key_list.empty() ? "" : ", ") + (column == "rowid" ? column : quoted_name(column));
        // An empty column list means the kept database has no such table; the query is skipped and
        // the parent counts as gone.
        auto kept_parent =
            parent_columns.all.empty()
                ? Result<std::optional<std::vector<std::string>>>(std::nullopt)
                : first_row(conn_, fmt::format("SELECT {} FROM kept.{} WHERE {}", key_list, quoted_name(parent), where),
                            **values);
        if (kept_parent && *kept_parent) return need(parent, parent_key, **kept_parent);
        // Gone from both: an optional reference is left empty.
        for (const auto& column : from) {
            const auto at = std::find(columns.all.begin(), columns.all.end(), column);
            // `not_null` runs parallel to `all`, so the position in one indexes the other. Every
            // column of the reference must allow NULL before any is cleared; a single required one
            // refuses the whole add-back.
            if (at == columns.all.end() || columns.not_null[at - columns.all.begin()]) {
                return fail(AppError::invalid(fmt::format(
                    "The kept {} cannot come back: the {} it belongs to is in neither the project nor the kept work.",
                    schema::row_label(wanted.table).label, schema::row_label(parent).label)));
            }
        }
        wanted.cleared.insert(from.begin(), from.end());
        return {};
    }

    Connection& conn_;
    std::vector<Wanted> plan_;
    // Table name and key text with a line break between them, for the rows already planned or
    // being planned.
    std::set<std::string> seen_;
};

// A scene brought back has its text: the kept file, where the project has none there.
void bring_scene_file(Connection& conn, const fs::path& kept_folder, const fs::path& dir, const Wanted& scene) {
    auto path = first_row(
        conn, fmt::format("SELECT manuscript_path FROM kept.scenes WHERE {}", matching(scene.key_columns)), scene.key);
    // The path comes from a database row, so it must first pass as a scene file directly in
    // manuscripts/.
    if (!path || !*path || !kept_scene_path((**path)[0])) return;
    const std::string relative = (**path)[0];
    // A text the project already has at this path stays as it is.
    if (path_exists(dir / relative) || !path_exists(kept_folder / relative)) return;
    auto text = read_file(kept_folder / relative);
    if (!text) return;
    // A failure is only logged, since the rows are already in the project by now.
    if (auto written = write_file_atomic(dir / relative, *text); !written) {
        commands_log()->warn("Could not bring back the kept scene file {}: {}", relative, written.error().display());
    }
}

}  // namespace

// Needs `kept` attached to `conn`. Returns the key the row now has, which differs from `key` when
// the current row already holds that one. NotFound is kept for a row the kept table lacks, because
// the caller moves on to its next table on that error alone.
Result<std::string> bring_back_row(Connection& conn, const fs::path& kept_folder, const fs::path& dir,
                                   const std::string& table, const std::string& key) {
    const schema::RowLabel label = schema::row_label(table);
    const TableColumns columns = columns_of(conn, "kept", table);
    const std::vector<std::string> key_columns = key_or_rowid(columns);
    const auto values = key_values(key, key_columns.size());
    if (!values) return fail(AppError::not_found(fmt::format("{} {}", table, key)));
    auto there = first_row(
        conn, fmt::format("SELECT 1 FROM kept.{} WHERE {}", quoted_name(table), matching(key_columns)), *values);
    if (!there) return fail(cannot_add_back(label));
    if (!*there) return fail(AppError::not_found(fmt::format("{} {}", table, key)));
    auto here = first_row(
        conn, fmt::format("SELECT 1 FROM main.{} WHERE {}", quoted_name(table), matching(key_columns)), *values);
    if (!here) return fail(cannot_add_back(label));
    // Never over the current row: a different one comes back beside it, where
    // a name tells the two apart.
    std::optional<std::string> new_key;
    if (*here) {
        const bool named = std::find(columns.all.begin(), columns.all.end(), label.name_column) != columns.all.end();
        // A second copy needs a fresh value for a single key column and a name to tell it by; with
        // a composite key, no declared key or no name column it is refused.
        if (columns.key.size() != 1 || !named) {
            return fail(AppError::refused(fmt::format("The project already has this {}.", label.label)));
        }
        new_key = new_uuid();
    }

    // Opened before deferring, since SQLite drops defer_foreign_keys at the end of each
    // transaction.
    auto savepoint = conn.savepoint("add_back");
    if (!savepoint) return fail(cannot_add_back(label));
    // The rows come in any order; their references are checked once all are in.
    (void)conn.exec("PRAGMA defer_foreign_keys = ON");
    BringBack bring(conn);
    if (auto planned = bring.need(table, key_columns, *values); !planned) return fail(planned.error());
    if (auto written = bring.write(new_key, label.name_column); !written) {
        commands_log()->warn("Adding back kept {} {} failed: {}", table, key, written.error().display());
        return fail(cannot_add_back(label));
    }
    // References still unmet at this point make the release fail when the savepoint is the
    // outermost transaction, as releasing it then commits.
    if (auto released = savepoint->release(); !released) {
        commands_log()->warn("Adding back kept {} {} failed: {}", table, key, released.error().display());
        return fail(cannot_add_back(label));
    }
    for (const auto& row : bring.plan()) {
        // The requested row is the plan's last element, so comparing addresses singles it out.
        // When it came back under a new key its file is not brought; scenes planned as parents
        // keep their key and get theirs.
        if (row.table == "scenes" && !(new_key && &row == &bring.plan().back())) {
            bring_scene_file(conn, kept_folder, dir, row);
        }
    }
    return new_key.value_or(key);
}

}  // namespace kept

Result<std::string> add_back_kept_aside_row(const std::string& project_id, const std::string& folder,
                                            const std::string& kind, const std::string& id) {
    auto where = kept_aside_folder(folder);
    if (!where) return fail(where.error());
    auto dir = existing_working_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // Declared after `conn`, so it is destroyed first and detaches while the connection is still
    // open.
    auto attached = kept::AttachedKept::attach(*conn, *where);
    if (!attached) return fail(attached.error());
    // The tables `kind` names: one both databases have, or those earlier
    // versions named by that kind. Only names read from the schemas reach SQL.
    auto both = conn->query_all(
        "SELECT name FROM kept.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name IN "
        "(SELECT name FROM main.sqlite_master WHERE type = 'table')",
        [](const Row& row) { return row.text(0); });
    if (!both) return fail(both.error());
    const std::set<std::string> tables_held(both->begin(), both->end());
    std::vector<std::string> tables;
    // A table name wins over a kind spelled the same. Several tables can share one kind, so the
    // fallback collects all that both databases hold.
    if (tables_held.contains(kind)) {
        tables.push_back(kind);
    } else {
        for (const auto& label : schema::table_labels()) {
            if (label.kind == kind && tables_held.contains(std::string(label.table))) tables.emplace_back(label.table);
        }
    }
    for (const auto& table : tables) {
        auto added = kept::bring_back_row(*conn, *where, *dir, table, id);
        if (added) record_kept_restore(*where, {{"table", table}, {"kind", kind}, {"id", id}});
        // Only NotFound leads on to the next table; success or another error ends the search. With
        // a single candidate its own error is returned.
        if (added || added.error().kind() != ErrorKind::NotFound || tables.size() == 1) return added;
    }
    return fail(AppError::not_found(fmt::format("{} {}", kind, id)));
}

}  // namespace tolvan::store
