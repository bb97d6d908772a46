/*
 * Runs the project creation commands through the command table against a temporary home, then
 * checks what they left in the database, the scene files and the list of recent projects. A test
 * takes the project id from the answer and uses it to open the project's database for its queries.
 * Most queries join rows into one string, so a single comparison covers values, number and order.
 * Documents that must fail are checked for their message and for leaving no project folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/app_state.hpp"
#include "store/database.hpp"
#include "support/command_caller.hpp"
#include "support/temp_home.hpp"
#include "templates/templates.hpp"

namespace tolvan::templates {
namespace {

namespace fs = std::filesystem;

// Drops what is sent to it and reports a single window, so commands that need a bus can run
// without windows.
class SilentBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

class TemplateProjects : public ::testing::Test {
protected:
    // The members are built before this body runs, so `table` exists when the commands are
    // registered.
    TemplateProjects() { register_commands(table); }

    // `ok` in the answer tells whether `value` holds the command's result or its error object.
    Answer call(const std::string& command, json args = json::object()) {
        return testing::call_command(table, services, command, std::move(args));
    }

    // Creates a project from a document and answers its id.
    std::string create_json(const std::string& document) {
        // ASSERT_TRUE cannot be used in a function that returns a value, so a refusal is only
        // recorded here and the empty id tells the caller about it.
        auto answer = call("create_project_from_json", {{"name", "Novel"}, {"templateJson", document}});
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.ok ? answer.value["project_id"].get<std::string>() : std::string();
    }

    // Records a test failure if the command succeeds, and returns the error's `message`, or an
    // empty string when there is none.
    std::string failure(const std::string& command, json args) {
        auto answer = call(command, std::move(args));
        EXPECT_FALSE(answer.ok);
        return answer.value.value("message", "");
    }

    store::Connection db(const std::string& project_id) { return std::move(*store::open_project_db_by_id(project_id)); }
    std::int64_t count(const std::string& project_id, const std::string& sql) {
        return *db(project_id).query_value<std::int64_t>(sql);
    }
    std::string text(const std::string& project_id, const std::string& sql) {
        return *db(project_id).query_value<std::string>(sql);
    }
    std::size_t project_folders() {
        std::size_t n = 0;
        std::error_code ec;
        // With an error_code a missing `projects` folder gives an empty range, so the count is 0
        // before any project was made. is_directory() adds 1 for a folder and 0 for a plain file.
        for (const auto& entry : fs::directory_iterator(home.data_dir() / "projects", ec)) n += entry.is_directory();
        return n;
    }

    // Must stay the first member: HOME then points at the temporary folder before the members
    // below are built, and is put back only after they are destroyed.
    testing::TempHome home;
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    std::shared_ptr<SilentBus> bus = std::make_shared<SilentBus>();
    // Built from `runtime`, `states` and `bus`, so it must be declared after them.
    Services services{runtime, states, bus};
};

std::string read_text(const fs::path& path) {
    // Binary mode keeps line endings as they were written, so comparisons see the file's exact
    // bytes.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A document from its lists; lists not given are empty.
std::string document(const json& lists) {
    // The parser refuses a document that lacks one of these nine lists, so each starts as an empty
    // array. `knowledge` is optional and is not among them.
    json doc = json::object();
    for (const char* key :
         {"books", "chapters", "scenes", "characters", "locations", "items", "relationships", "timelines", "events"}) {
        doc[key] = json::array();
    }
    // Runs after the defaults, so a given list replaces its empty one and a key outside the nine,
    // such as `knowledge`, is added.
    for (const auto& [key, value] : lists.items()) doc[key] = value;
    return doc.dump();
}

TEST_F(TemplateProjects, BlankTemplateMakesTheStarterProject) {
    auto answer = call("create_project_from_template", {{"name", "My Book"}, {"templateId", "blank"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const std::string id = answer.value["project_id"];
    EXPECT_EQ(answer.value["tolvan_file_path"], nullptr);

    EXPECT_EQ(text(id, "SELECT group_concat(name || ':' || sort_order, ',') FROM books"), "Book 1:0");
    // group_concat takes rows in the order they arrive, so the subquery sorts them first.
    EXPECT_EQ(text(id,
                   "SELECT group_concat(name || ':' || sort_order || ':' || chapter_type, ',') FROM "
                   "(SELECT * FROM chapters ORDER BY sort_order)"),
              "Front Matter:0:front_matter,Chapter 1:1:regular");
    EXPECT_EQ(text(id,
                   "SELECT s.scene_type || ':' || s.word_count FROM scenes s JOIN chapters c ON "
                   "s.chapter_id = c.id WHERE c.name = 'Chapter 1'"),
              "none:0");
    EXPECT_EQ(text(id, "SELECT name || ' ' || extra FROM timelines"), R"(Main Timeline {"color":"#60a5fa"})");
    // quote() keeps an empty date apart from a missing one: '' for the empty string, NULL for no
    // value. Both events must hold the empty string.
    EXPECT_EQ(text(id,
                   "SELECT group_concat(name || ':' || sort_order || ':' || quote(event_date), ',') FROM "
                   "(SELECT * FROM events ORDER BY sort_order)"),
              "Start:0:'',End:1:''");

    // Every scene has its file; the project is open and listed, with its first commit.
    const fs::path dir = *project_dir(id);
    auto paths = db(id).query_all("SELECT manuscript_path FROM scenes", [](const store::Row& r) { return r.text(0); });
    // Stops the test on a wrong number, since the loop below would pass without checking anything
    // if the list were empty.
    ASSERT_EQ(paths->size(), 2u);
    for (const auto& path : *paths) EXPECT_EQ(read_text(dir / path), "") << path;
    EXPECT_TRUE(fs::exists(dir / ".git"));
    auto state = store::load_app_state();
    ASSERT_EQ(state->recent_projects.size(), 1u);
    EXPECT_TRUE(state->recent_projects[0].was_open_on_quit);
    EXPECT_EQ(state->recent_projects[0].name, "My Book");
}

TEST_F(TemplateProjects, EveryBuiltInTemplateMatchesItsCatalogueEntry) {
    auto listed = call("list_templates");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    std::vector<std::string> ids;
    for (const auto& entry : listed.value) {
        ids.push_back(entry["id"]);
        EXPECT_EQ(entry["author"], "Tolvan");
        // The index entry has a `file` key, which must not reach the caller of list_templates.
        EXPECT_FALSE(entry.contains("file"));
    }
    // The order of the listing is checked too. `blackthorn-affair` and `blank` are not listed, yet
    // projects can be created from them, as the loop below does.
    EXPECT_EQ(ids, (std::vector<std::string>{"three-act-structure", "heros-journey", "trilogy-arc", "murder-mystery",
                                             "fractured-time"}));

    for (const char* id : {"three-act-structure", "heros-journey", "trilogy-arc", "murder-mystery", "fractured-time",
                           "blackthorn-affair", "blank"}) {
        // Adds the template's id to any failure inside the loop, as the checks are the same for
        // each template.
        SCOPED_TRACE(id);
        auto text_of = builtin_template(id);
        ASSERT_TRUE(text_of);
        auto parsed = parse_template(*text_of);
        ASSERT_TRUE(parsed) << parsed.error();
        auto answer = call("create_project_from_template", {{"name", id}, {"templateId", id}});
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        const std::string project = answer.value["project_id"];
        EXPECT_EQ(text(project, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(count(project, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
        // Front matter chapters are left out because they are not among the document's own
        // chapters, which are what `parsed` counts.
        EXPECT_EQ(count(project, "SELECT count(*) FROM chapters WHERE chapter_type != 'front_matter'"),
                  static_cast<std::int64_t>(parsed->chapters.size()));
        EXPECT_EQ(count(project, "SELECT count(*) FROM knowledge_entries"),
                  static_cast<std::int64_t>(parsed->knowledge.size()));
        EXPECT_EQ(count(project, "SELECT count(*) FROM relationships"),
                  static_cast<std::int64_t>(parsed->relationships.size()));
        // Every reference in a built-in document resolves.
        if (parsed->scenes.size() > 1) {
            // A scene may lack an event only if its document gives none. With 10 scenes of which 3
            // name no event, one reference that failed to resolve would make this 4 against 3.
            EXPECT_EQ(count(project,
                            "SELECT count(*) FROM scenes s JOIN chapters c ON s.chapter_id = c.id "
                            "WHERE c.chapter_type != 'front_matter' AND s.event_id IS NULL"),
                      static_cast<std::int64_t>(std::count_if(parsed->scenes.begin(), parsed->scenes.end(),
                                                              [](const auto& s) { return !s.event; })));
        }
        // Ids that are not listed match no entry here, so no preview is compared for them.
        for (const auto& entry : listed.value) {
            if (entry["id"] != id) continue;
            const auto& p = entry["preview"];
            EXPECT_EQ(p["book_count"], parsed->books.size());
            EXPECT_EQ(p["chapter_count"], parsed->chapters.size());
            EXPECT_EQ(p["scene_count"], parsed->scenes.size());
            EXPECT_EQ(p["character_count"], parsed->characters.size());
            EXPECT_EQ(p["location_count"], parsed->locations.size());
            EXPECT_EQ(p["item_count"], parsed->items.size());
            EXPECT_EQ(p["event_count"], parsed->events.size());
        }
    }
}

// Builds one document that mixes references which resolve, references which do not, and a parent
// that is listed after its child. Unknown optional references must be dropped without failing the
// project.
TEST_F(TemplateProjects, ReferencesResolveAcrossKindsAndOrder) {
    const std::string id = create_json(document({
        {"books", {{{"$ref", "$b"}, {"name", "B"}}}},
        // The chapter names its book, listed before it; the scene its chapter.
        {"chapters", {{{"$ref", "$c"}, {"book", "$b"}, {"name", "C"}}}},
        {"scenes",
         {{{"$ref", "$s"},
           {"chapter", "$c"},
           {"pov_character", "$nobody"},
           {"characters", {"$a", "$ghost", "$bb", ""}},
           {"manuscript", "One two\nthree"}}}},
        {"characters", {{{"$ref", "$a"}, {"name", "A"}}, {{"$ref", "$bb"}, {"name", "B"}, {"role", "foil"}}}},
        {"locations",
         {{{"$ref", "$inner"}, {"name", "Room"}, {"parent", "$outer"}}, {{"$ref", "$outer"}, {"name", "House"}}}},
        {"timelines", {{{"$ref", "$t1"}, {"name", "One"}, {"color", "#a78bfa"}}, {{"$ref", "$t2"}, {"name", "Two"}}}},
        {"events",
         {{{"$ref", "$e1"}, {"timeline", "$t1"}, {"name", "E1"}},
          {{"$ref", "$e2"}, {"timeline", "$t2"}, {"name", "E2"}},
          {{"$ref", "$e3"}, {"timeline", "$t1"}, {"name", "E3"}}}},
        {"knowledge",
         {{{"entity_type", "character"}, {"entity", "$a"}, {"event", "$e1"}},
          {{"entity_type", "character"}, {"entity", "$bb"}, {"event", "$e3"}},
          {{"entity_type", "character"}, {"entity", "$a"}, {"event", "$e3"}},
          {{"entity_type", "location"}, {"entity", "$outer"}, {"event", "$e1"}},
          {{"entity_type", "item"}, {"entity", "$s"}, {"event", "$e2"}}}},
    }));
    ASSERT_FALSE(id.empty());
    // `$nobody` names no record, so the point of view is NULL. Of the four characters, `$ghost`
    // and the empty string are dropped, which leaves 2. The line break separates words, so "One
    // two\nthree" counts 3.
    EXPECT_EQ(text(id,
                   "SELECT quote(pov_character_id) || ' ' || json_array_length(character_ids) || ' ' || "
                   "word_count FROM scenes WHERE manuscript_path != '' AND word_count > 0"),
              "NULL 2 3");
    EXPECT_EQ(text(id,
                   "SELECT group_concat(c.name, ',') FROM scenes s, json_each(s.character_ids) j "
                   "JOIN characters c ON c.id = j.value"),
              "A,B");
    // Room names `$outer` before House appears in the list, so a parent must be found whatever the
    // order of the two.
    EXPECT_EQ(text(id, "SELECT p.name FROM locations l JOIN locations p ON l.parent_id = p.id"), "House");
    // Events are numbered through the whole list and not by timeline: E2 lies on another timeline
    // than E1 and still gets 1.
    EXPECT_EQ(text(id,
                   "SELECT group_concat(name || ':' || sort_order, ',') FROM (SELECT * FROM events ORDER BY "
                   "sort_order)"),
              "E1:0,E2:1,E3:2");
    // Two gives no colour and gets #60a5fa. Both timelines keep sort_order 0, so the query sorts
    // by name to have a fixed order.
    EXPECT_EQ(text(id,
                   "SELECT group_concat(name || ':' || sort_order || extra, ',') FROM (SELECT * FROM timelines "
                   "ORDER BY name)"),
              R"(One:0{"color":"#a78bfa"},Two:0{"color":"#60a5fa"})");
    // The timeline comes from each entry's event. `$a` occurs on One twice, through `$e1` and
    // `$e3`, but takes one row, so `$a` and `$bb` get 0 and 1, and the location starts again at 0.
    // The item entry names the scene `$s` and still gets its row, so a reference is found whatever
    // kind of record it names.
    EXPECT_EQ(text(id,
                   "SELECT group_concat(t.name || ':' || o.entity_type || ':' || o.sort_order, ',') FROM "
                   "(SELECT * FROM timeline_entity_order ORDER BY entity_type, sort_order) o "
                   "JOIN timelines t ON t.id = o.timeline_id"),
              "One:character:0,One:character:1,Two:item:0,One:location:0");
    // The scene's 3 words are added up into its chapter and, below, into its book.
    EXPECT_EQ(text(id, "SELECT word_count FROM chapters WHERE name = 'C'"), "3");
    EXPECT_EQ(text(id, "SELECT word_count FROM books"), "3");
}

// Failures at different stages must all undo the project: references that do not resolve, rows the
// database refuses and a colour that is turned down. Unlike a scene's point of view, its chapter
// must resolve. An empty parent counts as a reference that was not found, so that message ends
// after the colon.
TEST_F(TemplateProjects, AFailedTemplateLeavesNoProjectBehind) {
    struct Case {
        json lists;
        std::string message;
    };
    const Case cases[] = {
        {{{"books", {{{"$ref", "$b"}, {"name", "B"}}}},
          {"chapters", {{{"$ref", "$c"}, {"book", "$b"}, {"name", "C"}}}},
          {"scenes", {{{"$ref", "$s"}, {"chapter", "$missing"}}}}},
         "Invalid project: Unresolved template reference: $missing"},
        // A chapter reference that names a book resolves, and the insert fails on the foreign key.
        {{{"books", {{{"$ref", "$b"}, {"name", "B"}}}}, {"scenes", {{{"$ref", "$s"}, {"chapter", "$b"}}}}},
         "Invalid project: Failed to insert scene: FOREIGN KEY constraint failed"},
        {{{"characters", {{{"$ref", "$a"}, {"name", "A"}, {"role", "villain"}}}}},
         "Invalid project: Failed to insert character: CHECK constraint failed"},
        // The colour is written into JSON text, so only a plain colour passes.
        {{{"timelines", {{{"$ref", "$t"}, {"name", "T"}, {"color", R"(red","x":"y)"}}}}},
         R"(Invalid project: Invalid timeline colour: red","x":"y)"},
        {{{"locations", {{{"$ref", "$l"}, {"name", "L"}, {"parent", ""}}}}},
         "Invalid project: Unresolved template reference: "},
    };
    for (const auto& c : cases) {
        const std::string message =
            failure("create_project_from_json", {{"name", "N"}, {"templateJson", document(c.lists)}});
        // Only the start is compared, because SQLite can add details after a text such as `CHECK
        // constraint failed`.
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        // Counted after each case, as all of them share one home and a leftover must be blamed on
        // the case that made it.
        EXPECT_EQ(project_folders(), 0u) << c.message;
    }
    EXPECT_TRUE(store::load_app_state()->recent_projects.empty());

    // Ids are compared with their case, so `Blank` is unknown although `blank` exists.
    EXPECT_EQ(failure("create_project_from_template", {{"name", "N"}, {"templateId", "Blank"}}),
              "Invalid project: Unknown template: Blank");
    // `books` is the first of the required lists and so the one reported; column 2 is the closing
    // brace, where the object ends without it.
    EXPECT_EQ(failure("create_project_from_json", {{"name", "N"}, {"templateJson", "{}"}}),
              "Invalid project: Failed to parse template JSON: missing field `books` at line 1 column 2");
}

TEST_F(TemplateProjects, ManuscriptTextIsEscapedInTheSceneFile) {
    const std::string id = create_json(document({
        {"books", {{{"$ref", "$b"}, {"name", "B"}}}},
        {"chapters", {{{"$ref", "$c"}, {"book", "$b"}, {"name", "C"}}}},
        {"scenes", {{{"$ref", "$s"}, {"chapter", "$c"}, {"manuscript", "<img src=x onerror=alert(1)> & more"}}}},
    }));
    // The filter picks the scene that has text, so that text() does not return the path of an
    // empty one.
    const std::string path = text(id, "SELECT manuscript_path FROM scenes WHERE word_count > 0");
    // The angle brackets and the ampersand become references, so the image tag is shown as text
    // and its handler never runs. The only real markup is the paragraph around it.
    EXPECT_EQ(read_text(*project_dir(id) / path), "<p>&lt;img src=x onerror=alert(1)&gt; &amp; more</p>");
}

}  // namespace
}  // namespace tolvan::templates
