// The index commands on a real project, with the embeddings of a scripted
// Ollama server on loopback.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "index/index.hpp"
#include "index/index_internal.hpp"
#include "manuscript/manuscript.hpp"
#include "scripted/scripted_ai_server.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "shell/paths.hpp"
#include "shell/run_cancels.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/command_caller.hpp"
#include "support/recording_bus.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace tolvan::index {
namespace {
namespace fs = std::filesystem;
using testing::RecordingBus;
using testing::ScriptedAiServer;
namespace replies = testing::replies;

// The server's vectors and the query vector of the search test share this length; a query of
// another length could not be compared with the stored rows.
constexpr std::size_t kDims = 64;

// Each test runs the registered commands against its own project: one book with a front matter
// scene and three scenes in the first regular chapter. Tests change scene files, settings or the
// server's script, run a command, then open the store themselves to see which rows it left.
class IndexCommands : public ::testing::Test {
protected:
    IndexCommands() : bus(std::make_shared<RecordingBus>()), services{runtime, states, bus} {
        settings::install_credential_store(std::make_shared<settings::MemoryCredentialStore>());
        states.manage(std::make_shared<RunCancels>());
        manuscript::register_commands(table);
        register_commands(table);
        use_settings([](settings::Settings&) {});
        project_id = new_uuid();
        // The id is made here and its directory created by hand, because no command has created
        // this project. Every later open goes by the id.
        dir = *project_dir(project_id);
        fs::create_directories(dir / "manuscripts");
        { auto first = store::open_project_db_by_id(project_id); }
        auto conn = db();
        auto made = manuscript::append_book_row(conn, "Harbour");
        // Failures throw here because gtest's ASSERT macros return from the enclosing function and
        // cannot be used in a constructor.
        if (!made) throw std::runtime_error(made.error().display());
        book_id = made->book.id;
        // A new book comes with two chapters of one scene each: index 0 is the front matter and
        // index 1 the chapter named "Chapter 1". The two scenes appended below join that second
        // chapter, so it ends up with three.
        front_chapter = made->chapters[0].id;
        chapter = made->chapters[1].id;
        front_scene = made->scenes[0].id;
        storm_scene = made->scenes[1].id;
        garden_scene = manuscript::append_scene_row(conn, chapter)->id;
        kitchen_scene = manuscript::append_scene_row(conn, chapter)->id;
        // The four texts share few words, so a query can single one out. With the default settings
        // each makes one chunk, which the row counts in the tests rely on. Only the storm scene
        // has a heading.
        write_scene(front_scene, "<p>Dedicated to the sea and everyone who sails it.</p>");
        write_scene(storm_scene, "<h2>The Storm</h2><p>Rain fell hard on the harbour. Wind howled all night.</p>");
        write_scene(garden_scene, "<p>Roses bloomed in the quiet garden behind the cottage.</p>");
        write_scene(kitchen_scene, "<p>Bread baked slowly in the warm kitchen oven.</p>");
        server.script("POST", "/api/embed", replies::ollama_embed_each(kDims));
    }

    // Starts from the defaults each time, so a second call drops what an earlier one changed. The
    // change runs last and may override the provider, model or address set here. A failed save
    // ends only this helper: the failure is recorded and the caller goes on.
    void use_settings(const std::function<void(settings::Settings&)>& change) {
        settings::Settings s = settings::default_settings();
        s.embedding_provider = settings::EmbeddingProviderType::Ollama;
        s.embedding_model = "nomic-embed-text";
        s.ollama_base_url = server.base_url();
        change(s);
        ASSERT_TRUE(settings::save_settings(s));
    }

    store::Connection db() {
        auto conn = store::open_project_db_by_id(project_id);
        if (!conn) throw std::runtime_error(conn.error().display());
        return std::move(*conn);
    }
    // Opens a new connection at each call. A test that removes the vectors directory has to call
    // this again, since an earlier connection still belongs to the removed files.
    Connection vectors() { return *open_vector_store(dir / "vectors"); }

