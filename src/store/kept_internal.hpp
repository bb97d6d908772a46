#pragma once
// What the parts of keeping work aside share: the deciding, the entry and
// bringing work back.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/kept_aside.hpp"
#include "store/sqlite.hpp"

namespace tolvan::store::kept {

// A project database opened to read and compare, or none when there is none.
std::optional<Connection> open_database(const std::filesystem::path& path);

// A table name as SQL writes it.
std::string quoted_name(std::string_view name);
// A derived value's row condition with "{t}" read as the alias `alias`.
std::string condition_on(std::string_view condition, std::string_view alias);

// The columns of `table` in the database `schema` ("main", an attached one),
// in order, and of them the key's, in the key's order (none: the table has no
// key, and its rows are known by their rowid).
struct TableColumns {
    std::vector<std::string> all;
    std::vector<std::string> key;
    std::vector<bool> not_null;  // beside `all`
};
TableColumns columns_of(Connection& conn, std::string_view schema, const std::string& table);
// The key columns a row is found by: the table's key, else its rowid.
std::vector<std::string> key_or_rowid(const TableColumns& columns);
// A row's key as a kept entry names it, and back.
std::string key_text(const std::vector<std::string>& values);
std::optional<std::vector<std::string>> key_values(const std::string& text, std::size_t columns);

// The bytes of the scene at `path` as the folder last synced it, when they
// are still at hand and those of `digest`.
std::optional<std::string> scene_as_synced(const std::filesystem::path& dir, const std::string& path,
                                           const std::string& digest);
// Where the folder `dir` holds the scene at `path` as it last synced it.
std::filesystem::path scene_as_synced_file(const std::filesystem::path& dir, const std::string& path);
// The path a scene's version last synced takes in a kept-aside folder.
std::string last_saved_path(const std::string& path);

// The kept entry of one folder, as listed.
Result<KeptAside> kept_entry(const std::filesystem::path& folder);
// A kept scene's path: a scene file directly in manuscripts/.
Result<std::string> kept_scene_path(const std::string& path);

// The kept database of a kept-aside folder attached to a project's connection
// as "kept" for as long as this lives.
class AttachedKept {
public:
    static Result<AttachedKept> attach(Connection& conn, const std::filesystem::path& kept_folder);
    AttachedKept(AttachedKept&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    AttachedKept& operator=(AttachedKept&&) = delete;
    ~AttachedKept();

private:
    explicit AttachedKept(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// Writes the row of `table` with key `key` from the attached kept database
// into the project's, with the rows it needs that the project lacks, all or
// nothing; a scene's file comes from the kept folder into the working folder
// `dir`. A row whose key the project holds comes back beside it under a new
// key, marked " (kept)", where its table has a name to mark. Answers the row's
// key in the project.
Result<std::string> bring_back_row(Connection& conn, const std::filesystem::path& kept_folder,
                                   const std::filesystem::path& dir, const std::string& table, const std::string& key);

}  // namespace tolvan::store::kept
