/*
 * Builds a small project on disk and in a database, then lets tests run tool calls against it and
 * inspect the rows and files they leave. The constructor seeds books, chapters, characters, a
 * location, an item and a timeline through conn, and keeps most of the ids as members. Tests then
 * use write and read, which call the executors directly on conn, or call, which dispatches a
 * registered command by project id. Google Test constructs the fixture anew for each test, and
 * each one gets a new project id, so rows do not carry over between tests.
 */
#pragma once
// A project with a small story bible and manuscript, and tool calls run
// through the executors as the agent loop and the accept path run them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/tool_exec_internal.hpp"
#include "engine/tool_execution.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "store/vcs.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace tolvan::testing {

class ToolProject : public ::testing::Test {
protected:
    ToolProject() : services{runtime, states, std::make_shared<NullBus>()} {
        engine::register_commands(table);
        project_id = new_uuid();
        dir = *project_dir(project_id);
        std::filesystem::create_directories(dir / "manuscripts");
        { auto first = store::open_project_db_by_id(project_id); }
        conn = std::move(*store::open_project_db_by_id(project_id));
        auto book = manuscript::append_book_row(conn, "The Long Road");
        book_id = book->book.id;
        // A new book already holds at least two chapters: index 0 is the front matter, and index 1
        // counts as chapter 1. The two chapters appended below become numbers 2 and 3.
        front_id = book->chapters[0].id;
        arrival_id = book->chapters[1].id;
        (void)manuscript::update_chapter_row(conn, arrival_id, "Arrival", "");
        storm_id = manuscript::append_chapter_row(conn, book_id, "The Storm", "regular")->chapter.id;
        after_id = manuscript::append_chapter_row(conn, book_id, "After the Storm", "regular")->chapter.id;
        for (int i = 0; i < 2; ++i) (void)manuscript::append_scene_row(conn, storm_id);
        auto second = manuscript::append_book_row(conn, "Second Voyage");
        second_book_id = second->book.id;
        // Shares its title with a chapter of the first book, so a lookup by name has to take the
        // current book into account.
        second_storm_id = manuscript::append_chapter_row(conn, second_book_id, "The Storm", "regular")->chapter.id;

        anna_id = character("Anna", R"(["Annie"])", "A sailor.");
        ben_id = character("Ben", "[]", "");
        elizabeth_id = character("Elizabeth", R"(["Liz", "Lizzie"])", "");
        london_id = location("London", R"(["Londinium"])", "A city.");
        run("INSERT INTO items (id, name, description) VALUES (?1, 'Sword of Ash', 'Old blade')", new_uuid());
        // Must be set before the event calls below, which insert it as their timeline_id.
        timeline_id = new_uuid();
        run("INSERT INTO timelines (id, name, sort_order) VALUES (?1, 'Main', 0)", timeline_id);
        departure_id = event("Departure", 0);
        landfall_id = event("Landfall", 1);
    }

    class NullBus final : public WindowBus {
    public:
        void send_text(std::string_view, std::string) override {}
        std::vector<std::string> labels() const override { return {"main"}; }
    };

    // ASSERT_TRUE needs a void function, so the helpers that return an id go through here. A
    // failed statement is recorded and ends run alone; its caller continues.
    template <class... Args>
    void run(const std::string& sql, const Args&... args) {
        auto done = conn.execute(sql, args...);
        ASSERT_TRUE(done) << sql << ": " << done.error().display();
    }
    // An empty param means nothing is bound, so an empty string cannot be passed as a value. An
    // error comes back in angle brackets and shows up in the failed comparison.
    std::string text(const std::string& sql, const std::string& param = "") {
        auto v = param.empty() ? conn.query_value<std::string>(sql) : conn.query_value<std::string>(sql, param);
        return v ? *v : "<" + v.error().display() + ">";
    }
    // Returns -1 on a failed query, a value COUNT cannot produce.
    std::int64_t count(const std::string& sql, const std::string& param = "") {
        auto v = param.empty() ? conn.query_value<std::int64_t>(sql) : conn.query_value<std::int64_t>(sql, param);
        return v ? *v : -1;
    }

    std::string character(const std::string& name, const std::string& aliases, const std::string& description) {
        auto id = new_uuid();
        run("INSERT INTO characters (id, name, aliases, description) VALUES (?1, ?2, ?3, ?4)", id, name, aliases,
            description);
        return id;
    }
    std::string location(const std::string& name, const std::string& aliases, const std::string& description) {
        auto id = new_uuid();
        run("INSERT INTO locations (id, name, aliases, description) VALUES (?1, ?2, ?3, ?4)", id, name, aliases,
            description);
        return id;
    }
    std::string event(const std::string& name, int order) {
        auto id = new_uuid();
        run("INSERT INTO events (id, timeline_id, name, sort_order) VALUES (?1, ?2, ?3, ?4)", id, timeline_id, name,
            order);
        return id;
    }

    // Live scenes of a chapter in order.
    std::vector<manuscript::Scene> scenes(const std::string& chapter) {
        auto all = manuscript::query_all_scenes(conn);
        return engine::tools::chapter_scenes(*all, chapter);
    }
    // Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty
    // string.
    std::string read_file(const std::string& manuscript_path) {
        std::ifstream in(dir / manuscript_path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the old content and closes the stream before returning, so a following tool call
    // sees the new bytes. The parent directory must exist.
    void write_file(const std::string& manuscript_path, const std::string& content) {
        std::ofstream(dir / manuscript_path, std::ios::binary) << content;
    }

    // A write call as the agent loop makes it, in the book being edited.
    engine::ToolResult write(const std::string& name, json args,
                             const std::optional<std::string>& chapter = std::nullopt) {
        return engine::execute_write_tool(conn, {"call-1", name, std::move(args)}, book_id, chapter, dir);
    }
    engine::ToolResult read(const std::string& name, json args) {
        return engine::execute_read_tool(conn, dir, {"call-1", name, std::move(args)}, book_id);
    }

    // The resolver stores the answer in a local variable, so the command has to answer before
    // dispatch returns. Since projectId is added by key, args must be an object or null.
    Answer call(const std::string& command, json args) {
        args["projectId"] = project_id;
        Answer answer;
        Invocation invocation{command, std::move(args), "main",
                              Resolver([&answer](Answer a) { answer = std::move(a); })};
        if (!table.dispatch(invocation, services)) ADD_FAILURE() << "unknown command " << command;
        return answer;
    }

    // Members are destroyed in reverse order, so conn goes before home. Likewise runtime and
    // states must stay above services, which is constructed from them.
    TempHome home;
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    Services services;
    std::string project_id;
    std::filesystem::path dir;
    store::Connection conn;
    std::string book_id, front_id, arrival_id, storm_id, after_id, second_book_id, second_storm_id;
    std::string anna_id, ben_id, elizabeth_id, london_id, timeline_id, departure_id, landfall_id;
};

}  // namespace tolvan::testing