    // Writes the file directly and leaves the scene's database row alone, as an edit outside the
    // commands would. Binary mode keeps the bytes exactly as given, which matters because the
    // content hash is compared with that of the same string. The temporary stream closes at the
    // end of the statement, so the file is complete on return.
    void write_scene(const std::string& scene_id, const std::string& html) {
        std::ofstream(dir / "manuscripts" / (scene_id + ".md"), std::ios::binary) << html;
    }

    // The answer of a command, waiting for asynchronous ones; `window` is the
    // label whose channel messages are kept.
    Answer call(const std::string& command, json args, const std::string& window = "main") {
        // Overwrites any projectId the caller passed. A test that means another project has to go
        // to testing::call_command itself, as the cancel test does.
        args["projectId"] = project_id;
        return testing::call_command(table, services, command, std::move(args), window);
    }
    json ok(const std::string& command, json args = json::object()) {
        return testing::ok_value(command, call(command, std::move(args)));
    }
    std::string error(const std::string& command, json args = json::object()) {
        return testing::error_text(command, call(command, std::move(args)));
    }
    // Goes through ok and so uses the "main" window, which is why the progress messages can be
    // read from the bus afterwards.
    json index_project(bool force = false) {
        return ok("index_project", {{"force", force}, {"onProgress", "__CHANNEL__:7"}});
    }

    // chunk row id by (source, index)
    std::map<std::pair<std::string, int>, std::string> chunk_ids() {
        auto conn = vectors();
        std::map<std::pair<std::string, int>, std::string> ids;
        auto rows = conn.query_all("SELECT source_path, chunk_index, id FROM chunks", [](const store::Row& r) {
            return std::tuple{r.text(0), r.int32(1), r.text(2)};
        });
        // Row ids show whether a chunk was rewritten: replacing a scene's chunks gives new ids
        // even at the same index, while a skipped scene keeps its old ones.
        for (auto& [source, index, id] : *rows) ids[{source, index}] = id;
        return ids;
    }
    // The key of a scene in the vector store: its path relative to the project directory, with
    // forward slashes. It has to match the place write_scene writes to.
    std::string path_of(const std::string& scene_id) { return "manuscripts/" + scene_id + ".md"; }

