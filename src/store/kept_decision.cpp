// The one decision of what a working folder holds that an incoming project
// file lacks: every file, and every row of every table of the database by its
// key and content, read from the schema, less the values it declares derived.

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "store/kept_internal.hpp"
#include "store/schema.hpp"
#include "store/sync_record.hpp"
#include "store/vcs.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace kept {

std::optional<Connection> open_database(const fs::path& path) {
    if (path.empty() || !fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE);
    if (!conn) return std::nullopt;
    (void)conn->set_busy_timeout(2000);
    return std::move(*conn);
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string condition_on(std::string_view condition, std::string_view alias) {
    std::string out(condition);
    for (auto at = out.find("{t}"); at != std::string::npos; at = out.find("{t}", at + alias.size())) {
        out.replace(at, 3, alias);
    }
    return out;
}

TableColumns columns_of(Connection& conn, std::string_view schema, const std::string& table) {
    TableColumns out;
    struct Column {
        std::string name;
        int key = 0;
        bool not_null = false;
    };
    auto rows = conn.query_all(
        fmt::format("SELECT name, pk, \"notnull\" FROM pragma_table_info(?1, '{}') ORDER BY cid", schema),
        [](const Row& row) {
            return Column{row.text(0), static_cast<int>(row.get<std::int64_t>(1)), row.get<bool>(2)};
        },
        table);
    if (!rows) return out;
    std::vector<std::pair<int, std::string>> key;
    for (const auto& column : *rows) {
        out.all.push_back(column.name);
        out.not_null.push_back(column.not_null);
        if (column.key > 0) key.emplace_back(column.key, column.name);
    }
    std::sort(key.begin(), key.end());
    for (auto& [order, name] : key) out.key.push_back(std::move(name));
    return out;
}

std::vector<std::string> key_or_rowid(const TableColumns& columns) {
    return columns.key.empty() ? std::vector<std::string>{"rowid"} : columns.key;
}

std::string key_text(const std::vector<std::string>& values) {
    if (values.size() == 1) return values.front();
    return json(values).dump();
}

std::optional<std::vector<std::string>> key_values(const std::string& text, std::size_t columns) {
    if (columns == 1) return std::vector<std::string>{text};
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_array() || parsed.size() != columns) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& value : parsed) {
        if (!value.is_string()) return std::nullopt;
        out.push_back(value.get<std::string>());
    }
    return out;
}

}  // namespace kept

