#pragma once
// A project database in a temporary home, rows added by SQL, and the golden
// files of the engine's fixed texts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "index/index.hpp"
#include "index/index_internal.hpp"
#include "settings/settings.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace tolvan::testing {

inline std::filesystem::path golden_path(const std::string& name) {
    return std::filesystem::path(__FILE__).parent_path() / "golden" / name;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with a golden file; TOLVAN_UPDATE_GOLDEN=1 rewrites it instead.
inline void expect_golden(const std::string& name, const std::string& actual) {
    if (std::getenv("TOLVAN_UPDATE_GOLDEN")) {
        std::ofstream(golden_path(name), std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, read_text(golden_path(name))) << "golden file " << name;
}

// Passages in a project's embeddings store, written as the indexer writes them.
inline void insert_passages(const std::filesystem::path& vectors_dir, const std::vector<index::ChunkHit>& chunks,
                            const std::vector<float>& vector) {
    auto store = index::open_vector_store(vectors_dir);
    ASSERT_TRUE(store) << store.error().display();
    const std::string blob = index::detail::f32_vec_to_blob(vector);
    ASSERT_TRUE(store->exec("BEGIN"));
    for (const auto& c : chunks) {
        auto done = store->execute(index::detail::kInsertChunkSql, new_uuid(), c.collection, c.source_path,
                                   c.chunk_index, c.content, index::detail::sorted_dump(c.metadata),
                                   store::Blob{std::as_bytes(std::span(blob.data(), blob.size()))},
                                   static_cast<std::int64_t>(vector.size()));
        ASSERT_TRUE(done) << done.error().display();
    }
    ASSERT_TRUE(store->exec("COMMIT"));
}

class EngineProject : public ::testing::Test {
protected:
    EngineProject() {
        project_id = new_uuid();
        dir = *project_dir(project_id);
        std::filesystem::create_directories(dir);
        // A new database gets its initial tables on the first open and the later
        // steps on the next, as a project does between its creation and its use.
        (void)store::open_project_db_by_id(project_id);
        conn = std::move(*store::open_project_db_by_id(project_id));
        group_id = new_uuid();
        exec("INSERT INTO chat_groups (id, name) VALUES ('" + group_id + "', 'Plot/ideas: act 2?')");
    }

    void exec(const std::string& sql) { ASSERT_TRUE(conn.exec(sql)) << sql << ": " << conn.last_error(); }

    template <class... Args>
    void run(const std::string& sql, const Args&... args) {
        auto done = conn.execute(sql, args...);
        ASSERT_TRUE(done) << sql << ": " << done.error().display();
    }

    std::string add_book(const std::string& name, int sort_order, const std::string& concept_ = "") {
        auto id = new_uuid();
        run("INSERT INTO books (id, name, sort_order, concept) VALUES (?1, ?2, ?3, ?4)", id, name, sort_order,
            concept_);
        return id;
    }
    std::string add_chapter(const std::string& book, const std::string& name, int sort_order,
                            const std::string& type = "regular", const std::string& summary = "") {
        // Scenes are listed by chapter id as text: ids that sort in the order
        // the chapters were added keep every listing the same from run to run.
        auto id = fmt::format("{:08x}", ++chapters_added) + new_uuid().substr(8);
        run("INSERT INTO chapters (id, book_id, name, sort_order, chapter_type, summary) VALUES (?1, ?2, ?3, ?4, ?5, "
            "?6)",
            id, book, name, sort_order, type, summary);
        return id;
    }
    std::string add_scene(const std::string& chapter, int sort_order, const std::string& synopsis = "",
                          const std::optional<std::string>& pov = std::nullopt) {
        auto id = new_uuid();
        run("INSERT INTO scenes (id, chapter_id, sort_order, synopsis, pov_character_id, manuscript_path) VALUES (?1, "
            "?2, ?3, ?4, ?5, ?6)",
            id, chapter, sort_order, synopsis, pov, id + ".md");
        return id;
    }
    std::string add_character(const std::string& name, const std::string& role = "supporting",
                              const std::string& description = "") {
        auto id = new_uuid();
        run("INSERT INTO characters (id, name, role, description) VALUES (?1, ?2, ?3, ?4)", id, name, role,
            description);
        return id;
    }

    TempHome home;
    int chapters_added = 0;
    std::string project_id;
    std::string group_id;
    std::filesystem::path dir;
    store::Connection conn;
};

}  // namespace tolvan::testing