    // Declared first, so it is built before the members that follow and destroyed after them. In
    // the same way services comes after the runtime, states and bus it is built from.
    testing::TempHome home;
    ScriptedAiServer server;
    std::shared_ptr<RecordingBus> bus;
    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    Services services;
    std::string project_id, book_id, front_chapter, chapter, front_scene, storm_scene, garden_scene, kitchen_scene;
    fs::path dir;
};

TEST_F(IndexCommands, IndexesAProjectWithProgressAndFindsItsPassages) {
    const json result = index_project();
    EXPECT_EQ(result["total_indexed"], 4);
    EXPECT_EQ(result["total_unchanged"], 0);
    EXPECT_EQ(result["total_failed"], 0);
    EXPECT_TRUE(result["first_error"].is_null());
    ASSERT_EQ(result["books"].size(), 1U);
    EXPECT_EQ(result["books"][0]["book_id"], book_id);
    EXPECT_EQ(result["books"][0]["scenes_indexed"], 4);

    const auto messages = bus->messages();
    // One progress message for each of the four scenes, then the closing "done" message.
    ASSERT_EQ(messages.size(), 5U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i]["type"], "progress");
        EXPECT_EQ(messages[i]["data"]["current"], i + 1);
        EXPECT_EQ(messages[i]["data"]["total"], 4);
        EXPECT_EQ(messages[i]["data"]["book_name"], "Harbour");
    }
    EXPECT_EQ(messages[4], json::parse(R"({"type":"done","data":{"total_indexed":4,"total_unchanged":0}})"));

    auto conn = vectors();
    // Rain, wind and harbour occur only in the storm scene; the other scenes share no more than
    // words such as "the" and "and" with the query. So the storm scene has to come first.
    const auto query = replies::bag_of_words_vector("wind and rain over the harbour", kDims);
    auto hits = search_chunks(conn, query, 2);
    ASSERT_TRUE(hits) << hits.error().display();
    ASSERT_EQ(hits->size(), 2U);
    const ChunkHit& best = (*hits)[0];
    EXPECT_EQ(best.source_path, path_of(storm_scene));
    EXPECT_EQ(best.collection, "book:" + book_id);
    // Chunks hold Markdown rather than the HTML of the file: the h2 becomes a "## " line and a
    // blank line parts it from the paragraph.
    EXPECT_EQ(best.content, "## The Storm\n\nRain fell hard on the harbour. Wind howled all night.");
    // The front matter takes no chapter number, so the chapter after it has index 1 although it is
    // the second one in the book.
    json expected = {{"book_id", book_id},        {"book_index", 1},          {"book_name", "Harbour"},
                     {"chapter_id", chapter},     {"chapter_index", 1},       {"chapter_name", "Chapter 1"},
                     {"chapter_type", "regular"}, {"doc_type", "manuscript"}, {"heading", "The Storm"},
                     {"scene_id", storm_scene},   {"scene_sort_order", 1}};
    EXPECT_EQ(best.metadata, expected);
    // Stored with its keys in ascending order.
    auto stored =
        conn.query_value<std::string>("SELECT metadata_json FROM chunks WHERE source_path = ?1", path_of(storm_scene));
    EXPECT_EQ(*stored, expected.dump());

    auto front = query_chunks_by_metadata(conn, "scene_id", front_scene);
    ASSERT_EQ(front->size(), 1U);
    EXPECT_TRUE((*front)[0].metadata["chapter_index"].is_null());
    EXPECT_EQ((*front)[0].metadata["chapter_type"], "front_matter");
    // A chunk with no heading above it leaves the key out instead of storing an empty heading.
    EXPECT_FALSE((*front)[0].metadata.contains("heading"));
    // Storm, garden and kitchen, one chunk each; the front matter scene belongs to the other
    // chapter.
    EXPECT_EQ(query_chunks_by_metadata(conn, "chapter_id", chapter)->size(), 3U);

    auto status = read_index_status(conn, path_of(garden_scene));
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->embedding_model, "nomic-embed-text");
    // The hash covers the raw file with its tags, not the text taken from it, so a change of
    // markup alone also counts as an edit.
    EXPECT_EQ((*status)->content_hash, content_hash("<p>Roses bloomed in the quiet garden behind the cottage.</p>"));
    EXPECT_TRUE((*status)->indexed_at.ends_with("+00:00")) << (*status)->indexed_at;
}

TEST_F(IndexCommands, ReindexingChangesOnlyTheEditedScene) {
    index_project();
    const auto before = chunk_ids();
    // Taken after the first run, so the difference below counts only the requests of the second.
    const auto requests_before = server.request_count();
    write_scene(garden_scene, "<p>Snow covered the garden.</p><p>The roses slept.</p>");

    const json again = index_project();
    EXPECT_EQ(again["total_indexed"], 1);
    EXPECT_EQ(again["total_unchanged"], 3);
    EXPECT_EQ(server.request_count(), requests_before + 1);  // one request, for the edited scene
    const auto after = chunk_ids();
    // The edited garden scene still has a chunk at index 0, so every old key must be found again
    // and at() would throw on a missing one. Only the garden's id may differ.
    for (const auto& [key, id] : before) {
        if (key.first == path_of(garden_scene)) {
            EXPECT_NE(after.at(key), id);
        } else {
            EXPECT_EQ(after.at(key), id) << key.first;
        }
    }
    const auto scene = ok("index_scene", {{"sceneId", garden_scene}});
    // The doubled braces are fmt's escape for single ones; only the lone {} takes the scene id.
    EXPECT_EQ(scene, json::parse(fmt::format(R"({{"scene_id":"{}","result":{{"type":"unchanged"}}}})", garden_scene)));

    // A forced run embeds everything again.
    const json forced = index_project(true);
    EXPECT_EQ(forced["total_indexed"], 4);
}

