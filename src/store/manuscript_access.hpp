#pragma once
// What the store needs of the manuscript, which sits above it. The host's
// start-up registers the manuscript's own as a managed state; the store's
// commands take it from there and hand it to the operations below.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan::store {

class Connection;

class ManuscriptAccess {
public:
    virtual ~ManuscriptAccess() = default;
    // Brings scene rows into line with the manuscript files when a project is
    // opened or re-imported. Its problems are its own to log and never stop an
    // open.
    virtual void reconcile_on_open(Connection& conn, const std::filesystem::path& working_dir) const = 0;
    // Stores the word count of a scene whose file a restore from history
    // replaced, as a scene write does.
    virtual Result<void> recount_scene_file(Connection& conn, const std::string& manuscript_path,
                                            std::string_view content) const = 0;
};

}  // namespace tolvan::store
