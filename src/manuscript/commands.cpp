// The manuscript's command table entries.

#include "manuscript/manuscript_internal.hpp"
#include "store/with_db.hpp"

namespace tolvan::manuscript {

namespace {

// The whole manuscript structure; the interface's one read of it.
Result<json> get_workspace_data(const CommandContext&, std::string project_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> { return store::answer(load_outline(c)); });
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