TEST_F(IndexCommands, AReplyWithTheWrongNumberOfVectorsFailsTheSceneAndWritesNothing) {
    ok("index_scene", {{"sceneId", storm_scene}});
    // Stays open across the failing command, so the checks below read what that command left in
    // the same store.
    auto conn = vectors();
    const auto old_status = read_index_status(conn, path_of(storm_scene));
    write_scene(storm_scene, "<p>A new storm.</p><h2>Later</h2><p>Calm.</p>");
    // Drops the per-text reply scripted by the fixture; from here on each request gets three
    // vectors, however many texts it carried.
    server.reset();
    server.script("POST", "/api/embed", replies::ollama_embed({{1, 0}, {0, 1}, {1, 1}}));

    const std::string message = error("index_scene", {{"sceneId", storm_scene}});
    EXPECT_TRUE(message.starts_with("Invalid project: Ollama embedding failed: ")) << message;
    const auto status = read_index_status(conn, path_of(storm_scene));
    ASSERT_TRUE(status && *status && old_status && *old_status);
    // The old hash has to stay. If the new one were stored without new chunks, the next run would
    // take the scene for unchanged.
    EXPECT_EQ((*status)->content_hash, (*old_status)->content_hash);
    // The single chunk from the first indexing is still there: the old rows are not deleted before
    // the new vectors are in hand.
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM chunks"), 1);

    const json result = index_project();
    // All four fail: three scenes were never indexed, and the storm scene still differs from its
    // stored hash, so none is skipped as unchanged.
    EXPECT_EQ(result["total_failed"], 4);
    EXPECT_TRUE(result["first_error"].get<std::string>().starts_with("Invalid project: Ollama embedding failed: "));
}

TEST_F(IndexCommands, ARunWhoseWindowHasGoneStillCompletes) {
    // Calls with a label other than "main", so nothing reaches the bus. The run must neither stop
    // nor report an error for that, and the store count below shows that its rows were written.
    const auto answer = call("index_project", {{"force", false}, {"onProgress", "__CHANNEL__:3"}}, "closed-window");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["total_indexed"], 4);
    EXPECT_TRUE(bus->messages().empty());
    auto conn = vectors();
    EXPECT_EQ(vector_store_stats(conn)->total_files, 4);
}

TEST_F(IndexCommands, BlankDeletedAndVanishedScenesLeaveNoPassages) {
    index_project();
    // A scene emptied in the editor.
    write_scene(kitchen_scene, "<p></p>");
    EXPECT_EQ(ok("index_scene", {{"sceneId", kitchen_scene}})["result"], json::parse(R"({"type":"cleared"})"));
    auto conn = vectors();
    EXPECT_TRUE(query_chunks_by_metadata(conn, "scene_id", kitchen_scene)->empty());
    // The arrow reaches the optional inside the result, so false here means that no row exists,
    // not that the read failed.
    EXPECT_FALSE(read_index_status(conn, path_of(kitchen_scene))->has_value());

    // A scene deleted through the manuscript commands.
    ok("delete_scene", {{"id", garden_scene}, {"chapterId", chapter}});
    EXPECT_TRUE(query_chunks_by_metadata(conn, "scene_id", garden_scene)->empty());
    EXPECT_FALSE(read_index_status(conn, path_of(garden_scene))->has_value());

    // Rows of a document that is no longer a scene go at the next project run.
    ASSERT_TRUE(conn.execute(detail::kUpsertStatusSql, "manuscripts/gone.md", "book:x", "00", "m", "t", 0));
    index_project();
    EXPECT_FALSE(read_index_status(conn, "manuscripts/gone.md")->has_value());
    // Four scenes less the emptied kitchen and the deleted garden leave the front matter and the
    // storm. The planted row is gone as well.
    EXPECT_EQ(*conn.query_value<std::int64_t>("SELECT COUNT(*) FROM index_status"), 2);
}

