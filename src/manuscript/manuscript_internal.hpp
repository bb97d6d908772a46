#pragma once
// Helpers shared by the files of the manuscript folder; not for other subsystems.

#include <string>
#include <string_view>
#include <type_traits>

#include "manuscript/manuscript.hpp"
#include "shell/command_table.hpp"

namespace tolvan::manuscript::detail {

Result<Book> map_book(const store::Row& row);
Result<Chapter> map_chapter(const store::Row& row);
Result<Scene> map_scene(const store::Row& row);
Result<BookNote> map_book_note(const store::Row& row);
Result<ReaderNote> map_reader_note(const store::Row& row);

// Runs `body` inside a savepoint: all of its statements stay, or none.
template <class F>
auto atomically(Connection& conn, F&& body) -> std::invoke_result_t<F&> {
    auto savepoint = conn.savepoint("manuscript");
    if (!savepoint) return fail(savepoint.error());
    auto result = body();
    if (!result) return result;  // the savepoint rolls back as it goes
    if (auto released = savepoint->release(); !released) return fail(released.error());
    return result;
}

// The manuscript paths a one-column query answers (collect_manuscript_paths).
template <class... Args>
Result<std::vector<std::string>> collect_paths(Connection& conn, std::string_view sql, const Args&... args) {
    auto rows = conn.prepare_cached(sql);
    if (!rows) return fail(rows.error());
    if (auto bound = rows->bind_all(args...); !bound) return fail(bound.error());
    return collect_manuscript_paths(*rows);
}

// A chapter_type read that fails for any reason counts as "regular".
std::string chapter_type_or_regular(Connection& conn, std::string_view chapter_id);

// A new scene's values, as every path that makes one answers them.
Scene new_scene(std::string id, std::string_view chapter_id, int sort_order, std::string manuscript_path);
std::string manuscript_path_for(std::string_view scene_id);

void register_book_commands(CommandTable& table);
void register_chapter_commands(CommandTable& table);
void register_scene_commands(CommandTable& table);
void register_file_commands(CommandTable& table);
void register_reconcile_commands(CommandTable& table);
void register_cover_commands(CommandTable& table);
void register_book_note_commands(CommandTable& table);
void register_reader_note_commands(CommandTable& table);

}  // namespace tolvan::manuscript::detail