namespace {

using namespace kept;

// How a row of `table` is named: its label's expression, else a column that
// names it, else its key.
std::string name_expression(const schema::RowLabel& label, const TableColumns& columns) {
    if (!label.name_sql.empty()) return label.name_sql;
    for (const char* wanted : {"name", "title", "label", "content", "summary"}) {
        if (std::find(columns.all.begin(), columns.all.end(), wanted) != columns.all.end()) {
            return fmt::format("substr(m.{}, 1, 60)", quoted_name(wanted));
        }
    }
    return "''";
}

// The rows of `table` in the database of `conn` that the attached "incoming"
// one lacks or holds otherwise; every row when `compare` is false.
void table_rows_lacking(Connection& conn, const std::string& table, bool compare, std::vector<KeptRow>& out) {
    if (schema::is_derived_table(table)) return;
    const TableColumns mine = columns_of(conn, "main", table);
    if (mine.all.empty()) return;
    const TableColumns theirs = compare ? columns_of(conn, "incoming", table) : TableColumns{};
    const bool in_theirs = !theirs.all.empty();
    const std::vector<std::string> key = key_or_rowid(mine);
    const bool keyed = !mine.key.empty() && std::all_of(mine.key.begin(), mine.key.end(), [&](const std::string& k) {
        return std::find(theirs.all.begin(), theirs.all.end(), k) != theirs.all.end();
    });

    // The columns both hold that are the writer's, each with how a row differs there.
    std::vector<std::string> compared;
    std::vector<std::string> same;
    for (const auto& column : mine.all) {
        if (!in_theirs || std::find(theirs.all.begin(), theirs.all.end(), column) == theirs.all.end()) continue;
        if (schema::is_derived_column(table, column)) continue;
        const std::string q = quoted_name(column);
        std::string equal = fmt::format("m.{0} IS i.{0}", q);
        for (const auto& derived : schema::kDerivedColumns) {
            if ((derived.table.empty() || derived.table == table) && derived.column == column &&
                !derived.rows.empty()) {
                equal = fmt::format("({} OR (({}) AND ({})))", equal, condition_on(derived.rows, "m"),
                                    condition_on(derived.rows, "i"));
            }
        }
        compared.push_back(column);
        same.push_back(std::move(equal));
    }
    // Rows wholly derived are no one's work.
    std::string derived_rows;
    for (const auto& derived : schema::kDerivedColumns) {
        if (derived.table == table && derived.column.empty() && !derived.rows.empty()) {
            derived_rows += fmt::format(" AND NOT ({})", condition_on(derived.rows, "m"));
        }
    }

    const schema::RowLabel label = schema::row_label(table);
    std::string select;
    for (const auto& k : key) select += fmt::format("m.{}, ", k == "rowid" ? k : quoted_name(k));
    select += fmt::format("COALESCE(({}), '')", name_expression(label, mine));
    std::string sql;
    const std::string q_table = quoted_name(table);
    if (!in_theirs) {
        sql = fmt::format("SELECT {}, 0 FROM main.{} AS m WHERE 1{}", select, q_table, derived_rows);
    } else {
        std::string all_same;
        for (const auto& s : same) all_same += (all_same.empty() ? "" : " AND ") + s;
        if (all_same.empty()) all_same = "1";
        if (keyed) {
            std::string on;
            for (const auto& k : mine.key)
                on += fmt::format("{0}i.{1} = m.{1}", on.empty() ? "" : " AND ", quoted_name(k));
            select += fmt::format(", i.{} IS NOT NULL", quoted_name(mine.key.front()));
            for (const auto& s : same) select += ", " + s;
            sql = fmt::format(
                "SELECT {0} FROM main.{1} AS m LEFT JOIN incoming.{1} AS i ON {2} WHERE (i.{3} IS NULL OR "
                "NOT ({4})){5}",
                select, q_table, on, quoted_name(mine.key.front()), all_same, derived_rows);
        } else {
            // No key both hold: a row is held when an equal one is.
            sql = fmt::format(
                "SELECT {0}, 0 FROM main.{1} AS m WHERE NOT EXISTS (SELECT 1 FROM incoming.{1} AS i WHERE {2}){3}",
                select, q_table, all_same, derived_rows);
        }
    }
    auto statement = conn.prepare(sql);
    if (!statement) return;
    const int first_flag = static_cast<int>(key.size()) + 2;
    while (true) {
        auto stepped = statement->step();
        if (!stepped || !*stepped) break;
        const Row row = statement->row();
        std::vector<std::string> key_value;
        for (std::size_t i = 0; i < key.size(); ++i) key_value.push_back(row.text(static_cast<int>(i)));
        KeptRow kept{
            label.kind,   key_text(key_value), row.text(static_cast<int>(key.size())), "missing", table, label.label,
            label.plural, label.quoted};
        if (row.column_count() > first_flag - 1 && row.get<bool>(first_flag - 1)) {
            kept.state = "different";
            std::vector<std::string> changed;
            for (std::size_t i = 0; i < compared.size(); ++i) {
                if (!row.get<bool>(first_flag + static_cast<int>(i))) changed.push_back(compared[i]);
            }
            if (const auto* column = schema::column_label(table, changed)) {
                kept.label = column->label;
                kept.plural = column->plural;
            }
        }
        out.push_back(std::move(kept));
    }
}

// The rows of `tables` in the database `mine` that `theirs` lacks or holds
// otherwise; with no `theirs`, every row of them.
std::vector<KeptRow> rows_lacking(const fs::path& mine, const fs::path& theirs, const std::set<std::string>& tables) {
    std::vector<KeptRow> out;
    auto conn = open_database(mine);
    if (!conn) return out;
    bool compare = false;
    if (!theirs.empty() && fs::is_regular_file(fs::symlink_status(theirs))) {
        compare = conn->execute("ATTACH DATABASE ?1 AS incoming", theirs.string()).has_value();
    }
    // One reading of each side: what a row is compared with cannot move under it.
    (void)conn->exec("BEGIN");
    // In the order the writer knows them; a table without a label after them.
    std::set<std::string> left = tables;
    const auto each = [&](const std::string& table) {
        if (left.erase(table) > 0) table_rows_lacking(*conn, table, compare, out);
    };
    for (const auto& label : schema::table_labels()) each(std::string(label.table));
    for (const auto& table : std::set<std::string>(left)) each(table);
    (void)conn->exec("COMMIT");
    if (compare) (void)conn->exec("DETACH DATABASE incoming");
    return out;
}

}  // namespace

std::string_view keep_reason(FileRelation relation) {
    return relation == FileRelation::Older || relation == FileRelation::OwnBackup ? kKeptOlderCopy
                                                                                  : kKeptChangedElsewhere;
}