TEST_F(IndexCommands, SceneFailuresAndGuardedPaths) {
    EXPECT_EQ(error("index_scene", {{"sceneId", "nope"}}), "Invalid project: Scene not found: nope");
    // A manuscript path that leaves manuscripts/ is never read.
    std::ofstream(dir / "secret.md") << "<p>private words</p>";
    {
        // The inner block closes this connection before the commands open the project database
        // themselves.
        auto conn = db();
        ASSERT_TRUE(conn.execute("UPDATE scenes SET manuscript_path = '../secret.md' WHERE id = ?1", garden_scene));
    }
    EXPECT_FALSE(error("index_scene", {{"sceneId", garden_scene}}).empty());
    // One bad path costs only its own scene: the other three are indexed in the same run.
    const json result = index_project();
    EXPECT_EQ(result["total_failed"], 1);
    EXPECT_EQ(result["total_indexed"], 3);
    for (const auto& request : server.requests()) EXPECT_EQ(request.body.find("private"), std::string::npos);

    // The three good scenes were indexed just before and count as unchanged, while the failing one
    // is tried and counted again. total_chunks is 0 although those scenes have chunks, because it
    // counts only what this run wrote.
    const json book = ok("index_book", {{"bookId", book_id}});
    EXPECT_EQ(book, json::parse(fmt::format(R"({{"book_id":"{}","scenes_indexed":0,"scenes_unchanged":3,
        "scenes_failed":1,"total_chunks":0}})",
                                            book_id)));
    // A book id with no scenes is no error; the command succeeds with zero counts.
    EXPECT_EQ(ok("index_book", {{"bookId", "unknown"}})["scenes_unchanged"], 0);
}

// The rows a store holds for each source, without the parts that differ
// between two writes of the same text (row ids, times).
std::map<std::string, std::string> store_rows(Connection& conn) {
    std::map<std::string, std::string> out;
    // The fixed order makes the joined text of a source comparable between stores, and hex()
    // compares the vectors byte for byte.
    auto chunks = conn.query_all(
        "SELECT source_path, chunk_index, collection, content, metadata_json, hex(embedding), dimensions FROM chunks "
        "ORDER BY source_path, chunk_index",
        [](const store::Row& r) {
            return std::pair{r.text(0), fmt::format("{}|{}|{}|{}|{}|{}\n", r.int64(1), r.text(2), r.text(3), r.text(4),
                                                    r.text(5), r.int64(6))};
        });
    for (auto& [source, row] : *chunks) out[source] += row;
    auto status = conn.query_all(
        "SELECT source_path, collection, content_hash, embedding_model, chunk_count FROM index_status",
        [](const store::Row& r) {
            return std::pair{r.text(0), fmt::format("status {}|{}|{}|{}", r.text(1), r.text(2), r.text(3), r.int64(4))};
        });
    // Appended after the chunk lines, so each source ends with its status line. A source with a
    // status but no chunks would still get an entry and show up in the comparison.
    for (auto& [source, row] : *status) out[source] += row;
    return out;
}

