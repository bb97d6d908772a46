// The manuscript's command table entries.

#include "manuscript/manuscript_internal.hpp"
#include "shell/managed_states.hpp"
#include "store/manuscript_access.hpp"
#include "store/with_db.hpp"

namespace tolvan::manuscript {

namespace {

// The whole manuscript structure; the interface's one read of it.
Result<json> get_workspace_data(const CommandContext&, std::string project_id) {
    return store::with_db(project_id, [&](Connection& c) -> Result<json> { return store::answer(load_outline(c)); });
}

// Lets the store call into the manuscript through its own interface. The class holds no state and
// passes each call on to the free functions.
class StoreAccess final : public store::ManuscriptAccess {
public:
    void reconcile_on_open(Connection& conn, const std::filesystem::path& working_dir) const override {
        reconcile_scenes_on_open(conn, working_dir);
    }
    Result<void> recount_scene_file(Connection& conn, const std::string& manuscript_path,
                                    std::string_view content) const override {
        // The namespace has to be spelled out: the member of the same name hides the free
        // function, and an unqualified call would call itself without end.
        return manuscript::recount_scene_file(conn, manuscript_path, content);
    }
};

}  // namespace

// Registered under the interface type and not as StoreAccess, which is local to this file, so that
// is the type to look it up by.
void register_states(ManagedStates& states) { states.manage<store::ManuscriptAccess>(std::make_shared<StoreAccess>()); }

// Each group registers its own commands; a new group has to be added here to be reachable.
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