WorkLacking work_the_file_lacks(const fs::path& dir, const IncomingFile& file) {
    WorkLacking out;
    const FolderDigests now = digests_of_folder(dir);
    if (last_save_still_held(dir, now)) return out;
    if (file.entries == nullptr) {
        for (const auto& [path, digest] : now) {
            if (is_scene_file(path) && !digest.starts_with("0:")) out.files.push_back(path);
        }
        return out;
    }
    const auto record = read_sync_record(dir);
    // The file holds what this folder last synced: what is as it was then
    // gives way to it.
    const bool descends = record && (file.relation == FileRelation::Same || file.relation == FileRelation::Newer ||
                                     file.relation == FileRelation::OwnBackup);
    const FolderDigests in_file = digests_of_entries(*file.entries);
    std::set<std::string> held;
    for (const auto& [path, digest] : in_file) held.insert(digest);
    const auto unchanged = [&](const std::string& path, const std::string& digest) {
        if (!record) return false;
        const auto found = record->folder.find(path);
        return found != record->folder.end() && found->second == digest;
    };

    std::vector<std::string> unheld;
    std::vector<std::string> contents;
    for (const auto& [path, digest] : now) {
        if (path == kDatabaseEntry) continue;
        if (held.contains(digest) || digest.starts_with("0:")) continue;
        if (!unchanged(path, digest)) {
            out.files.push_back(path);
            continue;
        }
        if (descends) continue;
        // As this folder last synced it, and the file's version history holds
        // it: the file's line had it and changed it since.
        if (!file.unpacked.empty()) {
            auto bytes = read_file(dir / path);
            if (bytes) {
                unheld.push_back(path);
                contents.push_back(std::move(*bytes));
                continue;
            }
        }
        out.files.push_back(path);
    }
    if (!unheld.empty()) {
        const std::vector<bool> in_history = history_holds(file.unpacked, contents);
        for (std::size_t i = 0; i < unheld.size(); ++i) {
            if (!in_history[i]) out.files.push_back(unheld[i]);
        }
    }
    for (const auto& [path, digest] : in_file) {
        if (!now.contains(path) && !(record && !record->folder.contains(path) && descends)) out.removed.push_back(path);
    }
    // A scene typed over or removed since the last sync whose version then
    // the file lacks too (an older copy put back, another line): both are the
    // writer's.
    if (record && !descends) {
        std::vector<std::string> changed = out.files;
        for (const auto& [path, digest] : record->folder) {
            if (is_scene_file(path) && !now.contains(path)) changed.push_back(path);
        }
        std::vector<std::string> scenes;
        std::vector<std::string> texts;
        for (const auto& path : changed) {
            const auto synced = record->folder.find(path);
            if (synced == record->folder.end()) continue;
            const std::string& digest = synced->second;
            const auto current = now.find(path);
            if ((current != now.end() && digest == current->second) || held.contains(digest) ||
                digest.starts_with("0:")) {
                continue;
            }
            if (auto text = kept::scene_as_synced(dir, path, digest)) {
                scenes.push_back(path);
                texts.push_back(std::move(*text));
            }
        }
        const std::vector<bool> in_history =
            file.unpacked.empty() ? std::vector<bool>(texts.size(), false) : history_holds(file.unpacked, texts);
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            if (!in_history[i]) out.last_saved.push_back(scenes[i]);
        }
    }

    // Rows: of the tables changed since the last sync when the file descends
    // from it, of every table otherwise.
    const std::string db_key(kDatabaseEntry);
    if (now.contains(db_key) && !now.at(db_key).empty()) {
        std::set<std::string> tables;
        const bool rows_unchanged = descends && unchanged(db_key, now.at(db_key));
        if (!rows_unchanged) {
            const DatabaseDigest digest = database_digest(dir / kDatabaseEntry);
            for (const auto& [table, value] : digest.tables) {
                const bool same_as_synced =
                    descends && record->tables.contains(table) && record->tables.at(table) == value;
                if (!same_as_synced) tables.insert(table);
            }
        }
        if (!tables.empty()) {
            // With no file's rows to compare, every row of a changed table counts.
            out.rows = rows_lacking(dir / kDatabaseEntry,
                                    file.unpacked.empty() ? fs::path() : file.unpacked / kDatabaseEntry, tables);
            if (!out.rows.empty()) out.files.push_back(db_key);
        }
        // With no file's rows to compare (a removal, a clean-up), any change
        // since the last sync counts.
        if (file.unpacked.empty() && !rows_unchanged && out.rows.empty()) out.files.push_back(db_key);
    }
    std::sort(out.files.begin(), out.files.end());
    out.files.erase(std::unique(out.files.begin(), out.files.end()), out.files.end());
    return out;
}

}  // namespace tolvan::store