TEST_F(IndexCommands, ABatchedRunWritesTheRowsOfASceneBySceneRunOverOneConnection) {
    // Small chunks, and one scene longer than one request can carry.
    use_settings([](settings::Settings& s) {
        // The smaller size makes nearly every paragraph of the long scene a chunk of its own,
        // enough to overflow one request.
        s.chunk_size = 60;
        s.chunk_overlap = 10;
    });
    std::string long_scene;
    for (int i = 0; i < 90; ++i) long_scene += fmt::format("<p>Paragraph {} of the long voyage north.</p>", i);
    write_scene(kitchen_scene, long_scene);

    // A baseline, so that the check below proves both requests of the run went over one reused
    // connection.
    const auto connections = server.connection_count();
    const json result = index_project();
    EXPECT_EQ(result["total_indexed"], 4);
    const auto requests = server.requests();
    EXPECT_EQ(server.connection_count(), connections + 1);
    ASSERT_EQ(requests.size(), 2U);  // 94 chunks, at most 64 a request
    EXPECT_EQ(requests[0].body_json()["input"].size(), 64U);
    // 94 chunks less the 64 of the first request leave 30. The long scene alone makes more than
    // 64, so its vectors come from both requests and have to be put back together in order.
    EXPECT_EQ(requests[1].body_json()["input"].size(), 30U);
    auto conn = vectors();
    const auto batched = store_rows(conn);
    ASSERT_EQ(batched.size(), 4U);

    // Without an empty store every scene would count as unchanged and the second pass would write
    // nothing.
    fs::remove_all(dir / "vectors");
    for (const auto& scene : {front_scene, storm_scene, garden_scene, kitchen_scene}) {
        ok("index_scene", {{"sceneId", scene}});
    }
    // A new connection, because conn was opened on the store that has just been removed.
    auto fresh = vectors();
    EXPECT_EQ(store_rows(fresh), batched);
}

TEST_F(IndexCommands, RefusedScenesFailAloneInABatch) {
    write_scene(garden_scene, "<p>The poisoned well.</p>");
    server.reset();
    // Any request whose body contains the word gets a 500, including one shared with the other
    // scenes. Those three succeed only if the run sends the documents again separately after the
    // shared request is refused.
    server.script_when("POST", "/api/embed", "poisoned",
                       testing::ScriptedReply::json(500, {{"error", "model crashed"}}));
    server.script("POST", "/api/embed", replies::ollama_embed_each(kDims));
    const json result = index_project();
    EXPECT_EQ(result["total_indexed"], 3);
    EXPECT_EQ(result["total_failed"], 1);
    EXPECT_TRUE(result["first_error"].get<std::string>().starts_with("Invalid project: Ollama embedding failed: "))
        << result["first_error"];
    auto conn = vectors();
    EXPECT_FALSE(read_index_status(conn, path_of(garden_scene))->has_value());
}

TEST_F(IndexCommands, BlankScenesAreNeitherAnnouncedCountedNorReportedStale) {
    write_scene(front_scene, "<p></p>");
    // Forced, so the blank scene cannot drop out merely as unchanged.
    const json result = index_project(true);
    EXPECT_EQ(result["total_indexed"], 3);
    const auto messages = bus->messages();
    // Three progress messages and "done". The total is 3 and the count runs from 1 without a gap,
    // so blank scenes are left out before the numbering starts.
    ASSERT_EQ(messages.size(), 4U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i]["data"]["current"], i + 1);
        EXPECT_EQ(messages[i]["data"]["total"], 3);
    }
    EXPECT_EQ(messages[3], json::parse(R"({"type":"done","data":{"total_indexed":3,"total_unchanged":0}})"));
    const json report = ok("get_index_status");
    // The blank scene's file is still on disk without a status row, which would make any other
    // file "new". The report has to see that there is nothing to index.
    EXPECT_EQ(report["stale_files"], json::array()) << report.dump();
    EXPECT_EQ(report["stats"]["total_files"], 3);
}

TEST_F(IndexCommands, AStatusRowWithoutItsChunksIsStaleAndANormalRunRestoresIt) {
    index_project();
    auto conn = vectors();
    // What an interrupted write of an older version left behind.
    ASSERT_TRUE(delete_chunks_for_source(conn, path_of(storm_scene)));
    const json report = ok("get_index_status");
    ASSERT_EQ(report["stale_files"].size(), 1U) << report.dump();
    EXPECT_EQ(report["stale_files"][0]["source_path"], path_of(storm_scene));
    // The hash and model in the row still match, so neither "modified" nor "model_changed"
    // applies; without its chunks the row counts as if it were not there.
    EXPECT_EQ(report["stale_files"][0]["reason"], "new");

    const json again = index_project();
    EXPECT_EQ(again["total_indexed"], 1);
    EXPECT_EQ(again["total_unchanged"], 3);
    EXPECT_EQ(query_chunks_by_metadata(conn, "scene_id", storm_scene)->size(), 1U);
    EXPECT_EQ(ok("get_index_status")["stale_files"], json::array());
}

