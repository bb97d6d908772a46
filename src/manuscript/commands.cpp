// The manuscript's command table entries.

#include "manuscript/manuscript_internal.hpp"
#include "store/database.hpp"

namespace tolvan::manuscript {

namespace {

// The whole manuscript structure; the interface's one read of it.
Result<json> get_workspace_data(const CommandContext&, std::string project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto data = load_outline(*conn);
    if (!data) return fail(data.error());
    return json(*data);
}

}  // namespace

void register_commands(CommandTable& table) {
    table.sync("get_workspace_data", get_workspace_data, "projectId");
    detail::register_book_commands(table);
    detail::register_chapter_commands(table);
    detail::register_scene_commands(table);
    detail::register_file_commands(table);
    detail::register_reconcile_commands(table);
    detail::register_cover_commands(table);
    detail::register_book_note_commands(table);
    detail::register_reader_note_commands(table);
}

}  // namespace tolvan::manuscript