TEST_F(IndexCommands, StatusReportsNewModifiedAndModelChangedFiles) {
    ok("index_scene", {{"sceneId", storm_scene}});
    ok("index_scene", {{"sceneId", garden_scene}});
    write_scene(garden_scene, "<p>Changed.</p>");
    std::ofstream(dir / "manuscripts" / "old.md") << "left over";

    auto reasons = [&] {
        std::map<std::string, std::string> out;
        const json report = ok("get_index_status");
        for (const auto& f : report["stale_files"]) {
            // The report reads files without looking up their book, so the collection is the bare
            // prefix with no id.
            EXPECT_EQ(f["collection"], "book:");
            out[f["source_path"]] = f["reason"];
        }
        return std::pair{report, out};
    };
    auto [report, stale] = reasons();
    // Counts indexed files only: five lie in manuscripts/, but two were indexed.
    EXPECT_EQ(report["stats"]["total_files"], 2);
    // Uses count because operator[] would add an empty entry for a missing path.
    EXPECT_EQ(stale.count(path_of(storm_scene)), 0U);
    EXPECT_EQ(stale[path_of(garden_scene)], "modified");
    EXPECT_EQ(stale["manuscripts/old.md"], "new");
    EXPECT_EQ(stale[path_of(kitchen_scene)], "new");

    use_settings([](settings::Settings& s) { s.embedding_model = "another-model"; });
    auto [_, switched] = reasons();
    EXPECT_EQ(switched[path_of(storm_scene)], "model_changed");
    // The garden scene is both edited and indexed with the old model; the model change takes
    // precedence over "modified".
    EXPECT_EQ(switched[path_of(garden_scene)], "model_changed");
}

TEST_F(IndexCommands, ACancelEndsARunWaitingOnASilentServerAndKeepsNothingHalfDone) {
    server.reset();
    // The connection is taken and the request read; no answer ever comes.
    auto silent = testing::ScriptedReply::json(200, {{"embeddings", json::array()}});
    // Far longer than the five seconds allowed below, so only the cancel can end the run in time.
    silent.stall = std::chrono::minutes(1);
    server.script("POST", "/api/embed", silent);
    // index_project blocks this thread, so the cancels have to come from another. Waiting for the
    // request first makes sure they meet a run already waiting on the server.
    std::thread writer([&] {
        ASSERT_TRUE(server.wait_for_requests(1, std::chrono::milliseconds{5000}));
        // Another project's cancel leaves this run alone.
        testing::call_command(table, services, "cancel_indexing", {{"projectId", new_uuid()}}, "main");
        // Leaves time for the other project's cancel to end this run by mistake; the lower bound
        // on the elapsed time would then fail.
        std::this_thread::sleep_for(std::chrono::milliseconds{300});
        ok("cancel_indexing");
    });
    const auto started = std::chrono::steady_clock::now();
    const json cancelled = index_project();
    // Joined before any check that could leave the test early, since destroying a joinable thread
    // ends the process.
    writer.join();
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{300});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(cancelled["cancelled"], true);
    // The scenes the cancel left are neither indexed nor failed: the next run takes them.
    EXPECT_EQ(cancelled["total_indexed"], 0);
    EXPECT_EQ(cancelled["total_failed"], 0);
    EXPECT_TRUE(cancelled["first_error"].is_null());
    EXPECT_TRUE(chunk_ids().empty());

    server.reset();
    server.script("POST", "/api/embed", replies::ollama_embed_each(kDims));
    const json next = index_project();
    EXPECT_EQ(next["total_indexed"], 4);
    // The key is present only in the result of a cancelled run. Its absence also shows that the
    // earlier cancel does not carry over to the next run.
    EXPECT_FALSE(next.contains("cancelled"));
}

}  // namespace
}  // namespace tolvan::index
